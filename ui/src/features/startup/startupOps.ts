// What the page does once when it is first shown: check the backend, load the library and the
// settings, read the update state (and check when asked to), then reopen the saved repository.
import type { FlowContext } from "../../app/flowContext";
import { statusLine, type BackendStatus } from "../../app/state";
import {
  describeError,
  describeHistoryError,
  describeTemplateError,
  describeUpdateError,
  describeWorkspaceError,
} from "../../lib/errorText";
import { isLoadSuperseded } from "../repository/repositoryOps";

export const BACKEND_OFFLINE_MESSAGE =
  "Backend offline: the Lanternfold backend is only available inside the desktop app window.";

export interface StartupOps {
  // Starts the sequence the first time it is called; later calls only keep it alive. The returned
  // function marks the page as torn down: answers of the first four steps are then dropped.
  startUp(): () => void;
  dismissFirstRunChecklist(): void;
}

export function createStartupOps(ctx: FlowContext): StartupOps {
  const { client } = ctx;
  let started = false;
  let mounted = 0;

  async function run() {
    const alive = () => mounted > 0;

    try {
      const message = await client.pingBackend();
      if (alive()) ctx.patch("startup", { backendState: statusLine<BackendStatus>("online", message) });
    } catch {
      if (alive()) ctx.patch("startup", { backendState: statusLine<BackendStatus>("offline", BACKEND_OFFLINE_MESSAGE) });
    }

    try {
      const templates = await client.loadPromptTemplates();
      if (alive()) {
        ctx.patch("templates", (current) => ({
          promptTemplates: templates,
          selectedTemplateId: current.selectedTemplateId !== "" ? current.selectedTemplateId : (templates[0]?.id ?? ""),
        }));
      }
    } catch (error) {
      if (alive()) ctx.patch("templates", { templateStatus: statusLine("error", describeTemplateError(error)) });
    }

    try {
      const workspaces = await client.loadWorkspaces();
      if (alive()) ctx.patch("workspaces", { workspacePresets: workspaces });
    } catch (error) {
      if (alive()) ctx.patch("workspaces", { workspaceStatus: statusLine("error", describeWorkspaceError(error)) });
    }

    try {
      const entries = await client.loadPromptHistory();
      if (alive()) {
        ctx.patch("history", (current) => ({
          historyEntries: entries,
          selectedHistoryId: current.selectedHistoryId !== "" ? current.selectedHistoryId : (entries[0]?.id ?? ""),
        }));
      }
    } catch (error) {
      if (alive()) ctx.patch("history", { historyStatus: statusLine("error", describeHistoryError(error)) });
    }

    let loaded;
    try {
      loaded = await client.loadAppSettings();
    } catch (error) {
      if (alive()) failSettings(error);
      return;
    }
    if (!alive()) return;
    const { settings, repositoryError } = loaded;
    ctx.patch("settings", {
      preferredEditor: settings.preferredEditor,
      secretScannerStrictness: settings.secretScannerStrictness,
      historyRetentionDays: settings.historyRetentionDays,
      updateChannel: settings.updateChannel,
      autoCheckUpdates: settings.autoCheckUpdates,
    });
    ctx.ops.setOutputFormat(settings.defaultOutputFormat);
    ctx.ops.applyBudget(settings.defaultContextBudget);
    if (settings.defaultPromptTemplateId) ctx.ops.selectTemplate(settings.defaultPromptTemplateId);

    try {
      const updateState = await client.loadUpdateState();
      ctx.patch("settings", {
        updateState,
        updateStatus: statusLine(updateState.configured ? "ready" : "warning", updateState.message),
      });
      if (settings.autoCheckUpdates) void ctx.ops.checkForUpdates({ automatic: true, channel: settings.updateChannel });
    } catch (error) {
      ctx.patch("settings", { updateStatus: statusLine("error", describeUpdateError(error)) });
    }

    if (settings.selectedRepositoryPath) {
      try {
        await ctx.ops.loadRepository(
          settings.selectedRepositoryPath,
          "Restoring saved repository",
          "Saved repository restored",
        );
      } catch (error) {
        if (!isLoadSuperseded(error)) failSettings(error);
      }
    } else if (repositoryError) {
      ctx.ops.resetRepositoryState(`Saved repository unavailable: ${repositoryError.message}`, "error");
    } else {
      ctx.ops.resetRepositoryState("Select a repository to begin.", "idle");
    }
  }

  function failSettings(error: unknown) {
    ctx.ops.resetRepositoryState(`Unable to load app settings: ${describeError(error)}`, "error");
  }

  return {
    dismissFirstRunChecklist: () => ctx.patch("startup", { firstRunDismissed: true }),
    startUp() {
      mounted += 1;
      if (!started) {
        started = true;
        void run();
      }
      return () => {
        mounted -= 1;
      };
    },
  };
}
