import { describe, expect, it } from "vitest";

import {
  applyBudget,
  budgetStatus,
  budgetStatusText,
  canGenerateBundle,
  effectiveFileCount,
  effectiveFiles,
  estimateBudget,
  estimateDiffTokens,
  estimateFileMapTokens,
  estimateRequest,
  estimateTextTokens,
  gitBadge,
  healthHeadline,
  isDiffTextIncluded,
  isGitDiffReady,
  meterPercent,
  optimizerThreshold,
  outputBundleText,
  readCustomBudgetInput,
  resolveContextBudget,
  scannerPillText,
  suggestTokenOptimizations,
  tokenNoteText,
  totalEstimate,
  validateBundleRequest,
  type BundleGate,
  type ChangedFile,
  type DiffEstimateInput,
  type GitBadgeFacts,
  type LoadedGitDiff,
} from "./budget";
import type { SelectedFile } from "./fileSearch";
import type { GitDiffInputs } from "./gitDiff";

function selected(relativePath: string, tokens = 10, bytes = 100): SelectedFile {
  return { path: `/repo/${relativePath}`, relativePath, bytes, tokenStats: { tokens, bytes } };
}

const relativePaths = (files: readonly SelectedFile[]) => files.map((file) => file.relativePath);

describe("the effective budget", () => {
  it.each([
    ["128k", 5, 128_000],
    ["1m", 5, 1_000_000],
    ["custom", 1500.7, 1500],
    ["custom", 0, 1],
    ["custom", Number.NaN, 128_000],
    ["no-such-preset", 42_000, 42_000],
  ])("preset %s with custom %d gives %d", (preset, custom, budget) => {
    expect(resolveContextBudget(preset, custom)).toBe(budget);
  });

  it.each<[string | number, number]>([
    ["", 1],
    ["1500.7", 1500],
    ["500", 500],
    ["-20", 1],
    ["abc", 128_000],
    ["Infinity", 128_000],
    [2000, 2000],
  ])("the custom field %j reads as %d", (input, budget) => expect(readCustomBudgetInput(input)).toBe(budget));

  it.each([
    [200_000, { budgetPreset: "200k", customBudget: 7 }],
    [1_000_000, { budgetPreset: "1m", customBudget: 7 }],
    [150_000, { budgetPreset: "custom", customBudget: 150_000 }],
    [128_000.5, { budgetPreset: "custom", customBudget: 128_000 }],
    [0, { budgetPreset: "custom", customBudget: 1 }],
  ])("a stored budget of %d applies as %o", (tokens, applied) => expect(applyBudget(tokens, 7)).toEqual(applied));
});

describe("estimateTextTokens", () => {
  it.each([
    ["", 0],
    ["   \n", 1],
    ["abcd", 2],
    ["hello world", 5],
    ["a\u00a0b\u3000c\ufeffd", 5],
    ["a\u0085b", 2],
    ["a\u200bb", 2],
    ["\u{1F600}\u{1F600}\u{1F600}\u{1F600}\u{1F600}", 3],
    ["abcde", 3],
  ])("%j estimates %d tokens", (text, tokens) => expect(estimateTextTokens(text)).toBe(tokens));

  it("estimates the file map from one tab-separated line per file", () => {
    expect(estimateFileMapTokens([])).toBe(0);
    // "src/a.ts\t12\t345": 13 characters and 3 words.
    expect(estimateFileMapTokens([selected("src/a.ts", 12, 345)])).toBe(7);
    // Two lines: 26 characters, 6 words.
    expect(estimateFileMapTokens([selected("src/a.ts", 12, 345), selected("src/b.ts", 12, 345)])).toBe(13);
  });
});

describe("the budget estimate", () => {
  it.each([
    ["xml", 1200],
    ["markdown", 950],
  ])("with nothing selected a %s bundle is its overhead alone", (format, overhead) => {
    expect(estimateBudget([], format, 128_000)).toEqual({
      selectedTokens: 0,
      fileMapTokens: 0,
      promptInstructionTokens: overhead,
      finalOutputBundleTokens: overhead,
      contextBudget: 128_000,
    });
  });

  it("adds the files, their map and the overhead, and the diff on top", () => {
    const estimate = estimateBudget([selected("src/a.ts", 12, 345)], "xml", 200_000);
    expect(estimate.finalOutputBundleTokens).toBe(12 + 7 + 1200);
    expect(totalEstimate(estimate, 180)).toBe(12 + 7 + 1200 + 180);
  });

  const noDiff: DiffEstimateInput = {
    appMode: "gitDiff",
    includeMode: "diffAndFullContents",
    changedFileCount: 0,
    diffSizeBytes: null,
    diffTruncated: false,
    includeDeletedDiff: false,
  };

  it.each<[string, Partial<DiffEstimateInput>, number]>([
    ["normal mode", { appMode: "normal", changedFileCount: 5, diffSizeBytes: 4000 }, 0],
    ["nothing loaded yet", {}, 180],
    ["full contents, nothing deleted", { includeMode: "fullContents", changedFileCount: 3, diffSizeBytes: 4000 }, 204],
    ["full contents with a deletion", { includeMode: "fullContents", changedFileCount: 1, diffSizeBytes: 1001, includeDeletedDiff: true }, 188 + 251],
    ["diff only, not loaded", { includeMode: "diffOnly", changedFileCount: 2 }, 196 + 160],
    ["loaded empty diff", { changedFileCount: 2, diffSizeBytes: 0 }, 196],
    ["truncated diff", { changedFileCount: 1, diffSizeBytes: 4000, diffTruncated: true }, 188 + 1000 + 1000],
  ])("diff estimate, %s", (_, change, tokens) => expect(estimateDiffTokens({ ...noDiff, ...change })).toBe(tokens));
});

