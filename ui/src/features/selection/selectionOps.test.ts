// The selection operations' state: a file taken out of the selection takes its reason with it, so a
// later return starts from the reason it comes back with (the table shows only current reasons).
import { describe, expect, it } from "vitest";

import { createAppContext } from "../../app/App";
import { createFakeBackend } from "../../test/fakeBackend";
import { NO_GIT, reopenedRepositoryAnswers, scanOf, startupAnswers } from "../../test/fixtures";

const ROOT = "/home/dev/set";

describe("removing from the selection", () => {
  it("drops the path and its reason and keeps the others'", async () => {
    const backend = createFakeBackend({
      answers: startupAnswers(reopenedRepositoryAnswers(ROOT, scanOf(ROOT, ["a.rs", "b.ts"]), NO_GIT)),
    });
    const ctx = createAppContext(backend.client);
    await ctx.ops.loadRepository(ROOT, "Loading repository metadata", "Repository selected");
    ctx.ops.addPathsToSelection(
      new Map([
        [`${ROOT}/a.rs`, { kind: "gitDiff", baseRef: "main", headRef: "HEAD" }],
        [`${ROOT}/b.ts`, { kind: "selectionList" }],
      ]),
    );
    ctx.ops.removeFromSelection(`${ROOT}/a.rs`);
    const { selectedPaths, selectionReasons } = ctx.state().repository;
    expect([...selectedPaths]).toEqual([`${ROOT}/b.ts`]);
    expect([...selectionReasons]).toEqual([[`${ROOT}/b.ts`, { kind: "selectionList" }]]);
  });
});
