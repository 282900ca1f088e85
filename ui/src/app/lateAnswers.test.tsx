// Answers that come late, early or not in the order asked, as the screen shows them: each case
// holds the backend's answers back, does what a user would meanwhile, and settles them in the order
// that once left a panel stuck, dropped a user's action in silence or let an older answer win. What
// only the state shows (and orders the screen cannot start) is in lateAnswers.state.test.ts.
import { act, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeAll, describe, expect, it } from "vitest";

import type { CommandArgs } from "../backend/client";
import type { ContextBundle, GitChangedFilesResult, PromptHistoryEntry, WorkspacePreset } from "../backend/types";
import type { FakeAnswers } from "../test/fakeBackend";
import type { BundleProfile } from "./state";
import {
  changedFilesAnswer,
  DEFAULT_SETTINGS,
  giveElementsASize,
  historyEntryOf,
  scanOf,
  statusLine,
  tickInTree,
  workspacePresetOf,
} from "../test/fixtures";
import { BUNDLE_PROFILES_STORAGE_KEY, storeBundleProfiles } from "../lib/profiles";
import { savedRepositoryAnswers } from "../test/openRepository";
import { renderApp } from "../test/renderApp";

const ROOT = "/home/dev/app";
const OTHER = "/home/dev/other";
const GONE = "/home/dev/gone";
const FILES = ["src/a.ts", "src/b.ts", "README.md"];
const MISSING = { code: "pathMissing", message: "Unable to access selected path: No such file or directory (os error 2)" };

function bundleFor(args: CommandArgs<"generate_context_bundle">): ContextBundle {
  const content = `${args.format} bundle of ${args.paths.join(",")}`;
  return {
    content,
    fileCount: args.paths.length,
    estimatedTokens: 12,
    outputSizeBytes: content.length,
    includedFiles: args.paths.map((path) => ({ path, relativePath: path.slice(path.indexOf("/src/") + 1), sizeBytes: 4 })),
  };
}

// Recorded just now, so the history's retention shows it.
function historyEntry(id: string, repoRoot = ROOT): PromptHistoryEntry {
  return { ...historyEntryOf(id, repoRoot, ["src/a.ts"]), createdAt: String(Math.floor(Date.now() / 1000)) };
}

const WORKSPACE: WorkspacePreset = workspacePresetOf("w1", "Gone", GONE, ["src/a.ts"]);

const PROFILE: BundleProfile = {
  id: "p1",
  name: "Scoped",
  repoRoot: ROOT,
  selectedRelativePaths: ["src/a.ts"],
  outputFormat: "xml",
  selectedTemplateId: "",
  userInstructions: "",
  budgetPreset: "128k",
  customBudget: 128_000,
  appMode: "gitDiff",
  gitDiffComparisonMode: "staged",
  gitDiffScopePath: "src",
  gitDiffIncludeMode: "diffAndFullContents",
  createdAt: "1700000000",
  updatedAt: "1700000000",
};

// The workbench with ROOT restored at start (a git work tree) and every answer a flow here needs.
async function openWorkbench(overrides: FakeAnswers = {}) {
  const app = renderApp(
    savedRepositoryAnswers(
      ROOT,
      {},
      {
        load_prompt_history: [historyEntry("h-gone", GONE)],
        load_workspaces: [WORKSPACE],
        set_selected_repository: (args) => ({ ...DEFAULT_SETTINGS, selectedRepositoryPath: args.path }),
        scan_repository: (args) => scanOf(args.path, FILES),
        generate_context_bundle: (args) => bundleFor(args),
        "plugin:clipboard-manager|write_text": null,
        create_prompt_history_entry: [historyEntry("recorded"), historyEntry("h-gone", GONE)],
        ...overrides,
      },
      OTHER,
    ),
  );
  await screen.findByText("Saved repository restored");
  return app;
}

// No status line on screen still says it is waiting.
function expectNothingLoading() {
  for (const line of screen.getAllByRole("status")) expect(line).not.toHaveClass("loading");
}

const contextSetRows = () =>
  within(screen.getByRole("region", { name: "Selected files" }))
    .queryAllByRole("listitem")
    .map((row) => row.getAttribute("data-path"));

const noticeTitles = () => {
  const notices = screen.queryByRole("region", { name: "App notifications" });
  if (!notices) return [];
  return within(notices)
    .getAllByRole("article")
    .map((article) => within(article).getByRole("button", { name: /^Dismiss / }).getAttribute("aria-label")!.slice(8));
};

// Starts a refresh whose scan waits for the test; answers it with the same files.
async function startRefresh(backend: ReturnType<typeof renderApp>["backend"]) {
  backend.defer("scan_repository");
  await userEvent.click(screen.getByRole("button", { name: "Refresh" }));
  await waitFor(() => expect(backend.pending("scan_repository")).toHaveLength(1));
  return async () => {
    await act(async () => backend.pending("scan_repository")[0].resolve(scanOf(ROOT, FILES)));
    await screen.findByText("Scanned 3 files.");
  };
}

