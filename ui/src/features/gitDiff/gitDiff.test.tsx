import { act, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeAll, describe, expect, it } from "vitest";

import type { FakeAnswers } from "../../test/fakeBackend";
import type { GitChangedFile, GitChangedFilesResult, GitDiffRequest, GitMetadata } from "../../backend/types";
import { CLEAN_GIT, DEFAULT_SETTINGS, giveElementsASize, scanOf } from "../../test/fixtures";
import { renderApp } from "../../test/renderApp";

const ROOT = "/home/dev/project";
const FILES = ["src/app.ts", "src/new.ts", "src/renamed.ts", "src/__tests__/app.test.ts", "README.md"];

const GIT: GitMetadata = { ...CLEAN_GIT, branch: "feature" };

const CHANGES: GitChangedFile[] = [
  { status: "modified", relativePath: "src/app.ts", oldRelativePath: null },
  { status: "added", relativePath: "src/new.ts", oldRelativePath: null },
  { status: "deleted", relativePath: "src/gone.ts", oldRelativePath: null },
  { status: "renamed", relativePath: "src/renamed.ts", oldRelativePath: "src/old-name.ts" },
  { status: "added", relativePath: "src/__tests__/app.test.ts", oldRelativePath: null },
  { status: "modified", relativePath: "docs/outside-scan.md", oldRelativePath: null },
];

function resultFor(request: GitDiffRequest, files = CHANGES, extra: Partial<GitChangedFilesResult> = {}) {
  return {
    baseRef: request.baseRef,
    headRef: request.headRef,
    comparisonMode: request.comparisonMode === "refs" || !request.comparisonMode ? "branchReview" : request.comparisonMode,
    rangeLabel: `${request.baseRef}...${request.headRef}`,
    scopePath: request.scopePath ?? null,
    diffSizeBytes: 2048,
    diffTruncated: false,
    warnings: [],
    files,
    ...extra,
  } satisfies GitChangedFilesResult;
}

function answers(overrides: FakeAnswers = {}, files = FILES): FakeAnswers {
  return {
    "plugin:dialog|open": ROOT,
    set_selected_repository: { ...DEFAULT_SETTINGS, selectedRepositoryPath: ROOT },
    refresh_repository: { path: ROOT, name: "project", refreshedAt: "1700000000" },
    get_git_metadata: GIT,
    get_git_diff_defaults: { baseRef: "main", headRef: "HEAD" },
    scan_repository: () => scanOf(ROOT, files),
    list_git_changed_files: (args) => resultFor(args.request),
    get_git_file_diff_text: (args) => ({
      baseRef: args.request.baseRef,
      headRef: args.request.headRef,
      diff: `diff --git a/${args.relativePath} b/${args.relativePath}\n+<b>not markup</b>\n`,
      sizeBytes: 64,
    }),
    "plugin:clipboard-manager|write_text": null,
    ...overrides,
  };
}

async function chooseRepository() {
  await screen.findByText("Select a repository to begin.");
  await userEvent.click(screen.getByRole("button", { name: "Select Repository" }));
}

async function openInGitDiffMode(overrides: FakeAnswers = {}, files = FILES) {
  const app = renderApp(answers(overrides, files));
  await chooseRepository();
  await screen.findByText(`Scanned ${files.length} files.`);
  await userEvent.click(screen.getByRole("button", { name: "Git Diff Mode" }));
  return app;
}

const panel = () => document.querySelector<HTMLElement>(".git-diff-panel")!;
const rows = () => [...document.querySelectorAll<HTMLElement>(".git-changed-row")];
const chip = (label: string) => within(screen.getByLabelText("Changed file filters")).getByRole("button", { name: new RegExp(`^${label} `) });
const loadButton = () => screen.getByRole("button", { name: "Load changes" });
const statusLine = () => panel().querySelector(":scope > .status-message")!;

beforeAll(() => giveElementsASize());

