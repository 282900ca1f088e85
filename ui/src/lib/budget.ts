// The live model of the bundle the page would ask for: its files, its token estimate against the
// chosen budget, and the rule that allows generating it. Computed here alone, never by the backend.

import type {
  ContextBundleDiffIncludeMode,
  ContextBundleFormat,
  GitChangedFile,
  GitMetadata,
  SecretScannerStrictness,
} from "../backend/types";
import { compareByRelativePath, sortByRelativePath } from "./collation";
import type { SelectedFile } from "./fileSearch";
import { formatNumber } from "./format";
import { memoByObject } from "./memo";
import { normalizeComparisonMode, normalizeScopePath, type GitDiffInputs } from "./gitDiff";
import { workingTreeState, type WorkingTreeFacts } from "./gitPill";

export type AppMode = "normal" | "gitDiff";
export type BudgetStatus = "under" | "near" | "over";

/** The fields of a `GitChangedFile` the estimates and keys read. */
export type ChangedFile = Pick<GitChangedFile, "status" | "relativePath" | "oldRelativePath">;

// ---- Budget presets ----

export type BudgetPresetId = "custom" | "128k" | "200k" | "400k" | "1m";

export const BUDGET_PRESETS: ReadonlyArray<{ id: BudgetPresetId; label: string; tokens: number | null }> = [
  { id: "custom", label: "Custom", tokens: null },
  { id: "128k", label: "128k", tokens: 128_000 },
  { id: "200k", label: "200k", tokens: 200_000 },
  { id: "400k", label: "400k", tokens: 400_000 },
  { id: "1m", label: "1M", tokens: 1_000_000 },
];

export const DEFAULT_BUDGET_PRESET: BudgetPresetId = "128k";
export const DEFAULT_CUSTOM_BUDGET = 128_000;

function wholeBudget(value: number): number {
  if (!Number.isFinite(value)) return DEFAULT_CUSTOM_BUDGET;
  return Math.max(1, Math.floor(value));
}

/** The effective budget: the preset's tokens, or the custom value for "custom" and unknown ids. */
export function resolveContextBudget(budgetPreset: string, customBudget: number): number {
  const preset = BUDGET_PRESETS.find((candidate) => candidate.id === budgetPreset);
  return wholeBudget(preset?.tokens ?? customBudget);
}

/** The custom field's text (or number) as a budget; an emptied field reads as 0 and so gives 1. */
export function readCustomBudgetInput(value: string | number): number {
  return wholeBudget(Number(value));
}

/** Sets the budget from one stored number, choosing the preset with exactly that count when there is one. */
export function applyBudget(
  tokens: number,
  customBudget: number,
): { budgetPreset: BudgetPresetId; customBudget: number } {
  const preset = BUDGET_PRESETS.find((candidate) => candidate.tokens !== null && candidate.tokens === tokens);
  if (preset) return { budgetPreset: preset.id, customBudget };
  return { budgetPreset: "custom", customBudget: wholeBudget(tokens) };
}

// ---- Token estimates ----

// The white space of the backend's bundle estimate; JavaScript's \s also takes U+0085 and others
// the backend does not, so the set is spelled out.
const WHITE_SPACE = new Set([
  0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x20, 0xa0, 0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007,
  0x2008, 0x2009, 0x200a, 0x2028, 0x2029, 0x202f, 0x205f, 0x3000, 0xfeff,
]);

/** The backend's estimate of a finished bundle's text: ceil(non-space code points / 4) plus the words. */
export function estimateTextTokens(text: string): number {
  if (text === "") return 0;
  let characters = 0;
  let words = 0;
  let inWord = false;
  for (const character of text) {
    if (WHITE_SPACE.has(character.codePointAt(0)!)) {
      inWord = false;
    } else {
      characters += 1;
      if (!inWord) words += 1;
      inWord = true;
    }
  }
  return Math.max(1, Math.ceil(characters / 4) + words);
}

