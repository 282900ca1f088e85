// The settings dialog's operations: the live preference values it edits, saving them as the stored
// defaults, and the update check, install and relaunch.
import type { AreaContext } from "../../app/flowContext";
import type {
  AppPreferencesInput,
  AppSettings,
  ContextBundleFormat,
  PreferredEditor,
  SecretScannerStrictness,
  UpdateChannel,
  UpdateCheckResult,
} from "../../backend/types";
import { statusLine, type AppState, type BudgetPresetId, type Status } from "../../app/state";
import { resolveContextBudget } from "../../lib/budget";
import { describeError, describeUpdateError } from "../../lib/errorText";
import {
  CHANNEL_CHANGED_MESSAGE,
  editorSavedMessage,
  installedStatusMessage,
  installedToastMessage,
  installingMessage,
  preferencesInput,
  relaunchFailedStatusMessage,
  relaunchFailedToastMessage,
  updateAvailableMessage,
  type PreferenceValues,
} from "../../lib/settingsFields";

// The live values the dialog edits; each lives in the slice of the panel that uses it.
export interface SettingsEdit {
  preferredEditor?: PreferredEditor;
  outputFormat?: ContextBundleFormat;
  budgetPreset?: BudgetPresetId;
  customBudget?: number;
  selectedTemplateId?: string;
  secretScannerStrictness?: SecretScannerStrictness;
  historyRetentionDays?: number;
  autoCheckUpdates?: boolean;
}

export interface UpdateCheckOptions {
  // The launch check: its own loading text and no notification.
  automatic?: boolean;
  // Defaults to the channel chosen now.
  channel?: UpdateChannel;
}

export interface SettingsOps {
  openSettings(): void;
  closeSettings(): void;
  editSettings(edit: SettingsEdit): void;
  changeUpdateChannel(channel: UpdateChannel): void;
  savePreferences(): Promise<void>;
  checkForUpdates(options?: UpdateCheckOptions): Promise<void>;
  installUpdate(): Promise<void>;
  // The editor choice as the preview's editor menu sets it.
  setPreferredEditor(editor: PreferredEditor): void;
  // The stored settings as start-up reads them (the values other panels keep go through their owners).
  applyLoadedSettings(settings: AppSettings): void;
  // Reads the updater's state into the update line. A check started meanwhile (or running) has the
  // newer word: the read then leaves the line alone. "read" when the state was read.
  readUpdateState(): Promise<"read" | "failed" | "dropped">;
}

export function livePreferenceValues(state: AppState): PreferenceValues {
  return {
    preferredEditor: state.settings.preferredEditor,
    outputFormat: state.assembly.outputFormat,
    contextBudget: resolveContextBudget(state.assembly.budgetPreset, state.assembly.customBudget),
    selectedTemplateId: state.templates.selectedTemplateId,
    secretScannerStrictness: state.settings.secretScannerStrictness,
    historyRetentionDays: state.settings.historyRetentionDays,
    updateChannel: state.settings.updateChannel,
    autoCheckUpdates: state.settings.autoCheckUpdates,
  };
}

const UPDATE_CHECK = "updateCheck";
const UPDATE_STATE_READ = "updateStateRead";