describe("mode toggle", () => {
  it("offers git-diff mode only in a git work tree, and a round trip keeps the loaded list", async () => {
    renderApp(answers({ get_git_metadata: { ...GIT, isGitRepo: false } }));
    await chooseRepository();
    await screen.findByText("Scanned 5 files.");
    expect(screen.getByRole("button", { name: "Git Diff Mode" })).toBeDisabled();
    expect(screen.getByRole("button", { name: "Normal Mode" })).toHaveClass("active");
    expect(document.querySelector(".git-diff-panel")).toBeNull();
  });

  it("shows the panel in git-diff mode and keeps the list across a return to normal mode", async () => {
    const { ctx } = await openInGitDiffMode();
    const mode = screen.getByRole("region", { name: "Context mode" });
    expect(within(mode).getByText("Git Diff Mode", { selector: ".count" })).toBeInTheDocument();
    await userEvent.click(loadButton());
    await screen.findByText("Found 6 changed files. Diff size 2 KB.");
    await userEvent.click(screen.getByRole("button", { name: "Normal Mode" }));
    expect(document.querySelector(".git-diff-panel")).toBeNull();
    await userEvent.click(screen.getByRole("button", { name: "Git Diff Mode" }));
    expect(rows()).toHaveLength(6);
    expect(ctx.state().gitDiff.gitDiffState.status).toBe("ready");
  });
});