// The figures of a list of files are worked out once per list: the live estimate asks for them on
// every keystroke while the selection stays the same list.
const fileMapTokensOf = memoByObject((files: readonly SelectedFile[]) =>
  files.length === 0
    ? 0
    : estimateTextTokens(
        files.map((file) => `${file.relativePath}\t${file.tokenStats.tokens}\t${file.bytes}`).join("\n"),
      ),
);

export function estimateFileMapTokens(files: readonly SelectedFile[]): number {
  return fileMapTokensOf(files);
}

/** The fixed overhead of a format's wrapping and prompt text. */
export function promptInstructionTokens(format: string): number {
  return format === "xml" ? 1200 : 950;
}

const sumTokens = memoByObject((files: readonly SelectedFile[]) =>
  files.reduce((total, file) => total + file.tokenStats.tokens, 0),
);

export interface BudgetEstimate {
  selectedTokens: number;
  fileMapTokens: number;
  promptInstructionTokens: number;
  finalOutputBundleTokens: number;
  contextBudget: number;
}

export function estimateBudget(
  effectiveFiles: readonly SelectedFile[],
  format: string,
  contextBudget: number,
): BudgetEstimate {
  const selectedTokens = sumTokens(effectiveFiles);
  const fileMapTokens = estimateFileMapTokens(effectiveFiles);
  const overhead = promptInstructionTokens(format);
  return {
    selectedTokens,
    fileMapTokens,
    promptInstructionTokens: overhead,
    finalOutputBundleTokens: selectedTokens + fileMapTokens + overhead,
    contextBudget,
  };
}

// ---- Git-diff mode's share ----

export function hasDeletedChange(changedFiles: readonly ChangedFile[]): boolean {
  return changedFiles.some((file) => file.status === "deleted");
}

/** The backend's rule for putting diff text into a bundle. */
export function isDiffTextIncluded(
  appMode: AppMode,
  includeMode: ContextBundleDiffIncludeMode,
  changedFiles: readonly ChangedFile[],
): boolean {
  if (appMode !== "gitDiff") return false;
  return includeMode !== "fullContents" || hasDeletedChange(changedFiles);
}

const NO_FILES: readonly SelectedFile[] = Object.freeze([]);

/** The selected files in path order, sorted once per list of selected files. */
export const selectionInPathOrder: (selectedFiles: readonly SelectedFile[]) => readonly SelectedFile[] =
  memoByObject((selectedFiles: readonly SelectedFile[]) => sortByRelativePath(selectedFiles));

/**
 * The files every bundle request carries: the selection in path order (that very list, so what is
 * derived from it per list is not derived again), none for a diff-only bundle.
 */
export function effectiveFiles(
  selectedFiles: readonly SelectedFile[],
  appMode: AppMode,
  includeMode: ContextBundleDiffIncludeMode,
): readonly SelectedFile[] {
  if (appMode === "gitDiff" && includeMode === "diffOnly") return NO_FILES;
  return selectionInPathOrder(selectedFiles);
}

/** A count of files that counts the diff's files too when the diff travels with the bundle. */
export function effectiveFileCount(fileCount: number, diffTextIncluded: boolean, changedFileCount: number): number {
  return diffTextIncluded ? Math.max(fileCount, changedFileCount) : fileCount;
}

export interface DiffEstimateInput {
  appMode: AppMode;
  includeMode: ContextBundleDiffIncludeMode;
  changedFileCount: number;
  /** The loaded result's size when the changed-files result is ready, else null. */
  diffSizeBytes: number | null;
  diffTruncated: boolean;
  includeDeletedDiff: boolean;
}

export const TRUNCATED_DIFF_TOKENS = 1000;

export function estimateDiffTokens(input: DiffEstimateInput): number {
  if (input.appMode !== "gitDiff") return 0;
  const base = 180 + 8 * input.changedFileCount;
  const diffIncluded = input.includeMode !== "fullContents" || input.includeDeletedDiff;
  if (!diffIncluded) return base;
  const size = input.diffSizeBytes ?? 320 * input.changedFileCount;
  return base + Math.ceil(size / 4) + (input.diffTruncated ? TRUNCATED_DIFF_TOKENS : 0);
}