describe("budget status and meter", () => {
  it.each([
    [102_399, "under", 80],
    [102_400, "near", 80],
    [127_999, "near", 100],
    [128_000, "over", 100],
    [300_000, "over", 100],
    [0, "under", 0],
  ] as const)("%d of 128,000 is %s at %d %%", (total, status, percent) => {
    expect(budgetStatus(total, 128_000)).toBe(status);
    expect(meterPercent(total, 128_000)).toBe(percent);
  });

  it("reads the status and the output figure as the panel shows them", () => {
    expect(budgetStatus(950, 1)).toBe("over");
    expect(budgetStatusText("near")).toBe("Near budget");
    expect(outputBundleText(12_345, 128_000)).toBe("12,345 / 128,000");
  });
});

describe("effective files and the diff's share", () => {
  const selection = [selected("src/b.ts"), selected("README.md"), selected("src/a.ts")];

  it("carries the selection in path order, and no file for a diff-only bundle", () => {
    expect(relativePaths(effectiveFiles(selection, "normal", "diffOnly"))).toEqual(["README.md", "src/a.ts", "src/b.ts"]);
    expect(relativePaths(effectiveFiles(selection, "gitDiff", "fullContents"))).toEqual(["README.md", "src/a.ts", "src/b.ts"]);
    expect(effectiveFiles(selection, "gitDiff", "diffOnly")).toEqual([]);
  });

  const modified: ChangedFile[] = [{ status: "modified", relativePath: "a.ts", oldRelativePath: null }];
  const withDeletion: ChangedFile[] = [...modified, { status: "deleted", relativePath: "gone.ts", oldRelativePath: null }];

  it.each([
    ["normal", "diffOnly", withDeletion, false],
    ["gitDiff", "diffOnly", modified, true],
    ["gitDiff", "diffAndFullContents", [], true],
    ["gitDiff", "fullContents", modified, false],
    ["gitDiff", "fullContents", withDeletion, true],
  ] as const)("%s / %s includes the diff text: %s", (mode, include, changed, included) => {
    expect(isDiffTextIncluded(mode, include, changed)).toBe(included);
  });

  it("counts the changed files when the diff travels with the bundle", () => {
    expect(effectiveFileCount(0, true, 4)).toBe(4);
    expect(effectiveFileCount(6, true, 4)).toBe(6);
    expect(effectiveFileCount(0, false, 4)).toBe(0);
  });

  it("estimates a request from its selected files only, each once, in path order", () => {
    const lookup = new Map(selection.map((file) => [file.path, file]));
    const request = estimateRequest(["/repo/src/b.ts", "/repo/other.ts", "/repo/README.md", "/repo/src/b.ts"], lookup, "markdown", 180);
    expect(relativePaths(request.files)).toEqual(["README.md", "src/b.ts"]);
    expect(request.selectedTokens).toBe(20);
    expect(request.estimatedTokens).toBe(20 + estimateFileMapTokens(request.files) + 950 + 180);
  });
});

describe("suggestTokenOptimizations", () => {
  it.each([
    [1_000_000, 80_000],
    [400_000, 32_000],
    [128_000, 20_000],
    [1, 20_000],
  ])("budget %d gives a size threshold of %d", (budget, threshold) => expect(optimizerThreshold(budget)).toBe(threshold));

  it("suggests large and low-signal files, largest first, and leaves top-level test folders alone", () => {
    const files = [
      selected("src/big.ts", 20_000),
      selected("src/almost.ts", 19_999),
      selected("docs/Guide.MD", 40),
      selected("src/tests/a.ts", 40),
      selected("src/generated/api.ts", 900),
      selected("package.json", 5),
      selected("test/a.ts", 40),
      selected("tests/a.ts", 40),
    ];
    expect(relativePaths(suggestTokenOptimizations(files, 128_000))).toEqual([
      "src/big.ts",
      "src/generated/api.ts",
      "docs/Guide.MD",
      "src/tests/a.ts",
      "package.json",
    ]);
    expect(relativePaths(suggestTokenOptimizations(files, 1_000_000))).not.toContain("src/big.ts");
    expect(suggestTokenOptimizations([], 1)).toEqual([]);
  });
});

