// Git-diff mode's operations: the inputs, loading the changed files, previewing one file's patch,
// selecting the changed files that still exist, and copying the summary.
import type { AreaContext } from "../../app/flowContext";
import {
  INITIAL_GIT_DIFF_STATE,
  statusLine,
  type AppMode,
  type ChangedFileFilter,
  type GitDiffState,
  type SelectionReason,
} from "../../app/state";
import type {
  ContextBundleDiffIncludeMode,
  GitChangedFile,
  GitDiffRequest,
  PromptHistoryDiffMode,
} from "../../backend/types";
import { describeError, describeGitError } from "../../lib/errorText";
import {
  changedFileOldPathForRequest,
  countChangedFiles,
  currentGitDiffRequest,
  filterChangedFiles,
  gitDiffLoadedMessage,
  gitDiffLoadingMessage,
  gitDiffSelectionReason,
  gitDiffSummaryText,
  gitDiffWarningToast,
  gitRangeLabel,
  normalizeComparisonMode,
  normalizeIncludeMode,
  normalizeScopePath,
  selectableChangedFiles,
  visibleSelectionStep,
  type ComparisonMode,
} from "../../lib/gitDiff";
import { restoredGitDiffInputs } from "../../lib/historySearch";

// The inputs a load or a patch answers for; a change to any of them discards the loaded result.
export type GitDiffInputChanges = Partial<
  Pick<GitDiffState, "gitDiffBaseRef" | "gitDiffHeadRef" | "gitDiffComparisonMode" | "gitDiffScopePath">
>;

// What a bundle profile carries of git-diff mode.
export interface GitDiffProfileSettings {
  appMode: AppMode;
  gitDiffComparisonMode: ComparisonMode;
  gitDiffScopePath: string;
  gitDiffIncludeMode: ContextBundleDiffIncludeMode;
}

export const HISTORY_RESTORED_MESSAGE = "History restored. Load changed files to refresh Git diff metadata.";

export interface GitDiffOps {
  // Defaults again; the mode and the include mode are the caller's and the user's.
  resetGitDiffMode(): void;
  applyGitDiffDefaults(baseRef: string, headRef: string): void;
  failGitDiffDefaults(message: string): void;
  setAppMode(mode: AppMode): void;
  changeGitDiffInputs(changes: GitDiffInputChanges): void;
  setGitDiffIncludeMode(mode: ContextBundleDiffIncludeMode): void;
  setChangedFileFilter(filter: ChangedFileFilter): void;
  loadGitChanges(): Promise<void>;
  previewChangedFileDiff(file: GitChangedFile): Promise<void>;
  selectVisibleChangedFiles(): void;
  copyGitDiffSummary(): Promise<void>;
  // A profile sets the mode, strategy, scope and include mode; the references and the loaded list stay.
  applyGitDiffProfileSettings(settings: GitDiffProfileSettings): void;
  // A history entry's diff settings (null: normal mode); the list empties and waits for a new load.
  restoreGitDiffFromHistory(diffMode: PromptHistoryDiffMode | null): void;
}

const idleLoad = {
  changedFiles: INITIAL_GIT_DIFF_STATE.changedFiles,
  changedFileFilter: INITIAL_GIT_DIFF_STATE.changedFileFilter,
  gitDiffState: INITIAL_GIT_DIFF_STATE.gitDiffState,
  fileDiffPreview: INITIAL_GIT_DIFF_STATE.fileDiffPreview,
  largeDiffSelectionArmed: false,
} satisfies Partial<GitDiffState>;

type ReadyLoad = Extract<GitDiffState["gitDiffState"], { status: "ready" }>;

function requestOf(state: GitDiffState): GitDiffRequest {
  return currentGitDiffRequest(state);
}

const GIT_DIFF_LOAD = "gitDiffLoad";
const GIT_DIFF_PATCH = "gitDiffPatch";

