// Opening, loading, refreshing and clearing a repository, and ticking files and folders into the
// selection. Every way of opening a repository goes through loadRepository.
import type { AreaContext } from "../../app/flowContext";
import { REPOSITORY_OPEN, type Ticket } from "../../app/requests";
import {
  EMPTY_SCAN_SUMMARY,
  ROOT_ONLY_EXPANDED,
  SCAN_IDLE_STATUS,
  statusLine,
  type SelectionReason,
  type Status,
} from "../../app/state";
import type { FileTreeNode } from "../../backend/types";
import { describeError, describeGitError, describeRepositoryError } from "../../lib/errorText";
import { buildFileIndex, nodeFilePaths, selectionFromRelativePaths } from "../../lib/fileIndex";
import { formatNumber } from "../../lib/format";
import { parseExcludePatterns } from "../../lib/profiles";

export interface RepositoryLoadOptions {
  customExcludePatterns?: string[];
  restoreRelativePaths?: string[];
}

export interface RepositoryOps {
  selectRepository(): Promise<void>;
  refreshRepository(): Promise<void>;
  clearRepository(): Promise<void>;
  // Loads the repository at path. "loaded" carries the saved relative paths that no longer exist;
  // "failed" the backend's error (the caller resets); "superseded" means a newer load or a reset
  // took over (the caller puts back what it had set and says nothing).
  loadRepository(
    path: string,
    loadingMessage: string,
    readyMessage: string,
    options?: RepositoryLoadOptions,
  ): Promise<RepositoryLoadOutcome>;
  resetRepositoryState(message: string, status: Status): void;
  // The repository's status line, for a flow that opens a repository and fails before loading it.
  setRepositoryStatus(status: Status, message: string): void;
  // The selection as a whole (profiles, the Context Set's removals): paths and their reasons.
  replaceSelection(selectedPaths: ReadonlySet<string>, selectionReasons: ReadonlyMap<string, SelectionReason>): void;
  setPathsSelected(node: FileTreeNode, selected: boolean): void;
  // Adds paths to the selection (a path already chosen keeps its place) and gives each its reason,
  // replacing an earlier one. Bulk additions (path lists, imports, changed files) come through here.
  addPathsToSelection(reasons: ReadonlyMap<string, SelectionReason>): void;
  toggleDirectory(relativePath: string): void;
  expandAllDirectories(): void;
  collapseAllDirectories(): void;
}

export type RepositoryLoadOutcome =
  | { status: "loaded"; missing: string[] }
  | { status: "failed"; error: unknown }
  | { status: "superseded" };

const REPOSITORY_LOAD = "repositoryLoad";
const SUPERSEDED: RepositoryLoadOutcome = { status: "superseded" };

export function repositoryName(rootPath: string): string {
  const segments = rootPath.split("/").filter((segment) => segment !== "");
  return segments.length > 0 ? segments[segments.length - 1] : rootPath;
}

// Marks on the page's timeline: the scan's answer parsed, and the new tree in the state.
const SCAN_ANSWERED_MARK = "lanternfold:scan-answered";
const TREE_SET_MARK = "lanternfold:tree-set";

const SCAN_ISSUE_DETAIL_LINES = 4;
const MISSING_DETAIL_LINES = 12;