describe("shared labels", () => {
  const repo: GitBadgeFacts = { gitAvailable: true, isGitRepo: true, shortCommitSha: "abc1234", dirtyWorkingTree: false };

  it.each<[GitBadgeFacts | null, string]>([
    [null, "Unknown"],
    [{ ...repo, gitAvailable: false, isGitRepo: false }, "Git unavailable"],
    [{ ...repo, isGitRepo: false }, "No repo"],
    [repo, "abc1234 clean"],
    [{ ...repo, shortCommitSha: null, dirtyWorkingTree: true }, "commit dirty"],
    [{ ...repo, dirtyWorkingTreeKnown: false }, "abc1234 unknown"],
  ])("git badge of %o is %j", (metadata, text) => expect(gitBadge(metadata)).toBe(text));

  it.each([
    ["disabled", "over", "Scanner Off", "Review scanner setting"],
    ["balanced", "over", "Scanner Balanced", "Over budget"],
    ["strict", "near", "Scanner Strict", "Near budget"],
    ["balanced", "under", "Scanner Balanced", "Ready"],
  ] as const)("strictness %s at %s: pill %j, headline %j", (strictness, status, pill, headline) => {
    expect(scannerPillText(strictness)).toBe(pill);
    expect(healthHeadline(strictness, status)).toBe(headline);
  });

  it.each([
    [null, "Local heuristic token estimate. Bundle overhead is estimated before copy/export."],
    [{ tokenizer: "not counted", tokenCountsEstimated: true }, "Local heuristic token estimate. Bundle overhead is estimated before copy/export."],
    [{ tokenizer: "o200k_base", tokenCountsEstimated: false }, "Local o200k_base token estimate. Bundle overhead is estimated before copy/export."],
  ])("token note for %o", (scan, text) => expect(tokenNoteText(scan)).toBe(text));
});

describe("whether a bundle can be generated", () => {
  const loaded: LoadedGitDiff = { status: "ready", baseRef: "main", headRef: "HEAD", comparisonMode: "branchReview", scopePath: null };
  const inputs: GitDiffInputs = { gitDiffBaseRef: " main ", gitDiffHeadRef: "HEAD\n", gitDiffComparisonMode: "branchReview", gitDiffScopePath: "" };

  it.each<[string, Partial<LoadedGitDiff>, Partial<GitDiffInputs>, boolean]>([
    ["refs typed with spaces", {}, {}, true],
    ["'refs' chosen", {}, { gitDiffComparisonMode: "refs" }, true],
    ["empty strategy chosen", {}, { gitDiffComparisonMode: "" }, true],
    ["not loaded", { status: "idle" }, {}, false],
    ["base edited", {}, { gitDiffBaseRef: "develop" }, false],
    ["head edited", {}, { gitDiffHeadRef: "HEAD~1" }, false],
    ["strategy edited", {}, { gitDiffComparisonMode: "direct" }, false],
    ["scope added", {}, { gitDiffScopePath: "src" }, false],
    ["same scope, typed loosely", { scopePath: "src" }, { gitDiffScopePath: " ./src/ " }, true],
    ["scope '.' on an unscoped load", { scopePath: undefined }, { gitDiffScopePath: "." }, true],
  ])("diff-ready when %s: %s", (_, state, typed, ready) => {
    expect(isGitDiffReady({ ...loaded, ...state }, { ...inputs, ...typed })).toBe(ready);
  });

  const gate: BundleGate = { hasRepository: true, appMode: "normal", includeMode: "diffAndFullContents", selectedFileCount: 1, gitDiffReady: false };

  it.each<[Partial<BundleGate>, string | null]>([
    [{}, null],
    [{ hasRepository: false, selectedFileCount: 0 }, "Select a repository before generating a bundle."],
    [{ selectedFileCount: 0 }, "Select at least one file before generating a bundle."],
    [{ appMode: "gitDiff", selectedFileCount: 0 }, "Load changed files for the current Git refs before generating a bundle."],
    [{ appMode: "gitDiff", gitDiffReady: true, selectedFileCount: 0 }, "Select changed files before generating a full-content diff bundle."],
    [{ appMode: "gitDiff", gitDiffReady: true, includeMode: "diffOnly", selectedFileCount: 0 }, null],
    [{ appMode: "gitDiff", gitDiffReady: true }, null],
  ])("%o: %j", (change, message) => {
    expect(validateBundleRequest({ ...gate, ...change })).toBe(message);
    expect(canGenerateBundle({ ...gate, ...change })).toBe(message === null);
  });
});
