import { act, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeAll, describe, expect, it } from "vitest";

import type { PromptHistoryEntry, PromptTemplate } from "../../backend/types";
import type { FlowContext } from "../../app/flowContext";
import {
  anyRepositoryAnswers,
  builtInTemplate,
  DEFAULT_SETTINGS,
  giveElementsASize,
  noSecretFindings,
} from "../../test/fixtures";
import { renderApp } from "../../test/renderApp";

const OPEN = "/home/dev/open";
const OLD = "/home/dev/old";
const DAY_SECONDS = 86_400;
const now = () => Math.floor(Date.now() / 1000);

function entry(id: string, overrides: Partial<PromptHistoryEntry> = {}): PromptHistoryEntry {
  return {
    id,
    createdAt: String(now() - 60),
    repoRoot: OLD,
    repoName: "old",
    gitMetadata: null,
    selectedRelativePaths: ["src/a.ts", "src/gone.ts"],
    outputFormat: "markdown",
    templateId: "security-review",
    userInstructions: "Check the parser.",
    estimatedTokens: 1234,
    outputHashSha256: "ab".repeat(32),
    secretScanSummary: noSecretFindings("allowed"),
    diffMode: null,
    bundleSavedPath: null,
    ...overrides,
  };
}

const SECURITY = builtInTemplate("security-review", "Security Review");
const OTHER: PromptTemplate = { ...SECURITY, id: "bug-hunt", name: "Bug Hunt" };

const repository = anyRepositoryAnswers(["src/a.ts", "src/b.ts"]);

// The workbench over a saved repository, on the History tab, with these entries loaded.
async function openHistory(entries: PromptHistoryEntry[], answers: Parameters<typeof renderApp>[0] = {}) {
  const rendered = renderApp({
    load_prompt_templates: [SECURITY, OTHER],
    load_prompt_history: entries,
    load_app_settings: { settings: { ...DEFAULT_SETTINGS, selectedRepositoryPath: OPEN }, repositoryError: null },
    ...repository,
    ...answers,
  });
  await screen.findByText("Saved repository restored");
  await userEvent.click(screen.getByRole("tab", { name: "History" }));
  return rendered;
}

const panel = () => within(document.querySelector<HTMLElement>(".history-panel")!);
const status = () => document.querySelector(".history-panel > .status-message");
const entryButtons = () => [...document.querySelectorAll<HTMLElement>(".history-entry-button")];
const detailLine = (label: string) =>
  [...document.querySelectorAll(".history-metadata .preview-line")]
    .find((line) => line.querySelector("span")?.textContent === label)
    ?.querySelector("strong")?.textContent;

// What the user had in the workbench before a restore.
function typeWork(ctx: FlowContext) {
  act(() => {
    ctx.patch("assembly", { userInstructions: "my own words", outputFormat: "xml" });
    ctx.patch("templates", { selectedTemplateId: "bug-hunt" });
  });
}

beforeAll(() => giveElementsASize());

