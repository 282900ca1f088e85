import { act, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeAll, describe, expect, it } from "vitest";

import type { PromptHistoryEntry, PromptTemplate } from "../../backend/types";
import type { FakeAnswers } from "../../test/fakeBackend";
import {
  anyRepositoryAnswers,
  builtInTemplate,
  CLEAN_GIT,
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
// Every repository a git work tree, so that nothing but the restore changes the context mode.
const gitWorkTrees: FakeAnswers = {
  get_git_metadata: CLEAN_GIT,
  get_git_diff_defaults: { baseRef: "main", headRef: "HEAD" },
};

// The workbench over a saved repository, on the History tab, with these entries loaded.
async function openHistory(entries: PromptHistoryEntry[], answers: FakeAnswers = {}) {
  const rendered = renderApp({
    load_prompt_templates: [SECURITY, OTHER],
    load_prompt_history: entries,
    load_app_settings: { settings: { ...DEFAULT_SETTINGS, selectedRepositoryPath: OPEN }, repositoryError: null },
    ...repository,
    ...answers,
  });
  await screen.findByText("Saved repository restored");
  await showTab("History");
  return rendered;
}

const showTab = (name: string) => userEvent.click(screen.getByRole("tab", { name }));
const panel = () => within(screen.getByRole("region", { name: "Prompt history" }));
const status = () => panel().getByRole("status");
const entryList = () => within(panel().getByRole("group", { name: "Recent prompt history" }));
const entryButtons = () => entryList().getAllByRole("button");
const entryButton = (repoName: string) => entryList().getByRole("button", { name: new RegExp(`^${repoName}`) });
const detail = () => within(panel().getByRole("group", { name: "Prompt history metadata" }));
// The value beside a label in the entry's detail lines.
const detailLine = (label: string) => detail().getByText(label).nextElementSibling?.textContent;

// The user's own work in the workbench before a restore: instructions typed, another template.
async function typeWork() {
  await showTab("Instructions");
  await userEvent.type(screen.getByRole("textbox", { name: "User instructions" }), "my own words");
  await userEvent.selectOptions(screen.getByRole("combobox", { name: "Prompt template" }), "bug-hunt");
  await showTab("History");
}

// What the Instructions tab and the format switch show.
async function workbenchWork() {
  await showTab("Instructions");
  return {
    instructions: (screen.getByRole("textbox", { name: "User instructions" }) as HTMLTextAreaElement).value,
    template: (screen.getByRole("combobox", { name: "Prompt template" }) as HTMLSelectElement).value,
    format: within(screen.getByRole("group", { name: "Output format" })).getByRole("button", { pressed: true })
      .textContent,
  };
}

// The Context Set as read on screen: each row's path and the reason beside it.
function contextSet(): string[] {
  const table = within(screen.getByRole("region", { name: "Selected files" }));
  return table.queryAllByRole("listitem").map((row) => {
    const [path, why] = within(row).getAllByTitle(/./).map((element) => element.title);
    return `${path}: ${why}`;
  });
}

const modePanel = () => within(screen.getByRole("region", { name: "Context mode" }));
const inGitDiffMode = () => modePanel().queryByRole("button", { name: "Load changes" }) !== null;

beforeAll(() => giveElementsASize());

describe("the list", () => {
  it("counts every loaded entry but lists those within retention, newest first as loaded", async () => {
    await openHistory([entry("h1"), entry("h2", { repoName: "second" }), entry("old", { createdAt: String(now() - 91 * DAY_SECONDS) })]);
    expect(panel().getByText("2 / 3 shown")).toBeInTheDocument();
    expect(entryButtons().map((button) => button.textContent)).toEqual([
      expect.stringMatching(/^old/),
      expect.stringMatching(/^second/),
    ]);
    expect(entryList().getByRole("button", { pressed: true })).toBe(entryButtons()[0]);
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
    await openHistory([
      entry("h1", { repoName: "alpha", repoRoot: "/home/dev/alpha", selectedRelativePaths: ["src/main.go"] }),
      entry("h2", {
        repoName: "beta",
        repoRoot: "/home/dev/beta",
        selectedRelativePaths: ["docs/main.md"],
        userInstructions: "Read the docs.",
      }),
    ]);
    await userEvent.click(entryButton("beta"));
    await userEvent.type(panel().getByRole("searchbox", { name: "Search prompt history" }), "src main");
    expect(entryButtons().map((button) => button.textContent)).toEqual([expect.stringMatching(/^alpha/)]);
    expect(entryList().queryByRole("button", { pressed: true })).toBeNull();
    // The detail still shows the chosen entry, not the one listed.
    expect(detailLine("Repo")).toBe("/home/dev/beta");
    expect(detail().getByText("Read the docs.")).toBeInTheDocument();
  });

  it("draws 80 rows and 80 paths at most, and says how many more", async () => {
    const paths = Array.from({ length: 90 }, (_, i) => `src/f${i}.ts`);
    await openHistory(Array.from({ length: 100 }, (_, i) => entry(`h${i}`, { selectedRelativePaths: paths })));
    expect(entryButtons()).toHaveLength(80);
    expect(panel().getByText("20 more entries hidden.")).toBeInTheDocument();
    expect(detail().getAllByRole("listitem")).toHaveLength(80);
    expect(panel().getByText("10 more paths hidden.")).toBeInTheDocument();
  });

  it("says what an entry stored shortened left out", async () => {
    await openHistory([entry("h1", { omittedPathCount: 12_345, instructionsShortened: true })]);
    expect(panel().getByText(/12,345 more selected paths were not kept/)).toBeInTheDocument();
    expect(panel().getByText("Only the start of the instructions was kept.")).toBeInTheDocument();
  });

  it("says nothing of shortening for an entry kept whole", async () => {
    await openHistory([entry("h1")]);
    expect(detail().getByText("Check the parser.")).toBeInTheDocument();
    expect(panel().queryByText(/were not kept/)).toBeNull();
    expect(panel().queryByText("Only the start of the instructions was kept.")).toBeNull();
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
    const { backend } = await openHistory([entry("h1"), entry("h2", { repoName: "second" })], gitWorkTrees);
    await typeWork();
    await userEvent.click(modePanel().getByRole("button", { name: "Git Diff Mode" }));
    expect(inGitDiffMode()).toBe(true);
    await userEvent.click(entryButton("second"));
    await userEvent.click(panel().getByRole("button", { name: "Restore" }));
    await waitFor(() => expect(status()).toHaveTextContent("Restored with 1 missing files."));
    expect(status()).toHaveClass("error");
    expect(backend.argsOf("set_selected_repository")).toEqual([{ path: OLD }]);
    expect(backend.argsOf("scan_repository").at(-1)).toEqual({ path: OLD, customExcludePatterns: [] });
    expect(screen.getByText("History restored: second")).toHaveAttribute("role", "status");
    expect(contextSet()).toEqual(["src/a.ts: Manual"]);
    expect(inGitDiffMode()).toBe(false);
    expect(entryList().getByRole("button", { pressed: true })).toBe(entryButton("second"));
    expect(await workbenchWork()).toEqual({ instructions: "Check the parser.", template: "security-review", format: "Markdown" });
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
    await openHistory([entry("h1", { templateId: "deleted-template", selectedRelativePaths: ["src/a.ts"], diffMode })]);
    await typeWork();
    await userEvent.click(panel().getByRole("button", { name: "Restore" }));
    await waitFor(() => expect(status()).toHaveTextContent("Restored selection and instructions from prompt history."));
    expect(inGitDiffMode()).toBe(true);
    const mode = modePanel();
    expect(mode.getByRole("combobox", { name: /^Diff strategy/ })).toHaveValue("branchReview");
    expect(mode.getByRole("textbox", { name: "Base ref" })).toHaveValue("release");
    expect(mode.getByRole("textbox", { name: "Head ref" })).toHaveValue("feature");
    expect(mode.getByRole("textbox", { name: "Diff scope" })).toHaveValue("src");
    expect(mode.getByRole("combobox", { name: "Diff include mode" })).toHaveValue("diffOnly");
    expect(mode.getByText("History restored. Load changed files to refresh Git diff metadata.")).toHaveAttribute("role", "status");
    expect(mode.getByText("Select a changed file to preview its patch.")).toHaveAttribute("role", "status");
    expect(mode.getByText("No loaded diff")).toBeInTheDocument();
    expect(await workbenchWork()).toMatchObject({ template: "" });
    expect(screen.getByText("No prompt templates available.")).toBeInTheDocument();
  });

  it("a repository that fails to load empties the workbench but leaves what the user typed", async () => {
    const { backend } = await openHistory([entry("h1")], { "plugin:dialog|open": OPEN });
    await typeWork();
    backend.fail("refresh_repository", { code: "pathMissing", message: "Repository path does not exist: /home/dev/old" });
    await userEvent.click(panel().getByRole("button", { name: "Restore" }));
    // Nothing is open any more: the start screen says why.
    expect(await screen.findByText("Selected repository no longer exists.")).toHaveAttribute("role", "status");
    expect(screen.getByText("No repository selected")).toBeInTheDocument();
    // No notice from this panel.
    expect(backend.argsOf("record_feedback_log")).toEqual([]);

    // Opening a repository again shows the panel's own error and the work as the user left it.
    backend.answer("refresh_repository", repository.refresh_repository!);
    await userEvent.click(screen.getByRole("button", { name: "Select Repository" }));
    await screen.findByText(`${OPEN} is ready for local scanning.`);
    await showTab("History");
    expect(status()).toHaveTextContent("History repository no longer exists.");
    expect(status()).toHaveClass("error");
    expect(await workbenchWork()).toEqual({ instructions: "my own words", template: "bug-hunt", format: "XML" });
  });

  it("the later of two restores wins whichever saved path answers first, and shows the History tab", async () => {
    const { backend } = await openHistory([
      entry("first", { repoRoot: "/home/dev/one", repoName: "one", userInstructions: "one" }),
      entry("second", { repoRoot: "/home/dev/two", repoName: "two", userInstructions: "two" }),
    ]);
    backend.defer("set_selected_repository");
    await userEvent.click(entryButton("one"));
    await userEvent.click(panel().getByRole("button", { name: "Restore" }));
    await userEvent.click(entryButton("two"));
    await userEvent.click(panel().getByRole("button", { name: "Restore" }));
    // Meanwhile the user looks at another tab; the restore brings the History tab back.
    await showTab("Instructions");
    const [one, two] = backend.pending("set_selected_repository");
    expect([one.args, two.args]).toEqual([{ path: "/home/dev/one" }, { path: "/home/dev/two" }]);
    await act(async () => two.resolve({ ...DEFAULT_SETTINGS, selectedRepositoryPath: "/home/dev/two" }));
    await act(async () => one.resolve({ ...DEFAULT_SETTINGS, selectedRepositoryPath: "/home/dev/one" }));
    await waitFor(() => expect(screen.getByRole("tab", { name: "History" })).toHaveAttribute("aria-selected", "true"));
    expect(status()).toHaveTextContent("Restored with 1 missing files.");
    expect(within(screen.getByRole("banner")).getByText("/home/dev/two")).toBeInTheDocument();
    expect(backend.argsOf("refresh_repository").map((args) => args.path)).toEqual([OPEN, "/home/dev/two"]);
    expect((await workbenchWork()).instructions).toBe("two");
  });
});

describe("delete and clear", () => {
  it("a delete keeps the entry chosen meanwhile; deleting the chosen entry selects the first left", async () => {
    const [a, b, c, d] = [entry("a", { repoName: "ra" }), entry("b", { repoName: "rb" }), entry("c", { repoName: "rc" }), entry("d", { repoName: "rd" })];
    const { backend } = await openHistory([a, b, c, d]);
    backend.defer("delete_prompt_history_entry");
    await userEvent.click(entryButton("rc"));
    await userEvent.click(panel().getByRole("button", { name: "Delete" }));
    await userEvent.click(entryButton("rb"));
    await act(async () => backend.pending("delete_prompt_history_entry")[0].resolve([a, b, d]));
    expect(status()).toHaveTextContent("Deleted prompt history entry.");
    expect(entryButtons().map((button) => button.textContent)).toEqual([
      expect.stringMatching(/^ra/),
      expect.stringMatching(/^rb/),
      expect.stringMatching(/^rd/),
    ]);
    expect(entryList().getByRole("button", { pressed: true })).toBe(entryButton("rb"));

    await userEvent.click(panel().getByRole("button", { name: "Delete" }));
    await act(async () => backend.pending("delete_prompt_history_entry")[0].resolve([d, a]));
    expect(entryList().getByRole("button", { pressed: true })).toBe(entryButton("rd"));
    expect(backend.argsOf("delete_prompt_history_entry")).toEqual([{ id: "c" }, { id: "b" }]);
  });

  it("clears the whole history", async () => {
    await openHistory([entry("a")], { clear_prompt_history: [] });
    await userEvent.click(panel().getByRole("button", { name: "Clear" }));
    await waitFor(() => expect(status()).toHaveTextContent("Prompt history cleared."));
    expect(panel().getByText("0 / 0 shown")).toBeInTheDocument();
    expect(panel().getByText("Copy or export a bundle to save a local metadata snapshot.")).toBeInTheDocument();
    expect(panel().getByRole("button", { name: "Clear" })).toBeDisabled();
  });

  it("a store that cannot be written shows the store's own text and keeps the list", async () => {
    const write = "Unable to write prompt history: Permission denied (os error 13)";
    const { backend } = await openHistory([entry("a")]);
    backend.fail("clear_prompt_history", { code: "permissionDenied", message: write });
    await userEvent.click(panel().getByRole("button", { name: "Clear" }));
    await waitFor(() => expect(status()).toHaveTextContent(write));
    expect(status()).toHaveClass("error");
    expect(panel().getByText("1 / 1 shown")).toBeInTheDocument();
    expect(entryButtons()).toHaveLength(1);
  });
});
