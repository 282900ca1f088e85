// Git-diff mode: comparison strategies, scope and request rules, changed-file counts and filters,
// and the texts of the mode's panel.
import type {
  ContextBundleDiffIncludeMode,
  GitChangedFile,
  GitChangedFileStatus,
  GitDiffComparisonMode,
  GitDiffRequest,
  GitDiffWarning,
} from "../backend/types";
import { formatBytes, formatNumber } from "./format";

/** The comparison strategies the page offers; "refs" is only an older record's name for branchReview. */
export type ComparisonMode = Exclude<GitDiffComparisonMode, "refs">;
export type ChangedFileFilter = "all" | GitChangedFileStatus | "tests";

export interface ChangedFileCounts {
  total: number;
  added: number;
  modified: number;
  deleted: number;
  renamed: number;
  tests: number;
}

interface StrategyTexts {
  option: string;
  name: string;
  needsRefs: boolean;
  hint: string;
}

const STRATEGIES: Record<ComparisonMode, StrategyTexts> = {
  branchReview: {
    option: "Branch review: base...head",
    name: "Branch review",
    needsRefs: true,
    hint: "Uses merge-base semantics for branch and PR review: git diff base...head.",
  },
  commitRange: {
    option: "Commit range: base..head",
    name: "Commit range",
    needsRefs: true,
    hint: "Uses an exact endpoint range for commit review: git diff base..head.",
  },
  direct: {
    option: "Direct compare: base head",
    name: "Direct compare",
    needsRefs: true,
    hint: "Compares two refs directly: git diff base head.",
  },
  staged: {
    option: "Staged changes",
    name: "Staged changes",
    needsRefs: false,
    hint: "Reviews files currently staged in the local working tree.",
  },
  unstaged: {
    option: "Unstaged changes",
    name: "Unstaged changes",
    needsRefs: false,
    hint: "Reviews unstaged local edits. Untracked files are not included by Git diff.",
  },
};

export const COMPARISON_MODE_OPTIONS: ReadonlyArray<{ value: ComparisonMode; label: string }> = (
  Object.keys(STRATEGIES) as ComparisonMode[]
).map((value) => ({ value, label: STRATEGIES[value].option }));

export const GIT_DIFF_INCLUDE_MODE_OPTIONS: ReadonlyArray<{ value: ContextBundleDiffIncludeMode; label: string }> = [
  { value: "fullContents", label: "Include full contents of changed files" },
  { value: "diffOnly", label: "Include diff only" },
  { value: "diffAndFullContents", label: "Include diff + full changed files" },
];

export const CHANGED_FILE_FILTERS: ReadonlyArray<{ value: ChangedFileFilter; label: string }> = [
  { value: "all", label: "All" },
  { value: "added", label: "Added" },
  { value: "modified", label: "Modified" },
  { value: "deleted", label: "Deleted" },
  { value: "renamed", label: "Renamed" },
  { value: "tests", label: "Tests" },
];

// The changed-file list draws at most this many rows; selection acts on every selectable file.
export const CHANGED_FILE_ROW_LIMIT = 250;
// Selecting more selectable files than this needs a second press.
export const LARGE_DIFF_SELECTION_LIMIT = 200;

export const GIT_DIFF_IDLE_MESSAGE = "Load a Git diff to list changed files.";
export const FILE_DIFF_PREVIEW_IDLE_MESSAGE = "Select a changed file to preview its patch.";

// "refs" (older stores), absent and unknown values all read as branch review.
export function normalizeComparisonMode(value: unknown): ComparisonMode {
  return typeof value === "string" && Object.hasOwn(STRATEGIES, value) ? (value as ComparisonMode) : "branchReview";
}

export function normalizeIncludeMode(value: unknown): ContextBundleDiffIncludeMode {
  return value === "fullContents" || value === "diffOnly" ? value : "diffAndFullContents";
}

export function comparisonModeLabel(mode: unknown): string {
  return STRATEGIES[normalizeComparisonMode(mode)].name;
}

export function comparisonModeHint(mode: unknown): string {
  return STRATEGIES[normalizeComparisonMode(mode)].hint;
}

export function comparisonModeNeedsRefs(mode: unknown): boolean {
  return STRATEGIES[normalizeComparisonMode(mode)].needsRefs;
}

