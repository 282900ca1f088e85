import { describe, expect, it } from "vitest";
import {
  changedFileDisplayPath,
  changedFileOldPathForRequest,
  changedFileStatusLabel,
  changedFileTokensText,
  comparisonModeHint,
  comparisonModeLabel,
  comparisonModeNeedsRefs,
  COMPARISON_MODE_OPTIONS,
  countChangedFiles,
  currentGitDiffRequest,
  filterChangedFiles,
  gitDiffLoadedMessage,
  gitDiffSummaryText,
  gitDiffWarningToast,
  gitRangeLabel,
  hiddenChangedFilesText,
  isTestPath,
  normalizeComparisonMode,
  normalizeIncludeMode,
  normalizeScopePath,
  patchLoadingText,
  selectableChangedFiles,
  visibleChangedRows,
  visibleSelectionStep,
} from "./gitDiff";
import type { GitChangedFile } from "../backend/types";

const changed = (status: GitChangedFile["status"], relativePath: string, oldRelativePath: string | null = null) => ({
  status,
  relativePath,
  oldRelativePath,
});

describe("strategies", () => {
  it.each([
    ["branchReview", "Branch review", "main...HEAD", true],
    ["refs", "Branch review", "main...HEAD", true],
    [undefined, "Branch review", "main...HEAD", true],
    ["bogus", "Branch review", "main...HEAD", true],
    ["commitRange", "Commit range", "main..HEAD", true],
    ["direct", "Direct compare", "main HEAD", true],
    ["staged", "Staged changes", "staged", false],
    ["unstaged", "Unstaged changes", "unstaged", false],
  ])("%s", (mode, name, range, needsRefs) => {
    expect(comparisonModeLabel(mode)).toBe(name);
    expect(gitRangeLabel(" main ", "HEAD\n", mode)).toBe(range);
    expect(comparisonModeNeedsRefs(mode)).toBe(needsRefs);
  });

  it("normalises modes and include modes read back from stores", () => {
    expect(["refs", null, 3, "staged"].map(normalizeComparisonMode)).toEqual([
      "branchReview",
      "branchReview",
      "branchReview",
      "staged",
    ]);
    expect(["diffOnly", "fullContents", "other", undefined].map(normalizeIncludeMode)).toEqual([
      "diffOnly",
      "fullContents",
      "diffAndFullContents",
      "diffAndFullContents",
    ]);
  });

  it("offers the five strategies in order with their option texts and hints", () => {
    expect(COMPARISON_MODE_OPTIONS.map((option) => option.label)).toEqual([
      "Branch review: base...head",
      "Commit range: base..head",
      "Direct compare: base head",
      "Staged changes",
      "Unstaged changes",
    ]);
    expect(comparisonModeHint("unstaged")).toBe(
      "Reviews unstaged local edits. Untracked files are not included by Git diff.",
    );
  });
});

describe("scope and request", () => {
  it.each([
    ["", null],
    ["   ", null],
    [".", null],
    ["./", null],
    ["././", null],
    ["./src/", "src"],
    [" ././pkg/api// ", "pkg/api"],
    ["src", "src"],
    [null, null],
  ])("normalizeScopePath(%j)", (input, expected) => {
    expect(normalizeScopePath(input)).toBe(expected);
  });

  it("trims the references, keeps the held mode and sends the references even when unused", () => {
    expect(
      currentGitDiffRequest({
        gitDiffBaseRef: " main ",
        gitDiffHeadRef: " feature ",
        gitDiffComparisonMode: "staged",
        gitDiffScopePath: "./src/",
      }),
    ).toEqual({ baseRef: "main", headRef: "feature", comparisonMode: "staged", scopePath: "src" });
  });

  it.each([
    ["refs", "branchReview"],
    ["", "branchReview"],
    ["commitRange", "commitRange"],
  ])("sends the held mode %j as the strategy %j", (held, sent) => {
    const inputs = { gitDiffBaseRef: "a", gitDiffHeadRef: "b", gitDiffComparisonMode: held, gitDiffScopePath: "" };
    expect(currentGitDiffRequest(inputs).comparisonMode).toBe(sent);
  });
});

