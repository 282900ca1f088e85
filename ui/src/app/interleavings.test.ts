// Random interleavings of user actions and backend answers. Each seed plays a sequence of actions
// (open, refresh, load workspace, restore history, load profile, load changes, previews, copy,
// export, path list, Add Imports, save settings, check updates, clear) against a fake backend that
// holds every answer back, settles them in a random order, and fails some. Once everything has
// settled: nothing is still loading, every control enabled before is enabled again, the open
// repository's state comes from one repository only, and every copy or export either delivered or
// said why it did not. A failing seed is printed; LANTERNFOLD_SEED=<n> replays just that one.
import { describe, expect, it, vi } from "vitest";

import { createAppContext } from "./App";
import type { CommandName } from "../backend/client";
import { createFakeBackend, type FakeBackend, type PendingCall } from "../test/fakeBackend";
import type { PromptHistoryEntry, WorkspacePreset } from "../backend/types";
import type { FlowContext } from "./flowContext";
import type { AppState, BundleProfile } from "./state";
import {
  changedFilesAnswer,
  CLEAN_GIT,
  DEFAULT_SETTINGS,
  UNCONFIGURED_UPDATES,
  historyEntryOf,
  scanOf,
  startupAnswers,
  workspacePresetOf,
} from "../test/fixtures";
import { previewOf } from "../test/openRepository";

const SEEDS = 300;
const ACTIONS_PER_SEED = 14;

const ONE = "/r/one";
const TWO = "/r/two";
const FILES: Record<string, string[]> = {
  [ONE]: ["src/a.ts", "src/b.ts", "README.md"],
  [TWO]: ["lib/x.py", "lib/y.py", "docs/z.md", "setup.py"],
};
const LIST_FILE = "/tmp/paths.txt";

// A small seeded generator (mulberry32): the same seed plays the same game.
function generator(seed: number) {
  let state = seed >>> 0;
  const next = () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  return {
    next,
    chance: (p: number) => next() < p,
    pick: <T>(items: readonly T[]): T => items[Math.floor(next() * items.length)],
  };
}
type Random = ReturnType<typeof generator>;

const nameOf = (root: string) => root.slice(root.lastIndexOf("/") + 1);
const failure = (code = "pathMissing") => ({ code, message: `${code} (simulated)` });

function historyEntry(id: string, root: string): PromptHistoryEntry {
  return historyEntryOf(id, root, FILES[root].slice(0, 2));
}

function workspace(id: string, root: string): WorkspacePreset {
  return workspacePresetOf(id, `Workspace ${nameOf(root)}`, root, FILES[root].slice(1));
}

const PROFILE: BundleProfile = {
  id: "p",
  name: "Profile",
  repoRoot: null,
  selectedRelativePaths: ["src/a.ts", "lib/x.py"],
  outputFormat: "xml",
  selectedTemplateId: "",
  userInstructions: "",
  budgetPreset: "128k",
  customBudget: 128_000,
  appMode: "gitDiff",
  gitDiffComparisonMode: "staged",
  gitDiffScopePath: "",
  gitDiffIncludeMode: "diffAndFullContents",
  createdAt: "1700000000",
  updatedAt: "1700000000",
};