export function gitRangeLabel(baseRef: string, headRef: string, mode: unknown): string {
  const base = baseRef.trim();
  const head = headRef.trim();
  switch (normalizeComparisonMode(mode)) {
    case "branchReview":
      return `${base}...${head}`;
    case "commitRange":
      return `${base}..${head}`;
    case "direct":
      return `${base} ${head}`;
    case "staged":
      return "staged";
    case "unstaged":
      return "unstaged";
  }
}

export function normalizeScopePath(text: string | null | undefined): string | null {
  if (!text) return null;
  let scope = text.trim();
  while (scope.startsWith("./")) scope = scope.slice(2);
  while (scope.endsWith("/")) scope = scope.slice(0, -1);
  return scope === "" || scope === "." ? null : scope;
}

export interface GitDiffInputs {
  gitDiffBaseRef: string;
  gitDiffHeadRef: string;
  gitDiffComparisonMode: string;
  gitDiffScopePath: string;
}

export function currentGitDiffRequest(inputs: GitDiffInputs): Required<GitDiffRequest> {
  return {
    baseRef: inputs.gitDiffBaseRef.trim(),
    headRef: inputs.gitDiffHeadRef.trim(),
    comparisonMode: normalizeComparisonMode(inputs.gitDiffComparisonMode),
    scopePath: normalizeScopePath(inputs.gitDiffScopePath),
  };
}

export function gitDiffSelectionReason(baseRef: string, headRef: string) {
  return { kind: "gitDiff" as const, baseRef: baseRef.trim(), headRef: headRef.trim() };
}

// A folder named test at the top level does not count: the rule wants a slash before it.
export function isTestPath(relativePath: string): boolean {
  const path = relativePath.toLowerCase();
  return (
    path.includes("/test/") ||
    path.includes("/tests/") ||
    path.includes("__tests__") ||
    [".test.ts", ".test.tsx", ".spec.ts", ".spec.tsx"].some((ending) => path.endsWith(ending))
  );
}

export function countChangedFiles(files: readonly GitChangedFile[]): ChangedFileCounts {
  const counts: ChangedFileCounts = { total: files.length, added: 0, modified: 0, deleted: 0, renamed: 0, tests: 0 };
  for (const file of files) {
    if (Object.hasOwn(STATUS_LABELS, file.status)) counts[file.status] += 1;
    if (isTestPath(file.relativePath)) counts.tests += 1;
  }
  return counts;
}

export function changedFileFilterCount(counts: ChangedFileCounts, filter: ChangedFileFilter): number {
  return filter === "all" ? counts.total : counts[filter];
}

export function filterChangedFiles<T extends GitChangedFile>(files: readonly T[], filter: ChangedFileFilter): T[] {
  if (filter === "all") return [...files];
  if (filter === "tests") return files.filter((file) => isTestPath(file.relativePath));
  return files.filter((file) => file.status === filter);
}

// The tree entries that "Select visible files" acts on: deleted files and files the scan does not
// know are left out; the display limit does not apply.
export function selectableChangedFiles<N>(
  filteredFiles: readonly GitChangedFile[],
  fileNodeByRelativePath: ReadonlyMap<string, N>,
): N[] {
  const nodes: N[] = [];
  for (const file of filteredFiles) {
    if (file.status === "deleted") continue;
    const node = fileNodeByRelativePath.get(file.relativePath);
    if (node !== undefined) nodes.push(node);
  }
  return nodes;
}

export type VisibleSelectionStep =
  | { action: "refuse"; message: string }
  | { action: "arm"; message: string }
  | { action: "select"; message: string };

// One press of "Select visible files", given the number of selectable files and whether an earlier
// press already armed the large selection.
export function visibleSelectionStep(selectableCount: number, armed: boolean): VisibleSelectionStep {
  const n = formatNumber(selectableCount);
  if (selectableCount === 0) {
    return { action: "refuse", message: "No changed files are selectable in the current file tree." };
  }
  if (selectableCount > LARGE_DIFF_SELECTION_LIMIT && !armed) {
    return {
      action: "arm",
      message: `Large diff has ${n} selectable files. Review the list, then click Select changed files again to confirm.`,
    };
  }
  return { action: "select", message: `Selected ${n} visible changed files that still exist.` };
}

export function visibleChangedRows<T>(files: readonly T[]): { rows: T[]; hiddenCount: number } {
  return {
    rows: files.slice(0, CHANGED_FILE_ROW_LIMIT),
    hiddenCount: Math.max(0, files.length - CHANGED_FILE_ROW_LIMIT),
  };
}

