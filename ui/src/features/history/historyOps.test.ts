// Prompt history's operations on the state, where the screen cannot tell the difference: why each
// restored file is selected, the whole git-diff slice a restore leaves, the selected id after a
// delete or a clear.
import { describe, expect, it } from "vitest";

import { createAppContext } from "../../app/App";
import type { PromptHistoryEntry } from "../../backend/types";
import { createFakeBackend, type FakeAnswers } from "../../test/fakeBackend";
import { anyRepositoryAnswers, builtInTemplate, CLEAN_GIT, historyEntryOf } from "../../test/fixtures";

const OLD = "/home/dev/old";

// The operations over a fake backend, nothing rendered, with these entries and two templates loaded.
function historyContext(entries: PromptHistoryEntry[], answers: FakeAnswers = {}) {
  const backend = createFakeBackend({
    answers: {
      ...anyRepositoryAnswers(["src/a.ts", "src/b.ts"]),
      get_git_metadata: CLEAN_GIT,
      get_git_diff_defaults: { baseRef: "main", headRef: "HEAD" },
      ...answers,
    },
  });
  const ctx = createAppContext(backend.client);
  ctx.ops.applyLoadedTemplates([builtInTemplate("security-review", "Security Review")]);
  ctx.ops.applyLoadedHistory(entries);
  return { ctx, backend };
}

describe("restore", () => {
  it("selects the saved paths still in the tree as the user's own choices, and the entry restored", async () => {
    const { ctx } = historyContext([
      historyEntryOf("first", OLD),
      historyEntryOf("h1", OLD, ["src/b.ts", "src/gone.ts", "src/a.ts"]),
    ]);
    await ctx.ops.restoreHistoryEntry("h1");
    const { selectedPaths, selectionReasons } = ctx.state().repository;
    expect([...selectedPaths].sort()).toEqual([`${OLD}/src/a.ts`, `${OLD}/src/b.ts`]);
    expect(Object.fromEntries(selectionReasons)).toEqual({
      [`${OLD}/src/a.ts`]: { kind: "manual" },
      [`${OLD}/src/b.ts`]: { kind: "manual" },
    });
    expect(ctx.state().history).toMatchObject({
      selectedHistoryId: "h1",
      historyStatus: { status: "error", message: "Restored with 1 missing files." },
    });
  });

  it("an entry with diff settings empties the changed-file list the previous diff left", async () => {
    const { ctx } = historyContext([
      {
        ...historyEntryOf("h1", OLD, ["src/a.ts"]),
        diffMode: {
          baseRef: "release",
          headRef: "feature",
          comparisonMode: "refs",
          rangeLabel: null,
          scopePath: "src",
          includeMode: "diffOnly",
          changedFilesCount: 2,
        },
      },
    ]);
    // What a diff loaded earlier left behind.
    const changed = { status: "modified", relativePath: "src/a.ts", oldRelativePath: null } as const;
    ctx.patch("gitDiff", {
      changedFiles: [changed],
      changedFileFilter: "modified",
      largeDiffSelectionArmed: true,
      fileDiffPreview: { status: "error", file: changed, message: "old patch" },
    });
    await ctx.ops.restoreHistoryEntry("h1");
    expect(ctx.state().gitDiff).toMatchObject({
      appMode: "gitDiff",
      gitDiffBaseRef: "release",
      gitDiffHeadRef: "feature",
      gitDiffComparisonMode: "branchReview",
      gitDiffScopePath: "src",
      gitDiffIncludeMode: "diffOnly",
      changedFiles: [],
      changedFileFilter: "all",
      largeDiffSelectionArmed: false,
      gitDiffState: { status: "idle", message: "History restored. Load changed files to refresh Git diff metadata." },
      fileDiffPreview: { status: "idle", message: "Select a changed file to preview its patch." },
    });
  });
});

describe("delete and clear", () => {
  it("deleting the selected entry selects the first one left; clearing selects none", async () => {
    const [a, b, c] = [historyEntryOf("a", OLD), historyEntryOf("b", OLD), historyEntryOf("c", OLD)];
    const { ctx, backend } = historyContext([a, b, c], { delete_prompt_history_entry: [c, a], clear_prompt_history: [] });
    ctx.ops.selectHistoryEntry("b");
    await ctx.ops.deleteHistoryEntry("b");
    expect(ctx.state().history.selectedHistoryId).toBe("c");
    await ctx.ops.clearHistory();
    expect(ctx.state().history).toMatchObject({ historyEntries: [], selectedHistoryId: "" });
    expect(backend.argsOf("delete_prompt_history_entry")).toEqual([{ id: "b" }]);
  });
});
