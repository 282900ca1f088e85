import { describe, expect, it } from "vitest";

import type { SecretSeverity } from "../backend/types";
import type { SelectedFile } from "./fileSearch";
import {
  buildSecretScanSummary,
  disabledScannerWarning,
  findingLocationText,
  hiddenFindingsText,
  overrideButtonLabel,
  planExcludeAffectedFiles,
  preflightActionLabel,
  preflightFilesText,
  preflightFormat,
  preflightFormatLabel,
  preflightOutputSizeText,
  preflightTitle,
  scanFailedToastMessage,
  scannerWarningToastMessage,
  secretReviewSummaryText,
  type SecretFinding,
} from "./secretReview";

function finding(relativePath: string, severity: SecretSeverity = "warning", detectorId = "env_sensitive_assignment"): SecretFinding {
  const special = relativePath === "user_instructions" || relativePath === "git-diff.patch";
  return { file: special ? relativePath : `/repo/${relativePath}`, relativePath, lineNumber: 3, detectorId, severity };
}

const findings = [
  finding("src/a.ts", "critical", "private_key"),
  finding("src/a.ts", "warning", "aws_access_key"),
  finding(".env", "warning", ""),
  finding("user_instructions", "critical", "aws_access_key"),
];

describe("buildSecretScanSummary", () => {
  it("counts the findings the review showed, the instructions counting as a file", () => {
    expect(buildSecretScanSummary(findings, "redacted")).toEqual({
      findingsCount: 4,
      criticalCount: 2,
      warningCount: 2,
      affectedFilesCount: 3,
      detectorIds: ["aws_access_key", "private_key"],
      action: "redacted",
    });
  });

  it("falls back to the file when the relative path is empty, and sorts detector ids by locale", () => {
    const summary = buildSecretScanSummary(
      [
        { ...finding("x"), relativePath: "", file: "/repo/x", detectorId: "Zeta" },
        { ...finding("x"), relativePath: "", file: "/repo/y", detectorId: "alpha" },
        finding("git-diff.patch", "warning", "beta"),
      ],
      "continuedAnyway",
    );
    expect(summary.affectedFilesCount).toBe(3);
    expect(summary.detectorIds).toEqual(["alpha", "beta", "Zeta"]);
  });

  it.each(["disabled", "allowed"] as const)("action %s carries zero counts", (action) => {
    expect(buildSecretScanSummary(findings, action)).toEqual({
      findingsCount: 0,
      criticalCount: 0,
      warningCount: 0,
      affectedFilesCount: 0,
      detectorIds: [],
      action,
    });
  });
});

describe("the review dialog texts", () => {
  it("summarises findings across distinct files", () => {
    expect(secretReviewSummaryText([finding("a"), finding("a", "critical"), finding("b")])).toBe(
      "3 findings across 2 files. 1 critical. Findings are redacted and are not saved.",
    );
  });

  it.each([
    [80, null],
    [81, "1 more findings hidden."],
    [1180, "1,100 more findings hidden."],
  ])("%d findings: %j", (count, text) => expect(hiddenFindingsText(count)).toBe(text));

  it("shows a line number only for findings on a line", () => {
    expect(findingLocationText(finding("src/a.ts"))).toBe("src/a.ts:3");
    expect(findingLocationText({ ...finding(".env"), lineNumber: null })).toBe(".env");
  });

  it.each([
    ["copy", "Copy anyway", "3 sensitive matches need review before copying.", "Copy was blocked because the local secret scan could not run."],
    ["export", "Export anyway", "3 sensitive matches need review before export.", "Export was blocked because the local secret scan could not run."],
  ] as const)("%s: override %j, warning %j, failure %j", (action, button, warning, failure) => {
    expect(overrideButtonLabel(action)).toBe(button);
    expect(scannerWarningToastMessage(3, action)).toBe(warning);
    expect(scanFailedToastMessage(action)).toBe(failure);
  });
});

describe("planExcludeAffectedFiles", () => {
  const selected = ["src/a.ts", "src/b.ts", ".env"].map(
    (relativePath): SelectedFile => ({ path: `/repo/${relativePath}`, relativePath, bytes: 1, tokenStats: { tokens: 1, bytes: 1 } }),
  );
  const lookup = new Map(selected.map((file) => [file.path, file]));
  const paths = ["/repo/src/b.ts", "/repo/src/a.ts", "/repo/.env", "/repo/unselected.ts"];

  it.each<[string, SecretFinding[], "normal" | "gitDiff", ReturnType<typeof planExcludeAffectedFiles>]>([
    [
      "instructions affected",
      [finding("src/a.ts"), finding("user_instructions")],
      "normal",
      { kind: "refused", message: "The user instructions contain sensitive values. Redact, cancel, or use the advanced confirmation." },
    ],
    [
      "diff affected in git-diff mode",
      [finding("git-diff.patch")],
      "gitDiff",
      { kind: "refused", message: "The Git diff itself contains sensitive values. Redact, cancel, or use the advanced confirmation." },
    ],
    [
      "every file affected",
      [finding("src/a.ts"), finding("src/b.ts"), { ...finding(".env"), lineNumber: null }],
      "normal",
      { kind: "nothingLeft", message: "All selected files were affected by secret findings. Cancel or redact instead." },
    ],
    ["a risky file name", [{ ...finding(".env"), lineNumber: null }], "normal", { kind: "regenerate", paths: ["/repo/src/a.ts", "/repo/src/b.ts"] }],
    ["a diff finding outside git-diff mode", [finding("git-diff.patch"), finding("src/b.ts")], "normal", { kind: "regenerate", paths: ["/repo/.env", "/repo/src/a.ts"] }],
  ])("%s", (_, found, mode, plan) => expect(planExcludeAffectedFiles(found, paths, lookup, mode)).toEqual(plan));
});

describe("the preflight grid", () => {
  it.each([
    ["copy", "xml", "Copy context bundle", "Clipboard copy", "xml", "XML-like"],
    ["copy", "markdown", "Copy context bundle", "Clipboard copy", "markdown", "Markdown"],
    ["export", "xml", "Export Markdown bundle", "Markdown export", "markdown", "Markdown"],
  ] as const)("%s with %s: %j, %j, %s, %j", (action, current, title, label, format, formatLabel) => {
    expect(preflightTitle(action)).toBe(title);
    expect(preflightActionLabel(action)).toBe(label);
    expect(preflightFormat(action, current)).toBe(format);
    expect(preflightFormatLabel(preflightFormat(action, current))).toBe(formatLabel);
  });

  it("shows the ready bundle's size only when it was built for this request", () => {
    expect(preflightOutputSizeText({ key: "k", outputSizeBytes: 49_356 }, "k")).toBe("48.2 KB");
    expect(preflightOutputSizeText({ key: "other", outputSizeBytes: 49_356 }, "k")).toBe("Generated on continue");
    expect(preflightOutputSizeText(null, "k")).toBe("Generated on continue");
  });

  it("words the files figure and the disabled-scanner strip", () => {
    expect(preflightFilesText(2, 1_500)).toBe("2 effective / 1,500 selected");
    expect(disabledScannerWarning("copy")).toBe("Secret scanner is disabled. Lanternfold will not block or redact secrets before this copy.");
    expect(disabledScannerWarning("export")).toBe("Secret scanner is disabled. Lanternfold will not block or redact secrets before this export.");
  });
});