describe("loading changes", () => {
  it("sends trimmed references and the normalised scope, then lists, sums up and counts the changes", async () => {
    const { backend } = await openInGitDiffMode();
    const base = within(panel()).getByLabelText("Base ref");
    await userEvent.clear(base);
    await userEvent.type(base, "  main ");
    await userEvent.type(within(panel()).getByLabelText("Diff scope"), "./src/");
    await userEvent.click(loadButton());
    await screen.findByText("Found 6 changed files under src. Diff size 2 KB.");
    expect(backend.argsOf("list_git_changed_files")).toEqual([
      { path: ROOT, request: { baseRef: "main", headRef: "HEAD", comparisonMode: "branchReview", scopePath: "src" } },
    ]);

    const metrics = [...document.querySelectorAll(".git-diff-summary .health-metric")].map((metric) => metric.textContent);
    expect(metrics).toEqual(["StrategyBranch review", "Rangemain...HEAD", "Scopesrc", "Diff size2 KB", "Changed6"]);
    expect(rows().map((row) => [row.dataset.status, row.textContent])).toEqual([
      ["modified", "Modifiedsrc/app.ts10 est.Preview"],
      ["added", "Addedsrc/new.ts10 est.Preview"],
      ["deleted", "Deletedsrc/gone.tsdeletedPreview"],
      ["renamed", "Renamedsrc/old-name.ts -> src/renamed.ts10 est.Preview"],
      ["added", "Addedsrc/__tests__/app.test.ts10 est.Preview"],
      ["modified", "Modifieddocs/outside-scan.mdnot in treePreview"],
    ]);
    expect(
      [...document.querySelectorAll(".git-filter-row .filter-chip")].map((button) => [
        button.textContent,
        (button as HTMLButtonElement).disabled,
      ]),
    ).toEqual([
      ["All 6", false],
      ["Added 2", false],
      ["Modified 2", false],
      ["Deleted 1", false],
      ["Renamed 1", false],
      ["Tests 1", false],
    ]);

    await userEvent.click(chip("Added"));
    expect(chip("Added")).toHaveClass("filter-chip active");
    expect(rows().map((row) => row.dataset.status)).toEqual(["added", "added"]);
    // The counts keep covering the whole list.
    expect(chip("All")).toHaveTextContent("All 6");
  });

  it("sends unused references for staged changes, and an empty result disables every chip", async () => {
    const { backend } = await openInGitDiffMode({
      list_git_changed_files: (args) => ({ ...resultFor(args.request, []), rangeLabel: "staged" }),
    });
    await userEvent.selectOptions(within(panel()).getByLabelText("Diff strategy"), "staged");
    expect(screen.getByText("Reviews files currently staged in the local working tree.")).toHaveClass("hint-copy");
    expect(within(panel()).getByLabelText("Base ref")).toBeDisabled();
    expect(within(panel()).getByLabelText("Head ref")).toBeDisabled();
    await userEvent.click(loadButton());
    await screen.findByText("No changed files found for this comparison.");
    expect(backend.argsOf("list_git_changed_files")[0].request).toEqual({
      baseRef: "main",
      headRef: "HEAD",
      comparisonMode: "staged",
      scopePath: null,
    });
    for (const button of document.querySelectorAll(".git-filter-row .filter-chip")) expect(button).toBeDisabled();
    expect(screen.getByText("No loaded diff")).toBeInTheDocument();
  });

  it("warns with git's warnings and shows a truncated size with a plus", async () => {
    await openInGitDiffMode({
      list_git_changed_files: (args) =>
        resultFor(args.request, CHANGES, {
          diffSizeBytes: 10_485_761,
          diffTruncated: true,
          warnings: [
            { id: "sameRefs", message: "Base and head resolve to the same commit." },
            { id: "largeDiff", message: "Diff is large (10485761 bytes). Prefer diff-only or select files intentionally." },
          ],
        }),
    });
    await userEvent.click(loadButton());
    await screen.findByText("Found 6 changed files. Diff size 10 MB or more.");
    expect(document.querySelector(".git-diff-summary")).toHaveTextContent("Diff size10 MB+");
    expect(document.querySelectorAll(".git-diff-warnings span")).toHaveLength(2);
    expect(await screen.findByText("Git diff warning")).toBeInTheDocument();
  });

  it("a refused load empties the list, shows the git text and raises an error notice", async () => {
    const { backend } = await openInGitDiffMode();
    await userEvent.click(loadButton());
    await screen.findByText("Found 6 changed files. Diff size 2 KB.");
    backend.fail("list_git_changed_files", { code: "invalidGitRef", message: "Git ref 'nope' does not resolve to a commit" });
    await userEvent.click(loadButton());
    expect(await screen.findByText("Git diff error")).toBeInTheDocument();
    expect(statusLine()).toHaveTextContent("Git ref 'nope' does not resolve to a commit");
    expect(statusLine()).toHaveClass("error");
    expect(rows()).toHaveLength(0);
  });

  it("an input change clears the loaded result; an include-mode change keeps it", async () => {
    await openInGitDiffMode();
    await userEvent.click(loadButton());
    await screen.findByText("Found 6 changed files. Diff size 2 KB.");
    await userEvent.selectOptions(screen.getByLabelText("Diff include mode"), "diffOnly");
    expect(rows()).toHaveLength(6);
    await userEvent.type(within(panel()).getByLabelText("Head ref"), "~1");
    expect(rows()).toHaveLength(0);
    expect(statusLine()).toHaveTextContent("Load a Git diff to list changed files.");
    expect((screen.getByLabelText("Diff include mode") as HTMLSelectElement).value).toBe("diffOnly");
  });

  it("a refresh keeps git-diff mode with an empty list", async () => {
    const { ctx } = await openInGitDiffMode();
    await userEvent.click(loadButton());
    await screen.findByText("Found 6 changed files. Diff size 2 KB.");
    await userEvent.click(screen.getByRole("button", { name: "Refresh" }));
    await screen.findByText("File tree, token counts, and Git metadata were reloaded locally.");
    expect(ctx.state().gitDiff.appMode).toBe("gitDiff");
    expect(rows()).toHaveLength(0);
  });
});

