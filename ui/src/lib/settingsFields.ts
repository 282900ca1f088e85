// The settings dialog's field rules, option lists and update texts.
//
// Number fields: while a field is being edited it shows exactly what the user types (a draft text);
// the stored value follows the field's rule only when the field is left (or Enter is pressed), and
// the field then shows the stored value again. Rules: `readCustomBudgetInput` of ./budget for the
// custom budget, `readRetentionDaysInput` below for the retention.
import type { PreferredEditor, UpdateChannel } from "../backend/types";
import { formatNumber } from "./format";
import { clampRetentionDays } from "./historySearch";


export const PREFERRED_EDITOR_OPTIONS: readonly PreferredEditor[] = ["System Default", "VS Code", "Cursor"];

export const OUTPUT_FORMAT_OPTIONS: ReadonlyArray<{ value: "xml" | "markdown"; label: string }> = [
  { value: "xml", label: "XML" },
  { value: "markdown", label: "Markdown" },
];

export const SECRET_SCANNER_OPTIONS: ReadonlyArray<{ value: "disabled" | "balanced" | "strict"; label: string }> = [
  { value: "disabled", label: "Off" },
  { value: "balanced", label: "Balanced" },
  { value: "strict", label: "Strict" },
];

export const UPDATE_CHANNEL_OPTIONS: ReadonlyArray<{ value: UpdateChannel; label: string }> = [
  { value: "current", label: "Current" },
  { value: "stable", label: "Stable" },
];

export const SHORTCUT_REFERENCE: ReadonlyArray<readonly [keys: string, meaning: string]> = [
  ["Cmd O", "Select repo"],
  ["Cmd R", "Refresh"],
  ["Cmd F", "Search"],
  ["Cmd Shift C", "Copy"],
  ["Cmd E", "Export"],
];

// The typed retention text as days: floored and kept within 1 to 3,650; an emptied field reads as 0
// and so gives 1; text that is no number gives 90.
export function readRetentionDaysInput(value: string | number): number {
  return clampRetentionDays(Number(value));
}

// What a number field shows: the draft while it is being edited, else the stored value.
export function numberFieldText(draft: string | null, storedValue: number): string {
  return draft ?? String(storedValue);
}

export function channelLabel(channel: string): string {
  return UPDATE_CHANNEL_OPTIONS.find((option) => option.value === channel)?.label ?? channel;
}

export function autoCheckText(autoCheckUpdates: boolean): string {
  return autoCheckUpdates ? "Enabled" : "Disabled";
}

export function configuredText(configured: boolean): string {
  return configured ? "Yes" : "No";
}

export function activeBudgetText(contextBudget: number): string {
  return `${formatNumber(contextBudget)} tokens`;
}

export const CHANNEL_CHANGED_MESSAGE = "Check the selected channel when ready. Save settings to make it the default.";

export function releaseNotesText(body: string | null | undefined): string {
  const notes = body?.trim() ?? "";
  return notes === "" ? "No release notes were provided in the update manifest." : notes;
}

export function updateAvailableMessage(version: string | null | undefined, channel: string): string {
  return `Lanternfold ${version || "update"} is available on ${channel}.`;
}

export function installingMessage(version: string | null | undefined): string {
  return `Downloading and verifying Lanternfold ${version || "update"}.`;
}

export function installedStatusMessage(installedVersion: string): string {
  return `Installed Lanternfold ${installedVersion}. Relaunching now.`;
}

export function installedToastMessage(installedVersion: string): string {
  return `Lanternfold ${installedVersion} was verified and installed. The app will relaunch.`;
}

// A relaunch that fails after a good install: the update is in place, only the restart is left.
export function relaunchFailedStatusMessage(installedVersion: string): string {
  return `Installed Lanternfold ${installedVersion}, but the relaunch failed. Restart Lanternfold to finish the update.`;
}

export function relaunchFailedToastMessage(installedVersion: string): string {
  return `Lanternfold ${installedVersion} was verified and installed. Restart the app to use it.`;
}

export function editorSavedMessage(preferredEditor: string): string {
  return `Preferred editor set to ${preferredEditor}.`;
}

export interface PreferenceValues {
  preferredEditor: string;
  outputFormat: string;
  contextBudget: number;
  selectedTemplateId: string;
  secretScannerStrictness: string;
  historyRetentionDays: number;
  updateChannel: string;
  autoCheckUpdates: boolean;
}

export function preferencesInput(values: PreferenceValues) {
  return {
    preferredEditor: values.preferredEditor,
    defaultOutputFormat: values.outputFormat,
    defaultContextBudget: values.contextBudget,
    defaultPromptTemplateId: values.selectedTemplateId === "" ? null : values.selectedTemplateId,
    secretScannerStrictness: values.secretScannerStrictness,
    historyRetentionDays: values.historyRetentionDays,
    updateChannel: values.updateChannel,
    autoCheckUpdates: values.autoCheckUpdates,
  };
}
