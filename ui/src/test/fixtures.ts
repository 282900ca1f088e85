// Small records for page tests: scans built from a list of paths, default start-up answers.
import { screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";

import type {
  AppSettings,
  FileTreeNode,
  GitChangedFilesResult,
  GitMetadata,
  PromptHistoryDiffMode,
  PromptHistoryEntry,
  PromptHistorySecretScanSummary,
  PromptTemplate,
  ScanResult,
  UpdateCheckResult,
  UpdateState,
  WorkspacePreset,
} from "../backend/types";
import type { CommandName } from "../backend/client";
import type { FakeAnswers } from "./fakeBackend";

export const DEFAULT_SETTINGS: AppSettings = {
  schemaVersion: 1,
  selectedRepositoryPath: null,
  preferredEditor: "System Default",
  defaultOutputFormat: "xml",
  defaultContextBudget: 128_000,
  defaultPromptTemplateId: null,
  secretScannerStrictness: "disabled",
  historyRetentionDays: 90,
  updateChannel: "current",
  autoCheckUpdates: false,
};

export const UNCONFIGURED_UPDATES: UpdateState = {
  currentVersion: "0.1.0",
  channel: "current",
  autoCheckUpdates: false,
  configured: false,
  message: "Updates are not configured in this build.",
};

// An update check that found 1.2.0 on the stable channel.
export function availableUpdate(overrides: Partial<UpdateCheckResult> = {}): UpdateCheckResult {
  return {
    currentVersion: "0.1.0",
    channel: "stable",
    configured: true,
    available: true,
    version: "1.2.0",
    date: null,
    body: "\n- Faster scans\n",
    message: "Lanternfold 1.2.0 is available.",
    ...overrides,
  };
}

// The commands the page's start-up sends, in order (the automatic update check, when on, follows),
// and a store failure any of them may answer.
export const STARTUP_SEQUENCE: CommandName[] = [
  "ping_backend",
  "load_prompt_templates",
  "load_workspaces",
  "load_prompt_history",
  "load_app_settings",
  "load_update_state",
];
export const STORE_FAILURE = { code: "storeFailed", message: "The store could not be read." };

// A git work tree on a clean main, and a folder outside git (with git installed).
export const CLEAN_GIT: GitMetadata = {
  isGitRepo: true,
  branch: "main",
  commitSha: "3f2a9c1d",
  shortCommitSha: "3f2a9c1",
  dirtyWorkingTree: false,
  stagedChangesCount: 0,
  unstagedChangesCount: 0,
  untrackedFilesCount: 0,
  remoteOriginUrl: null,
  gitAvailable: true,
};

export const NO_GIT: GitMetadata = {
  ...CLEAN_GIT,
  isGitRepo: false,
  branch: null,
  commitSha: null,
  shortCommitSha: null,
};

// Start-up answers (merged over `startupAnswers` by renderApp) for a page whose saved repository
// `root` reopens with `scan`; a git work tree also answers the diff defaults its load asks for.
export function reopenedRepositoryAnswers(
  root: string,
  scan: ScanResult,
  git: GitMetadata = NO_GIT,
  settings: Partial<AppSettings> = {},
): FakeAnswers {
  return {
    load_app_settings: { settings: { ...DEFAULT_SETTINGS, ...settings, selectedRepositoryPath: root }, repositoryError: null },
    refresh_repository: { path: root, name: root.slice(root.lastIndexOf("/") + 1), refreshedAt: "1700000000" },
    get_git_metadata: git,
    ...(git.isGitRepo ? { get_git_diff_defaults: { baseRef: "main", headRef: "HEAD" } } : {}),
    scan_repository: scan,
  };
}

// The backend's answer to a metadata request on a machine without git.
export function gitUnavailable(): never {
  throw { code: "gitUnavailable", message: "no git" };
}

// Answers that open whichever repository is asked for by its path, scanned as `files`, without git.
export function anyRepositoryAnswers(files: string[]): FakeAnswers {
  return {
    set_selected_repository: (args) => ({ ...DEFAULT_SETTINGS, selectedRepositoryPath: args.path }),
    refresh_repository: (args) => ({
      path: args.path,
      name: args.path.slice(args.path.lastIndexOf("/") + 1),
      refreshedAt: "1700000000",
    }),
    get_git_metadata: gitUnavailable,
    scan_repository: (args) => scanOf(args.path, files),
  };
}

// A built-in template with nothing but its id and name.
export function builtInTemplate(id: string, name: string): PromptTemplate {
  return { id, name, description: "", body: "", tags: [], createdAt: "", updatedAt: "", builtIn: true };
}

// A history entry's scan summary when the scan found nothing (or did not run).
export function noSecretFindings(action: PromptHistorySecretScanSummary["action"]): PromptHistorySecretScanSummary {
  return { findingsCount: 0, criticalCount: 0, warningCount: 0, affectedFilesCount: 0, detectorIds: [], action };
}

// A delivered bundle's history entry for `repoRoot` with the given paths; nothing else recorded.
export function historyEntryOf(id: string, repoRoot: string, selectedRelativePaths: string[] = []): PromptHistoryEntry {
  return {
    id,
    createdAt: "1700000000",
    repoRoot,
    repoName: repoRoot.slice(repoRoot.lastIndexOf("/") + 1),
    gitMetadata: null,
    selectedRelativePaths,
    outputFormat: "xml",
    templateId: null,
    userInstructions: "",
    estimatedTokens: 1,
    outputHashSha256: "00",
    secretScanSummary: noSecretFindings("disabled"),
    diffMode: null,
    bundleSavedPath: null,
  };
}

// A saved Markdown workspace of `repoRoot` with the given paths and the default budget.
export function workspacePresetOf(
  id: string,
  name: string,
  repoRoot: string,
  selectedRelativePaths: string[],
): WorkspacePreset {
  return {
    id,
    name,
    repoRoot,
    selectedRelativePaths,
    outputFormat: "markdown",
    selectedTemplateId: null,
    userInstructions: "",
    contextBudget: 128_000,
    customExcludePatterns: [],
    createdAt: "1700000000",
    updatedAt: "1700000000",
  };
}

export function startupAnswers(overrides: FakeAnswers = {}): FakeAnswers {
  return {
    ping_backend: "Lanternfold backend online",
    load_prompt_templates: [],
    load_workspaces: [],
    load_prompt_history: [],
    load_app_settings: { settings: DEFAULT_SETTINGS, repositoryError: null },
    load_update_state: UNCONFIGURED_UPDATES,
    record_feedback_log: [],
    ...overrides,
  };
}

function node(root: string, relativePath: string, isDirectory: boolean, tokens: number): FileTreeNode {
  const name = relativePath.slice(relativePath.lastIndexOf("/") + 1) || root.slice(root.lastIndexOf("/") + 1);
  const dot = name.lastIndexOf(".");
  return {
    path: relativePath ? `${root}/${relativePath}` : root,
    relativePath,
    name,
    extension: !isDirectory && dot > 0 ? name.slice(dot + 1) : null,
    sizeBytes: tokens * 4,
    modifiedTime: 1_700_000_000,
    isDirectory,
    children: [],
    approxTokens: tokens,
    lineCount: 1,
    characterCount: tokens * 4,
    tokenCountEstimated: false,
  };
}

// A scan of `root` holding these files (folders made as needed), each worth `tokens` tokens, sorted
// as the scanner sorts: directories first, then by lower-cased name.
export function scanOf(root: string, files: string[], tokens = 10): ScanResult {
  const top = node(root, "", true, 0);
  const directories = new Map<string, FileTreeNode>([["", top]]);
  const directoryOf = (relativePath: string): FileTreeNode => {
    const existing = directories.get(relativePath);
    if (existing) return existing;
    const parentPath = relativePath.includes("/") ? relativePath.slice(0, relativePath.lastIndexOf("/")) : "";
    const created = node(root, relativePath, true, 0);
    directoryOf(parentPath).children.push(created);
    directories.set(relativePath, created);
    return created;
  };
  for (const file of files) {
    const parentPath = file.includes("/") ? file.slice(0, file.lastIndexOf("/")) : "";
    directoryOf(parentPath).children.push(node(root, file, false, tokens));
  }
  const finish = (directory: FileTreeNode): number => {
    directory.children.sort((a, b) =>
      a.isDirectory !== b.isDirectory ? (a.isDirectory ? -1 : 1) : a.name.toLowerCase() < b.name.toLowerCase() ? -1 : 1,
    );
    directory.approxTokens = directory.children.reduce(
      (sum, child) => sum + (child.isDirectory ? finish(child) : child.approxTokens),
      0,
    );
    return directory.approxTokens;
  };
  finish(top);
  return {
    root: top,
    errors: [],
    totalFiles: files.length,
    totalDirectories: directories.size - 1,
    skippedBinaryFiles: 0,
    tokenizer: "o200k_base",
    tokenCountsEstimated: false,
  };
}

// jsdom lays nothing out; the virtual tree list needs its scrolling well to have a size.
export function giveElementsASize(width = 900, height = 700) {
  Object.defineProperty(HTMLElement.prototype, "clientHeight", { configurable: true, get: () => height });
  Object.defineProperty(HTMLElement.prototype, "clientWidth", { configurable: true, get: () => width });
}

// Reaching a file through the repository tree, as a user does (used by the preview and notes tests).
// A row of the tree, found by its checkbox; the tree draws only the rows in view. (Looked for inside
// the tree: a role query over the whole page weighs every checkbox and button of it.)
export function treeRow(relativePath: string): HTMLElement {
  const tree = screen.getByRole("list", { name: "Repository file tree" });
  return within(tree).getByRole("checkbox", { name: `Select ${relativePath}` }).parentElement!;
}

// Clicks a file's name in the tree (every folder expanded first when its row is not shown). The
// preview's answer may still be on its way when this returns.
export async function previewFromTree(relativePath: string) {
  const tree = screen.getByRole("list", { name: "Repository file tree" });
  if (within(tree).queryByRole("checkbox", { name: `Select ${relativePath}` }) === null) {
    await userEvent.click(screen.getByRole("button", { name: "Expand all" }));
  }
  await userEvent.click(within(treeRow(relativePath)).getByRole("button"));
}

// Ticks files in the tree, every folder unfolded.
export async function tickInTree(...relativePaths: string[]) {
  await userEvent.click(screen.getByRole("button", { name: "Expand all" }));
  for (const path of relativePaths) await userEvent.click(screen.getByRole("checkbox", { name: `Select ${path}` }));
}

// The status line showing exactly this text.
export function statusLine(text: string): HTMLElement {
  const line = screen.getAllByRole("status").find((element) => element.textContent === text);
  if (!line) throw new Error(`no status line reads "${text}"`);
  return line;
}

/** A changed-files answer for a branch review of main...HEAD; fields as given replace the defaults. */
export function changedFilesAnswer(
  files: GitChangedFilesResult["files"],
  overrides: Partial<GitChangedFilesResult> = {},
): GitChangedFilesResult {
  return {
    baseRef: "main",
    headRef: "HEAD",
    comparisonMode: "branchReview",
    rangeLabel: "main...HEAD",
    scopePath: null,
    diffSizeBytes: 10,
    diffTruncated: false,
    warnings: [],
    files,
    ...overrides,
  };
}

/** A history entry's diff settings: a comparison of two references, scoped to src, diff only. */
export const REFS_DIFF_MODE: PromptHistoryDiffMode = {
  baseRef: "v1.0",
  headRef: "release",
  comparisonMode: "refs",
  rangeLabel: "v1.0...release",
  scopePath: "src",
  includeMode: "diffOnly",
  changedFilesCount: 6,
};