describe("answers that arrive late", () => {
  it("only the latest load paints, whichever answers first", async () => {
    const { backend } = await openInGitDiffMode();
    backend.defer("list_git_changed_files");
    await userEvent.click(loadButton());
    // The button is disabled while a load runs; an input change and a new load make a second request.
    await userEvent.type(within(panel()).getByLabelText("Diff scope"), "src");
    await userEvent.click(loadButton());
    const [first, second] = backend.pending("list_git_changed_files");
    await act(async () => second.resolve(resultFor(second.args.request, CHANGES.slice(0, 2))));
    await act(async () => first.resolve(resultFor(first.args.request)));
    expect(rows()).toHaveLength(2);
    expect(screen.getByText("Found 2 changed files under src. Diff size 2 KB.")).toBeInTheDocument();
  });

  it("drops an answer whose inputs changed while it ran, and one from before a repository change", async () => {
    const { backend } = await openInGitDiffMode();
    backend.defer("list_git_changed_files");
    await userEvent.click(loadButton());
    await userEvent.type(within(panel()).getByLabelText("Base ref"), "x");
    await act(async () => backend.pending("list_git_changed_files")[0].resolve(resultFor({ baseRef: "main", headRef: "HEAD" })));
    expect(rows()).toHaveLength(0);
    expect(statusLine()).toHaveTextContent("Load a Git diff to list changed files.");

    await userEvent.click(loadButton());
    await userEvent.click(screen.getByRole("button", { name: "Refresh" }));
    await screen.findByText("File tree, token counts, and Git metadata were reloaded locally.");
    const late = backend.pending("list_git_changed_files")[0];
    await act(async () => late.reject({ code: "gitDiffFailed", message: "late failure" }));
    expect(screen.queryByText("Git diff error")).toBeNull();
    expect(rows()).toHaveLength(0);
  });

  it("only the latest patch preview paints", async () => {
    const { backend } = await openInGitDiffMode();
    await userEvent.click(loadButton());
    await screen.findByText("Found 6 changed files. Diff size 2 KB.");
    backend.defer("get_git_file_diff_text");
    await userEvent.click(within(rows()[0]).getByRole("button", { name: "Preview" }));
    expect(screen.getByText("Loading patch for src/app.ts.")).toHaveClass("status-message", "loading");
    await userEvent.click(within(rows()[3]).getByRole("button", { name: "Preview" }));
    const [first, second] = backend.pending("get_git_file_diff_text");
    expect(second.args).toMatchObject({ relativePath: "src/renamed.ts", oldRelativePath: "src/old-name.ts" });
    expect(first.args.oldRelativePath).toBeNull();
    await act(async () => second.resolve({ baseRef: "main", headRef: "HEAD", diff: "second patch", sizeBytes: 12 }));
    await act(async () => first.resolve({ baseRef: "main", headRef: "HEAD", diff: "first patch", sizeBytes: 11 }));
    const preview = document.querySelector(".git-file-diff-preview")!;
    expect(preview).toHaveTextContent("src/old-name.ts -> src/renamed.ts");
    expect(preview.querySelector("pre")).toHaveTextContent("second patch");
  });
});

describe("patch preview", () => {
  it("shows the diff as plain text with its size; a refusal shows its text only", async () => {
    const { backend } = await openInGitDiffMode();
    await userEvent.click(loadButton());
    await screen.findByText("Found 6 changed files. Diff size 2 KB.");
    await userEvent.click(within(rows()[0]).getByRole("button", { name: "Preview" }));
    const preview = await waitFor(() => document.querySelector(".git-file-diff-preview")!);
    expect(within(preview as HTMLElement).getByText("Patch Preview")).toBeInTheDocument();
    expect(within(preview as HTMLElement).getByText("64 B")).toBeInTheDocument();
    expect(preview.querySelector("pre")!.textContent).toContain("+<b>not markup</b>");
    expect(preview.querySelector("b")).toBeNull();

    backend.fail("get_git_file_diff_text", { code: "invalidGitPath", message: "Git diff relative path is not a safe repository-relative path" });
    await userEvent.click(within(rows()[1]).getByRole("button", { name: "Preview" }));
    expect(await screen.findByText("Git diff relative path is not a safe repository-relative path")).toHaveClass(
      "status-message",
      "error",
    );
    expect(screen.queryByText("Git diff error")).toBeNull();
  });
});