beforeAll(() => giveElementsASize());

describe("a repository opening that fails while a refresh runs", () => {
  async function loadWorkspace() {
    const workspaces = screen.getByRole("region", { name: "Workspaces" });
    await userEvent.selectOptions(within(workspaces).getByRole("combobox", { name: "Saved workspace" }), "Gone");
    await userEvent.click(within(workspaces).getByRole("button", { name: "Load" }));
  }

  async function restoreHistoryEntry() {
    await userEvent.click(screen.getByRole("tab", { name: "History" }));
    const history = screen.getByRole("region", { name: "Prompt history" });
    await userEvent.click(within(history).getByRole("button", { name: /^gone/ }));
    await userEvent.click(within(history).getByRole("button", { name: "Restore" }));
  }

  it.each([
    ["a workspace load", loadWorkspace, "Workspace repository no longer exists."],
    ["a history restore", restoreHistoryEntry, "History repository no longer exists."],
  ] as const)("%s whose saved path fails leaves the refresh to finish", async (_name, start, message) => {
    const { backend } = await openWorkbench({
      set_selected_repository: () => {
        throw MISSING;
      },
    });
    const finishRefresh = await startRefresh(backend);
    await start();
    await finishRefresh();

    expect(within(screen.getByRole("banner")).getByText(ROOT)).toBeInTheDocument();
    expect(statusLine("Scanned 3 files.")).toHaveClass("ready");
    // The refresh finished and said so; the failed opening's error is only its own line's.
    expect(statusLine("Repository refreshed")).toHaveClass("ready");
    expect(noticeTitles()).toContain("Repository refreshed");
    for (const name of ["Select Repository", "Clear Repository", "Refresh"]) {
      expect(screen.getByRole("button", { name })).toBeEnabled();
    }
    expect(statusLine(message)).toHaveClass("error");
    expectNothingLoading();
  });
});

describe("git-diff answers after a profile changed the inputs", () => {
  const changes = (files: GitChangedFilesResult["files"]) => changedFilesAnswer(files, { diffSizeBytes: 1 });

  it("a changes load does not stay loading", async () => {
    window.localStorage.setItem(BUNDLE_PROFILES_STORAGE_KEY, storeBundleProfiles([PROFILE]));
    const { backend } = await openWorkbench();
    await userEvent.click(screen.getByRole("button", { name: "Git Diff Mode" }));
    backend.defer("list_git_changed_files");
    await userEvent.click(screen.getByRole("button", { name: "Load changes" }));
    expect(screen.getByRole("button", { name: "Load changes" })).toBeDisabled();
    const profiles = screen.getByRole("region", { name: "Bundle profiles" });
    await userEvent.selectOptions(within(profiles).getByRole("combobox", { name: "Bundle profile" }), "Scoped");
    await userEvent.click(within(profiles).getByRole("button", { name: "Load" }));
    await act(async () => backend.pending("list_git_changed_files")[0].resolve(changes([])));
    expect(screen.getByRole("combobox", { name: "Diff strategy" })).toHaveValue("staged");
    expect(screen.getByRole("button", { name: "Load changes" })).toBeEnabled();
    expectNothingLoading();
  });

  it("a patch preview does not stay loading", async () => {
    window.localStorage.setItem(BUNDLE_PROFILES_STORAGE_KEY, storeBundleProfiles([PROFILE]));
    const { backend } = await openWorkbench({
      list_git_changed_files: changes([{ status: "modified", relativePath: "src/a.ts", oldRelativePath: null }]),
    });
    await userEvent.click(screen.getByRole("button", { name: "Git Diff Mode" }));
    await userEvent.click(screen.getByRole("button", { name: "Load changes" }));
    backend.defer("get_git_file_diff_text");
    const modePanel = screen.getByRole("region", { name: "Context mode" });
    await userEvent.click(await within(modePanel).findByRole("button", { name: "Preview" }));
    expect(screen.getAllByRole("status").some((line) => line.classList.contains("loading"))).toBe(true);
    const profiles = screen.getByRole("region", { name: "Bundle profiles" });
    await userEvent.selectOptions(within(profiles).getByRole("combobox", { name: "Bundle profile" }), "Scoped");
    await userEvent.click(within(profiles).getByRole("button", { name: "Load" }));
    await act(async () =>
      backend.pending("get_git_file_diff_text")[0].resolve({ baseRef: "main", headRef: "HEAD", diff: "+x", sizeBytes: 2 } as never),
    );
    expectNothingLoading();
  });
});

