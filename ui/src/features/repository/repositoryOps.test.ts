// The repository operations' state: what a load answers its caller and how the selection is kept,
// where the screen shows only a part of it (the Context Set lists files by path, not in the order
// they entered the selection; a load's outcome is for the flow that asked).
import { describe, expect, it, vi } from "vitest";

import { createAppContext } from "../../app/App";
import { createFakeBackend, type FakeAnswers } from "../../test/fakeBackend";
import { scanOf, startupAnswers } from "../../test/fixtures";
import { savedRepositoryAnswers } from "../../test/openRepository";

const ROOT = "/home/dev/project";
const OTHER = "/home/dev/other";
const FILES = ["src/app.ts", "src/lib/util.ts", "src/lib/math.ts", "README.md"];

function answers(files: () => string[] = () => FILES): FakeAnswers {
  // The scan of any other root lists one file.
  return startupAnswers(
    savedRepositoryAnswers(ROOT, {}, {
      scan_repository: (args) => scanOf(args.path, args.path === ROOT ? files() : ["other.txt"]),
    }),
  );
}

function context(backend = createFakeBackend({ answers: answers() })) {
  return { ctx: createAppContext(backend.client), backend };
}

describe("a refresh", () => {
  it("keeps the chosen files that still exist, in the order they entered the selection", async () => {
    const files = [...FILES];
    const { ctx } = context(createFakeBackend({ answers: answers(() => files) }));
    await ctx.ops.loadRepository(ROOT, "Loading repository metadata", "Repository selected");
    const { fileByRelativePath, directories } = ctx.state().repository.fileIndex;
    ctx.ops.setPathsSelected(fileByRelativePath.get("README.md")!, true);
    ctx.ops.setPathsSelected(directories.find((directory) => directory.relativePath === "src")!, true);
    files.splice(files.indexOf("src/lib/math.ts"), 1);
    await ctx.ops.refreshRepository();
    // The folder's files in tree order, folders first.
    expect([...ctx.state().repository.selectedPaths]).toEqual([
      `${ROOT}/README.md`,
      `${ROOT}/src/lib/util.ts`,
      `${ROOT}/src/app.ts`,
    ]);
  });
});

describe("loads that overlap", () => {
  it("keep only the latest load's repository, whatever order the answers come in", async () => {
    const backend = createFakeBackend({ answers: answers() });
    backend.defer("scan_repository");
    const { ctx } = context(backend);

    const first = ctx.ops.loadRepository(ROOT, "Loading repository metadata", "Repository selected");
    await vi.waitFor(() => expect(backend.pending("scan_repository")).toHaveLength(1));
    const second = ctx.ops.loadRepository(OTHER, "Loading repository metadata", "Repository selected");
    await vi.waitFor(() => expect(backend.pending("scan_repository")).toHaveLength(2));
    const [firstScan, secondScan] = backend.pending("scan_repository");

    secondScan.resolve(scanOf(OTHER, ["other.txt"]));
    await expect(second).resolves.toEqual({ status: "loaded", missing: [] });
    firstScan.resolve(scanOf(ROOT, FILES));
    expect(await first).toEqual({ status: "superseded" });

    const repository = ctx.state().repository;
    expect(repository.activeRepository?.rootPath).toBe(OTHER);
    expect(repository.fileIndex.files.map((file) => file.path)).toEqual([`${OTHER}/other.txt`]);
  });
});

describe("restoring saved relative paths", () => {
  it("selects each once, in the saved order, and answers the missing ones", async () => {
    const { ctx } = context();
    const outcome = await ctx.ops.loadRepository(ROOT, "Loading workspace repository", "Workspace loaded: Audit", {
      restoreRelativePaths: ["README.md", "gone.ts", "README.md", "src/app.ts"],
    });
    expect(outcome).toEqual({ status: "loaded", missing: ["gone.ts"] });
    expect([...ctx.state().repository.selectedPaths]).toEqual([`${ROOT}/README.md`, `${ROOT}/src/app.ts`]);
  });
});