describe("selecting the changed files", () => {
  it("selects what still exists by its new path, with the git-diff reason", async () => {
    const { ctx } = await openInGitDiffMode();
    await userEvent.click(loadButton());
    await screen.findByText("Found 6 changed files. Diff size 2 KB.");
    await userEvent.click(screen.getByRole("button", { name: "Select visible files" }));
    expect(screen.getByText("Selected 4 visible changed files that still exist.")).toBeInTheDocument();
    const { selectedPaths, selectionReasons } = ctx.state().repository;
    expect([...selectedPaths]).toEqual(
      ["src/app.ts", "src/new.ts", "src/renamed.ts", "src/__tests__/app.test.ts"].map((path) => `${ROOT}/${path}`),
    );
    expect(selectionReasons.get(`${ROOT}/src/renamed.ts`)).toEqual({ kind: "gitDiff", baseRef: "main", headRef: "HEAD" });
    expect(rows().map((row) => row.dataset.selected)).toEqual(["true", "true", "false", "true", "true", "false"]);
    // The figures of the load stay with the new message.
    expect(document.querySelector(".git-diff-summary")).toHaveTextContent("Changed6");
  });

  it("shows 250 of 300 rows, and a large selection needs a second press that survives a filter change", async () => {
    const many = Array.from({ length: 300 }, (_, i) => `src/file-${String(i).padStart(3, "0")}.ts`);
    const changes = many.map((relativePath): GitChangedFile => ({ status: "modified", relativePath, oldRelativePath: null }));
    const { ctx } = await openInGitDiffMode(
      {
        list_git_changed_files: (args) =>
          resultFor(args.request, changes, { warnings: [{ id: "sameRefs", message: "Base and head resolve to the same commit." }] }),
      },
      many,
    );
    await userEvent.click(loadButton());
    await screen.findByText("Found 300 changed files. Diff size 2 KB.");
    expect(rows()).toHaveLength(250);
    expect(screen.getByText("50 more changed files hidden.")).toHaveClass("tree-overflow");

    await userEvent.click(screen.getByRole("button", { name: "Select visible files" }));
    expect(
      screen.getByText("Large diff has 300 selectable files. Review the list, then click Select changed files again to confirm."),
    ).toBeInTheDocument();
    expect(ctx.state().repository.selectedPaths.size).toBe(0);
    expect(document.querySelector(".git-diff-warnings")).toHaveTextContent("Base and head resolve to the same commit.");

    await userEvent.click(chip("Modified"));
    await userEvent.click(screen.getByRole("button", { name: "Select visible files" }));
    expect(screen.getByText("Selected 300 visible changed files that still exist.")).toBeInTheDocument();
    expect(ctx.state().repository.selectedPaths.size).toBe(300);
    expect(ctx.state().gitDiff.largeDiffSelectionArmed).toBe(false);
  });

  it("200 selectable files need one press", async () => {
    const many = Array.from({ length: 200 }, (_, i) => `f${i}.ts`);
    const changes = many.map((relativePath): GitChangedFile => ({ status: "added", relativePath, oldRelativePath: null }));
    const { ctx } = await openInGitDiffMode({ list_git_changed_files: (args) => resultFor(args.request, changes) }, many);
    await userEvent.click(loadButton());
    await screen.findByText("Found 200 changed files. Diff size 2 KB.");
    await userEvent.click(screen.getByRole("button", { name: "Select visible files" }));
    expect(ctx.state().repository.selectedPaths.size).toBe(200);
  });
});