// The answer the backend would give to a held call, or a failure.
function settle(call: PendingCall, random: Random) {
  const settleWith = (value: unknown) => (call as PendingCall<CommandName>).resolve(value as never);
  const args = call.args as unknown as Record<string, string> & {
    options?: { directory?: boolean };
    request: { baseRef: string; headRef: string };
    input: { repoRoot: string };
    paths: string[];
  };
  const fails = random.chance(0.2);
  switch (call.command) {
    case "plugin:dialog|open":
      if (args.options?.directory) {
        return settleWith(random.chance(0.15) ? null : random.pick([ONE, TWO]));
      }
      return settleWith(random.chance(0.15) ? null : LIST_FILE);
    case "plugin:dialog|save":
      return settleWith(random.chance(0.2) ? null : "/tmp/out.md");
    case "set_selected_repository":
      return fails ? call.reject(failure()) : settleWith({ ...DEFAULT_SETTINGS, selectedRepositoryPath: args.path });
    case "refresh_repository":
      return fails
        ? call.reject(failure())
        : settleWith({ path: args.path, name: nameOf(args.path), refreshedAt: "1" });
    case "scan_repository":
      return fails ? call.reject(failure()) : settleWith(scanOf(args.path, FILES[args.path] ?? []));
    case "get_git_metadata":
      return fails ? call.reject(failure("gitUnavailable")) : settleWith(CLEAN_GIT);
    case "get_git_diff_defaults":
      return fails ? call.reject(failure("gitDiffFailed")) : settleWith({ baseRef: "main", headRef: "HEAD" });
    case "list_git_changed_files": {
      const request = args.request;
      return fails
        ? call.reject(failure("gitDiffFailed"))
        : settleWith(
            changedFilesAnswer([{ status: "modified", relativePath: FILES[args.root]?.[0] ?? "x", oldRelativePath: null }], {
              baseRef: request.baseRef,
              headRef: request.headRef,
            }),
          );
    }
    case "get_git_file_diff_text":
      return fails ? call.reject(failure("gitDiffFailed")) : settleWith({ baseRef: "main", headRef: "HEAD", diff: "+x", sizeBytes: 2 });
    case "read_file_preview": {
      const path = args.path;
      const root = path.startsWith(ONE) ? ONE : TWO;
      return fails ? call.reject(failure()) : settleWith(previewOf(root, path.slice(root.length + 1), "text"));
    }
    case "generate_context_bundle": {
      const paths = args.paths;
      const content = `bundle of ${paths.join(",")}`;
      return fails
        ? call.reject(failure("permissionDenied"))
        : settleWith({
            content,
            fileCount: paths.length,
            estimatedTokens: 5,
            outputSizeBytes: content.length,
            includedFiles: paths.map((path) => ({ path, relativePath: path.slice(path.indexOf("/", 3) + 1), sizeBytes: 1 })),
          });
    }
    case "scan_context_bundle_for_secrets":
      return fails ? call.reject(failure("permissionDenied")) : settleWith({ allowed: true, findings: [] });
    case "create_prompt_history_entry":
      return fails ? call.reject(failure("historyStoreCreateFailed")) : settleWith([historyEntry(`h${random.next()}`, args.input.repoRoot)]);
    case "read_selection_list_file":
      return fails
        ? call.reject(failure("invalidPath"))
        : settleWith({ sourcePath: LIST_FILE, entries: ["src/b.ts", "lib/y.py"], skippedLineCount: 0 });
    case "resolve_local_dependencies": {
      const root = args.root;
      const path = `${root}/${FILES[root]?.[1] ?? "x"}`;
      return fails
        ? call.reject(failure("permissionDenied"))
        : settleWith({
            addedFiles: [{ path, relativePath: path.slice(root.length + 1), importedBy: "x", via: [], depth: 1 }],
            unresolved: [],
            scannedFileCount: 1,
          });
    }
    case "save_app_preferences_command":
      return fails ? call.reject(failure("settingsWriteFailed")) : settleWith({ ...DEFAULT_SETTINGS });
    case "load_update_state":
      return fails ? call.reject(failure("updaterNotConfigured")) : settleWith(UNCONFIGURED_UPDATES);
    case "check_for_updates":
      return fails
        ? call.reject(failure("updateNetworkUnavailable"))
        : settleWith({
            currentVersion: "0.1.0",
            channel: args.channel,
            configured: true,
            available: false,
            version: null,
            date: null,
            body: null,
            message: "You are up to date.",
          });
    case "clear_repository":
      return fails ? call.reject(failure("settingsWriteFailed")) : settleWith({ ...DEFAULT_SETTINGS });
    default:
      // Everything else a flow may send (clipboard, export, notices' log): answered plainly.
      return fails && call.command !== "record_feedback_log" ? call.reject(failure("exportWriteFailed")) : settleWith(null);
  }
}

const HELD: CommandName[] = [
  "plugin:dialog|open",
  "plugin:dialog|save",
  "plugin:clipboard-manager|write_text",
  "set_selected_repository",
  "refresh_repository",
  "scan_repository",
  "get_git_metadata",
  "get_git_diff_defaults",
  "list_git_changed_files",
  "get_git_file_diff_text",
  "read_file_preview",
  "generate_context_bundle",
  "scan_context_bundle_for_secrets",
  "export_context_bundle",
  "create_prompt_history_entry",
  "read_selection_list_file",
  "resolve_local_dependencies",
  "save_app_preferences_command",
  "load_update_state",
  "check_for_updates",
  "clear_repository",
];

// Lets every flow run on to its next await.
const { setImmediate, process } = globalThis as unknown as {
  setImmediate(callback: () => void): void;
  process: { env: Record<string, string | undefined> };
};
const flush = () => new Promise<void>((resolve) => setImmediate(resolve));

// The controls whose enabling depends on flows being under way, by the rules their components use.
function controls(state: AppState): Record<string, boolean> {
  const { repository, gitDiff, settings, bundle, pathList, preview } = state;
  const busy = repository.repositoryStatus.status === "loading" || repository.scanStatus.status === "loading";
  const open = repository.activeRepository !== null;
  return {
    "Select Repository": !busy,
    "Clear Repository": !busy && open,
    Refresh: !busy && open,
    "Load changes": open && gitDiff.gitDiffState.status !== "loading",
    "Check for Updates": settings.updateStatus.status !== "loading",
    "Save settings": settings.preferencesStatus.status !== "loading",
    "Copy and Export": !bundle.deliveryInProgress && bundle.bundleState.status !== "loading",
    "Path list and Add Imports": pathList.pathListStatus.status !== "loading",
    "File preview": preview.previewState.status !== "loading",
  };
}