export function createSettingsOps(ctx: AreaContext<"settings">): SettingsOps {
  const { client } = ctx;

  const setUpdateStatus = (status: Status, message: string) =>
    ctx.patch("settings", { updateStatus: statusLine(status, message) });

  // The stored settings become the live values, except those the user changed while the save was
  // on its way: an edit made meanwhile is newer than the answer.
  function applySaved(saved: AppSettings, sent: PreferenceValues, resultAtStart: UpdateCheckResult | null) {
    const live = livePreferenceValues(ctx.state());
    const unchanged = <K extends keyof PreferenceValues>(key: K) => live[key] === sent[key];
    ctx.patch("settings", (current) => ({
      ...(unchanged("preferredEditor") ? { preferredEditor: saved.preferredEditor } : {}),
      ...(unchanged("secretScannerStrictness") ? { secretScannerStrictness: saved.secretScannerStrictness } : {}),
      ...(unchanged("historyRetentionDays") ? { historyRetentionDays: saved.historyRetentionDays } : {}),
      ...(unchanged("updateChannel") ? { updateChannel: saved.updateChannel } : {}),
      ...(unchanged("autoCheckUpdates") ? { autoCheckUpdates: saved.autoCheckUpdates } : {}),
      ...(current.updateCheckResult === resultAtStart ? { updateCheckResult: null } : {}),
    }));
    if (unchanged("outputFormat")) ctx.ops.setOutputFormat(saved.defaultOutputFormat);
    if (unchanged("contextBudget")) ctx.ops.applyBudget(saved.defaultContextBudget);
    if (unchanged("selectedTemplateId")) ctx.ops.selectTemplate(saved.defaultPromptTemplateId ?? "");
  }

  const readUpdateState: SettingsOps["readUpdateState"] = () =>
    ctx.request(UPDATE_STATE_READ, {}, async (ticket) => {
      const wanted = () => ticket.wanted() && ctx.running(UPDATE_CHECK) === 0;
      try {
        const updateState = await client.loadUpdateState();
        if (!wanted()) return "dropped";
        ctx.patch("settings", {
          updateState,
          updateStatus: statusLine(updateState.configured ? "ready" : "warning", updateState.message),
        });
        return "read";
      } catch (error) {
        if (!wanted()) return "dropped";
        setUpdateStatus("error", describeUpdateError(error));
        return "failed";
      }
    });

  return {
    openSettings: () => ctx.patch("settings", { settingsOpen: true }),
    closeSettings: () => ctx.patch("settings", { settingsOpen: false }),

    editSettings(edit) {
      const { outputFormat, budgetPreset, customBudget, selectedTemplateId, ...own } = edit;
      if (Object.keys(own).length > 0) ctx.patch("settings", own);
      if (outputFormat !== undefined) ctx.ops.setOutputFormat(outputFormat);
      if (budgetPreset !== undefined) ctx.ops.setBudgetPreset(budgetPreset);
      if (customBudget !== undefined) ctx.ops.setCustomBudgetInput(String(customBudget));
      if (selectedTemplateId !== undefined) ctx.ops.selectTemplate(selectedTemplateId);
    },

    changeUpdateChannel(channel) {
      ctx.supersede(UPDATE_CHECK);
      ctx.patch("settings", {
        updateChannel: channel,
        updateCheckResult: null,
        updateStatus: statusLine("idle", CHANNEL_CHANGED_MESSAGE),
      });
    },

    // A newer save supersedes an older one and reports for both.
    savePreferences: () =>
      ctx.request("preferencesSave", {}, async (ticket) => {
        const state = ctx.state();
        const sent = livePreferenceValues(state);
        const resultAtStart = state.settings.updateCheckResult;
        ticket.mark("settings", { preferencesStatus: statusLine("loading", "Saving local preferences.") });

        let saved: AppSettings;
        try {
          saved = await client.saveAppPreferencesCommand(preferencesInput(sent) as AppPreferencesInput);
        } catch (error) {
          if (!ticket.wanted()) return;
          const text = `Unable to save settings: ${describeError(error)}`;
          ctx.patch("settings", { preferencesStatus: statusLine("error", text) });
          ctx.ops.showToast("error", "Settings failed", "Lanternfold could not write the local settings file.", text);
          return;
        }
        if (!ticket.wanted()) return;
        applySaved(saved, sent, resultAtStart);

        // The preferences are stored by now: a failing re-read of the updater only concerns the
        // update line, never the save's own report.
        await readUpdateState();
        if (!ticket.wanted()) return;

        ctx.patch("settings", { preferencesStatus: statusLine("ready", "Preferences saved locally.") });
        ctx.ops.setEditorStatus("ready", editorSavedMessage(saved.preferredEditor));
        ctx.ops.showToast("success", "Settings saved", "Lanternfold preferences were written to local app data.");
      }),

    checkForUpdates(options = {}) {
      const automatic = options.automatic ?? false;
      const channel = options.channel ?? ctx.state().settings.updateChannel;
      // A check has the newer word over a read of the updater's state still on its way.
      ctx.supersede(UPDATE_STATE_READ);
      return ctx.request(UPDATE_CHECK, {}, async (ticket) => {
        // Only the newest check for the channel still chosen may paint.
        const wanted = () => ticket.wanted() && ctx.state().settings.updateChannel === channel;
        ticket.mark("settings", {
          updateCheckResult: null,
          updateStatus: statusLine(
            "loading",
            automatic ? "Auto-checking the configured update manifest." : "Checking the configured update manifest.",
          ),
        });

        let result: UpdateCheckResult;
        try {
          result = await client.checkForUpdates(channel);
        } catch (error) {
          if (!wanted()) return ticket.giveWay();
          const text = describeUpdateError(error);
          setUpdateStatus("error", text);
          if (!automatic) {
            ctx.ops.showToast("error", "Update check failed", "Lanternfold could not check the configured update manifest.", text);
          }
          return;
        }
        if (!wanted()) return ticket.giveWay();
        ctx.patch("settings", (current) => ({
          updateCheckResult: result,
          updateState: {
            ...current.updateState,
            currentVersion: result.currentVersion,
            channel: result.channel,
            configured: result.configured,
            message: result.message,
          },
          updateStatus: statusLine(result.available ? "ready" : "idle", result.message),
        }));
        if (automatic) return;
        if (result.available) {
          ctx.ops.showToast("info", "Update available", updateAvailableMessage(result.version, result.channel));
        } else {
          ctx.ops.showToast("success", "No update available", result.message);
        }
      });
    },

    async installUpdate() {
      const checked = ctx.state().settings.updateCheckResult;
      if (!checked || !checked.available) {
        setUpdateStatus("error", "Check for updates before installing.");
        return;
      }
      setUpdateStatus("loading", installingMessage(checked.version));

      let installedVersion: string;
      try {
        // The channel that was checked: the one whose update the user saw.
        ({ installedVersion } = await client.installAvailableUpdate(checked.channel));
      } catch (error) {
        const text = describeUpdateError(error);
        setUpdateStatus("error", text);
        ctx.ops.showToast(
          "error",
          "Update install failed",
          "Lanternfold could not download, verify, or install the update.",
          text,
        );
        return;
      }
      setUpdateStatus("ready", installedStatusMessage(installedVersion));
      ctx.ops.showToast("success", "Update installed", installedToastMessage(installedVersion));

      try {
        await client.restartApp();
      } catch (error) {
        // The new version is on disk; only the relaunch is left to the user.
        const text = describeUpdateError(error);
        setUpdateStatus("warning", relaunchFailedStatusMessage(installedVersion));
        ctx.ops.showToast("warning", "Restart required", relaunchFailedToastMessage(installedVersion), text);
      }
    },

    setPreferredEditor: (editor) => ctx.patch("settings", { preferredEditor: editor }),

    applyLoadedSettings(settings) {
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
    },

    readUpdateState,
  };
}