/** The figure shown as "Tokens" everywhere and judged against the budget. */
export function totalEstimate(estimate: BudgetEstimate, diffTokens: number): number {
  return estimate.finalOutputBundleTokens + diffTokens;
}

// ---- Budget status ----

export function budgetStatus(total: number, contextBudget: number): BudgetStatus {
  const ratio = total / contextBudget;
  if (ratio >= 1) return "over";
  if (ratio >= 0.8) return "near";
  return "under";
}

export function budgetStatusText(status: BudgetStatus): string {
  return { under: "Under budget", near: "Near budget", over: "Over budget" }[status];
}

export function meterPercent(total: number, contextBudget: number): number {
  const percent = Math.round((total / contextBudget) * 100);
  return Number.isFinite(percent) ? Math.min(100, Math.max(0, percent)) : 100;
}

/** The "Output bundle" value, e.g. "12,345 / 128,000". */
export function outputBundleText(total: number, contextBudget: number): string {
  return `${formatNumber(total)} / ${formatNumber(contextBudget)}`;
}

export function tokenNoteText(scan: { tokenizer: string; tokenCountsEstimated: boolean } | null): string {
  const counter = scan === null || scan.tokenCountsEstimated ? "heuristic" : scan.tokenizer;
  return `Local ${counter} token estimate. Bundle overhead is estimated before copy/export.`;
}

export function instructionsLengthText(userInstructions: string): string {
  return `${formatNumber(userInstructions.length)} chars`;
}

// ---- Estimate for one request ----

/** A request's files: the selected ones among the paths, each once, in relative-path order. */
export function lookupRequestFiles(
  paths: readonly string[],
  selectedByPath: ReadonlyMap<string, SelectedFile>,
): SelectedFile[] {
  const found = new Map<string, SelectedFile>();
  for (const path of paths) {
    const file = selectedByPath.get(path);
    if (file) found.set(path, file);
  }
  return [...found.values()].sort(compareByRelativePath);
}

export interface RequestEstimate {
  files: readonly SelectedFile[];
  estimatedTokens: number;
  selectedTokens: number;
}

export function estimateRequest(
  paths: readonly string[],
  selectedByPath: ReadonlyMap<string, SelectedFile>,
  format: string,
  diffTokens: number,
): RequestEstimate {
  return estimateRequestFiles(lookupRequestFiles(paths, selectedByPath), format, diffTokens);
}

/** The estimate of a request whose files are already looked up (distinct, in relative-path order). */
export function estimateRequestFiles(
  files: readonly SelectedFile[],
  format: string,
  diffTokens: number,
): RequestEstimate {
  const selectedTokens = sumTokens(files);
  return {
    files,
    estimatedTokens: selectedTokens + estimateFileMapTokens(files) + promptInstructionTokens(format) + diffTokens,
    selectedTokens,
  };
}

// ---- Token optimizer ----

export const OPTIMIZER_ROW_LIMIT = 5;

export function optimizerThreshold(contextBudget: number): number {
  return Math.max(20_000, Math.floor(contextBudget * 0.08));
}

function isLowSignalPath(relativePath: string): boolean {
  const lower = relativePath.toLowerCase();
  return (
    lower.includes("/test/") ||
    lower.includes("/tests/") ||
    lower.endsWith(".md") ||
    lower.endsWith(".json") ||
    lower.includes("generated")
  );
}

// Per list of files, the suggestions for each budget met so far.
const suggestionsByBudget = memoByObject(
  (_files: readonly SelectedFile[]) => new Map<number, readonly SelectedFile[]>(),
);

