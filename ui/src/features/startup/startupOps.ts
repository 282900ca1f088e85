// What the page does once when it is first shown: check the backend, load the library and the
// settings, read the update state (and check when asked to), then reopen the saved repository.
import type { AreaContext } from "../../app/flowContext";
import { statusLine, type BackendStatus } from "../../app/state";
import {
  describeError,
  describeHistoryError,
  describeTemplateError,
  describeWorkspaceError,
} from "../../lib/errorText";

export const BACKEND_OFFLINE_MESSAGE =
  "Backend offline: the Lanternfold backend is only available inside the desktop app window.";

export interface StartupOps {
  // Starts the sequence the first time it is called; later calls only keep it alive. The returned
  // function marks the page as torn down: answers of the first four steps are then dropped.
  startUp(): () => void;
  dismissFirstRunChecklist(): void;
}

export function createStartupOps(ctx: AreaContext<"startup">): StartupOps {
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
      if (alive()) ctx.ops.applyLoadedTemplates(templates);
    } catch (error) {
      if (alive()) ctx.ops.setTemplateStatus("error", describeTemplateError(error));
    }

    try {
      const workspaces = await client.loadWorkspaces();
      if (alive()) ctx.ops.applyLoadedWorkspaces(workspaces);
    } catch (error) {
      if (alive()) ctx.ops.setWorkspaceStatus("error", describeWorkspaceError(error));
    }

    try {
      const entries = await client.loadPromptHistory();
      if (alive()) ctx.ops.applyLoadedHistory(entries);
    } catch (error) {
      if (alive()) ctx.ops.setHistoryStatus("error", describeHistoryError(error));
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
    ctx.ops.applyLoadedSettings(settings);

    const read = await ctx.ops.readUpdateState();
    if (read === "read" && settings.autoCheckUpdates) {
      void ctx.ops.checkForUpdates({ automatic: true, channel: settings.updateChannel });
    }

    if (settings.selectedRepositoryPath) {
      const outcome = await ctx.ops.loadRepository(
        settings.selectedRepositoryPath,
        "Restoring saved repository",
        "Saved repository restored",
      );
      if (outcome.status === "failed") failSettings(outcome.error);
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