describe("the list", () => {
  it("counts every loaded entry but lists those within retention, newest first as loaded", async () => {
    await openHistory([entry("h1"), entry("h2", { repoName: "second" }), entry("old", { createdAt: String(now() - 91 * DAY_SECONDS) })]);
    expect(panel().getByText("2 / 3 shown")).toBeInTheDocument();
    expect(entryButtons().map((button) => button.querySelector("strong")?.textContent)).toEqual(["old", "second"]);
    expect(entryButtons()[0]).toHaveClass("active");
    expect(entryButtons()[0]).toHaveTextContent("MARKDOWN · 2 files · 1,234 tokens");
  });

  it("says that nothing matches when the only entry is past retention", async () => {
    await openHistory([entry("old", { createdAt: String(now() - 91 * DAY_SECONDS) })]);
    expect(panel().getByText("0 / 1 shown")).toBeInTheDocument();
    expect(panel().getByText("No history entries match the current search.")).toBeInTheDocument();
  });

  it("with no entry tells how history is made and disables Clear", async () => {
    await openHistory([]);
    expect(panel().getByText("No saved prompt history")).toBeInTheDocument();
    expect(panel().getByText("Copy or export a bundle to save a local metadata snapshot.")).toBeInTheDocument();
    expect(panel().getByRole("button", { name: "Clear" })).toBeDisabled();
  });

  it("keeps entries that match every word; the chosen entry stays selected while hidden", async () => {
    const { ctx } = await openHistory([
      entry("h1", { repoName: "alpha", selectedRelativePaths: ["src/main.go"] }),
      entry("h2", { repoName: "beta", selectedRelativePaths: ["docs/main.md"] }),
    ]);
    await userEvent.click(entryButtons()[1]);
    await userEvent.type(panel().getByPlaceholderText("Search repo, template, path, or date"), "src main");
    expect(entryButtons().map((button) => button.querySelector("strong")?.textContent)).toEqual(["alpha"]);
    expect(ctx.state().history.selectedHistoryId).toBe("h2");
    expect(detailLine("Repo")).toBe(OLD);
    expect(document.querySelector(".history-instructions p")).toHaveTextContent("Check the parser.");
  });

  it("draws 80 rows and 80 paths at most, and says how many more", async () => {
    const paths = Array.from({ length: 90 }, (_, i) => `src/f${i}.ts`);
    await openHistory(Array.from({ length: 100 }, (_, i) => entry(`h${i}`, { selectedRelativePaths: paths })));
    expect(entryButtons()).toHaveLength(80);
    expect(panel().getByText("20 more entries hidden.")).toBeInTheDocument();
    expect(document.querySelectorAll(".history-paths li")).toHaveLength(80);
    expect(panel().getByText("10 more paths hidden.")).toBeInTheDocument();
  });

  it("says what an entry stored shortened left out", async () => {
    await openHistory([entry("h1", { omittedPathCount: 12_345, instructionsShortened: true })]);
    expect(panel().getByText(/12,345 more selected paths were not kept/)).toBeInTheDocument();
    expect(panel().getByText("Only the start of the instructions was kept.")).toBeInTheDocument();
  });

  it("says nothing of shortening for an entry kept whole", async () => {
    await openHistory([entry("h1")]);
    expect(document.querySelector(".history-shortened")).toBeNull();
  });

  it("writes the detail lines, the raw id of a template no longer loaded, and no paths", async () => {
    await openHistory([
      entry("h1", {
        templateId: "deleted-template",
        selectedRelativePaths: [],
        userInstructions: "  ",
        secretScanSummary: {
          findingsCount: 3,
          criticalCount: 1,
          warningCount: 2,
          affectedFilesCount: 2,
          detectorIds: ["aws", "github", "slack", "stripe", "jwt"],
          action: "redacted",
        },
        bundleSavedPath: "/home/dev/bundle.md",
      }),
    ]);
    expect(detailLine("Template")).toBe("deleted-template");
    expect(detailLine("Git")).toBe("Unavailable");
    expect(detailLine("Output")).toBe("MARKDOWN");
    expect(detailLine("Tokens")).toBe("1,234 estimated");
    expect(detailLine("Secret scan")).toBe("3 findings across 2 files · 1 critical · Redacted · aws, github, slack, stripe");
    expect(detailLine("Diff mode")).toBe("Normal mode");
    expect(detailLine("Bundle path")).toBe("/home/dev/bundle.md");
    expect(panel().getByText("No user instructions were saved for this entry.")).toBeInTheDocument();
    expect(panel().getByText("No full file contents were included.")).toBeInTheDocument();
  });
});

