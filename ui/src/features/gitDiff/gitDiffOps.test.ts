// Git-diff mode's slice as the operations leave it: what a profile or a history entry sets, what a
// superseded load puts back, and the selection's reasons.
import { act, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";

import type { GitChangedFile, GitChangedFilesResult, GitDiffRequest } from "../../backend/types";
import { changedFilesAnswer, CLEAN_GIT, DEFAULT_SETTINGS, REFS_DIFF_MODE, scanOf } from "../../test/fixtures";
import { renderApp } from "../../test/renderApp";

const ROOT = "/home/dev/project";

const CHANGES: GitChangedFile[] = [
  { status: "modified", relativePath: "src/app.ts", oldRelativePath: null },
  { status: "renamed", relativePath: "src/renamed.ts", oldRelativePath: "src/old-name.ts" },
  { status: "deleted", relativePath: "src/gone.ts", oldRelativePath: null },
];

function resultFor(request: GitDiffRequest, files = CHANGES): GitChangedFilesResult {
  return changedFilesAnswer(files, {
    baseRef: request.baseRef,
    headRef: request.headRef,
    rangeLabel: `${request.baseRef}...${request.headRef}`,
    scopePath: request.scopePath ?? null,
    diffSizeBytes: 2048,
  });
}

// A git work tree opened through the picker, in git-diff mode with its changes loaded.
async function loaded() {
  const app = renderApp({
    "plugin:dialog|open": ROOT,
    set_selected_repository: { ...DEFAULT_SETTINGS, selectedRepositoryPath: ROOT },
    refresh_repository: { path: ROOT, name: "project", refreshedAt: "1700000000" },
    get_git_metadata: CLEAN_GIT,
    get_git_diff_defaults: { baseRef: "main", headRef: "HEAD" },
    scan_repository: scanOf(ROOT, ["src/app.ts", "src/renamed.ts"]),
    list_git_changed_files: (args) => resultFor(args.request),
  });
  const { ctx } = app;
  await screen.findByText("Select a repository to begin.");
  await act(() => ctx.ops.selectRepository());
  await screen.findByText("Scanned 2 files.");
  act(() => ctx.ops.setAppMode("gitDiff"));
  await act(() => ctx.ops.loadGitChanges());
  return app;
}

describe("settings from elsewhere", { timeout: 15_000 }, () => {
  it("a profile normalises what it brings, keeps the references and the list, and a load for the old inputs puts back what it replaced", async () => {
    const { ctx, backend } = await loaded();
    backend.defer("list_git_changed_files");
    const running = ctx.ops.loadGitChanges();
    expect(ctx.state().gitDiff.gitDiffState.status).toBe("loading");
    act(() =>
      ctx.ops.applyGitDiffProfileSettings({
        appMode: "gitDiff",
        gitDiffComparisonMode: "commitRange",
        gitDiffScopePath: "./pkg/",
        gitDiffIncludeMode: "fullContents",
      }),
    );
    const request = backend.pending("list_git_changed_files")[0];
    await act(async () => {
      request.resolve(resultFor(request.args.request, CHANGES.slice(0, 1)));
      await running;
    });
    expect(ctx.state().gitDiff).toMatchObject({
      appMode: "gitDiff",
      gitDiffBaseRef: "main",
      gitDiffHeadRef: "HEAD",
      gitDiffComparisonMode: "commitRange",
      gitDiffScopePath: "pkg",
      gitDiffIncludeMode: "fullContents",
      changedFiles: CHANGES,
      gitDiffState: { status: "ready", message: "Found 3 changed files. Diff size 2 KB." },
    });
  });

  it("a history entry's references come back as branch review, with an empty list; none means normal mode", async () => {
    const { ctx } = await loaded();
    act(() =>
      ctx.ops.restoreGitDiffFromHistory(REFS_DIFF_MODE),
    );
    const restored = ctx.state().gitDiff;
    expect(restored).toMatchObject({
      appMode: "gitDiff",
      gitDiffBaseRef: "v1.0",
      gitDiffHeadRef: "release",
      gitDiffComparisonMode: "branchReview",
      gitDiffScopePath: "src",
      gitDiffIncludeMode: "diffOnly",
      changedFiles: [],
      gitDiffState: { status: "idle", message: "History restored. Load changed files to refresh Git diff metadata." },
    });
    act(() => ctx.ops.restoreGitDiffFromHistory(null));
    expect(ctx.state().gitDiff).toEqual({ ...restored, appMode: "normal" });
  });
});

describe("selecting the changed files", { timeout: 15_000 }, () => {
  it("adds the files that still exist, in the list's order, each with the git-diff reason", async () => {
    const { ctx } = await loaded();
    act(() => ctx.ops.selectVisibleChangedFiles());
    const { selectedPaths, selectionReasons } = ctx.state().repository;
    expect([...selectedPaths]).toEqual([`${ROOT}/src/app.ts`, `${ROOT}/src/renamed.ts`]);
    for (const path of selectedPaths) {
      expect(selectionReasons.get(path)).toEqual({ kind: "gitDiff", baseRef: "main", headRef: "HEAD" });
    }
    expect(ctx.state().gitDiff.largeDiffSelectionArmed).toBe(false);
  });
});