// Every status line or panel state still saying "loading", by where it sits.
function stillLoading(state: AppState): string[] {
  const found: string[] = [];
  for (const [sliceName, slice] of Object.entries(state)) {
    for (const [key, value] of Object.entries(slice as Record<string, unknown>)) {
      if (value && typeof value === "object" && (value as { status?: unknown }).status === "loading") {
        found.push(`${sliceName}.${key}: ${JSON.stringify((value as { message?: unknown }).message ?? "")}`);
      }
    }
  }
  return found;
}

function oneRepository(state: AppState): string[] {
  const problems: string[] = [];
  const { repository, preview, notes } = state;
  const root = repository.activeRepository?.rootPath ?? null;
  if (root === null) {
    if (repository.fileTree !== null) problems.push("a tree without an open repository");
    if (repository.selectedPaths.size > 0) problems.push("a selection without an open repository");
    return problems;
  }
  if (repository.fileTree && repository.fileTree.path !== root) problems.push(`tree of ${repository.fileTree.path} under ${root}`);
  if (repository.repositoryMetadata?.path !== root) problems.push(`metadata of ${repository.repositoryMetadata?.path} under ${root}`);
  for (const path of repository.selectedPaths) {
    if (!path.startsWith(`${root}/`)) problems.push(`selected ${path} under ${root}`);
    else if (repository.fileTree && !repository.fileIndex.fileByPath.has(path)) problems.push(`selected ${path} not in the tree`);
  }
  if ("file" in preview.previewState && !preview.previewState.file.path.startsWith(`${root}/`)) {
    problems.push(`preview of ${preview.previewState.file.path} under ${root}`);
  }
  if (notes.notesRoot !== root) problems.push(`notes of ${notes.notesRoot} under ${root}`);
  return problems;
}

interface DeliveryRecord {
  action: "copy" | "export";
  from: number;
  outcome?: string;
  to?: number;
  bundleError?: boolean;
}

const DELIVERED_NOTICES = new Set(["Copied context", "Copied with warning", "Exported Markdown"]);