describe("restore", () => {
  it("opens the entry's repository with its selection, then its instructions, format and template", async () => {
    const { ctx, backend } = await openHistory([entry("h1"), entry("h2", { repoName: "second" })]);
    typeWork(ctx);
    act(() => ctx.patch("gitDiff", { appMode: "gitDiff" }));
    await userEvent.click(entryButtons()[1]);
    await userEvent.click(panel().getByRole("button", { name: "Restore" }));
    await waitFor(() => expect(status()).toHaveTextContent("Restored with 1 missing files."));
    expect(status()).toHaveClass("error");
    expect(backend.argsOf("set_selected_repository")).toEqual([{ path: OLD }]);
    expect(backend.argsOf("scan_repository").at(-1)).toEqual({ path: OLD, customExcludePatterns: [] });
    const state = ctx.state();
    expect([...state.repository.selectedPaths]).toEqual([`${OLD}/src/a.ts`]);
    expect(state.repository.selectionReasons.get(`${OLD}/src/a.ts`)).toEqual({ kind: "manual" });
    expect(state.repository.repositoryStatus.message).toBe("History restored: second");
    expect(state.assembly).toMatchObject({ userInstructions: "Check the parser.", outputFormat: "markdown" });
    expect(state.templates.selectedTemplateId).toBe("security-review");
    expect(state.gitDiff.appMode).toBe("normal");
    expect(state.history.selectedHistoryId).toBe("h2");
    expect(state.shell.detailTab).toBe("history");
  });

  it("brings back git-diff mode, and no template when the entry's one is gone", async () => {
    const diffMode = {
      baseRef: "release",
      headRef: "feature",
      comparisonMode: "refs" as const,
      rangeLabel: null,
      scopePath: "src",
      includeMode: "diffOnly" as const,
      changedFilesCount: 2,
    };
    const { ctx } = await openHistory([
      entry("h1", { templateId: "deleted-template", selectedRelativePaths: ["src/a.ts"], diffMode }),
    ]);
    typeWork(ctx);
    await userEvent.click(panel().getByRole("button", { name: "Restore" }));
    await waitFor(() => expect(status()).toHaveTextContent("Restored selection and instructions from prompt history."));
    expect(ctx.state().templates.selectedTemplateId).toBe("");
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

  it("a repository that fails to load empties the workbench but leaves what the user typed", async () => {
    const { ctx, backend } = await openHistory([entry("h1")]);
    typeWork(ctx);
    backend.fail("refresh_repository", { code: "pathMissing", message: "Repository path does not exist: /home/dev/old" });
    await userEvent.click(panel().getByRole("button", { name: "Restore" }));
    await waitFor(() => expect(ctx.state().history.historyStatus).toEqual({ status: "error", message: "History repository no longer exists." }));
    expect(ctx.state().repository.activeRepository).toBeNull();
    expect(ctx.state().repository.repositoryStatus).toEqual({ status: "error", message: "Selected repository no longer exists." });
    expect(ctx.state().assembly).toMatchObject({ userInstructions: "my own words", outputFormat: "xml" });
    expect(ctx.state().templates.selectedTemplateId).toBe("bug-hunt");
    // No notice from this panel.
    expect(backend.argsOf("record_feedback_log")).toEqual([]);
  });

  it("the later of two restores wins whichever saved path answers first", async () => {
    const { ctx, backend } = await openHistory([
      entry("first", { repoRoot: "/home/dev/one", repoName: "one", userInstructions: "one" }),
      entry("second", { repoRoot: "/home/dev/two", repoName: "two", userInstructions: "two" }),
    ]);
    backend.defer("set_selected_repository");
    await act(async () => {
      void ctx.ops.restoreHistoryEntry("first");
      void ctx.ops.restoreHistoryEntry("second");
    });
    const [one, two] = backend.pending("set_selected_repository");
    await act(async () => two.resolve({ ...DEFAULT_SETTINGS, selectedRepositoryPath: "/home/dev/two" }));
    await act(async () => one.resolve({ ...DEFAULT_SETTINGS, selectedRepositoryPath: "/home/dev/one" }));
    await waitFor(() => expect(ctx.state().history.historyStatus.message).toBe("Restored with 1 missing files."));
    expect(ctx.state().repository.activeRepository?.rootPath).toBe("/home/dev/two");
    expect(ctx.state().assembly.userInstructions).toBe("two");
    expect(backend.argsOf("refresh_repository").map((args) => args.path)).toEqual([OPEN, "/home/dev/two"]);
  });
});

describe("delete and clear", () => {
  it("deleting another entry keeps the selection; deleting the selected one selects the first", async () => {
    const [a, b, c] = [entry("a"), entry("b"), entry("c")];
    const { ctx, backend } = await openHistory([a, b, c]);
    await userEvent.click(entryButtons()[1]);
    backend.answer("delete_prompt_history_entry", [a, b]);
    await act(() => ctx.ops.deleteHistoryEntry("c"));
    expect(ctx.state().history.selectedHistoryId).toBe("b");
    expect(status()).toHaveTextContent("Deleted prompt history entry.");

    backend.answer("delete_prompt_history_entry", [a]);
    await userEvent.click(panel().getByRole("button", { name: "Delete" }));
    await waitFor(() => expect(ctx.state().history.selectedHistoryId).toBe("a"));
    expect(backend.argsOf("delete_prompt_history_entry")).toEqual([{ id: "c" }, { id: "b" }]);
  });

  it("clears the whole history", async () => {
    const { ctx } = await openHistory([entry("a")], { clear_prompt_history: [] });
    await userEvent.click(panel().getByRole("button", { name: "Clear" }));
    await waitFor(() => expect(status()).toHaveTextContent("Prompt history cleared."));
    expect(ctx.state().history).toMatchObject({ historyEntries: [], selectedHistoryId: "" });
    expect(panel().getByText("Copy or export a bundle to save a local metadata snapshot.")).toBeInTheDocument();
  });

  it("a store that cannot be written shows the store's own text and keeps the list", async () => {
    const write = "Unable to write prompt history: Permission denied (os error 13)";
    const { ctx, backend } = await openHistory([entry("a")]);
    backend.fail("clear_prompt_history", { code: "permissionDenied", message: write });
    await userEvent.click(panel().getByRole("button", { name: "Clear" }));
    await waitFor(() => expect(status()).toHaveTextContent(write));
    expect(ctx.state().history.historyEntries).toHaveLength(1);
  });
});