describe("a refresh of the same repository", () => {
  it.each([
    ["copy", "Copy All Selected", "Copied context"],
    ["export", "Export .md", "Exported Markdown"],
  ] as const)("lets a %s that is generating deliver", async (action, opener, delivered) => {
    const { backend } = await openWorkbench({ "plugin:dialog|save": `${ROOT}/out.md`, export_context_bundle: null });
    await tickInTree("src/a.ts");
    backend.defer("generate_context_bundle");
    await userEvent.click(screen.getByRole("button", { name: opener }));
    await userEvent.click(within(screen.getByRole("dialog")).getByRole("button", { name: "Continue" }));
    await waitFor(() => expect(backend.pending("generate_context_bundle")).toHaveLength(1));
    const finishRefresh = await startRefresh(backend);
    await finishRefresh();
    const [generation] = backend.pending("generate_context_bundle");
    await act(async () => generation.resolve(bundleFor(generation.args)));

    await waitFor(() => expect(noticeTitles()).toContain(delivered));
    if (action === "copy") expect(backend.argsOf("plugin:clipboard-manager|write_text")).toHaveLength(1);
    else expect(backend.argsOf("export_context_bundle")).toHaveLength(1);
    // The delivery is over: its buttons work again, and the history lists what it recorded.
    const health = screen.getByRole("region", { name: "Context health" });
    expect(within(health).getByRole("button", { name: "Copy" })).toBeEnabled();
    expect(within(health).getByRole("button", { name: "Export" })).toBeEnabled();
    await userEvent.click(screen.getByRole("tab", { name: "History" }));
    const history = screen.getByRole("region", { name: "Prompt history" });
    expect(within(history).getByRole("button", { name: /^app/ })).toBeInTheDocument();
  });

  it("lets a path-list import that is reading its file add what it matched", async () => {
    const { backend } = await openWorkbench({ "plugin:dialog|open": "/tmp/list.txt" });
    backend.defer("read_selection_list_file");
    await userEvent.click(screen.getByRole("button", { name: "Import Paths" }));
    await waitFor(() => expect(backend.pending("read_selection_list_file")).toHaveLength(1));
    const finishRefresh = await startRefresh(backend);
    await finishRefresh();
    await act(async () =>
      backend.pending("read_selection_list_file")[0].resolve({ entries: ["src/b.ts"], skippedLineCount: 0, sourcePath: "/tmp/list.txt" }),
    );
    expect(await screen.findByText("Selection list imported")).toBeInTheDocument();
    expect(contextSetRows()).toEqual(["src/b.ts"]);
    expect(statusLine("Read 1 path entries; selected 1 files.")).toHaveClass("ready");
  });

  it("lets Add Imports add what it resolved", async () => {
    const { backend } = await openWorkbench();
    await tickInTree("src/a.ts");
    backend.defer("resolve_local_dependencies");
    await userEvent.click(screen.getByRole("button", { name: "Add Imports" }));
    await waitFor(() => expect(backend.pending("resolve_local_dependencies")).toHaveLength(1));
    const finishRefresh = await startRefresh(backend);
    await finishRefresh();
    await act(async () =>
      backend.pending("resolve_local_dependencies")[0].resolve({
        addedFiles: [{ path: `${ROOT}/src/b.ts`, relativePath: "src/b.ts", importedBy: "src/a.ts", via: ["src/a.ts"], depth: 1 }],
        unresolved: [],
        scannedFileCount: 1,
      }),
    );
    expect(await screen.findByText("Local dependencies resolved")).toBeInTheDocument();
    expect(contextSetRows()).toEqual(["src/a.ts", "src/b.ts"]);
    expect(statusLine("Added 1 local dependencies after scanning 1 files.")).toHaveClass("ready");
    expectNothingLoading();
  });
});