export function hiddenChangedFilesText(hiddenCount: number): string {
  return `${formatNumber(hiddenCount)} more changed files hidden.`;
}

const STATUS_LABELS: Record<GitChangedFileStatus, string> = {
  added: "Added",
  modified: "Modified",
  deleted: "Deleted",
  renamed: "Renamed",
};

export function changedFileStatusLabel(status: GitChangedFileStatus): string {
  return STATUS_LABELS[status] ?? status;
}

export function changedFileDisplayPath(file: GitChangedFile): string {
  return file.status === "renamed" && file.oldRelativePath
    ? `${file.oldRelativePath} -> ${file.relativePath}`
    : file.relativePath;
}

export function changedFileRowKey(file: GitChangedFile): string {
  return `${file.status}:${file.oldRelativePath ?? ""}:${file.relativePath}`;
}

export function changedFileTokensText(file: GitChangedFile, node: { approxTokens: number } | undefined): string {
  if (node !== undefined) return `${formatNumber(node.approxTokens)} est.`;
  return file.status === "deleted" ? "deleted" : "not in tree";
}

export function changedFileOldPathForRequest(file: GitChangedFile): string | null {
  return file.status === "renamed" ? file.oldRelativePath : null;
}

export function patchLoadingText(file: GitChangedFile): string {
  return `Loading patch for ${changedFileDisplayPath(file)}.`;
}

export function gitDiffLoadingMessage(mode: unknown): string {
  return `Loading ${comparisonModeLabel(mode)} changes.`;
}

export function gitDiffLoadedMessage(result: {
  files: readonly unknown[];
  scopePath: string | null;
  diffSizeBytes: number;
  diffTruncated: boolean;
}): string {
  if (result.files.length === 0) return "No changed files found for this comparison.";
  const scope = result.scopePath ? ` under ${result.scopePath}` : "";
  const more = result.diffTruncated ? " or more" : "";
  const size = formatBytes(result.diffSizeBytes);
  return `Found ${formatNumber(result.files.length)} changed files${scope}. Diff size ${size}${more}.`;
}

// The warning notification of a load, or null when git reported none.
export function gitDiffWarningToast(
  warnings: readonly GitDiffWarning[],
): { message: string; details: string } | null {
  if (warnings.length === 0) return null;
  return { message: warnings[0].message, details: warnings.map((warning) => warning.message).join("\n") };
}

export function gitDiffSizeText(diffSizeBytes: number, diffTruncated: boolean): string {
  return `${formatBytes(diffSizeBytes)}${diffTruncated ? "+" : ""}`;
}

export function gitDiffScopeText(scopePath: string | null): string {
  return scopePath ?? "repo root";
}

export interface GitDiffSummaryInput {
  baseRef: string;
  headRef: string;
  comparisonMode: unknown;
  rangeLabel: string;
  scopePath: string | null;
  diffSizeBytes: number;
  diffTruncated: boolean;
  warnings: readonly GitDiffWarning[];
  counts: ChangedFileCounts;
}

export function gitDiffSummaryText(input: GitDiffSummaryInput): string {
  const base = input.baseRef.trim();
  const head = input.headRef.trim();
  const { counts } = input;
  const lines = [
    "Lanternfold Git Diff Summary",
    `Strategy: ${comparisonModeLabel(input.comparisonMode)}`,
    `Base: ${base || "n/a"}`,
    `Head: ${head || "n/a"}`,
    `Range: ${input.rangeLabel}`,
    `Scope: ${gitDiffScopeText(input.scopePath)}`,
    `Diff size: ${gitDiffSizeText(input.diffSizeBytes, input.diffTruncated)}`,
    `Changed files: ${formatNumber(counts.total)}`,
    `Added: ${formatNumber(counts.added)}`,
    `Modified: ${formatNumber(counts.modified)}`,
    `Deleted: ${formatNumber(counts.deleted)}`,
    `Renamed: ${formatNumber(counts.renamed)}`,
    `Tests: ${formatNumber(counts.tests)}`,
  ];
  if (input.warnings.length > 0) {
    lines.push("Warnings:", ...input.warnings.map((warning) => `- ${warning.message}`));
  }
  return lines.join("\n");
}
