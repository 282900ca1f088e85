import { act, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeAll, describe, expect, it } from "vitest";

import type { FakeAnswers } from "../../test/fakeBackend";
import type {
  GitChangedFile,
  GitChangedFilesResult,
  GitDiffRequest,
  GitMetadata,
  PromptHistoryEntry,
} from "../../backend/types";
import { BUNDLE_PROFILES_STORAGE_KEY } from "../../lib/profiles";
import {
  changedFilesAnswer,
  CLEAN_GIT,
  DEFAULT_SETTINGS,
  giveElementsASize,
  historyEntryOf,
  REFS_DIFF_MODE,
  scanOf,
} from "../../test/fixtures";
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
  return changedFilesAnswer(files, {
    baseRef: request.baseRef,
    headRef: request.headRef,
    comparisonMode: request.comparisonMode === "refs" || !request.comparisonMode ? "branchReview" : request.comparisonMode,
    rangeLabel: `${request.baseRef}...${request.headRef}`,
    scopePath: request.scopePath ?? null,
    diffSizeBytes: 2048,
    ...extra,
  });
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

const modePanel = () => screen.getByRole("region", { name: "Context mode" });
const field = (label: string) => within(modePanel()).getByLabelText(label);
// A button of the git-diff panel by its text. The panel holds a Preview button per changed row, and
// the Context Set may hold hundreds more: a role query would weigh every one of them.
const panelButton = (name: string) => within(modePanel()).getByText(name, { selector: "button" });
// The changed-file rows: each holds the one Preview button of its file.
const rows = () =>
  (screen.queryByLabelText("Git changed files") === null
    ? []
    : within(screen.getByLabelText("Git changed files")).queryAllByText("Preview", { selector: "button" })
  ).map((button) => button.parentElement!);
const filterRow = () => screen.getByLabelText("Changed file filters");
const chip = (label: string) => within(filterRow()).getByRole("button", { name: new RegExp(`^${label} `) });
const loadButton = () => panelButton("Load changes");
const patchPreview = () => screen.getByRole("region", { name: "Patch Preview" });
// The value shown beside a label of the panel (the mode header, the loaded diff's figures).
const beside = (label: string) => within(modePanel()).getByText(label).nextElementSibling?.textContent;
const selectionTotals = () => screen.getByRole("group", { name: "Selected token totals" });

// A saved bundle profile that turns git-diff mode on with its own strategy, scope and include mode.
const RANGE_PROFILE = {
  id: "range",
  name: "Range review",
  selectedRelativePaths: [],
  appMode: "gitDiff",
  gitDiffComparisonMode: "commitRange",
  gitDiffScopePath: "pkg",
  gitDiffIncludeMode: "fullContents",
};

async function loadProfile(name: string) {
  const profiles = screen.getByRole("region", { name: "Bundle profiles" });
  await userEvent.selectOptions(within(profiles).getByRole("combobox", { name: "Bundle profile" }), name);
  await userEvent.click(within(profiles).getByRole("button", { name: "Load" }));
}

beforeAll(() => giveElementsASize());

describe("mode toggle", () => {
  it("offers git-diff mode only in a git work tree", async () => {
    renderApp(answers({ get_git_metadata: { ...GIT, isGitRepo: false } }));
    await chooseRepository();
    await screen.findByText("Scanned 5 files.");
    expect(screen.getByRole("button", { name: "Git Diff Mode" })).toBeDisabled();
    expect(screen.getByRole("button", { name: "Normal Mode" })).toHaveClass("active");
    expect(beside("Mode")).toBe("Normal Mode");
    expect(screen.queryByText("Load changes")).toBeNull();
  });

  it("shows the panel in git-diff mode and keeps the list across a return to normal mode", async () => {
    await openInGitDiffMode();
    expect(beside("Mode")).toBe("Git Diff Mode");
    expect(screen.getByRole("button", { name: "Git Diff Mode" })).toHaveClass("active");
    await userEvent.click(loadButton());
    await screen.findByText("Found 6 changed files. Diff size 2 KB.");
    await userEvent.click(screen.getByRole("button", { name: "Normal Mode" }));
    expect(screen.queryByText("Load changes")).toBeNull();
    expect(rows()).toHaveLength(0);
    await userEvent.click(screen.getByRole("button", { name: "Git Diff Mode" }));
    expect(rows()).toHaveLength(6);
    expect(within(modePanel()).getByText("Found 6 changed files. Diff size 2 KB.")).toHaveClass("ready");
    expect(beside("Changed")).toBe("6");
  });
});

