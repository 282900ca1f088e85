// Answers that come late or out of order, checked on the state the flows leave: a superseded flow
// puts back what it set, and a late answer does not overwrite what changed since. These flows are
// started through the operations because the screen cannot start them in this order (a refresh
// while another load runs, a delete while a copy records) or shows only part of what they leave;
// what the screen shows of late answers is in lateAnswers.test.tsx.
import { act, screen, waitFor } from "@testing-library/react";
import { beforeAll, describe, expect, it } from "vitest";

import type { CommandArgs } from "../backend/client";
import type { ContextBundle, PromptHistoryEntry, WorkspacePreset } from "../backend/types";
import type { FakeAnswers } from "../test/fakeBackend";
import type { FlowContext } from "./flowContext";
import type { BundleProfile } from "./state";
import {
  CLEAN_GIT,
  DEFAULT_SETTINGS,
  giveElementsASize,
  historyEntryOf,
  scanOf,
  workspacePresetOf,
} from "../test/fixtures";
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

function historyEntry(id: string, repoRoot = ROOT): PromptHistoryEntry {
  return historyEntryOf(id, repoRoot, ["src/a.ts"]);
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
  const app = renderApp({
    load_app_settings: { settings: { ...DEFAULT_SETTINGS, selectedRepositoryPath: ROOT }, repositoryError: null },
    load_prompt_history: [historyEntry("h-gone", GONE)],
    load_workspaces: [WORKSPACE],
    "plugin:dialog|open": OTHER,
    set_selected_repository: (args) => ({ ...DEFAULT_SETTINGS, selectedRepositoryPath: args.path }),
    refresh_repository: (args) => ({ path: args.path, name: args.path.slice(args.path.lastIndexOf("/") + 1), refreshedAt: "1" }),
    get_git_metadata: CLEAN_GIT,
    get_git_diff_defaults: { baseRef: "main", headRef: "HEAD" },
    scan_repository: (args) => scanOf(args.path, FILES),
    generate_context_bundle: (args) => bundleFor(args),
    "plugin:clipboard-manager|write_text": null,
    create_prompt_history_entry: [historyEntry("recorded"), historyEntry("h-gone", GONE)],
    ...overrides,
  });
  await screen.findByText("Saved repository restored");
  return app;
}

function select(ctx: FlowContext, ...relativePaths: string[]) {
  const root = ctx.state().repository.activeRepository!.rootPath;
  act(() =>
    ctx.patch("repository", {
      selectedPaths: new Set(relativePaths.map((path) => `${root}/${path}`)),
      selectionReasons: new Map(relativePaths.map((path) => [`${root}/${path}`, { kind: "manual" } as const])),
    }),
  );
}

const toasts = (ctx: FlowContext) => ctx.state().shell.toasts.map((toast) => `${toast.title}: ${toast.message}`);
const flush = () => act(async () => new Promise((resolve) => setTimeout(resolve, 0)));

beforeAll(() => giveElementsASize());

describe("git-diff answers after a profile changed the inputs", () => {
  async function profileWorkbench() {
    const app = await openWorkbench({ list_git_changed_files: (args) => ({ baseRef: args.request.baseRef, headRef: args.request.headRef, comparisonMode: "branchReview", rangeLabel: "main...HEAD", scopePath: null, diffSizeBytes: 1, diffTruncated: false, warnings: [], files: [{ status: "modified", relativePath: "src/a.ts", oldRelativePath: null }] }) });
    act(() => app.ctx.patch("workspaces", { profiles: [PROFILE], selectedProfileId: PROFILE.id }));
    return app;
  }

  it("a patch preview does not stay loading", async () => {
    const { ctx, backend } = await profileWorkbench();
    await act(async () => ctx.ops.loadGitChanges());
    backend.defer("get_git_file_diff_text");
    const file = ctx.state().gitDiff.changedFiles[0];
    act(() => void ctx.ops.previewChangedFileDiff(file));
    act(() => ctx.ops.applyBundleProfile());
    await act(async () => backend.pending("get_git_file_diff_text")[0].resolve({ baseRef: "main", headRef: "HEAD", diff: "+x", sizeBytes: 2 }));
    expect(ctx.state().gitDiff.fileDiffPreview.status).not.toBe("loading");
  });
});

