import { act, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeAll, describe, expect, it } from "vitest";

import type { PromptHistoryEntry, WorkspacePreset } from "../../backend/types";
import type { FakeAnswers } from "../../test/fakeBackend";
import { BUNDLE_PROFILES_STORAGE_KEY } from "../../lib/profiles";
import { anyRepositoryAnswers, builtInTemplate, DEFAULT_SETTINGS, giveElementsASize, noSecretFindings } from "../../test/fixtures";
import { renderApp } from "../../test/renderApp";

const ROOT = "/home/dev/app";
const SAVED = "/home/dev/saved";
const FILES = ["src/b.ts", "src/a.ts", "README.md"];

const TEMPLATE = builtInTemplate("security-review", "Security Review");

function workspace(id: string, overrides: Partial<WorkspacePreset> = {}): WorkspacePreset {
  return {
    id,
    name: `Workspace ${id}`,
    repoRoot: SAVED,
    selectedRelativePaths: ["src/a.ts", "src/removed.ts"],
    outputFormat: "markdown",
    selectedTemplateId: "security-review",
    userInstructions: "Saved words.",
    contextBudget: 64_000,
    customExcludePatterns: ["dist/", "*.log"],
    createdAt: "1700000000",
    updatedAt: "1700000000",
    ...overrides,
  };
}

const repository = anyRepositoryAnswers(FILES);

// The workbench over ROOT (restored at start) with these workspaces loaded.
async function openWorkbench(workspaces: WorkspacePreset[] = [], answers: FakeAnswers = {}) {
  const rendered = renderApp({
    load_prompt_templates: [TEMPLATE],
    load_workspaces: workspaces,
    load_app_settings: { settings: { ...DEFAULT_SETTINGS, selectedRepositoryPath: ROOT }, repositoryError: null },
    ...repository,
    ...answers,
  });
  await screen.findByText("Saved repository restored");
  return rendered;
}

// Ticks the files in the repository tree, all folders opened.
async function select(...relativePaths: string[]) {
  await userEvent.click(screen.getByRole("button", { name: "Expand all" }));
  for (const path of relativePaths) await userEvent.click(screen.getByRole("checkbox", { name: `Select ${path}` }));
}

const showTab = (name: string) => userEvent.click(screen.getByRole("tab", { name }));
const budgetPreset = () => screen.getByRole("combobox", { name: "Budget preset" });

async function setCustomBudget(tokens: number) {
  await userEvent.selectOptions(budgetPreset(), "custom");
  const field = screen.getByRole("spinbutton", { name: "Custom token budget" });
  await userEvent.clear(field);
  await userEvent.type(field, String(tokens));
}

// What the user has put into the workbench: instructions, a budget, no template.
async function typeWork() {
  await showTab("Instructions");
  await userEvent.type(screen.getByRole("textbox", { name: "User instructions" }), "my own words");
  await userEvent.selectOptions(screen.getByRole("combobox", { name: "Prompt template" }), "");
  await userEvent.selectOptions(budgetPreset(), "200k");
}

