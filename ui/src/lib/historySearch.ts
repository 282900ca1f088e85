// The prompt history panel's retention filter, times, search and detail texts.
import type { GitMetadata, PromptHistoryDiffMode, PromptHistoryEntry, PromptHistorySecretScanSummary } from "../backend/types";
import { formatDateTime, formatNumber } from "./format";
import { comparisonModeLabel, gitRangeLabel, normalizeComparisonMode, normalizeIncludeMode } from "./gitDiff";
import { workingTreeState } from "./gitPill";

export type TemplateNames = ReadonlyMap<string, string>;

export const DEFAULT_RETENTION_DAYS = 90;
export const MAX_RETENTION_DAYS = 3650;
const DAY_MS = 86_400_000;
// The list and the detail's paths draw at most this many rows.
export const HISTORY_ROW_LIMIT = 80;

// A retention value that is not a number keeps the default rather than hiding or showing everything.
export function clampRetentionDays(days: number): number {
  if (!Number.isFinite(days)) return DEFAULT_RETENTION_DAYS;
  return Math.min(MAX_RETENTION_DAYS, Math.max(1, Math.floor(days)));
}

// Milliseconds since the epoch, or null when the text is no time. A number is Unix seconds
// (an empty text reads as 0); anything else is read as a date text.
export function parseHistoryTime(createdAt: string): number | null {
  const seconds = Number(createdAt);
  const time = Number.isFinite(seconds) ? new Date(seconds * 1000).getTime() : new Date(createdAt).getTime();
  return Number.isNaN(time) ? null : time;
}

export function formatHistoryTime(createdAt: string): string {
  const time = parseHistoryTime(createdAt);
  return time === null ? createdAt : new Date(time).toLocaleString();
}

// The onboarding screen's short form: whole Unix seconds in the medium date and short time; a text
// that is no number of seconds is shown as it is.
export function recentContextTime(createdAt: string): string {
  const seconds = Number(createdAt);
  if (createdAt.trim() === "" || !Number.isFinite(seconds)) return createdAt;
  const date = new Date(Math.trunc(seconds) * 1000);
  return Number.isNaN(date.getTime()) ? createdAt : formatDateTime(date.toISOString());
}

// Entries whose time cannot be read are always kept.
export function filterHistoryByRetention<T extends { createdAt: string }>(
  entries: readonly T[],
  retentionDays: number,
  now: number = Date.now(),
): T[] {
  const cutoff = now - clampRetentionDays(retentionDays) * DAY_MS;
  return entries.filter((entry) => {
    const time = parseHistoryTime(entry.createdAt);
    return time === null || time >= cutoff;
  });
}

export function templateNameFor(templateId: string | null, templateNames: TemplateNames): string | null {
  if (!templateId) return null;
  return templateNames.get(templateId) ?? templateId;
}

function historySearchText(entry: PromptHistoryEntry, templateNames: TemplateNames): string {
  const diff = entry.diffMode;
  return [
    entry.repoName,
    entry.repoRoot,
    entry.outputFormat,
    entry.templateId ?? "",
    templateNameFor(entry.templateId, templateNames) ?? "",
    entry.createdAt,
    formatHistoryTime(entry.createdAt),
    entry.gitMetadata?.branch ?? "",
    entry.gitMetadata?.shortCommitSha ?? "",
    diff?.baseRef ?? "",
    diff?.headRef ?? "",
    diff?.comparisonMode ?? "",
    diff?.rangeLabel ?? "",
    diff?.scopePath ?? "",
    ...entry.selectedRelativePaths,
  ]
    .join("\n")
    .toLowerCase();
}

// Every word of the query must occur somewhere in the entry's search text; instructions, digest and
// secret-scan summary are not searched.
export function searchHistoryEntries<T extends PromptHistoryEntry>(
  entries: readonly T[],
  query: string,
  templateNames: TemplateNames,
): T[] {
  const words = query.trim().toLowerCase().split(/\s+/).filter((word) => word !== "");
  if (words.length === 0) return [...entries];
  return entries.filter((entry) => {
    const searchText = historySearchText(entry, templateNames);
    return words.every((word) => searchText.includes(word));
  });
}