describe("an older load that fails after a newer one started", () => {
  it.each(["refresh_repository", "scan_repository"] as const)(
    "its %s failure neither resets nor cancels the newer load",
    async (command) => {
      const { ctx, backend } = await openWorkbench();
      backend.defer(command);
      act(() => void ctx.ops.selectRepository());
      await waitFor(() => expect(backend.pending(command)).toHaveLength(1));
      act(() => void ctx.ops.refreshRepository());
      await waitFor(() => expect(backend.pending(command)).toHaveLength(2));
      const [older, newer] = backend.pending(command);
      await act(async () => older.reject(MISSING));
      const settle = newer as unknown as { resolve(value: unknown): void };
      await act(async () =>
        settle.resolve(
          command === "scan_repository" ? scanOf(newer.args.path, FILES) : { path: newer.args.path, name: "x", refreshedAt: "2" },
        ),
      );
      await flush();
      const { repositoryStatus, activeRepository, fileTree } = ctx.state().repository;
      expect(repositoryStatus.status).toBe("ready");
      expect(activeRepository?.rootPath).toBe(newer.args.path);
      expect(fileTree?.path).toBe(newer.args.path);
      expect(toasts(ctx).join("\n")).not.toContain("Repository error");
    },
  );
});

describe("older answers of lists and reports", () => {
  it("an older history delete answer does not hide an entry recorded since", async () => {
    const { ctx, backend } = await openWorkbench();
    select(ctx, "src/a.ts");
    backend.defer("delete_prompt_history_entry");
    act(() => void ctx.ops.deleteHistoryEntry("h-gone"));
    await act(async () => ctx.ops.runCopyFlow());
    expect(ctx.state().history.historyEntries.map((entry) => entry.id)).toEqual(["recorded", "h-gone"]);
    await act(async () => backend.pending("delete_prompt_history_entry")[0].resolve([]));
    expect(ctx.state().history.historyEntries.map((entry) => entry.id)).toContain("recorded");
    expect(ctx.state().history.historyStatus.status).not.toBe("loading");
  });

  it("two quick report copies leave the newer report on the clipboard and in the preview", async () => {
    const { ctx, backend } = await openWorkbench();
    backend.defer("build_feedback_report");
    act(() => void ctx.ops.copyFeedbackReport());
    act(() => ctx.ops.editFeedbackForm({ description: "newer" }));
    act(() => void ctx.ops.copyFeedbackReport());
    const [older, newer] = backend.pending("build_feedback_report");
    await act(async () => newer.resolve({ content: "report newer", includedLogsCount: 0 } as never));
    await act(async () => older.resolve({ content: "report older", includedLogsCount: 0 } as never));
    await flush();
    const writes = backend.argsOf("plugin:clipboard-manager|write_text").map((args) => JSON.stringify(args));
    expect(writes.at(-1)).toContain("report newer");
    expect(ctx.state().feedback.reportPreview).toBe("report newer");
  });

  it("a slow template export does not overwrite JSON pasted meanwhile", async () => {
    const { ctx, backend } = await openWorkbench();
    backend.defer("export_prompt_templates_json");
    act(() => void ctx.ops.exportTemplates());
    act(() => ctx.ops.setTemplateImportText('[{"name":"mine"}]'));
    await act(async () => backend.pending("export_prompt_templates_json")[0].resolve("[]"));
    await flush();
    expect(ctx.state().templates.templateImportText).toBe('[{"name":"mine"}]');
    expect(ctx.state().templates.templateStatus.status).toBe("ready");
  });

  it("a settings save's update-state read does not end a running update check", async () => {
    const { ctx, backend } = await openWorkbench({ save_app_preferences_command: DEFAULT_SETTINGS });
    backend.defer("load_update_state", "check_for_updates");
    let save!: Promise<void>;
    act(() => void (save = ctx.ops.savePreferences()));
    await waitFor(() => expect(backend.pending("load_update_state")).toHaveLength(1));
    act(() => void ctx.ops.checkForUpdates());
    await act(async () => backend.pending("load_update_state")[0].resolve({ ...DEFAULT_UPDATE_STATE }));
    await act(async () => save);
    expect(ctx.state().settings.updateStatus).toEqual({ status: "loading", message: "Checking the configured update manifest." });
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
    expect(ctx.state().settings.updateStatus).toEqual({ status: "idle", message: "You are on the latest version." });
  });
});

const DEFAULT_UPDATE_STATE = {
  currentVersion: "0.1.0",
  channel: "current" as const,
  autoCheckUpdates: false,
  configured: true,
  message: "Updates are configured.",
};