async function play(seed: number) {
  const random = generator(seed);
  const backend: FakeBackend = createFakeBackend({
    answers: {
      ...startupAnswers({
        load_app_settings: {
          settings: {
            ...DEFAULT_SETTINGS,
            selectedRepositoryPath: ONE,
            secretScannerStrictness: random.pick(["disabled", "balanced"] as const),
          },
          repositoryError: null,
        },
        load_workspaces: [workspace("w1", ONE), workspace("w2", TWO)],
        load_prompt_history: [historyEntry("h1", ONE), historyEntry("h2", TWO)],
      }),
      refresh_repository: (args) => ({ path: args.path, name: nameOf(args.path), refreshedAt: "1" }),
      get_git_metadata: CLEAN_GIT,
      get_git_diff_defaults: { baseRef: "main", headRef: "HEAD" },
      scan_repository: (args) => scanOf(args.path, FILES[args.path]),
    },
  });
  const ctx: FlowContext = createAppContext(backend.client);
  const notices: string[] = [];
  const showToast = ctx.ops.showToast;
  ctx.ops.showToast = (type, title, message, details) => {
    notices.push(title);
    showToast(type, title, message, details);
  };
  ctx.ops.startUp();
  for (let i = 0; i < 20 && ctx.state().repository.scanStatus.status !== "ready"; i++) await flush();
  expect(ctx.state().repository.activeRepository?.rootPath).toBe(ONE);
  ctx.patch("workspaces", { profiles: [PROFILE] });
  backend.defer(...HELD);
  // Large bundles are confirmed (the native dialog is not part of this game).
  vi.spyOn(window, "confirm").mockReturnValue(true);

  const before = controls(ctx.state());
  const log: string[] = [];
  const deliveries: DeliveryRecord[] = [];
  const running: Promise<unknown>[] = [];
  const start = (name: string, flow: () => Promise<unknown> | void) => {
    log.push(name);
    const result = flow();
    if (result) running.push(result);
  };
  const deliver = (action: "copy" | "export") => {
    const state = ctx.state();
    // The buttons are disabled while a delivery is on its way.
    if (state.bundle.deliveryInProgress) return;
    if (state.repository.selectedPaths.size === 0 && state.repository.fileIndex.files.length > 0) {
      ctx.ops.selectPaths([random.pick(state.repository.fileIndex.files).path]);
    }
    const record: DeliveryRecord = { action, from: notices.length };
    deliveries.push(record);
    start(action, async () => {
      record.outcome = await (action === "copy" ? ctx.ops.runCopyFlow() : ctx.ops.runExportFlow());
      record.to = notices.length;
      const { bundleState, copyConfirmation } = ctx.state().bundle;
      record.bundleError = bundleState.status === "error" || copyConfirmation?.status === "error";
    });
  };

  const actions: Record<string, () => void> = {
    open: () => start("open", () => ctx.ops.selectRepository()),
    refresh: () => start("refresh", () => ctx.ops.refreshRepository()),
    clear: () => start("clear", () => ctx.ops.clearRepository()),
    workspace: () => {
      const id = random.pick(["w1", "w2"]);
      start(`workspace ${id}`, () => ctx.ops.loadWorkspaceById(id));
    },
    history: () => {
      const id = random.pick(["h1", "h2"]);
      start(`history ${id}`, () => ctx.ops.restoreHistoryEntry(id));
    },
    profile: () =>
      start("profile", () => {
        ctx.ops.selectProfile(PROFILE.id);
        ctx.ops.applyBundleProfile();
      }),
    changes: () => start("load changes", () => ctx.ops.loadGitChanges()),
    patch: () => {
      const file = ctx.state().gitDiff.changedFiles[0];
      if (file) start("patch preview", () => ctx.ops.previewChangedFileDiff(file));
    },
    preview: () => {
      const files = ctx.state().repository.fileIndex.files;
      if (files.length > 0) start("file preview", () => ctx.ops.previewFile(random.pick(files)));
    },
    bundle: () => {
      if (!ctx.state().bundle.deliveryInProgress) start("bundle preview", () => ctx.ops.previewBundle());
    },
    copy: () => deliver("copy"),
    export: () => deliver("export"),
    pathList: () => start("path list", () => ctx.ops.importSelectionList()),
    imports: () => start("add imports", () => ctx.ops.addLocalDependencies()),
    save: () => start("save settings", () => ctx.ops.savePreferences()),
    check: () => start("check updates", () => ctx.ops.checkForUpdates()),
  };
  const names = Object.keys(actions);

  let fired = 0;
  while (fired < ACTIONS_PER_SEED || backend.pending().length > 0) {
    const pending = backend.pending();
    if (fired < ACTIONS_PER_SEED && (pending.length === 0 || random.chance(0.4))) {
      actions[random.pick(names)]();
      fired += 1;
    } else if (pending.length > 0) {
      const call = random.pick(pending);
      log.push(`  answer ${call.command}`);
      settle(call, random);
    }
    await flush();
  }
  await Promise.all(running);
  await flush();

  const state = ctx.state();
  const after = controls(state);
  const problems: string[] = [...stillLoading(state).map((where) => `still loading: ${where}`), ...oneRepository(state)];
  const open = state.repository.activeRepository !== null;
  for (const [name, enabled] of Object.entries(before)) {
    if (!enabled || after[name]) continue;
    // These need an open repository; one that failed to open or was cleared disables them rightly.
    if (!open && ["Clear Repository", "Refresh", "Load changes"].includes(name)) continue;
    problems.push(`${name} stays disabled`);
  }
  if (state.bundle.deliveryInProgress) problems.push("a delivery never ended");
  if (state.secrets.secretReview) problems.push("a secret review is open");
  for (const record of deliveries) {
    if (record.outcome === undefined) {
      problems.push(`a ${record.action} never ended`);
      continue;
    }
    const raised = notices.slice(record.from, record.to);
    if (record.outcome === "delivered") {
      if (!raised.some((title) => DELIVERED_NOTICES.has(title))) problems.push(`a delivered ${record.action} said nothing`);
    } else if (raised.length === 0 && !record.bundleError) {
      problems.push(`a ${record.action} ended "${record.outcome}" in silence`);
    }
  }
  vi.restoreAllMocks();
  return { problems, log };
}

describe("random interleavings of actions and answers", () => {
  it(`settle cleanly for ${SEEDS} seeds`, { timeout: 120_000 }, async () => {
    const only = Number(process.env.LANTERNFOLD_SEED);
    const seeds = Number.isInteger(only) && only > 0 ? [only] : Array.from({ length: SEEDS }, (_, index) => index + 1);
    for (const seed of seeds) {
      const { problems, log } = await play(seed);
      if (problems.length > 0) {
        throw new Error(
          `Interleaving seed ${seed} failed (replay: LANTERNFOLD_SEED=${seed}):\n  ${problems.join("\n  ")}\nActions:\n  ${log.join("\n  ")}`,
        );
      }
    }
  });
});
