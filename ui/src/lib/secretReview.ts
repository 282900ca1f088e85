// The two gates before a bundle leaves the application: the preflight's figures and the secret
// review's summary, listing and outcomes.

import type {
  ContextBundleFormat,
  PromptHistorySecretAction,
  PromptHistorySecretScanSummary,
  SecretFinding as WireSecretFinding,
} from "../backend/types";
import { lookupRequestFiles, type AppMode } from "./budget";
import type { DeliveryAction } from "./bundleKey";
import { uniqueSortedTexts } from "./collation";
import type { SelectedFile } from "./fileSearch";
import { formatBytes, formatNumber } from "./format";

/** The fields of a `SecretFinding` the summaries and the review read. */
export type SecretFinding = Pick<WireSecretFinding, "file" | "relativePath" | "lineNumber" | "detectorId" | "severity">;

export function buildSecretScanSummary(
  findings: readonly SecretFinding[],
  action: PromptHistorySecretAction,
): PromptHistorySecretScanSummary {
  // Nothing was scanned, or nothing was found: the counts are zero by definition.
  const counted = action === "disabled" || action === "allowed" ? [] : findings;
  return {
    findingsCount: counted.length,
    criticalCount: counted.filter((finding) => finding.severity === "critical").length,
    warningCount: counted.filter((finding) => finding.severity === "warning").length,
    affectedFilesCount: new Set(counted.map((finding) => finding.relativePath || finding.file)).size,
    detectorIds: uniqueSortedTexts(counted.map((finding) => finding.detectorId).filter((id) => id !== "")),
    action,
  };
}

// ---- The review dialog ----

export const SECRET_FINDINGS_LIMIT = 80;

export function secretReviewSummaryText(findings: readonly SecretFinding[]): string {
  const files = new Set(findings.map((finding) => finding.file)).size;
  const critical = findings.filter((finding) => finding.severity === "critical").length;
  return `${formatNumber(findings.length)} findings across ${formatNumber(files)} files. ${formatNumber(critical)} critical. Findings are redacted and are not saved.`;
}

export function hiddenFindingsText(findingCount: number): string | null {
  const hidden = findingCount - SECRET_FINDINGS_LIMIT;
  return hidden > 0 ? `${formatNumber(hidden)} more findings hidden.` : null;
}

/** A finding's path row: the relative path, and ":" and the line when the finding is on a line. */
export function findingLocationText(finding: SecretFinding): string {
  return finding.lineNumber === null ? finding.relativePath : `${finding.relativePath}:${finding.lineNumber}`;
}

export function overrideButtonLabel(action: DeliveryAction): string {
  return action === "copy" ? "Copy anyway" : "Export anyway";
}

export function scannerWarningToastMessage(findingCount: number, action: DeliveryAction): string {
  const when = action === "copy" ? "copying" : "export";
  return `${formatNumber(findingCount)} sensitive matches need review before ${when}.`;
}

export function scanFailedToastMessage(action: DeliveryAction): string {
  const what = action === "copy" ? "Copy" : "Export";
  return `${what} was blocked because the local secret scan could not run.`;
}

const USER_INSTRUCTIONS_FINDING = "user_instructions";
const GIT_DIFF_FINDING = "git-diff.patch";

export type ExcludeAffectedFilesPlan =
  /** The review stays open with this message as the bundle error. */
  | { kind: "refused"; message: string }
  /** The review closes with this message as the bundle error; nothing is delivered. */
  | { kind: "nothingLeft"; message: string }
  /** Regenerate with these absolute paths (relative-path order). */
  | { kind: "regenerate"; paths: string[] };

/** What "Exclude affected files and continue" may do with the review's findings and paths. */
export function planExcludeAffectedFiles(
  findings: readonly SecretFinding[],
  paths: readonly string[],
  selectedByPath: ReadonlyMap<string, SelectedFile>,
  appMode: AppMode,
): ExcludeAffectedFilesPlan {
  if (findings.some((finding) => finding.relativePath === USER_INSTRUCTIONS_FINDING)) {
    return {
      kind: "refused",
      message: "The user instructions contain sensitive values. Redact, cancel, or use the advanced confirmation.",
    };
  }
  if (appMode === "gitDiff" && findings.some((finding) => finding.relativePath === GIT_DIFF_FINDING)) {
    return {
      kind: "refused",
      message: "The Git diff itself contains sensitive values. Redact, cancel, or use the advanced confirmation.",
    };
  }
  const affected = new Set(findings.map((finding) => finding.file));
  const remaining = lookupRequestFiles(paths, selectedByPath)
    .map((file) => file.path)
    .filter((path) => !affected.has(path));
  if (remaining.length === 0) {
    return { kind: "nothingLeft", message: "All selected files were affected by secret findings. Cancel or redact instead." };
  }
  return { kind: "regenerate", paths: remaining };
}

// ---- The preflight dialog ----

export function preflightTitle(action: DeliveryAction): string {
  return action === "copy" ? "Copy context bundle" : "Export Markdown bundle";
}

/** Export always delivers Markdown; a copy delivers the current format. */
export function preflightFormat(action: DeliveryAction, currentFormat: ContextBundleFormat): ContextBundleFormat {
  return action === "export" ? "markdown" : currentFormat;
}

export function preflightActionLabel(action: DeliveryAction): string {
  return action === "copy" ? "Clipboard copy" : "Markdown export";
}

export function preflightFormatLabel(format: ContextBundleFormat): string {
  return format === "markdown" ? "Markdown" : "XML-like";
}

export function preflightFilesText(effectiveCount: number, selectedCount: number): string {
  return `${formatNumber(effectiveCount)} effective / ${formatNumber(selectedCount)} selected`;
}

/** The size of a ready bundle generated for exactly this request, else the promise of one. */
export function preflightOutputSizeText(
  readyBundle: { key: string; outputSizeBytes: number } | null,
  requestKey: string,
): string {
  return readyBundle !== null && readyBundle.key === requestKey
    ? formatBytes(readyBundle.outputSizeBytes)
    : "Generated on continue";
}

export function disabledScannerWarning(action: DeliveryAction): string {
  return `Secret scanner is disabled. Lanternfold will not block or redact secrets before this ${action}.`;
}
