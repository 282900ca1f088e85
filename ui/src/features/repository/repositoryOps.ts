// Opening, loading, refreshing and clearing a repository, and ticking files and folders into the
// selection. Every way of opening a repository goes through loadRepository.
import type { FlowContext } from "../../app/flowContext";
import {
  EMPTY_SCAN_SUMMARY,
  ROOT_ONLY_EXPANDED,
  statusLine,
  type SelectionReason,
  type Status,
} from "../../app/state";
import type { FileTreeNode } from "../../app/backend/types";
import { describeError, describeGitError, describeRepositoryError } from "../../lib/errorText";
import { buildFileIndex, nodeFilePaths } from "../../lib/fileIndex";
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
  // Answers the saved relative paths that no longer exist. Fails with the backend's error (the caller
  // resets), or with LoadSuperseded when a newer load or a reset took over (the caller does nothing).
  loadRepository(
    path: string,
    loadingMessage: string,
    readyMessage: string,
    options?: RepositoryLoadOptions,
  ): Promise<string[]>;
  resetRepositoryState(message: string, status: Status): void;
  setPathsSelected(node: FileTreeNode, selected: boolean): void;
  // Adds paths to the selection (a path already chosen keeps its place) and gives each its reason,
  // replacing an earlier one. Bulk additions (path lists, imports, changed files) come through here.
  addPathsToSelection(reasons: ReadonlyMap<string, SelectionReason>): void;
  toggleDirectory(relativePath: string): void;
  expandAllDirectories(): void;
  collapseAllDirectories(): void;
}

// A load that a newer load or a reset replaced: its answers belong to a repository no longer shown.
export class LoadSuperseded extends Error {
  constructor() {
    super("A newer repository load replaced this one.");
    this.name = "LoadSuperseded";
  }
}

export function isLoadSuperseded(error: unknown): error is LoadSuperseded {
  return error instanceof LoadSuperseded;
}

export function repositoryName(rootPath: string): string {
  const segments = rootPath.split("/").filter((segment) => segment !== "");
  return segments.length > 0 ? segments[segments.length - 1] : rootPath;
}

const SCAN_ISSUE_DETAIL_LINES = 4;
const MISSING_DETAIL_LINES = 12;

export function createRepositoryOps(ctx: FlowContext): RepositoryOps {
  const { client } = ctx;

  const resetRepositoryState = (message: string, status: Status) => {
    ctx.handles.repositoryGeneration += 1;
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
      scanStatus: statusLine("idle", "Select a repository to scan files."),
      repositoryStatus: statusLine(status, message),
    });
    ctx.ops.resetPreview();
    ctx.ops.resetSearch();
    ctx.ops.resetGitDiffMode();
  };

  const loadRepository: RepositoryOps["loadRepository"] = async (path, loadingMessage, readyMessage, options = {}) => {
    const generation = ++ctx.handles.repositoryGeneration;
    const stillWanted = () => {
      if (generation !== ctx.handles.repositoryGeneration) throw new LoadSuperseded();
    };

    ctx.patch("repository", {
      repositoryStatus: statusLine("loading", loadingMessage),
      scanStatus: statusLine("loading", "Scanning file tree"),
    });
    ctx.ops.resetPreview();

    const metadata = await client.refreshRepository(path);
    stillWanted();
    const root = metadata.path;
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

    try {
      const git = await client.getGitMetadata(root);
      stillWanted();
      ctx.patch("repository", { gitMetadata: git });
      if (!git.isGitRepo) {
        ctx.ops.resetGitDiffMode();
      } else {
        try {
          const defaults = await client.getGitDiffDefaults(root);
          stillWanted();
          ctx.ops.applyGitDiffDefaults(defaults.baseRef, defaults.headRef);
        } catch (error) {
          if (isLoadSuperseded(error)) throw error;
          stillWanted();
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
    } catch (error) {
      if (isLoadSuperseded(error)) throw error;
      stillWanted();
      ctx.patch("repository", { gitMetadata: null });
      ctx.ops.resetGitDiffMode();
      ctx.ops.showToast(
        "warning",
        "Git metadata unavailable",
        "Repository scanning can continue, but Git branch and diff features are unavailable.",
        describeError(error),
      );
    }

    const scan = await scanning;
    stillWanted();

    const fileIndex = buildFileIndex(scan.root);
    const previous = ctx.state().repository;
    const selectedPaths = new Set<string>();
    const selectionReasons = new Map<string, SelectionReason>();
    const missing: string[] = [];
    if (options.restoreRelativePaths) {
      const seen = new Set<string>();
      for (const relativePath of options.restoreRelativePaths) {
        if (seen.has(relativePath)) continue;
        seen.add(relativePath);
        const file = fileIndex.fileByRelativePath.get(relativePath);
        if (!file) {
          missing.push(relativePath);
          continue;
        }
        selectedPaths.add(file.path);
        selectionReasons.set(file.path, { kind: "manual" });
      }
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
    return missing;
  };

  const failLoad = (error: unknown, title: string, message: string) => {
    const text = describeRepositoryError(error);
    resetRepositoryState(text, "error");
    ctx.ops.showToast("error", title, message, text);
  };

  return {
    loadRepository,
    resetRepositoryState,

    async selectRepository() {
      ctx.patch("repository", { repositoryStatus: statusLine("loading", "Waiting for directory selection") });
      let answer: unknown;
      try {
        answer = await client.openDialog({
          directory: true,
          multiple: false,
          title: "Select Repository",
          canCreateDirectories: false,
        });
      } catch (error) {
        ctx.patch("repository", {
          repositoryStatus: statusLine("error", `Unable to open directory picker: ${describeError(error)}`),
        });
        return;
      }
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
      try {
        const settings = await client.setSelectedRepository(chosen);
        if (!settings.selectedRepositoryPath) {
          resetRepositoryState("No repository selected.", "idle");
          return;
        }
        await loadRepository(settings.selectedRepositoryPath, "Loading repository metadata", "Repository selected");
        ctx.ops.showToast(
          "success",
          "Repository selected",
          `${settings.selectedRepositoryPath} is ready for local scanning.`,
        );
      } catch (error) {
        if (isLoadSuperseded(error)) return;
        failLoad(error, "Repository error", "Lanternfold could not use the selected directory.");
      }
    },

    async refreshRepository() {
      const active = ctx.state().repository.activeRepository;
      if (!active) {
        ctx.patch("repository", { repositoryStatus: statusLine("idle", "Select a repository before refreshing.") });
        return;
      }
      try {
        await loadRepository(active.rootPath, "Refreshing repository metadata", "Repository refreshed");
        ctx.ops.showToast(
          "success",
          "Repository refreshed",
          "File tree, token counts, and Git metadata were reloaded locally.",
        );
      } catch (error) {
        if (isLoadSuperseded(error)) return;
        failLoad(error, "Refresh failed", "Lanternfold could not refresh the selected repository.");
      }
    },

    async clearRepository() {
      try {
        await client.clearRepository();
      } catch (error) {
        const text = describeError(error);
        ctx.patch("repository", { repositoryStatus: statusLine("error", `Unable to clear repository: ${text}`) });
        ctx.ops.showToast("error", "Clear failed", "Unable to clear the saved repo.", text);
        return;
      }
      resetRepositoryState("Repository selection cleared.", "idle");
      ctx.ops.showToast("info", "Repository cleared", "The saved repository path was removed from local settings.");
    },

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
