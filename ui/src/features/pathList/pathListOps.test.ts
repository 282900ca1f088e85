// The path-list operations' state where the screen cannot show or reach it: the order files enter
// the selection, and chosen paths the tree no longer holds (no screen path chooses one).
import { describe, expect, it } from "vitest";

import { createAppContext } from "../../app/App";
import type { DependencyResolution } from "../../backend/types";
import { createFakeBackend } from "../../test/fakeBackend";
import { NO_GIT, reopenedRepositoryAnswers, scanOf, startupAnswers } from "../../test/fixtures";

const ROOT = "/home/dev/project";
const LIST = "/home/dev/lists/paths.txt";
const FILES = ["src/app.ts", "src/util/index.ts", "docs/My Notes.md", "README.md"];

const NOTHING_FOUND: DependencyResolution = { addedFiles: [], unresolved: [], scannedFileCount: 1 };

async function openRepository() {
  const backend = createFakeBackend({
    answers: startupAnswers({
      ...reopenedRepositoryAnswers(ROOT, scanOf(ROOT, FILES), NO_GIT),
      "plugin:dialog|open": LIST,
      resolve_local_dependencies: NOTHING_FOUND,
    }),
  });
  const ctx = createAppContext(backend.client);
  await ctx.ops.loadRepository(ROOT, "Loading repository metadata", "Repository selected");
  return { ctx, backend };
}

describe("importing a path list", () => {
  it("keeps a file chosen before in its place and adds the matches in the list's order", async () => {
    const { ctx, backend } = await openRepository();
    backend.answer("read_selection_list_file", {
      entries: ["./src/app.ts", `${ROOT}/README.md`, `file://${ROOT}/docs/My%20Notes.md`],
      skippedLineCount: 0,
      sourcePath: LIST,
    });
    ctx.ops.addPathsToSelection(new Map([[`${ROOT}/README.md`, { kind: "manual" }]]));
    await ctx.ops.importSelectionList();
    const { selectedPaths, selectionReasons } = ctx.state().repository;
    expect([...selectedPaths]).toEqual([`${ROOT}/README.md`, `${ROOT}/src/app.ts`, `${ROOT}/docs/My Notes.md`]);
    for (const path of selectedPaths) expect(selectionReasons.get(path)).toEqual({ kind: "selectionList" });
  });
});

describe("adding local imports", () => {
  it("sends only the chosen paths that are files of the current tree", async () => {
    const { ctx, backend } = await openRepository();
    ctx.ops.addPathsToSelection(
      new Map([
        [`${ROOT}/src/app.ts`, { kind: "manual" }],
        [`${ROOT}/src/deleted-since.ts`, { kind: "manual" }],
      ]),
    );
    await ctx.ops.addLocalDependencies();
    expect(backend.argsOf("resolve_local_dependencies")).toEqual([
      { root: ROOT, paths: [`${ROOT}/src/app.ts`], maxDepth: 2 },
    ]);
  });

  it("refuses chosen files that have all gone before asking the backend", async () => {
    const { ctx, backend } = await openRepository();
    ctx.ops.addPathsToSelection(new Map([[`${ROOT}/gone.ts`, { kind: "manual" }]]));
    await ctx.ops.addLocalDependencies();
    expect(ctx.state().pathList.pathListStatus).toEqual({
      status: "error",
      message: "Select at least one file before adding local dependencies.",
    });
    expect(backend.argsOf("resolve_local_dependencies")).toEqual([]);
  });
});
