import { describe, expect, it } from "vitest";
import {
  clampRetentionDays,
  filterHistoryByRetention,
  formatHistoryTime,
  historyBundlePathText,
  historyCountText,
  historyDiffModeText,
  historyEmptyText,
  historyEntryLine,
  historyGitText,
  historyInstructionsText,
  historyRestoredStatus,
  historySecretScanText,
  historyTemplateText,
  parseHistoryTime,
  recentContextTime,
  restoredGitDiffInputs,
  searchHistoryEntries,
  selectedHistoryEntry,
} from "./historySearch";
import type { GitMetadata, PromptHistoryDiffMode, PromptHistoryEntry, PromptHistorySecretScanSummary } from "../backend/types";

const DAY = 86_400_000;
const NOW = Date.UTC(2025, 5, 1);
const seconds = (ms: number) => String(Math.floor(ms / 1000));

/** A git record with the fields the texts read given and the rest at quiet values. */
function git(fields: Pick<GitMetadata, "gitAvailable" | "isGitRepo" | "branch" | "shortCommitSha" | "dirtyWorkingTree"> & Partial<GitMetadata>): GitMetadata {
  return {
    commitSha: null,
    stagedChangesCount: 0,
    unstagedChangesCount: 0,
    untrackedFilesCount: 0,
    remoteOriginUrl: null,
    ...fields,
  };
}

function entry(overrides: Partial<PromptHistoryEntry> = {}): PromptHistoryEntry {
  return {
    id: "h1",
    createdAt: seconds(NOW),
    repoRoot: "/work/lantern",
    repoName: "lantern",
    gitMetadata: git({ gitAvailable: true, isGitRepo: true, branch: "main", shortCommitSha: "abc1234", dirtyWorkingTree: false }),
    selectedRelativePaths: ["src/app.ts", "docs/guide.md"],
    outputFormat: "markdown",
    templateId: "security-review",
    userInstructions: "",
    estimatedTokens: 12345,
    outputHashSha256: "",
    secretScanSummary: {
      findingsCount: 0,
      criticalCount: 0,
      warningCount: 0,
      affectedFilesCount: 0,
      detectorIds: [],
      action: "allowed",
    },
    diffMode: null,
    bundleSavedPath: null,
    ...overrides,
  };
}

const TEMPLATES = new Map([["security-review", "Security Review"]]);

describe("times", () => {
  it.each([
    ["1700000000", 1_700_000_000_000],
    ["", 0],
    ["2025-01-02T03:04:05Z", Date.UTC(2025, 0, 2, 3, 4, 5)],
    ["yesterday", null],
    ["1e300", null],
  ])("parseHistoryTime(%j)", (text, expected) => {
    expect(parseHistoryTime(text)).toBe(expected);
  });

  it("formats readable times in the locale and shows unreadable ones raw", () => {
    expect(formatHistoryTime("1700000000")).toBe(new Date(1_700_000_000_000).toLocaleString());
    expect(formatHistoryTime("not a time")).toBe("not a time");
  });
});

describe("recentContextTime", () => {
  const medium = new Intl.DateTimeFormat(undefined, { dateStyle: "medium", timeStyle: "short" });
  it.each([
    ["1700000000", medium.format(new Date(1_700_000_000_000))],
    ["1700000000.9", medium.format(new Date(1_700_000_000_000))],
    ["", ""],
    ["soon", "soon"],
    ["2025-01-02T03:04:05Z", "2025-01-02T03:04:05Z"],
    ["1e300", "1e300"],
  ])("%j", (createdAt, expected) => {
    expect(recentContextTime(createdAt)).toBe(expected);
  });
});

describe("retention", () => {
  it.each([
    [90, 90],
    [2.9, 2],
    [0, 1],
    [-5, 1],
    [5000, 3650],
    [Number.NaN, 90],
  ])("clampRetentionDays(%s) is %s", (days, expected) => {
    expect(clampRetentionDays(days)).toBe(expected);
  });

  it("keeps entries at or after the cutoff and entries without a time", () => {
    const entries = [
      { id: "today", createdAt: seconds(NOW) },
      { id: "at-cutoff", createdAt: seconds(NOW - 90 * DAY) },
      { id: "one-second-older", createdAt: seconds(NOW - 90 * DAY - 1000) },
      { id: "91-days", createdAt: seconds(NOW - 91 * DAY) },
      { id: "iso-recent", createdAt: new Date(NOW - DAY).toISOString() },
      { id: "unreadable", createdAt: "soon" },
      { id: "epoch", createdAt: "" },
    ];
    expect(filterHistoryByRetention(entries, 90, NOW).map((e) => e.id)).toEqual([
      "today",
      "at-cutoff",
      "iso-recent",
      "unreadable",
    ]);
    expect(filterHistoryByRetention(entries, 0.5, NOW).map((e) => e.id)).toEqual(["today", "iso-recent", "unreadable"]);
  });
});