export function createRepositoryOps(ctx: AreaContext<"repository">): RepositoryOps {
  const { client } = ctx;

  const resetRepositoryState = (message: string, status: Status) => {
    ctx.supersede(REPOSITORY_LOAD);
    ctx.repositoryChanging(false);
    ctx.patch("repository", {
      activeRepository: null,
      repositoryMetadata: null,
      gitMetadata: null,
      fileTree: null,
      fileIndex: buildFileIndex<FileTreeNode>(null),
      selectedPaths: new Set(),
      selectionReasons: new Map(),
      expandedPaths: ROOT_ONLY_EXPANDED,
      scanIssues: [],
      scanSummary: EMPTY_SCAN_SUMMARY,
      scanStatus: SCAN_IDLE_STATUS,
      repositoryStatus: statusLine(status, message),
    });
    ctx.ops.resetPreview();
    ctx.ops.resetSearch();
    ctx.ops.resetGitDiffMode();
  };

  const loadRepository: RepositoryOps["loadRepository"] = (path, loadingMessage, readyMessage, options = {}) =>
    ctx.request(REPOSITORY_LOAD, {}, async (ticket) => {
      // Answers of a tree being replaced are no longer wanted; answers about the open repository
      // stay wanted through a refresh of the same root.
      ctx.repositoryChanging(ctx.state().repository.activeRepository?.rootPath === path);
      ticket.mark("repository", {
        repositoryStatus: statusLine("loading", loadingMessage),
        scanStatus: statusLine("loading", "Scanning file tree"),
      });
      ctx.ops.resetPreview();
      try {
        return await load(ticket, path, readyMessage, options);
      } catch (error) {
        // An older load's failure belongs to a repository no longer being opened.
        return ticket.wanted() ? { status: "failed", error } : SUPERSEDED;
      }
    });

  const load = async (
    ticket: Ticket<"repository">,
    path: string,
    readyMessage: string,
    options: RepositoryLoadOptions,
  ): Promise<RepositoryLoadOutcome> => {
    const metadata = await client.refreshRepository(path);
    if (!ticket.wanted()) return SUPERSEDED;
    const root = metadata.path;
    if (root !== path && root !== ctx.state().repository.activeRepository?.rootPath) ctx.repositoryChanging(false);
    ctx.patch("repository", {
      activeRepository: { rootPath: root, name: repositoryName(root) },
      repositoryMetadata: metadata,
    });
    ctx.ops.suggestWorkspaceName(`${metadata.name} Audit`);

    // The scan is the long step: it runs on the backend's pool beside the git queries, and its answer
    // is taken only after theirs, so the state changes in the same order as one call after another.
    const patterns =
      options.customExcludePatterns ?? parseExcludePatterns(ctx.state().workspaces.excludePatternsText);
    const scanning = client.scanRepository(root, patterns);
    scanning.catch(() => undefined);

    let git;
    try {
      git = await client.getGitMetadata(root);
    } catch (error) {
      if (!ticket.wanted()) return SUPERSEDED;
      ctx.patch("repository", { gitMetadata: null });
      ctx.ops.resetGitDiffMode();
      ctx.ops.showToast(
        "warning",
        "Git metadata unavailable",
        "Repository scanning can continue, but Git branch and diff features are unavailable.",
        describeError(error),
      );
    }
    if (!ticket.wanted()) return SUPERSEDED;
    if (git) {
      ctx.patch("repository", { gitMetadata: git });
      if (!git.isGitRepo) {
        ctx.ops.resetGitDiffMode();
      } else {
        try {
          const defaults = await client.getGitDiffDefaults(root);
          if (!ticket.wanted()) return SUPERSEDED;
          ctx.ops.applyGitDiffDefaults(defaults.baseRef, defaults.headRef);
        } catch (error) {
          if (!ticket.wanted()) return SUPERSEDED;
          const text = describeGitError(error);
          ctx.ops.failGitDiffDefaults(text);
          ctx.ops.showToast(
            "warning",
            "Git diff defaults unavailable",
            "Lanternfold could not detect default base/head refs automatically.",
            text,
          );
        }
      }
    }

    const scan = await scanning;
    // For the window benchmark: how the time from the scan's answer to the painted tree divides.
    performance.mark(SCAN_ANSWERED_MARK);
    if (!ticket.wanted()) return SUPERSEDED;
    // Until now the tree on screen was the one before this load: whatever was asked of it since the
    // load began belongs to that tree (and, when the root changed, to that repository).
    const sameTree = ctx.state().repository.fileTree?.path === root;
    ctx.repositoryChanging(sameTree);
    if (!sameTree) ctx.ops.resetPreview();

    const fileIndex = buildFileIndex(scan.root);
    const previous = ctx.state().repository;
    let selectedPaths = new Set<string>();
    let selectionReasons = new Map<string, SelectionReason>();
    let missing: string[] = [];
    if (options.restoreRelativePaths) {
      ({ selectedPaths, selectionReasons, missing } = selectionFromRelativePaths(fileIndex, options.restoreRelativePaths));
    } else {
      for (const path of previous.selectedPaths) {
        if (!fileIndex.fileByPath.has(path)) continue;
        selectedPaths.add(path);
        selectionReasons.set(path, previous.selectionReasons.get(path) ?? { kind: "manual" });
      }
    }

    const issues = scan.errors;
    const totalFiles = formatNumber(scan.totalFiles);
    const scanStatus =
      missing.length > 0
        ? statusLine(
            "error",
            `Scanned ${totalFiles} files. ${formatNumber(missing.length)} saved selections no longer exist.`,
          )
        : issues.length > 0
          ? statusLine("error", `Scanned ${totalFiles} files with ${issues.length} warnings.`)
          : statusLine("ready", `Scanned ${totalFiles} files.`);

    ctx.patch("repository", {
      fileTree: scan.root,
      fileIndex,
      selectedPaths,
      selectionReasons,
      expandedPaths: ROOT_ONLY_EXPANDED,
      scanIssues: issues,
      scanSummary: {
        totalFiles: scan.totalFiles,
        totalDirectories: scan.totalDirectories,
        skippedBinaryFiles: scan.skippedBinaryFiles,
        tokenizer: scan.tokenizer,
        tokenCountsEstimated: scan.tokenCountsEstimated,
      },
      scanStatus,
      repositoryStatus: statusLine("ready", readyMessage),
    });
    performance.mark(TREE_SET_MARK);

    if (issues.length > 0) {
      ctx.ops.showToast(
        "warning",
        "Repo scan warnings",
        `${formatNumber(issues.length)} files or directories could not be read.`,
        issues
          .slice(0, SCAN_ISSUE_DETAIL_LINES)
          .map((issue) => `${issue.code}: ${issue.message}`)
          .join("\n"),
      );
    }
    if (missing.length > 0) {
      ctx.ops.showToast(
        "warning",
        "Saved files missing",
        `${formatNumber(missing.length)} saved selections no longer exist.`,
        missing.slice(0, MISSING_DETAIL_LINES).join("\n"),
      );
    }
    return { status: "loaded", missing };
  };

  const failLoad = (error: unknown, title: string, message: string) => {
    const text = describeRepositoryError(error);
    resetRepositoryState(text, "error");
    ctx.ops.showToast("error", title, message, text);
  };

  return {
    loadRepository,
    resetRepositoryState,

    selectRepository: () =>
      ctx.request(REPOSITORY_OPEN, {}, async (ticket) => {
        ticket.mark("repository", { repositoryStatus: statusLine("loading", "Waiting for directory selection") });
        let answer: unknown;
        try {
          answer = await client.openDialog({
            directory: true,
            multiple: false,
            title: "Select Repository",
            canCreateDirectories: false,
          });
        } catch (error) {
          if (!ticket.wanted()) return;
          ctx.patch("repository", {
            repositoryStatus: statusLine("error", `Unable to open directory picker: ${describeError(error)}`),
          });
          return;
        }
        if (!ticket.wanted()) return;
        if (answer === null || answer === undefined) {
          const open = ctx.state().repository.activeRepository !== null;
          ctx.patch("repository", { repositoryStatus: statusLine(open ? "ready" : "idle", "Repository selection canceled.") });
          return;
        }
        const chosen = Array.isArray(answer) ? answer[0] : answer;
        if (typeof chosen !== "string" || chosen === "") {
          ctx.patch("repository", {
            repositoryStatus: statusLine("error", "Directory picker did not return a usable path."),
          });
          return;
        }
        let settings;
        try {
          settings = await client.setSelectedRepository(chosen);
        } catch (error) {
          if (!ticket.wanted()) return;
          failLoad(error, "Repository error", "Lanternfold could not use the selected directory.");
          return;
        }
        if (!ticket.wanted()) return;
        if (!settings.selectedRepositoryPath) {
          resetRepositoryState("No repository selected.", "idle");
          return;
        }
        const outcome = await loadRepository(settings.selectedRepositoryPath, "Loading repository metadata", "Repository selected");
        if (outcome.status === "superseded") return ticket.giveWay();
        if (outcome.status === "failed") {
          failLoad(outcome.error, "Repository error", "Lanternfold could not use the selected directory.");
          return;
        }
        ctx.ops.showToast(
          "success",
          "Repository selected",
          `${settings.selectedRepositoryPath} is ready for local scanning.`,
        );
      }),

    async refreshRepository() {
      const active = ctx.state().repository.activeRepository;
      if (!active) {
        ctx.patch("repository", { repositoryStatus: statusLine("idle", "Select a repository before refreshing.") });
        return;
      }
      const outcome = await loadRepository(active.rootPath, "Refreshing repository metadata", "Repository refreshed");
      if (outcome.status === "superseded") return;
      if (outcome.status === "failed") {
        failLoad(outcome.error, "Refresh failed", "Lanternfold could not refresh the selected repository.");
        return;
      }
      ctx.ops.showToast("success", "Repository refreshed", "File tree, token counts, and Git metadata were reloaded locally.");
    },

    clearRepository: () =>
      ctx.request("repositoryClear", {}, async (ticket) => {
        try {
          await client.clearRepository();
        } catch (error) {
          if (!ticket.wanted()) return;
          const text = describeError(error);
          ctx.patch("repository", { repositoryStatus: statusLine("error", `Unable to clear repository: ${text}`) });
          ctx.ops.showToast("error", "Clear failed", "Unable to clear the saved repo.", text);
          return;
        }
        if (!ticket.wanted()) return;
        // Whatever was on its way to open a repository is over: the saved one is gone.
        ctx.supersede(REPOSITORY_OPEN);
        resetRepositoryState("Repository selection cleared.", "idle");
        ctx.ops.showToast("info", "Repository cleared", "The saved repository path was removed from local settings.");
      }),

    setRepositoryStatus: (status, message) => ctx.patch("repository", { repositoryStatus: statusLine(status, message) }),

    replaceSelection: (selectedPaths, selectionReasons) => ctx.patch("repository", { selectedPaths, selectionReasons }),

    setPathsSelected(node, selected) {
      const { fileIndex, selectedPaths, selectionReasons } = ctx.state().repository;
      const paths = nodeFilePaths(fileIndex, node);
      if (paths.length === 0) return;
      const nextPaths = new Set(selectedPaths);
      const nextReasons = new Map(selectionReasons);
      for (const path of paths) {
        if (selected) {
          nextPaths.add(path);
          nextReasons.set(path, { kind: "manual" });
        } else {
          nextPaths.delete(path);
          nextReasons.delete(path);
        }
      }
      ctx.patch("repository", { selectedPaths: nextPaths, selectionReasons: nextReasons });
    },

    addPathsToSelection(reasons) {
      if (reasons.size === 0) return;
      ctx.patch("repository", ({ selectedPaths, selectionReasons }) => {
        const nextPaths = new Set(selectedPaths);
        const nextReasons = new Map(selectionReasons);
        for (const [path, reason] of reasons) {
          nextPaths.add(path);
          nextReasons.set(path, reason);
        }
        return { selectedPaths: nextPaths, selectionReasons: nextReasons };
      });
    },

    toggleDirectory(relativePath) {
      ctx.patch("repository", ({ expandedPaths }) => {
        const next = new Set(expandedPaths);
        if (!next.delete(relativePath)) next.add(relativePath);
        return { expandedPaths: next };
      });
    },

    expandAllDirectories() {
      const { fileIndex } = ctx.state().repository;
      ctx.patch("repository", { expandedPaths: new Set(fileIndex.directories.map((node) => node.relativePath)) });
    },

    collapseAllDirectories() {
      ctx.patch("repository", { expandedPaths: ROOT_ONLY_EXPANDED });
    },
  };
}