describe("copying the summary", () => {
  it("writes the summary lines to the clipboard, and says so when the write fails", async () => {
    const { backend } = await openInGitDiffMode();
    await userEvent.click(loadButton());
    await screen.findByText("Found 6 changed files. Diff size 2 KB.");
    await userEvent.click(screen.getByRole("button", { name: "Copy summary" }));
    expect(await screen.findByText("Copied Git diff summary")).toBeInTheDocument();
    expect(backend.argsOf("plugin:clipboard-manager|write_text")[0].text).toBe(
      [
        "Lanternfold Git Diff Summary",
        "Strategy: Branch review",
        "Base: main",
        "Head: HEAD",
        "Range: main...HEAD",
        "Scope: repo root",
        "Diff size: 2 KB",
        "Changed files: 6",
        "Added: 2",
        "Modified: 2",
        "Deleted: 1",
        "Renamed: 1",
        "Tests: 1",
      ].join("\n"),
    );
    backend.fail("plugin:clipboard-manager|write_text", "clipboard unavailable");
    await userEvent.click(screen.getByRole("button", { name: "Copy summary" }));
    expect(await screen.findByText("Copy failed")).toBeInTheDocument();
  });
});

describe("settings from profiles and history", () => {
  it("a profile sets strategy, scope and include mode, keeps the references and the list, and drops a load for the old inputs", async () => {
    const { backend, ctx } = await openInGitDiffMode();
    await userEvent.click(loadButton());
    await screen.findByText("Found 6 changed files. Diff size 2 KB.");
    backend.defer("list_git_changed_files");
    await userEvent.click(loadButton());
    await act(async () =>
      ctx.ops.applyGitDiffProfileSettings({
        appMode: "gitDiff",
        gitDiffComparisonMode: "commitRange",
        gitDiffScopePath: "./pkg/",
        gitDiffIncludeMode: "fullContents",
      }),
    );
    const request = backend.pending("list_git_changed_files")[0];
    await act(async () => request.resolve(resultFor(request.args.request, CHANGES.slice(0, 1))));
    const state = ctx.state().gitDiff;
    expect(state).toMatchObject({
      gitDiffBaseRef: "main",
      gitDiffHeadRef: "HEAD",
      gitDiffComparisonMode: "commitRange",
      gitDiffScopePath: "pkg",
      gitDiffIncludeMode: "fullContents",
    });
    // The late answer asked for branch review of the whole repository: it is not painted, and the
    // load puts back the list and the line it had replaced (the list stays with a profile).
    expect(state.changedFiles).toEqual(CHANGES);
    expect(state.gitDiffState).toMatchObject({ status: "ready", message: "Found 6 changed files. Diff size 2 KB." });
    expect(loadButton()).toBeEnabled();
  });

  it("a history entry restores its diff settings with an empty list; one without turns normal mode on", async () => {
    const { ctx } = await openInGitDiffMode();
    await userEvent.click(loadButton());
    await screen.findByText("Found 6 changed files. Diff size 2 KB.");
    await act(async () =>
      ctx.ops.restoreGitDiffFromHistory({
        baseRef: "v1.0",
        headRef: "release",
        comparisonMode: "refs",
        rangeLabel: "v1.0...release",
        scopePath: "src",
        includeMode: "diffOnly",
        changedFilesCount: 6,
      }),
    );
    expect(rows()).toHaveLength(0);
    expect(statusLine()).toHaveTextContent("History restored. Load changed files to refresh Git diff metadata.");
    expect(ctx.state().gitDiff).toMatchObject({
      appMode: "gitDiff",
      gitDiffBaseRef: "v1.0",
      gitDiffHeadRef: "release",
      gitDiffComparisonMode: "branchReview",
      gitDiffScopePath: "src",
      gitDiffIncludeMode: "diffOnly",
    });
    await act(async () => ctx.ops.restoreGitDiffFromHistory(null));
    expect(ctx.state().gitDiff.appMode).toBe("normal");
  });

  it("git-diff mode turned on outside a git work tree refuses to load", async () => {
    const { backend, ctx } = renderApp(answers({ get_git_metadata: { ...GIT, isGitRepo: false } }));
    await chooseRepository();
    await screen.findByText("Scanned 5 files.");
    await act(async () => ctx.ops.setAppMode("gitDiff"));
    await userEvent.click(loadButton());
    expect(statusLine()).toHaveTextContent("Git Diff Mode requires a Git work tree.");
    expect(backend.argsOf("list_git_changed_files")).toEqual([]);
  });
});