// The chosen entry among those in retention, else the first shown one.
export function selectedHistoryEntry<T extends { id: string }>(
  entriesInRetention: readonly T[],
  shownEntries: readonly T[],
  selectedId: string,
): T | undefined {
  return entriesInRetention.find((entry) => entry.id === selectedId) ?? shownEntries[0];
}

// ---- Texts of the list and the detail ----

export function historyCountText(shown: number, total: number): string {
  return `${formatNumber(shown)} / ${formatNumber(total)} shown`;
}

export function historyEmptyText(loadedCount: number): string {
  return loadedCount === 0
    ? "Copy or export a bundle to save a local metadata snapshot."
    : "No history entries match the current search.";
}

export function historyEntryLine(entry: PromptHistoryEntry): string {
  const files = formatNumber(entry.selectedRelativePaths.length);
  return `${entry.outputFormat.toUpperCase()} · ${files} files · ${formatNumber(entry.estimatedTokens)} tokens`;
}

export function moreEntriesHiddenText(hidden: number): string {
  return `${formatNumber(hidden)} more entries hidden.`;
}

export function morePathsHiddenText(hidden: number): string {
  return `${formatNumber(hidden)} more paths hidden.`;
}

export function historyTemplateText(templateId: string | null, templateNames: TemplateNames): string {
  return templateNameFor(templateId, templateNames) ?? "None";
}

export function historyGitText(git: GitMetadata | null): string {
  if (!git) return "Unavailable";
  if (!git.gitAvailable) return "Git unavailable";
  if (!git.isGitRepo) return "Not a Git repository";
  const state = workingTreeState(git);
  return `${git.branch || "detached"} · ${git.shortCommitSha || "unknown"} · ${state}`;
}

const SECRET_SCAN_ACTIONS: Record<string, string> = {
  disabled: "Disabled",
  allowed: "Allowed",
  redacted: "Redacted",
  excludedAffectedFiles: "Excluded affected files",
  continuedAnyway: "Continued anyway",
};

export function secretScanActionLabel(action: string): string {
  return SECRET_SCAN_ACTIONS[action] ?? action;
}

export function historySecretScanText(summary: PromptHistorySecretScanSummary): string {
  const action = secretScanActionLabel(summary.action);
  if (summary.findingsCount === 0) return `No findings · ${action}`;
  const findings = `${formatNumber(summary.findingsCount)} findings across ${formatNumber(summary.affectedFilesCount)} files`;
  const text = `${findings} · ${formatNumber(summary.criticalCount)} critical · ${action}`;
  return summary.detectorIds.length > 0 ? `${text} · ${summary.detectorIds.slice(0, 4).join(", ")}` : text;
}

export function historyDiffModeText(diff: PromptHistoryDiffMode | null): string {
  if (!diff) return "Normal mode";
  const range = diff.rangeLabel ?? gitRangeLabel(diff.baseRef, diff.headRef, diff.comparisonMode);
  const scope = diff.scopePath ? ` · ${diff.scopePath}` : "";
  const changed = `${formatNumber(diff.changedFilesCount)} changed files`;
  return `${comparisonModeLabel(diff.comparisonMode)} · ${range}${scope} · ${diff.includeMode} · ${changed}`;
}

export function historyTokensText(estimatedTokens: number): string {
  return `${formatNumber(estimatedTokens)} estimated`;
}

export function historyBundlePathText(bundleSavedPath: string | null): string {
  return bundleSavedPath || "Not saved to disk";
}

export function historyInstructionsText(userInstructions: string): string {
  return userInstructions.trim() === "" ? "No user instructions were saved for this entry." : userInstructions;
}

// ---- Restore ----

// The git-diff inputs a restored entry brings back; null for an entry of normal mode.
export function restoredGitDiffInputs(diff: PromptHistoryDiffMode | null) {
  if (!diff) return null;
  return {
    gitDiffBaseRef: diff.baseRef,
    gitDiffHeadRef: diff.headRef,
    gitDiffComparisonMode: normalizeComparisonMode(diff.comparisonMode),
    gitDiffScopePath: diff.scopePath ?? "",
    gitDiffIncludeMode: normalizeIncludeMode(diff.includeMode),
  };
}

export function historyRestoredStatus(missingCount: number): { status: "ready" | "error"; message: string } {
  return missingCount > 0
    ? { status: "error", message: `Restored with ${formatNumber(missingCount)} missing files.` }
    : { status: "ready", message: "Restored selection and instructions from prompt history." };
}
