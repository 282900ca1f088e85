import { act, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeAll, describe, expect, it } from "vitest";

import type { PromptHistoryEntry, WorkspacePreset } from "../../backend/types";
import type { FlowContext } from "../../app/flowContext";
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
async function openWorkbench(workspaces: WorkspacePreset[] = [], answers: Parameters<typeof renderApp>[0] = {}) {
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

function select(ctx: FlowContext, ...relativePaths: string[]) {
  act(() =>
    ctx.patch("repository", {
      selectedPaths: new Set(relativePaths.map((path) => `${ROOT}/${path}`)),
      selectionReasons: new Map(relativePaths.map((path) => [`${ROOT}/${path}`, { kind: "manual" } as const])),
    }),
  );
}

// What the user has typed into the workbench.
function typeWork(ctx: FlowContext) {
  act(() => {
    ctx.patch("assembly", { userInstructions: "my own words", outputFormat: "xml", budgetPreset: "200k" });
    ctx.patch("templates", { selectedTemplateId: "" });
  });
}

const card = () => within(document.querySelector<HTMLElement>(".workspace-card")!);
const cardStatus = () => document.querySelector(".workspace-card .status-message");
const profiles = () => within(document.querySelector<HTMLElement>(".bundle-profile-panel")!);
const toastTexts = () => [...document.querySelectorAll(".toast")].map((toast) => toast.textContent);

beforeAll(() => giveElementsASize());

describe("bundle profiles", () => {
  it("refuses to save without a repository", async () => {
    const { ctx } = renderApp();
    await screen.findByText("Select a repository to begin.");
    act(() => ctx.ops.saveBundleProfile());
    expect(toastTexts().join()).toContain("Select a repository before saving a bundle profile.");
    expect(ctx.state().workspaces.profiles).toEqual([]);
  });

  it("saves the selection and settings, stores them, and saving again updates the same profile", async () => {
    const { ctx } = await openWorkbench();
    select(ctx, "src/b.ts", "README.md");
    await userEvent.click(profiles().getByRole("button", { name: "Save" }));
    expect(toastTexts().join()).toContain("app profile stores 2 selected paths locally.");
    const [saved] = ctx.state().workspaces.profiles;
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
    expect(JSON.parse(window.localStorage.getItem(BUNDLE_PROFILES_STORAGE_KEY)!)).toEqual([saved]);
    expect(profiles().getByPlaceholderText("Profile name")).toHaveValue("app profile");

    // With the profile selected, another name renames it: same id and creation time.
    await userEvent.clear(profiles().getByPlaceholderText("Profile name"));
    await userEvent.type(profiles().getByPlaceholderText("Profile name"), "Renamed");
    await userEvent.click(profiles().getByRole("button", { name: "Save" }));
    expect(ctx.state().workspaces.profiles).toHaveLength(1);
    expect(ctx.state().workspaces.profiles[0]).toMatchObject({ id: saved.id, createdAt: saved.createdAt, name: "Renamed" });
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
    const { ctx } = await openWorkbench();
    select(ctx, "README.md");
    const list = profiles().getByRole("combobox", { name: "Bundle profile" }) as HTMLSelectElement;
    expect([...list.options].map((option) => option.text)).toEqual(["No profile selected", "Review"]);
    await userEvent.selectOptions(list, "p1");
    expect(profiles().getByPlaceholderText("Profile name")).toHaveValue("Review");
    await userEvent.click(profiles().getByRole("button", { name: "Load" }));

    const state = ctx.state();
    expect([...state.repository.selectedPaths]).toEqual([`${ROOT}/src/a.ts`]);
    expect(state.assembly).toMatchObject({
      outputFormat: "markdown",
      userInstructions: "Profile words.",
      budgetPreset: "custom",
      customBudget: 1000,
    });
    expect(state.templates.selectedTemplateId).toBe("not-loaded");
    expect(state.gitDiff).toMatchObject({
      appMode: "gitDiff",
      gitDiffComparisonMode: "branchReview",
      gitDiffScopePath: "src",
      gitDiffIncludeMode: "diffOnly",
    });
    expect(toastTexts().join()).toContain("Review loaded with 1 missing paths.");
    expect(toastTexts().join()).toContain("src/gone.ts");

    await userEvent.click(profiles().getByRole("button", { name: "Delete" }));
    expect(toastTexts().join()).toContain("Review was removed locally.");
    expect(ctx.state().workspaces).toMatchObject({ profiles: [], selectedProfileId: "", profileName: "" });
    expect(window.localStorage.getItem(BUNDLE_PROFILES_STORAGE_KEY)).toBe("[]");
  });
});

describe("workspaces", () => {
  it("saves a new workspace with the repository's name, sorted paths, budget and parsed excludes", async () => {
    const created = workspace("w-new", { name: "app Audit", repoRoot: ROOT });
    const { ctx, backend } = await openWorkbench([workspace("w-1")], {
      create_workspace: [created, workspace("w-1")],
    });
    select(ctx, "src/b.ts", "README.md", "src/a.ts");
    act(() => ctx.ops.applyBudget(64_000));
    // The name field was filled with the suggestion when the repository opened; empty it.
    await userEvent.clear(card().getByPlaceholderText("Workspace name"));
    await userEvent.type(
      card().getByPlaceholderText("Custom excludes, one pattern per line"),
      "  dist/  {enter}# comment{enter}{enter}dist/",
    );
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
    expect(ctx.state().workspaces.selectedWorkspaceId).toBe("w-new");
    expect(card().getByRole("combobox", { name: "Saved workspace" })).toHaveValue("w-new");

    // Every scan sends the parsed excludes.
    await userEvent.click(screen.getByRole("button", { name: "Refresh" }));
    await waitFor(() =>
      expect(backend.argsOf("scan_repository").at(-1)).toEqual({ path: ROOT, customExcludePatterns: ["dist/"] }),
    );
  });

  it("updates, renames and deletes the selected workspace", async () => {
    const { ctx, backend } = await openWorkbench([workspace("w-1"), workspace("w-2")], {
      update_workspace: [workspace("w-1"), workspace("w-2")],
      rename_workspace: [workspace("w-1", { name: "Nightly" }), workspace("w-2")],
      delete_workspace: [workspace("w-2")],
    });
    await userEvent.selectOptions(card().getByRole("combobox", { name: "Saved workspace" }), "w-1");
    expect(card().getByPlaceholderText("Workspace name")).toHaveValue("Workspace w-1");
    await userEvent.click(card().getByRole("button", { name: "Save" }));
    await waitFor(() => expect(cardStatus()).toHaveTextContent("Saved workspace Workspace w-1."));
    expect(backend.argsOf("update_workspace")[0].id).toBe("w-1");

    await userEvent.clear(card().getByPlaceholderText("Workspace name"));
    await userEvent.type(card().getByPlaceholderText("Workspace name"), " Nightly ");
    await userEvent.click(card().getByRole("button", { name: "Rename" }));
    await waitFor(() => expect(cardStatus()).toHaveTextContent("Renamed workspace to Nightly."));
    expect(backend.argsOf("rename_workspace")).toEqual([{ id: "w-1", name: " Nightly " }]);

    await userEvent.click(card().getByRole("button", { name: "Delete" }));
    await waitFor(() => expect(cardStatus()).toHaveTextContent("Deleted workspace Nightly."));
    expect(ctx.state().workspaces).toMatchObject({ selectedWorkspaceId: "w-2", workspaceName: "Workspace w-2" });
    // Choosing "No saved workspace" keeps the name field.
    await userEvent.selectOptions(card().getByRole("combobox", { name: "Saved workspace" }), "");
    expect(ctx.state().workspaces).toMatchObject({ selectedWorkspaceId: "", workspaceName: "Workspace w-2" });
    expect(card().getByRole("button", { name: "Load" })).toBeDisabled();
  });

  it("a store that cannot be written shows the store's own text and keeps the list", async () => {
    const write = "Unable to write workspaces: Permission denied (os error 13)";
    const { ctx, backend } = await openWorkbench([workspace("w-1")]);
    backend.fail("create_workspace", { code: "permissionDenied", message: write });
    await userEvent.click(card().getByRole("button", { name: "Save New" }));
    await waitFor(() => expect(cardStatus()).toHaveTextContent(write));
    expect(ctx.state().workspaces.workspacePresets).toEqual([workspace("w-1")]);
  });

  it("loads a workspace: its repository with the saved selection and excludes, then its settings", async () => {
    const { ctx, backend } = await openWorkbench([workspace("w-1")]);
    typeWork(ctx);
    await userEvent.selectOptions(card().getByRole("combobox", { name: "Saved workspace" }), "w-1");
    await userEvent.click(card().getByRole("button", { name: "Load" }));
    await waitFor(() => expect(cardStatus()).toHaveTextContent("Loaded with 1 missing saved files."));
    expect(backend.argsOf("set_selected_repository")).toEqual([{ path: SAVED }]);
    expect(backend.argsOf("scan_repository").at(-1)).toEqual({ path: SAVED, customExcludePatterns: ["dist/", "*.log"] });
    const state = ctx.state();
    expect([...state.repository.selectedPaths]).toEqual([`${SAVED}/src/a.ts`]);
    expect(state.repository.repositoryStatus.message).toBe("Workspace loaded: Workspace w-1");
    expect(state.assembly).toMatchObject({
      outputFormat: "markdown",
      userInstructions: "Saved words.",
      budgetPreset: "custom",
      customBudget: 64_000,
    });
    expect(state.templates.selectedTemplateId).toBe("security-review");
    expect(state.workspaces).toMatchObject({ workspaceName: "Workspace w-1", excludePatternsText: "dist/\n*.log" });
  });

  it("a workspace whose repository is gone empties the workbench but leaves what the user typed", async () => {
    const { ctx, backend } = await openWorkbench([workspace("w-1")]);
    typeWork(ctx);
    act(() => ctx.ops.setExcludePatternsText("build/"));
    backend.fail("refresh_repository", { code: "pathMissing", message: "Repository path does not exist: /home/dev/saved" });
    await act(() => ctx.ops.loadWorkspaceById("w-1"));
    expect(ctx.state().workspaces.workspaceStatus).toEqual({ status: "error", message: "Workspace repository no longer exists." });
    expect(ctx.state().repository).toMatchObject({
      activeRepository: null,
      repositoryStatus: { status: "error", message: "Selected repository no longer exists." },
    });
    expect(ctx.state().assembly).toMatchObject({ userInstructions: "my own words", outputFormat: "xml", budgetPreset: "200k" });
    expect(ctx.state().templates.selectedTemplateId).toBe("");
    expect(ctx.state().workspaces.excludePatternsText).toBe("build/");
  });

  it("the later of two loads wins whichever saved path answers first", async () => {
    const { ctx, backend } = await openWorkbench([
      workspace("w-1", { repoRoot: "/home/dev/one", userInstructions: "one" }),
      workspace("w-2", { repoRoot: "/home/dev/two", userInstructions: "two" }),
    ]);
    backend.defer("set_selected_repository");
    await act(async () => {
      void ctx.ops.loadWorkspaceById("w-1");
      void ctx.ops.loadWorkspaceById("w-2");
    });
    const [one, two] = backend.pending("set_selected_repository");
    await act(async () => two.resolve({ ...DEFAULT_SETTINGS, selectedRepositoryPath: "/home/dev/two" }));
    await act(async () => one.resolve({ ...DEFAULT_SETTINGS, selectedRepositoryPath: "/home/dev/one" }));
    await waitFor(() => expect(cardStatus()).toHaveTextContent("Loaded with 1 missing saved files."));
    expect(ctx.state().repository.activeRepository?.rootPath).toBe("/home/dev/two");
    expect(ctx.state().assembly.userInstructions).toBe("two");
  });

  it("an id no longer in the list is refused", async () => {
    const { ctx } = await openWorkbench([workspace("w-1")]);
    await act(() => ctx.ops.loadWorkspaceById("gone"));
    expect(ctx.state().workspaces.workspaceStatus).toEqual({ status: "error", message: "Selected workspace no longer exists." });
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

  it("offers the first four workspaces and opens one by id; lists recent context within retention", async () => {
    const now = Math.floor(Date.now() / 1000);
    const { ctx, backend } = renderApp({
      load_prompt_templates: [TEMPLATE],
      load_workspaces: ["1", "2", "3", "4", "5"].map((id) => workspace(id)),
      load_prompt_history: [entry("new", String(now - 60)), entry("old", String(now - 100 * 86_400)), entry("odd", "soon")],
      ...repository,
    });
    await screen.findByText("Select a repository to begin.");
    const recent = within(screen.getByText("Recent Workspaces").closest<HTMLElement>(".recent-dashboard")!);
    expect(recent.getByText("4")).toHaveClass("count");
    const rows = recent.getAllByRole("button");
    expect(rows.map((row) => row.textContent)).toEqual(
      ["1", "2", "3", "4"].map((id) => `Workspace ${id}${SAVED} · 2 files`),
    );
    const context = within(screen.getByText("Recent Context").closest<HTMLElement>(".recent-dashboard")!);
    expect(context.getByText("2")).toHaveClass("count");
    expect(context.getByText("repo-new")).toBeInTheDocument();
    expect(context.getByText("soon · 2 files")).toBeInTheDocument();
    expect(context.queryByText("repo-old")).toBeNull();

    await userEvent.click(rows[1]);
    await waitFor(() => expect(ctx.state().repository.activeRepository?.rootPath).toBe(SAVED));
    expect(ctx.state().workspaces.selectedWorkspaceId).toBe("2");
    expect(backend.argsOf("set_selected_repository")).toEqual([{ path: SAVED }]);
  });

  it("shows neither list on a first start", async () => {
    renderApp();
    await screen.findByText("Select a repository to begin.");
    expect(screen.queryByText("Recent Workspaces")).toBeNull();
    expect(screen.queryByText("Recent Context")).toBeNull();
  });
});