export function createGitDiffOps(ctx: AreaContext<"gitDiff">): GitDiffOps {
  // Loads and patch previews are not cancelled, and the backend's pool answers in any order: each is
  // a request that a newer one of its kind, new inputs, or a new tree supersedes. A superseded one
  // puts back what it had set, so the panel never stays "loading" for an answer that will not paint.
  // The figures of the list on screen, kept for the selection's messages after a refused press has
  // turned the status into an error.
  let loaded: ReadyLoad | null = null;
  const supersedeRequests = () => {
    ctx.supersede(GIT_DIFF_LOAD);
    ctx.supersede(GIT_DIFF_PATCH);
  };
  const forgetLoad = () => {
    supersedeRequests();
    loaded = null;
  };

  const gitDiff = () => ctx.state().gitDiff;

  return {
    resetGitDiffMode() {
      forgetLoad();
      ctx.patch("gitDiff", (current) => ({ ...INITIAL_GIT_DIFF_STATE, gitDiffIncludeMode: current.gitDiffIncludeMode }));
    },

    applyGitDiffDefaults(baseRef, headRef) {
      forgetLoad();
      ctx.patch("gitDiff", {
        ...idleLoad,
        gitDiffBaseRef: baseRef,
        gitDiffHeadRef: headRef,
        gitDiffComparisonMode: "branchReview",
        gitDiffScopePath: "",
      });
    },

    failGitDiffDefaults(message) {
      forgetLoad();
      ctx.patch("gitDiff", { gitDiffState: statusLine("error", message), changedFiles: [] });
    },

    setAppMode(mode) {
      ctx.patch("gitDiff", { appMode: mode });
    },

    changeGitDiffInputs(changes) {
      forgetLoad();
      ctx.patch("gitDiff", { ...changes, ...idleLoad });
    },

    setGitDiffIncludeMode(mode) {
      ctx.patch("gitDiff", { gitDiffIncludeMode: mode });
    },

    setChangedFileFilter(filter) {
      ctx.patch("gitDiff", { changedFileFilter: filter });
    },

    async loadGitChanges() {
      const { activeRepository, gitMetadata } = ctx.state().repository;
      if (!activeRepository) {
        ctx.patch("gitDiff", { gitDiffState: statusLine("error", "Select a repository before loading a Git diff.") });
        return;
      }
      if (!gitMetadata?.isGitRepo) {
        forgetLoad();
        ctx.patch("gitDiff", {
          gitDiffState: statusLine("error", "Git Diff Mode requires a Git work tree."),
          changedFiles: [],
        });
        return;
      }
      const request = requestOf(gitDiff());
      ctx.supersede(GIT_DIFF_PATCH);
      await ctx.request(GIT_DIFF_LOAD, { binding: "tree" }, async (ticket) => {
        const shown = loaded;
        ticket.onDropped(() => (loaded = shown));
        ticket.mark("gitDiff", {
          ...idleLoad,
          gitDiffState: statusLine("loading", gitDiffLoadingMessage(request.comparisonMode)),
        });
        try {
          const result = await ctx.client.listGitChangedFiles(activeRepository.rootPath, request);
          if (!ticket.wanted()) return;
          loaded = {
            status: "ready",
            message: gitDiffLoadedMessage(result),
            baseRef: result.baseRef,
            headRef: result.headRef,
            comparisonMode: normalizeComparisonMode(result.comparisonMode),
            rangeLabel: result.rangeLabel,
            scopePath: result.scopePath,
            diffSizeBytes: result.diffSizeBytes,
            diffTruncated: result.diffTruncated,
            warnings: result.warnings,
          };
          ctx.patch("gitDiff", { changedFiles: result.files, gitDiffState: loaded });
          const warning = gitDiffWarningToast(result.warnings);
          if (warning) ctx.ops.showToast("warning", "Git diff warning", warning.message, warning.details);
        } catch (error) {
          if (!ticket.wanted()) return;
          loaded = null;
          const text = describeGitError(error);
          ctx.patch("gitDiff", { changedFiles: [], gitDiffState: statusLine("error", text) });
          ctx.ops.showToast("error", "Git diff error", "Lanternfold could not read changes for the requested refs.", text);
        }
      });
    },

    async previewChangedFileDiff(file) {
      const active = ctx.state().repository.activeRepository;
      if (!active) {
        ctx.supersede(GIT_DIFF_PATCH);
        ctx.patch("gitDiff", {
          fileDiffPreview: { status: "error", file, message: "Select a repository before previewing file diffs." },
        });
        return;
      }
      const request = requestOf(gitDiff());
      await ctx.request(GIT_DIFF_PATCH, { binding: "tree" }, async (ticket) => {
        ticket.mark("gitDiff", { fileDiffPreview: { status: "loading", file } });
        try {
          const answer = await ctx.client.getGitFileDiffText(
            active.rootPath,
            request,
            file.relativePath,
            changedFileOldPathForRequest(file),
          );
          if (!ticket.wanted()) return;
          ctx.patch("gitDiff", {
            fileDiffPreview: { status: "ready", file, diff: answer.diff, sizeBytes: answer.sizeBytes },
          });
        } catch (error) {
          if (!ticket.wanted()) return;
          ctx.patch("gitDiff", { fileDiffPreview: { status: "error", file, message: describeGitError(error) } });
        }
      });
    },

    selectVisibleChangedFiles() {
      const state = gitDiff();
      const { fileIndex } = ctx.state().repository;
      const nodes = selectableChangedFiles(
        filterChangedFiles(state.changedFiles, state.changedFileFilter),
        fileIndex.fileByRelativePath,
      );
      const step = visibleSelectionStep(nodes.length, state.largeDiffSelectionArmed);
      const figures: ReadyLoad = (state.gitDiffState.status === "ready" ? state.gitDiffState : loaded) ?? {
        status: "ready",
        message: "",
        baseRef: state.gitDiffBaseRef.trim(),
        headRef: state.gitDiffHeadRef.trim(),
        comparisonMode: state.gitDiffComparisonMode,
        rangeLabel: gitRangeLabel(state.gitDiffBaseRef, state.gitDiffHeadRef, state.gitDiffComparisonMode),
        scopePath: normalizeScopePath(state.gitDiffScopePath),
        diffSizeBytes: 0,
        diffTruncated: false,
        warnings: [],
      };
      const withMessage = (message: string): ReadyLoad => ({ ...figures, message });
      if (step.action === "refuse") {
        ctx.patch("gitDiff", { gitDiffState: statusLine("error", step.message) });
        return;
      }
      if (step.action === "arm") {
        ctx.patch("gitDiff", { largeDiffSelectionArmed: true, gitDiffState: withMessage(step.message) });
        return;
      }
      const reason: SelectionReason = gitDiffSelectionReason(state.gitDiffBaseRef, state.gitDiffHeadRef);
      ctx.ops.addPathsToSelection(new Map(nodes.map((node) => [node.path, reason])));
      ctx.patch("gitDiff", { largeDiffSelectionArmed: false, gitDiffState: withMessage(step.message) });
    },

    async copyGitDiffSummary() {
      const state = gitDiff();
      const loaded = state.gitDiffState.status === "ready" ? state.gitDiffState : null;
      const text = gitDiffSummaryText({
        baseRef: state.gitDiffBaseRef,
        headRef: state.gitDiffHeadRef,
        comparisonMode: state.gitDiffComparisonMode,
        rangeLabel:
          loaded?.rangeLabel ?? gitRangeLabel(state.gitDiffBaseRef, state.gitDiffHeadRef, state.gitDiffComparisonMode),
        scopePath: loaded ? loaded.scopePath : normalizeScopePath(state.gitDiffScopePath),
        diffSizeBytes: loaded?.diffSizeBytes ?? 0,
        diffTruncated: loaded?.diffTruncated ?? false,
        warnings: loaded?.warnings ?? [],
        counts: countChangedFiles(state.changedFiles),
      });
      try {
        await ctx.client.writeClipboardText(text);
        ctx.ops.showToast("success", "Copied Git diff summary", "Diff metadata copied to clipboard.");
      } catch (error) {
        ctx.ops.showToast(
          "error",
          "Copy failed",
          "Lanternfold could not copy the Git diff summary.",
          describeError(error),
        );
      }
    },

    applyGitDiffProfileSettings(settings) {
      const current = gitDiff();
      const comparisonMode = normalizeComparisonMode(settings.gitDiffComparisonMode);
      const scopePath = normalizeScopePath(settings.gitDiffScopePath) ?? "";
      // The list stays (the diff-ready test judges it), but a load still running was asked for
      // other inputs.
      if (comparisonMode !== current.gitDiffComparisonMode || scopePath !== current.gitDiffScopePath) {
        supersedeRequests();
      }
      ctx.patch("gitDiff", {
        appMode: settings.appMode === "gitDiff" ? "gitDiff" : "normal",
        gitDiffComparisonMode: comparisonMode,
        gitDiffScopePath: scopePath,
        gitDiffIncludeMode: normalizeIncludeMode(settings.gitDiffIncludeMode),
      });
    },

    restoreGitDiffFromHistory(diffMode) {
      if (!diffMode) {
        ctx.patch("gitDiff", { appMode: "normal" });
        return;
      }
      forgetLoad();
      ctx.patch("gitDiff", {
        ...idleLoad,
        appMode: "gitDiff",
        ...restoredGitDiffInputs(diffMode),
        gitDiffState: statusLine("idle", HISTORY_RESTORED_MESSAGE),
      });
    },
  };
}