describe("searchHistoryEntries", () => {
  const withDiff = entry({
    id: "h2",
    repoName: "other",
    repoRoot: "/work/other",
    templateId: null,
    gitMetadata: null,
    selectedRelativePaths: ["lib/x.go"],
    diffMode: {
      baseRef: "release",
      headRef: "feature/login",
      comparisonMode: "commitRange",
      rangeLabel: "release..feature/login",
      scopePath: "services",
      includeMode: "diffOnly",
      changedFilesCount: 3,
    },
  });
  const entries = [entry(), withDiff];

  it.each([
    ["", ["h1", "h2"]],
    ["   ", ["h1", "h2"]],
    ["src main", ["h1"]],
    ["MAIN src", ["h1"]],
    ["src release", []],
    ["security review", ["h1"]],
    ["security-rev", ["h1"]],
    ["feature/login services", ["h2"]],
    ["commitrange", ["h2"]],
    ["abc1234", ["h1"]],
    ["markdown", ["h1", "h2"]],
    ["look closely", []],
  ])("%j", (query, expected) => {
    expect(searchHistoryEntries(entries, query, TEMPLATES).map((e) => e.id)).toEqual(expected);
  });

  it("a selected entry hidden by the search stays selected; otherwise the first shown", () => {
    expect(selectedHistoryEntry(entries, [withDiff], "h1")?.id).toBe("h1");
    expect(selectedHistoryEntry(entries, [withDiff], "gone")?.id).toBe("h2");
    expect(selectedHistoryEntry(entries, [], "")).toBeUndefined();
  });
});

describe("detail texts", () => {
  it.each<[GitMetadata | null, string]>([
    [null, "Unavailable"],
    [git({ gitAvailable: false, isGitRepo: false, branch: null, shortCommitSha: null, dirtyWorkingTree: false }), "Git unavailable"],
    [git({ gitAvailable: true, isGitRepo: false, branch: null, shortCommitSha: null, dirtyWorkingTree: false }), "Not a Git repository"],
    [git({ gitAvailable: true, isGitRepo: true, branch: null, shortCommitSha: null, dirtyWorkingTree: true }), "detached · unknown · dirty"],
    [git({ gitAvailable: true, isGitRepo: true, branch: "main", shortCommitSha: "abc", dirtyWorkingTree: false }), "main · abc · clean"],
    [
      git({ gitAvailable: true, isGitRepo: true, branch: "main", shortCommitSha: "abc", dirtyWorkingTree: false, dirtyWorkingTreeKnown: false }),
      "main · abc · unknown",
    ],
  ])("git %#", (git, expected) => {
    expect(historyGitText(git)).toBe(expected);
  });

  it("template, list line, counts and fallbacks", () => {
    expect(historyTemplateText(null, TEMPLATES)).toBe("None");
    expect(historyTemplateText("security-review", TEMPLATES)).toBe("Security Review");
    expect(historyTemplateText("deleted-template", TEMPLATES)).toBe("deleted-template");
    expect(historyEntryLine(entry())).toBe("MARKDOWN · 2 files · 12,345 tokens");
    expect(historyCountText(3, 1200)).toBe("3 / 1,200 shown");
    expect(historyEmptyText(0)).toBe("Copy or export a bundle to save a local metadata snapshot.");
    expect(historyEmptyText(1)).toBe("No history entries match the current search.");
    expect(historyBundlePathText(null)).toBe("Not saved to disk");
    expect(historyInstructionsText(" \n ")).toBe("No user instructions were saved for this entry.");
  });

  it.each<[Omit<PromptHistorySecretScanSummary, "warningCount">, string]>([
    [{ findingsCount: 0, criticalCount: 0, affectedFilesCount: 0, detectorIds: [], action: "disabled" }, "No findings · Disabled"],
    [
      { findingsCount: 1200, criticalCount: 2, affectedFilesCount: 3, detectorIds: [], action: "redacted" },
      "1,200 findings across 3 files · 2 critical · Redacted",
    ],
    [
      { findingsCount: 5, criticalCount: 0, affectedFilesCount: 1, detectorIds: ["a", "b", "c", "d", "e"], action: "excludedAffectedFiles" },
      "5 findings across 1 files · 0 critical · Excluded affected files · a, b, c, d",
    ],
    [{ findingsCount: 1, criticalCount: 1, affectedFilesCount: 1, detectorIds: ["jwt"], action: "continuedAnyway" }, "1 findings across 1 files · 1 critical · Continued anyway · jwt"],
  ])("secret scan %#", (summary, expected) => {
    expect(historySecretScanText({ warningCount: 0, ...summary })).toBe(expected);
  });

  it.each<[PromptHistoryDiffMode | null, string]>([
    [null, "Normal mode"],
    [
      { baseRef: "main", headRef: "HEAD", comparisonMode: "refs", rangeLabel: null, scopePath: null, includeMode: "diffOnly", changedFilesCount: 1200 },
      "Branch review · main...HEAD · diffOnly · 1,200 changed files",
    ],
    [
      { baseRef: "a", headRef: "b", comparisonMode: "staged", rangeLabel: "kept", scopePath: "src", includeMode: "fullContents", changedFilesCount: 2 },
      "Staged changes · kept · src · fullContents · 2 changed files",
    ],
  ])("diff mode %#", (diff, expected) => {
    expect(historyDiffModeText(diff)).toBe(expected);
  });
});

describe("restore", () => {
  it("brings back the git-diff inputs with the mode read as stored, or none", () => {
    expect(restoredGitDiffInputs(null)).toBeNull();
    expect(
      restoredGitDiffInputs({
        baseRef: "main",
        headRef: "HEAD",
        comparisonMode: "refs",
        rangeLabel: null,
        scopePath: null,
        includeMode: "diffOnly",
        changedFilesCount: 1,
      }),
    ).toEqual({
      gitDiffBaseRef: "main",
      gitDiffHeadRef: "HEAD",
      gitDiffComparisonMode: "branchReview",
      gitDiffScopePath: "",
      gitDiffIncludeMode: "diffOnly",
    });
  });

  it("status after the restore", () => {
    expect(historyRestoredStatus(0)).toEqual({
      status: "ready",
      message: "Restored selection and instructions from prompt history.",
    });
    expect(historyRestoredStatus(3)).toEqual({ status: "error", message: "Restored with 3 missing files." });
  });
});