describe("changed files", () => {
  const files = [
    changed("added", "src/new.ts"),
    changed("modified", "src/app.test.tsx"),
    changed("deleted", "old/gone.ts"),
    changed("renamed", "lib/b.ts", "lib/a.ts"),
    changed("modified", "pkg/tests/helper.go"),
    changed("modified", "test/top-level.go"),
  ];

  it.each([
    ["src/__tests__/x.js", true],
    ["a/test/b.rs", true],
    ["A/Tests/B.rs", true],
    ["x.spec.TS", true],
    ["x.test.js", false],
    ["test/top-level.go", false],
    ["tests/top-level.go", false],
    ["contest/x.go", false],
  ])("isTestPath(%j) is %s", (path, expected) => {
    expect(isTestPath(path)).toBe(expected);
  });

  it("counts every status and the tests across the whole list", () => {
    expect(countChangedFiles(files)).toEqual({ total: 6, added: 1, modified: 3, deleted: 1, renamed: 1, tests: 2 });
  });

  it.each([
    ["all", ["src/new.ts", "src/app.test.tsx", "old/gone.ts", "lib/b.ts", "pkg/tests/helper.go", "test/top-level.go"]],
    ["modified", ["src/app.test.tsx", "pkg/tests/helper.go", "test/top-level.go"]],
    ["tests", ["src/app.test.tsx", "pkg/tests/helper.go"]],
    ["deleted", ["old/gone.ts"]],
  ] as const)("filter %s", (filter, expected) => {
    expect(filterChangedFiles(files, filter).map((file) => file.relativePath)).toEqual(expected);
  });

  it("selectable files skip deleted ones and ones the tree does not know, by new path for renames", () => {
    const tree = new Map([
      ["src/new.ts", "N"],
      ["lib/b.ts", "B"],
      ["lib/a.ts", "A"],
      ["old/gone.ts", "G"],
    ]);
    expect(selectableChangedFiles(files, tree)).toEqual(["N", "B"]);
  });

  it.each([
    [0, false, "refuse", "No changed files are selectable in the current file tree."],
    [200, false, "select", "Selected 200 visible changed files that still exist."],
    [
      201,
      false,
      "arm",
      "Large diff has 201 selectable files. Review the list, then click Select changed files again to confirm.",
    ],
    [1500, true, "select", "Selected 1,500 visible changed files that still exist."],
  ])("%i selectable files, armed %s", (count, armed, action, message) => {
    expect(visibleSelectionStep(count, armed)).toEqual({ action, message });
  });

  it("shows 250 rows and counts the hidden ones", () => {
    const many = Array.from({ length: 300 }, (_, i) => changed("added", `f${i}.ts`));
    const { rows, hiddenCount } = visibleChangedRows(many);
    expect([rows.length, hiddenCount]).toEqual([250, 50]);
    expect(hiddenChangedFilesText(hiddenCount)).toBe("50 more changed files hidden.");
    expect(visibleChangedRows(many.slice(0, 3)).hiddenCount).toBe(0);
  });

  it("labels, display paths, token cells and the old path sent with a patch request", () => {
    const renamed = changed("renamed", "lib/b.ts", "lib/a.ts");
    expect(changedFileStatusLabel("renamed")).toBe("Renamed");
    expect(changedFileDisplayPath(renamed)).toBe("lib/a.ts -> lib/b.ts");
    expect(changedFileDisplayPath(changed("renamed", "lib/b.ts"))).toBe("lib/b.ts");
    expect(changedFileDisplayPath(changed("modified", "x.ts", "stale.ts"))).toBe("x.ts");
    expect(patchLoadingText(renamed)).toBe("Loading patch for lib/a.ts -> lib/b.ts.");
    expect(changedFileTokensText(renamed, { approxTokens: 1234 })).toBe("1,234 est.");
    expect(changedFileTokensText(changed("deleted", "x"), undefined)).toBe("deleted");
    expect(changedFileTokensText(changed("added", "x"), undefined)).toBe("not in tree");
    expect(changedFileOldPathForRequest(renamed)).toBe("lib/a.ts");
    expect(changedFileOldPathForRequest(changed("modified", "x.ts", "stale.ts"))).toBeNull();
  });
});

describe("load and summary texts", () => {
  it.each([
    [{ files: [], scopePath: "src", diffSizeBytes: 0, diffTruncated: false }, "No changed files found for this comparison."],
    [{ files: [1], scopePath: null, diffSizeBytes: 512, diffTruncated: false }, "Found 1 changed files. Diff size 512 B."],
    [
      { files: [1, 2], scopePath: "src", diffSizeBytes: 1536, diffTruncated: true },
      "Found 2 changed files under src. Diff size 1.5 KB or more.",
    ],
  ])("load message %#", (result, expected) => {
    expect(gitDiffLoadedMessage(result)).toBe(expected);
  });

  it("warning notification: first message, all messages as details, none without warnings", () => {
    expect(gitDiffWarningToast([])).toBeNull();
    expect(
      gitDiffWarningToast([
        { id: "a", message: "Binary files skipped." },
        { id: "b", message: "Diff truncated." },
      ]),
    ).toEqual({ message: "Binary files skipped.", details: "Binary files skipped.\nDiff truncated." });
  });

  it("summary text with empty references, a truncated size and warnings", () => {
    const text = gitDiffSummaryText({
      baseRef: " ",
      headRef: "HEAD",
      comparisonMode: "refs",
      rangeLabel: "...HEAD",
      scopePath: null,
      diffSizeBytes: 2048,
      diffTruncated: true,
      warnings: [{ id: "w", message: "Diff truncated." }],
      counts: { total: 1200, added: 1, modified: 2, deleted: 3, renamed: 4, tests: 5 },
    });
    expect(text).toBe(
      [
        "Lanternfold Git Diff Summary",
        "Strategy: Branch review",
        "Base: n/a",
        "Head: HEAD",
        "Range: ...HEAD",
        "Scope: repo root",
        "Diff size: 2 KB+",
        "Changed files: 1,200",
        "Added: 1",
        "Modified: 2",
        "Deleted: 3",
        "Renamed: 4",
        "Tests: 5",
        "Warnings:",
        "- Diff truncated.",
      ].join("\n"),
    );
  });
});