describe("older answers of lists and reports", () => {
  it("an older history delete answer does not hide an entry recorded since", async () => {
    const { backend } = await openWorkbench();
    await tickInTree("src/a.ts");
    await userEvent.click(screen.getByRole("tab", { name: "History" }));
    const history = () => screen.getByRole("region", { name: "Prompt history" });
    const entries = () =>
      within(history())
        .queryAllByRole("button", { name: /^(app|gone)/ })
        .map((entry) => /^(app|gone)/.exec(entry.textContent ?? "")?.[1]);
    await userEvent.click(within(history()).getByRole("button", { name: /^gone/ }));
    backend.defer("delete_prompt_history_entry");
    await userEvent.click(within(history()).getByRole("button", { name: "Delete" }));
    // A copy records its entry while the delete is on its way.
    await userEvent.click(within(screen.getByRole("region", { name: "Context health" })).getByRole("button", { name: "Copy" }));
    await userEvent.click(within(screen.getByRole("dialog")).getByRole("button", { name: "Continue" }));
    await waitFor(() => expect(noticeTitles()).toContain("Copied context"));
    await userEvent.click(screen.getByRole("tab", { name: "History" }));
    expect(entries()).toEqual(["app", "gone"]);
    await act(async () => backend.pending("delete_prompt_history_entry")[0].resolve([]));
    expect(entries()).toContain("app");
    expectNothingLoading();
  });

  it("two quick report copies leave the newer report on the clipboard and in the preview", async () => {
    const { backend } = await openWorkbench({ load_feedback_logs: [] });
    await userEvent.click(screen.getByRole("button", { name: "Help" }));
    const dialog = await screen.findByRole("dialog", { name: "Product Feedback" });
    backend.defer("build_feedback_report");
    await userEvent.click(within(dialog).getByRole("button", { name: "Copy Sanitized Report" }));
    await userEvent.type(within(dialog).getByRole("textbox", { name: "What happened?" }), "newer");
    await userEvent.click(within(dialog).getByRole("button", { name: "Copy Sanitized Report" }));
    const [older, newer] = backend.pending("build_feedback_report");
    await act(async () => newer.resolve({ content: "report newer", includedLogsCount: 0 } as never));
    await act(async () => older.resolve({ content: "report older", includedLogsCount: 0 } as never));
    await flush();
    const writes = backend.argsOf("plugin:clipboard-manager|write_text").map((args) => JSON.stringify(args));
    expect(writes.at(-1)).toContain("report newer");
    expect(within(dialog).getByText("report newer")).toBeInTheDocument();
    expect(within(dialog).queryByText("report older")).toBeNull();
  });

  it("a slow template export does not overwrite JSON pasted meanwhile", async () => {
    const { backend } = await openWorkbench();
    await userEvent.click(screen.getByRole("tab", { name: "Instructions" }));
    const templates = screen.getByRole("region", { name: "Prompt templates" });
    backend.defer("export_prompt_templates_json");
    await userEvent.click(within(templates).getByRole("button", { name: "Export JSON" }));
    const field = within(templates).getByRole("textbox", { name: "Template JSON" });
    await userEvent.click(field);
    await userEvent.paste('[{"name":"mine"}]');
    await act(async () => backend.pending("export_prompt_templates_json")[0].resolve("[]"));
    await flush();
    expect(field).toHaveValue('[{"name":"mine"}]');
    expectNothingLoading();
    expect(within(templates).getByRole("status")).toHaveClass("ready");
  });

  it("a settings save's update-state read does not end a running update check", async () => {
    const { backend } = await openWorkbench({ save_app_preferences_command: DEFAULT_SETTINGS });
    await userEvent.click(screen.getByRole("button", { name: "Settings" }));
    const dialog = screen.getByRole("dialog", { name: "Lanternfold Preferences" });
    backend.defer("load_update_state", "check_for_updates");
    await userEvent.click(within(dialog).getByRole("button", { name: "Save Settings" }));
    await waitFor(() => expect(backend.pending("load_update_state")).toHaveLength(1));
    await userEvent.click(within(dialog).getByRole("button", { name: "Check for Updates" }));
    await act(async () => backend.pending("load_update_state")[0].resolve({ ...DEFAULT_UPDATE_STATE }));
    await flush();
    expect(statusLine("Checking the configured update manifest.")).toHaveClass("loading");
    expect(within(dialog).getByRole("button", { name: "Check for Updates" })).toBeDisabled();
    await act(async () =>
      backend.pending("check_for_updates")[0].resolve({
        available: false,
        currentVersion: "0.1.0",
        version: null,
        channel: "current",
        configured: true,
        message: "You are on the latest version.",
        notes: null,
        publishedAt: null,
      } as never),
    );
    expect(statusLine("You are on the latest version.")).toHaveClass("idle");
    expect(within(dialog).getByRole("button", { name: "Check for Updates" })).toBeEnabled();
  });
});

const DEFAULT_UPDATE_STATE = {
  currentVersion: "0.1.0",
  channel: "current" as const,
  autoCheckUpdates: false,
  configured: true,
  message: "Updates are configured.",
};

const flush = () => act(async () => new Promise((resolve) => setTimeout(resolve, 0)));

describe("saving a workspace whose repository is gone", () => {
  it("shows the workspace sentence", async () => {
    await openWorkbench({ create_workspace: () => { throw MISSING; } });
    const workspaces = screen.getByRole("region", { name: "Workspaces" });
    await userEvent.type(within(workspaces).getByRole("textbox", { name: "Workspace name" }), "Mine");
    await userEvent.click(within(workspaces).getByRole("button", { name: "Save New" }));
    expect(await screen.findByText("Workspace repository no longer exists.")).toHaveClass("error");
    expect(noticeTitles()).not.toContain("Workspace saved");
  });
});