export function suggestTokenOptimizations(
  files: readonly SelectedFile[],
  contextBudget: number,
): readonly SelectedFile[] {
  const known = suggestionsByBudget(files);
  let suggestions = known.get(contextBudget);
  if (!suggestions) {
    const threshold = optimizerThreshold(contextBudget);
    suggestions = files
      .filter((file) => file.tokenStats.tokens >= threshold || isLowSignalPath(file.relativePath))
      .sort((a, b) => b.tokenStats.tokens - a.tokenStats.tokens || compareByRelativePath(a, b));
    known.set(contextBudget, suggestions);
  }
  return suggestions;
}

// ---- Labels shared by the panels ----

export function assemblyModeLabel(appMode: AppMode): string {
  return appMode === "gitDiff" ? "Git diff" : "Normal";
}

export function scannerPillText(strictness: SecretScannerStrictness): string {
  return { disabled: "Scanner Off", balanced: "Scanner Balanced", strict: "Scanner Strict" }[strictness];
}

/** The fields of `GitMetadata` the git badge reads. */
export type GitBadgeFacts = Pick<GitMetadata, "gitAvailable" | "isGitRepo" | "shortCommitSha"> & WorkingTreeFacts;

export function gitBadge(metadata: GitBadgeFacts | null | undefined): string {
  if (!metadata) return "Unknown";
  if (!metadata.gitAvailable) return "Git unavailable";
  if (!metadata.isGitRepo) return "No repo";
  return `${metadata.shortCommitSha || "commit"} ${workingTreeState(metadata)}`;
}

export function healthHeadline(strictness: SecretScannerStrictness, status: BudgetStatus): string {
  if (strictness === "disabled") return "Review scanner setting";
  return { over: "Over budget", near: "Near budget", under: "Ready" }[status];
}

export function scannerHealthText(strictness: SecretScannerStrictness): string {
  return strictness === "disabled" ? "Copy/export will skip secret scanning." : "Scanner runs before copy/export.";
}

/** The health panel's "Files" value: effective count over selected count. */
export function healthFilesText(effectiveCount: number, selectedCount: number): string {
  return `${formatNumber(effectiveCount)} / ${formatNumber(selectedCount)}`;
}

// ---- Whether a bundle can be generated ----

/** The fields of the loaded changed-files state (`gitDiffState`) that readiness compares. */
export interface LoadedGitDiff {
  status: string;
  baseRef?: string;
  headRef?: string;
  comparisonMode?: string;
  scopePath?: string | null;
}

/** The loaded changed files belong to the refs, strategy and scope now in the inputs. */
export function isGitDiffReady(state: LoadedGitDiff, inputs: GitDiffInputs): boolean {
  return (
    state.status === "ready" &&
    state.baseRef === inputs.gitDiffBaseRef.trim() &&
    state.headRef === inputs.gitDiffHeadRef.trim() &&
    normalizeComparisonMode(state.comparisonMode) === normalizeComparisonMode(inputs.gitDiffComparisonMode) &&
    (state.scopePath ?? "") === (normalizeScopePath(inputs.gitDiffScopePath) ?? "")
  );
}

export interface BundleGate {
  hasRepository: boolean;
  appMode: AppMode;
  includeMode: ContextBundleDiffIncludeMode;
  /** The number of selected files (`SelectedFile` records, so paths missing from the index do not count). */
  selectedFileCount: number;
  gitDiffReady: boolean;
}

/** The first reason a bundle cannot be requested, or null when it can. */
export function validateBundleRequest(gate: BundleGate): string | null {
  if (!gate.hasRepository) return "Select a repository before generating a bundle.";
  if (gate.appMode === "gitDiff") {
    if (!gate.gitDiffReady) return "Load changed files for the current Git refs before generating a bundle.";
    if (gate.includeMode !== "diffOnly" && gate.selectedFileCount === 0) {
      return "Select changed files before generating a full-content diff bundle.";
    }
    return null;
  }
  if (gate.selectedFileCount === 0) return "Select at least one file before generating a bundle.";
  return null;
}

export function canGenerateBundle(gate: BundleGate): boolean {
  return validateBundleRequest(gate) === null;
}