// What the Instructions tab, the format switch and the budget show.
async function workbenchWork() {
  await showTab("Instructions");
  const customBudget = screen.queryByRole("spinbutton", { name: "Custom token budget" }) as HTMLInputElement | null;
  return {
    instructions: (screen.getByRole("textbox", { name: "User instructions" }) as HTMLTextAreaElement).value,
    template: (screen.getByRole("combobox", { name: "Prompt template" }) as HTMLSelectElement).value,
    format: within(screen.getByRole("group", { name: "Output format" })).getByRole("button", { pressed: true })
      .textContent,
    budget: (budgetPreset() as HTMLSelectElement).value,
    customBudget: customBudget?.value ?? null,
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

const card = () => within(screen.getByRole("region", { name: "Workspaces" }));
const cardStatus = () => card().getByRole("status");
const workspaceList = () => card().getByRole("combobox", { name: "Saved workspace" }) as HTMLSelectElement;
const workspaceName = () => card().getByRole("textbox", { name: "Workspace name" });
const excludes = () => card().getByRole("textbox", { name: "Custom excludes" });
const optionTexts = (list: HTMLSelectElement) => within(list).getAllByRole("option").map((option) => option.textContent);

const profiles = () => within(screen.getByRole("region", { name: "Bundle profiles" }));
const profileList = () => profiles().getByRole("combobox", { name: "Bundle profile" }) as HTMLSelectElement;
const profileName = () => profiles().getByRole("textbox", { name: "Profile name" });
const storedProfiles = () => JSON.parse(window.localStorage.getItem(BUNDLE_PROFILES_STORAGE_KEY)!);

const notifications = () => within(screen.getByRole("region", { name: "App notifications" }));
const modePanel = () => within(screen.getByRole("region", { name: "Context mode" }));

beforeAll(() => giveElementsASize());

describe("bundle profiles", () => {
  it("saves the selection and settings, stores them, and saving again updates the same profile", async () => {
    await openWorkbench();
    await select("src/b.ts", "README.md");
    await userEvent.click(profiles().getByRole("button", { name: "Save" }));
    expect(notifications().getByText("app profile stores 2 selected paths locally.")).toBeInTheDocument();
    const [saved] = storedProfiles();
    expect(saved).toMatchObject({
      name: "app profile",
      repoRoot: ROOT,
      selectedRelativePaths: ["README.md", "src/b.ts"],
      outputFormat: "xml",
      selectedTemplateId: "security-review",
      budgetPreset: "128k",
      appMode: "normal",
    });
    expect(saved.id).toMatch(/^profile-/);
    expect(profileList()).toHaveValue(saved.id);
    expect(optionTexts(profileList())).toEqual(["No profile selected", "app profile"]);
    expect(profileName()).toHaveValue("app profile");

    // With the profile selected, another name renames it: same id and creation time.
    await userEvent.clear(profileName());
    await userEvent.type(profileName(), "Renamed");
    await userEvent.click(profiles().getByRole("button", { name: "Save" }));
    expect(storedProfiles()).toEqual([expect.objectContaining({ id: saved.id, createdAt: saved.createdAt, name: "Renamed" })]);
    expect(optionTexts(profileList())).toEqual(["No profile selected", "Renamed"]);
  });

  it("reads stored profiles through the normaliser and applies one over the open repository", async () => {
    window.localStorage.setItem(
      BUNDLE_PROFILES_STORAGE_KEY,
      JSON.stringify([
        {
          id: "p1",
          name: " Review ",
          repoRoot: "/elsewhere",
          selectedRelativePaths: ["src/a.ts", "src/gone.ts", "/abs"],
          outputFormat: "markdown",
          selectedTemplateId: "not-loaded",
          userInstructions: "Profile words.",
          budgetPreset: "custom",
          customBudget: 10,
          appMode: "gitDiff",
          gitDiffComparisonMode: "refs",
          gitDiffScopePath: "./src/",
          gitDiffIncludeMode: "diffOnly",
        },
        { id: "p2", name: "   " },
      ]),
    );
    await openWorkbench();
    await select("README.md");
    expect(optionTexts(profileList())).toEqual(["No profile selected", "Review"]);
    await userEvent.selectOptions(profileList(), "p1");
    expect(profileName()).toHaveValue("Review");
    await userEvent.click(profiles().getByRole("button", { name: "Load" }));

    expect(contextSet()).toEqual(["src/a.ts: Manual"]);
    const mode = modePanel();
    expect(mode.getByRole("combobox", { name: /^Diff strategy/ })).toHaveValue("branchReview");
    expect(mode.getByRole("textbox", { name: "Diff scope" })).toHaveValue("src");
    expect(mode.getByRole("combobox", { name: "Diff include mode" })).toHaveValue("diffOnly");
    expect(notifications().getByText("Review loaded with 1 missing paths.")).toBeInTheDocument();
    expect(notifications().getByText("src/gone.ts")).toBeInTheDocument();
    // The template id is not loaded here, so no template shows as chosen.
    expect(await workbenchWork()).toEqual({
      instructions: "Profile words.",
      template: "",
      format: "Markdown",
      budget: "custom",
      customBudget: "1000",
    });

    await userEvent.click(profiles().getByRole("button", { name: "Delete" }));
    expect(notifications().getByText("Review was removed locally.")).toBeInTheDocument();
    expect(optionTexts(profileList())).toEqual(["No profile selected"]);
    expect(profileList()).toHaveValue("");
    expect(profileName()).toHaveValue("");
    expect(window.localStorage.getItem(BUNDLE_PROFILES_STORAGE_KEY)).toBe("[]");
  });
});

describe("workspaces", () => {
  it("saves a new workspace with the repository's name, sorted paths, budget and parsed excludes", async () => {
    const created = workspace("w-new", { name: "app Audit", repoRoot: ROOT });
    const { backend } = await openWorkbench([workspace("w-1")], {
      create_workspace: [created, workspace("w-1")],
    });
    await select("src/b.ts", "README.md", "src/a.ts");
    await setCustomBudget(64_000);
    // The name field was filled with the suggestion when the repository opened; empty it.
    await userEvent.clear(workspaceName());
    await userEvent.type(excludes(), "  dist/  {enter}# comment{enter}{enter}dist/");
    await userEvent.click(card().getByRole("button", { name: "Save" }));
    await waitFor(() => expect(cardStatus()).toHaveTextContent("Saved workspace app Audit."));
    expect(backend.argsOf("create_workspace")).toEqual([
      {
        input: {
          name: "app Audit",
          repoRoot: ROOT,
          selectedRelativePaths: ["README.md", "src/a.ts", "src/b.ts"],
          outputFormat: "xml",
          selectedTemplateId: "security-review",
          userInstructions: "",
          contextBudget: 64_000,
          customExcludePatterns: ["dist/"],
        },
      },
    ]);
    expect(workspaceList()).toHaveValue("w-new");
    expect(workspaceName()).toHaveValue("app Audit");

    // Every scan sends the parsed excludes.
    await userEvent.click(screen.getByRole("button", { name: "Refresh" }));
    await waitFor(() =>
      expect(backend.argsOf("scan_repository").at(-1)).toEqual({ path: ROOT, customExcludePatterns: ["dist/"] }),
    );
  });

  it("updates, renames and deletes the selected workspace", async () => {
    const { backend } = await openWorkbench([workspace("w-1"), workspace("w-2")], {
      update_workspace: [workspace("w-1"), workspace("w-2")],
      rename_workspace: [workspace("w-1", { name: "Nightly" }), workspace("w-2")],
      delete_workspace: [workspace("w-2")],
    });
    await userEvent.selectOptions(workspaceList(), "w-1");
    expect(workspaceName()).toHaveValue("Workspace w-1");
    await userEvent.click(card().getByRole("button", { name: "Save" }));
    await waitFor(() => expect(cardStatus()).toHaveTextContent("Saved workspace Workspace w-1."));
    expect(backend.argsOf("update_workspace")[0].id).toBe("w-1");

    await userEvent.clear(workspaceName());
    await userEvent.type(workspaceName(), " Nightly ");
    await userEvent.click(card().getByRole("button", { name: "Rename" }));
    await waitFor(() => expect(cardStatus()).toHaveTextContent("Renamed workspace to Nightly."));
    expect(backend.argsOf("rename_workspace")).toEqual([{ id: "w-1", name: " Nightly " }]);
    expect(optionTexts(workspaceList())).toEqual(["No saved workspace", "Nightly", "Workspace w-2"]);

    await userEvent.click(card().getByRole("button", { name: "Delete" }));
    await waitFor(() => expect(cardStatus()).toHaveTextContent("Deleted workspace Nightly."));
    expect(optionTexts(workspaceList())).toEqual(["No saved workspace", "Workspace w-2"]);
    expect(workspaceList()).toHaveValue("w-2");
    expect(workspaceName()).toHaveValue("Workspace w-2");
    // Choosing "No saved workspace" keeps the name field.
    await userEvent.selectOptions(workspaceList(), "");
    expect(workspaceList()).toHaveValue("");
    expect(workspaceName()).toHaveValue("Workspace w-2");
    expect(card().getByRole("button", { name: "Load" })).toBeDisabled();
  });

  it("a store that cannot be written shows the store's own text and keeps the list", async () => {
    const write = "Unable to write workspaces: Permission denied (os error 13)";
    const { backend } = await openWorkbench([workspace("w-1")]);
    backend.fail("create_workspace", { code: "permissionDenied", message: write });
    await userEvent.click(card().getByRole("button", { name: "Save New" }));
    await waitFor(() => expect(cardStatus()).toHaveTextContent(write));
    expect(cardStatus()).toHaveClass("error");
    expect(optionTexts(workspaceList())).toEqual(["No saved workspace", "Workspace w-1"]);
  });

  it("loads a workspace: its repository with the saved selection and excludes, then its settings", async () => {
    const { backend } = await openWorkbench([workspace("w-1")]);
    await typeWork();
    await userEvent.selectOptions(workspaceList(), "w-1");
    await userEvent.click(card().getByRole("button", { name: "Load" }));
    await waitFor(() => expect(cardStatus()).toHaveTextContent("Loaded with 1 missing saved files."));
    expect(backend.argsOf("set_selected_repository")).toEqual([{ path: SAVED }]);
    expect(backend.argsOf("scan_repository").at(-1)).toEqual({ path: SAVED, customExcludePatterns: ["dist/", "*.log"] });
    expect(screen.getByText("Workspace loaded: Workspace w-1")).toHaveAttribute("role", "status");
    expect(within(screen.getByRole("banner")).getByText(SAVED)).toBeInTheDocument();
    expect(contextSet()).toEqual(["src/a.ts: Manual"]);
    expect(workspaceName()).toHaveValue("Workspace w-1");
    expect(excludes()).toHaveValue("dist/\n*.log");
    expect(await workbenchWork()).toEqual({
      instructions: "Saved words.",
      template: "security-review",
      format: "Markdown",
      budget: "custom",
      customBudget: "64000",
    });
  });

  it("a workspace whose repository is gone empties the workbench but leaves what the user typed", async () => {
    const { backend } = await openWorkbench([workspace("w-1")], { "plugin:dialog|open": ROOT });
    await typeWork();
    await userEvent.type(excludes(), "build/");
    backend.fail("refresh_repository", { code: "pathMissing", message: "Repository path does not exist: /home/dev/saved" });
    await userEvent.selectOptions(workspaceList(), "w-1");
    await userEvent.click(card().getByRole("button", { name: "Load" }));
    // Nothing is open any more: the start screen says why.
    expect(await screen.findByText("Selected repository no longer exists.")).toHaveAttribute("role", "status");
    expect(screen.getByText("No repository selected")).toBeInTheDocument();

    // Opening a repository again shows the card's error and the work as the user left it; the
    // excludes typed still apply to the scan.
    backend.answer("refresh_repository", repository.refresh_repository!);
    await userEvent.click(screen.getByRole("button", { name: "Select Repository" }));
    await screen.findByText(`${ROOT} is ready for local scanning.`);
    expect(cardStatus()).toHaveTextContent("Workspace repository no longer exists.");
    expect(cardStatus()).toHaveClass("error");
    expect(excludes()).toHaveValue("build/");
    expect(backend.argsOf("scan_repository").at(-1)).toEqual({ path: ROOT, customExcludePatterns: ["build/"] });
    expect(await workbenchWork()).toEqual({
      instructions: "my own words",
      template: "",
      format: "XML",
      budget: "200k",
      customBudget: null,
    });
  });

  it("the later of two loads wins whichever saved path answers first", async () => {
    const { backend } = await openWorkbench([
      workspace("w-1", { repoRoot: "/home/dev/one", userInstructions: "one" }),
      workspace("w-2", { repoRoot: "/home/dev/two", userInstructions: "two" }),
    ]);
    backend.defer("set_selected_repository");
    for (const id of ["w-1", "w-2"]) {
      await userEvent.selectOptions(workspaceList(), id);
      await userEvent.click(card().getByRole("button", { name: "Load" }));
    }
    const [one, two] = backend.pending("set_selected_repository");
    expect([one.args, two.args]).toEqual([{ path: "/home/dev/one" }, { path: "/home/dev/two" }]);
    await act(async () => two.resolve({ ...DEFAULT_SETTINGS, selectedRepositoryPath: "/home/dev/two" }));
    await act(async () => one.resolve({ ...DEFAULT_SETTINGS, selectedRepositoryPath: "/home/dev/one" }));
    await waitFor(() => expect(cardStatus()).toHaveTextContent("Loaded with 1 missing saved files."));
    expect(within(screen.getByRole("banner")).getByText("/home/dev/two")).toBeInTheDocument();
    expect((await workbenchWork()).instructions).toBe("two");
  });
});

describe("the onboarding screen's recent rows", () => {
  const entry = (id: string, createdAt: string): PromptHistoryEntry => ({
    id,
    createdAt,
    repoRoot: SAVED,
    repoName: `repo-${id}`,
    gitMetadata: null,
    selectedRelativePaths: ["a", "b"],
    outputFormat: "xml",
    templateId: null,
    userInstructions: "",
    estimatedTokens: 1,
    outputHashSha256: "",
    secretScanSummary: noSecretFindings("disabled"),
    diffMode: null,
    bundleSavedPath: null,
  });
  // The count shown beside a heading.
  const countBeside = (heading: string) => screen.getByText(heading).nextElementSibling?.textContent;

  it("offers the first four workspaces and opens one by id; lists recent context within retention", async () => {
    const now = Math.floor(Date.now() / 1000);
    const { backend } = renderApp({
      load_prompt_templates: [TEMPLATE],
      load_workspaces: ["1", "2", "3", "4", "5"].map((id) => workspace(id)),
      load_prompt_history: [entry("new", String(now - 60)), entry("old", String(now - 100 * 86_400)), entry("odd", "soon")],
      ...repository,
    });
    await screen.findByText("Select a repository to begin.");
    expect(countBeside("Recent Workspaces")).toBe("4");
    const rows = screen.getAllByRole("button", { name: /^Workspace \d/ });
    expect(rows.map((row) => row.textContent)).toEqual(
      ["1", "2", "3", "4"].map((id) => `Workspace ${id}${SAVED} · 2 files`),
    );
    expect(countBeside("Recent Context")).toBe("2");
    expect(screen.getByText("repo-new")).toBeInTheDocument();
    expect(screen.getByText("soon · 2 files")).toBeInTheDocument();
    expect(screen.queryByText("repo-old")).toBeNull();

    await userEvent.click(rows[1]);
    expect(await within(screen.getByRole("banner")).findByText(SAVED)).toBeInTheDocument();
    await waitFor(() => expect(workspaceList()).toHaveValue("2"));
    expect(backend.argsOf("set_selected_repository")).toEqual([{ path: SAVED }]);
  });

  it("shows neither list on a first start", async () => {
    renderApp();
    await screen.findByText("Select a repository to begin.");
    expect(screen.queryByText("Recent Workspaces")).toBeNull();
    expect(screen.queryByText("Recent Context")).toBeNull();
  });
});
