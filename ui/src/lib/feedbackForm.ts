// The feedback dialog's lists, labels and status texts, and the log records it sends.
import type { FeedbackLogEntry } from "../backend/types";
import { formatBytes, formatNumber } from "./format";
import { formatHistoryTime } from "./historySearch";

export const FEEDBACK_FEATURE_AREAS = [
  "Repository selection",
  "File tree and search",
  "Token budgeting",
  "File preview",
  "Context bundle copy/export",
  "Secret scanner",
  "Git Diff Mode",
  "Prompt templates",
  "Workspace presets",
  "Prompt history",
  "Updates",
  "Editor integration",
  "Other",
] as const;

export const DEFAULT_FEATURE_AREA = FEEDBACK_FEATURE_AREAS[0];
// The dialog lists this many log entries; the backend keeps up to 100.
export const FEEDBACK_LOG_DISPLAY_LIMIT = 20;

/** The fields of a `FeedbackLogEntry` the log list's texts read. */
export type FeedbackLogEntryText = Pick<FeedbackLogEntry, "severity" | "createdAt">;

export function repoPathOptionLabel(hasRepository: boolean): string {
  return `Include selected repo path ${hasRepository ? "(explicit opt-in)" : "(no repo selected)"}`;
}

export function visibleFeedbackLogs<T>(entries: readonly T[]): T[] {
  return entries.slice(0, FEEDBACK_LOG_DISPLAY_LIMIT);
}

export function feedbackLogMetaText(entry: FeedbackLogEntryText): string {
  return `${entry.severity} · ${formatHistoryTime(entry.createdAt)}`;
}

export function feedbackLogsLoadedMessage(count: number): string {
  return count === 0 ? "No recent app errors recorded." : `Loaded ${formatNumber(count)} sanitized app errors.`;
}

export function reportCopiedMessage(includedLogsCount: number): string {
  const included = includedLogsCount > 0 ? ` Included ${formatNumber(includedLogsCount)} sanitized log entries.` : "";
  return `Sanitized report copied to clipboard.${included}`;
}

// The report's size as shown: its length in UTF-16 code units, as a byte count.
export function reportSizeText(report: string): string {
  return formatBytes(report.length);
}

// What an error notification leaves in the local log.
export function errorNotificationLogInput(
  toast: { title: string; message: string; details?: string | null },
  repoRoot: string | null | undefined,
) {
  return {
    severity: "error" as const,
    title: toast.title,
    message: toast.message,
    details: toast.details ?? null,
    repoRoot: repoRoot ?? null,
  };
}

export interface FeedbackFormValues {
  featureArea: string;
  description: string;
  includeSystemMetadata: boolean;
  includeRecentLogs: boolean;
  includeRepoPath: boolean;
}

// The open repository's root goes with every report; the backend leaves it out unless the switch is on.
export function feedbackReportInput(values: FeedbackFormValues, repoPath: string | null | undefined) {
  return {
    featureArea: values.featureArea,
    description: values.description,
    includeSystemMetadata: values.includeSystemMetadata,
    includeRecentLogs: values.includeRecentLogs,
    includeRepoPath: values.includeRepoPath,
    repoPath: repoPath ?? null,
  };
}