describe("loading changes", () => {
  it("sends trimmed references and the normalised scope, then lists, sums up and counts the changes", async () => {
    const { backend } = await openInGitDiffMode();
    await userEvent.clear(field("Base ref"));
    await userEvent.type(field("Base ref"), "  main ");
    await userEvent.type(field("Diff scope"), "./src/");
    await userEvent.click(loadButton());
    await screen.findByText("Found 6 changed files under src. Diff size 2 KB.");
    expect(backend.argsOf("list_git_changed_files")).toEqual([
      { path: ROOT, request: { baseRef: "main", headRef: "HEAD", comparisonMode: "branchReview", scopePath: "src" } },
    ]);

    expect(["Strategy", "Range", "Scope", "Diff size", "Changed"].map((label) => [label, beside(label)])).toEqual([
      ["Strategy", "Branch review"],
      ["Range", "main...HEAD"],
      ["Scope", "src"],
      ["Diff size", "2 KB"],
      ["Changed", "6"],
    ]);
    expect(rows().map((row) => [row.dataset.status, row.textContent])).toEqual([
      ["modified", "Modifiedsrc/app.ts10 est.Preview"],
      ["added", "Addedsrc/new.ts10 est.Preview"],
      ["deleted", "Deletedsrc/gone.tsdeletedPreview"],
      ["renamed", "Renamedsrc/old-name.ts -> src/renamed.ts10 est.Preview"],
      ["added", "Addedsrc/__tests__/app.test.ts10 est.Preview"],
      ["modified", "Modifieddocs/outside-scan.mdnot in treePreview"],
    ]);
    expect(
      within(filterRow())
        .getAllByRole("button")
        .map((button) => [button.textContent, (button as HTMLButtonElement).disabled]),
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
    await userEvent.selectOptions(field("Diff strategy"), "staged");
    expect(screen.getByText("Reviews files currently staged in the local working tree.")).toHaveClass("hint-copy");
    expect(field("Base ref")).toBeDisabled();
    expect(field("Head ref")).toBeDisabled();
    await userEvent.click(loadButton());
    await screen.findByText("No changed files found for this comparison.");
    expect(backend.argsOf("list_git_changed_files")[0].request).toEqual({
      baseRef: "main",
      headRef: "HEAD",
      comparisonMode: "staged",
      scopePath: null,
    });
    for (const button of within(filterRow()).getAllByRole("button")) expect(button).toBeDisabled();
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
    expect(beside("Diff size")).toBe("10 MB+");
    expect(within(modePanel()).getByText("Base and head resolve to the same commit.")).toBeInTheDocument();
    expect(
      within(modePanel()).getByText("Diff is large (10485761 bytes). Prefer diff-only or select files intentionally."),
    ).toBeInTheDocument();
    expect(await screen.findByText("Git diff warning")).toBeInTheDocument();
  });

  it("a refused load empties the list, shows the git text and raises an error notice", async () => {
    const { backend } = await openInGitDiffMode();
    await userEvent.click(loadButton());
    await screen.findByText("Found 6 changed files. Diff size 2 KB.");
    backend.fail("list_git_changed_files", { code: "invalidGitRef", message: "Git ref 'nope' does not resolve to a commit" });
    await userEvent.click(loadButton());
    expect(await screen.findByText("Git diff error")).toBeInTheDocument();
    const line = within(modePanel()).getByText("Git ref 'nope' does not resolve to a commit");
    expect(line).toHaveAttribute("role", "status");
    expect(line).toHaveClass("status-message", "error");
    expect(rows()).toHaveLength(0);
  });

  it("an input change clears the loaded result; an include-mode change keeps it", async () => {
    await openInGitDiffMode();
    await userEvent.click(loadButton());
    await screen.findByText("Found 6 changed files. Diff size 2 KB.");
    await userEvent.selectOptions(field("Diff include mode"), "diffOnly");
    expect(rows()).toHaveLength(6);
    await userEvent.type(field("Head ref"), "~1");
    expect(rows()).toHaveLength(0);
    expect(within(modePanel()).getByText("Load a Git diff to list changed files.")).toHaveAttribute("role", "status");
    expect(field("Diff include mode")).toHaveValue("diffOnly");
  });

  it("a refresh keeps git-diff mode with an empty list", async () => {
    await openInGitDiffMode();
    await userEvent.click(loadButton());
    await screen.findByText("Found 6 changed files. Diff size 2 KB.");
    await userEvent.click(screen.getByRole("button", { name: "Refresh" }));
    await screen.findByText("File tree, token counts, and Git metadata were reloaded locally.");
    expect(screen.getByRole("button", { name: "Git Diff Mode" })).toHaveClass("active");
    expect(loadButton()).toBeEnabled();
    expect(rows()).toHaveLength(0);
  });
});

describe("answers that arrive late", () => {
  it("only the latest load paints, whichever answers first", async () => {
    const { backend } = await openInGitDiffMode();
    backend.defer("list_git_changed_files");
    await userEvent.click(loadButton());
    // The button is disabled while a load runs; an input change and a new load make a second request.
    await userEvent.type(field("Diff scope"), "src");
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
    await userEvent.type(field("Base ref"), "x");
    await act(async () => backend.pending("list_git_changed_files")[0].resolve(resultFor({ baseRef: "main", headRef: "HEAD" })));
    expect(rows()).toHaveLength(0);
    expect(within(modePanel()).getByText("Load a Git diff to list changed files.")).toBeInTheDocument();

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
    await userEvent.click(within(rows()[0]).getByText("Preview"));
    expect(screen.getByText("Loading patch for src/app.ts.")).toHaveClass("status-message", "loading");
    await userEvent.click(within(rows()[3]).getByText("Preview"));
    const [first, second] = backend.pending("get_git_file_diff_text");
    expect(second.args).toMatchObject({ relativePath: "src/renamed.ts", oldRelativePath: "src/old-name.ts" });
    expect(first.args.oldRelativePath).toBeNull();
    await act(async () => second.resolve({ baseRef: "main", headRef: "HEAD", diff: "second patch", sizeBytes: 12 }));
    await act(async () => first.resolve({ baseRef: "main", headRef: "HEAD", diff: "first patch", sizeBytes: 11 }));
    expect(within(patchPreview()).getByText("src/old-name.ts -> src/renamed.ts")).toBeInTheDocument();
    expect(within(patchPreview()).getByRole("code")).toHaveTextContent("second patch");
  });
});

describe("patch preview", () => {
  it("shows the diff as plain text with its size; a refusal shows its text only", async () => {
    const { backend } = await openInGitDiffMode();
    await userEvent.click(loadButton());
    await screen.findByText("Found 6 changed files. Diff size 2 KB.");
    await userEvent.click(within(rows()[0]).getByText("Preview"));
    const preview = await screen.findByRole("region", { name: "Patch Preview" });
    expect(within(preview).getByText("64 B")).toBeInTheDocument();
    expect(within(preview).getByRole("code").textContent).toContain("+<b>not markup</b>");
    // Drawn as markup, the tags would leave the text and wrap the words in an element of their own.
    expect(within(preview).queryByText("not markup")).toBeNull();

    backend.fail("get_git_file_diff_text", { code: "invalidGitPath", message: "Git diff relative path is not a safe repository-relative path" });
    await userEvent.click(within(rows()[1]).getByText("Preview"));
    expect(await screen.findByText("Git diff relative path is not a safe repository-relative path")).toHaveClass(
      "status-message",
      "error",
    );
    expect(screen.queryByRole("region", { name: "Patch Preview" })).toBeNull();
    expect(screen.queryByText("Git diff error")).toBeNull();
  });
});

describe("selecting the changed files", () => {
  it("selects what still exists by its new path, with the git-diff reason", async () => {
    await openInGitDiffMode();
    await userEvent.click(loadButton());
    await screen.findByText("Found 6 changed files. Diff size 2 KB.");
    await userEvent.click(panelButton("Select visible files"));
    expect(screen.getByText("Selected 4 visible changed files that still exist.")).toBeInTheDocument();
    const selected = within(screen.getByRole("region", { name: "Selected files" })).getAllByRole("listitem");
    expect(selected.map((row) => [row.dataset.path, within(row).queryByText("Git diff main -> HEAD") !== null]).sort()).toEqual(
      [
        ["src/__tests__/app.test.ts", true],
        ["src/app.ts", true],
        ["src/new.ts", true],
        ["src/renamed.ts", true],
      ],
    );
    expect(rows().map((row) => row.dataset.selected)).toEqual(["true", "true", "false", "true", "true", "false"]);
    // The figures of the load stay with the new message.
    expect(beside("Changed")).toBe("6");
  });

  it("shows 250 of 300 rows, and a large selection needs a second press that survives a filter change", async () => {
    const many = Array.from({ length: 300 }, (_, i) => `src/file-${String(i).padStart(3, "0")}.ts`);
    const changes = many.map((relativePath): GitChangedFile => ({ status: "modified", relativePath, oldRelativePath: null }));
    await openInGitDiffMode(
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

    const armed = "Large diff has 300 selectable files. Review the list, then click Select changed files again to confirm.";
    await userEvent.click(panelButton("Select visible files"));
    expect(screen.getByText(armed)).toBeInTheDocument();
    expect(within(selectionTotals()).getByText("0 files")).toBeInTheDocument();
    expect(within(modePanel()).getByText("Base and head resolve to the same commit.")).toBeInTheDocument();

    await userEvent.click(chip("Modified"));
    await userEvent.click(panelButton("Select visible files"));
    expect(screen.getByText("Selected 300 visible changed files that still exist.")).toBeInTheDocument();
    expect(within(selectionTotals()).getByText("300 files")).toBeInTheDocument();
    // The confirmation is spent: the next large selection asks again.
    await userEvent.click(panelButton("Select visible files"));
    expect(screen.getByText(armed)).toBeInTheDocument();
  });

  it("200 selectable files need one press", async () => {
    const many = Array.from({ length: 200 }, (_, i) => `f${i}.ts`);
    const changes = many.map((relativePath): GitChangedFile => ({ status: "added", relativePath, oldRelativePath: null }));
    await openInGitDiffMode({ list_git_changed_files: (args) => resultFor(args.request, changes) }, many);
    await userEvent.click(loadButton());
    await screen.findByText("Found 200 changed files. Diff size 2 KB.");
    await userEvent.click(panelButton("Select visible files"));
    expect(within(selectionTotals()).getByText("200 files")).toBeInTheDocument();
  });
});

describe("copying the summary", () => {
  it("writes the summary lines to the clipboard, and says so when the write fails", async () => {
    const { backend } = await openInGitDiffMode();
    await userEvent.click(loadButton());
    await screen.findByText("Found 6 changed files. Diff size 2 KB.");
    await userEvent.click(panelButton("Copy summary"));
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
    await userEvent.click(panelButton("Copy summary"));
    expect(await screen.findByText("Copy failed")).toBeInTheDocument();
  });
});

describe("settings from profiles and history", () => {
  it("a profile sets strategy, scope and include mode, keeps the references and the list, and drops a load for the old inputs", async () => {
    window.localStorage.setItem(BUNDLE_PROFILES_STORAGE_KEY, JSON.stringify([RANGE_PROFILE]));
    const { backend } = await openInGitDiffMode();
    await userEvent.click(loadButton());
    await screen.findByText("Found 6 changed files. Diff size 2 KB.");
    backend.defer("list_git_changed_files");
    await userEvent.click(loadButton());
    await loadProfile("Range review");
    const request = backend.pending("list_git_changed_files")[0];
    await act(async () => request.resolve(resultFor(request.args.request, CHANGES.slice(0, 1))));
    expect(field("Diff strategy")).toHaveValue("commitRange");
    expect(field("Diff scope")).toHaveValue("pkg");
    expect(field("Diff include mode")).toHaveValue("fullContents");
    expect(field("Base ref")).toHaveValue("main");
    expect(field("Head ref")).toHaveValue("HEAD");
    // The late answer asked for branch review of the whole repository: it is not painted, and the
    // load puts back the list and the line it had replaced (the list stays with a profile).
    expect(rows()).toHaveLength(6);
    expect(within(modePanel()).getByText("Found 6 changed files. Diff size 2 KB.")).toHaveClass("ready");
    expect(loadButton()).toBeEnabled();
  });

  it("a history entry restores its diff settings with an empty list; one without turns normal mode on", async () => {
    // Entries of a minute ago, inside the history's retention period.
    const createdAt = String(Math.floor(Date.now() / 1000) - 60);
    const withDiff: PromptHistoryEntry = {
      ...historyEntryOf("h2", ROOT, ["src/app.ts"]),
      createdAt,
      diffMode: REFS_DIFF_MODE,
    };
    await openInGitDiffMode({ load_prompt_history: [withDiff, { ...historyEntryOf("h1", ROOT), createdAt }] });
    await userEvent.click(loadButton());
    await screen.findByText("Found 6 changed files. Diff size 2 KB.");

    await userEvent.click(screen.getByRole("tab", { name: "History" }));
    const history = screen.getByLabelText("Recent prompt history");
    await userEvent.click(within(history).getByRole("button", { name: /1 files/ }));
    await userEvent.click(screen.getByRole("button", { name: "Restore" }));
    await within(modePanel()).findByText("History restored. Load changed files to refresh Git diff metadata.");
    expect(rows()).toHaveLength(0);
    expect(screen.getByRole("button", { name: "Git Diff Mode" })).toHaveClass("active");
    expect(field("Base ref")).toHaveValue("v1.0");
    expect(field("Head ref")).toHaveValue("release");
    expect(field("Diff strategy")).toHaveValue("branchReview");
    expect(field("Diff scope")).toHaveValue("src");
    expect(field("Diff include mode")).toHaveValue("diffOnly");

    await userEvent.click(within(history).getByRole("button", { name: /0 files/ }));
    await userEvent.click(screen.getByRole("button", { name: "Restore" }));
    await waitFor(() => expect(screen.getByRole("button", { name: "Normal Mode" })).toHaveClass("active"));
    expect(screen.queryByText("Load changes")).toBeNull();
  });

  it("git-diff mode turned on outside a git work tree refuses to load", async () => {
    window.localStorage.setItem(BUNDLE_PROFILES_STORAGE_KEY, JSON.stringify([RANGE_PROFILE]));
    const { backend } = renderApp(answers({ get_git_metadata: { ...GIT, isGitRepo: false } }));
    await chooseRepository();
    await screen.findByText("Scanned 5 files.");
    expect(screen.getByRole("button", { name: "Git Diff Mode" })).toBeDisabled();
    await loadProfile("Range review");
    await userEvent.click(loadButton());
    expect(within(modePanel()).getByText("Git Diff Mode requires a Git work tree.")).toHaveClass("error");
    expect(backend.argsOf("list_git_changed_files")).toEqual([]);
  });
});
