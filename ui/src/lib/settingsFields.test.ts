import { describe, expect, it } from "vitest";
import { readCustomBudgetInput } from "./budget";
import {
  activeBudgetText,
  autoCheckText,
  channelLabel,
  configuredText,
  installingMessage,
  numberFieldText,
  preferencesInput,
  readRetentionDaysInput,
  relaunchFailedStatusMessage,
  releaseNotesText,
  updateAvailableMessage,
} from "./settingsFields";

describe("number fields", () => {
  it.each([
    ["", 1],
    ["0", 1],
    ["2.9", 2],
    ["90", 90],
    ["5000", 3650],
    ["-3", 1],
    ["abc", 90],
    ["1e3", 1000],
  ])("retention typed %j is stored as %d", (typed, stored) => {
    expect(readRetentionDaysInput(typed)).toBe(stored);
  });

  it.each([
    ["", 1],
    ["500", 500],
    ["1500.7", 1500],
    ["x", 128_000],
  ])("custom budget typed %j is stored as %d", (typed, stored) => {
    expect(readCustomBudgetInput(typed)).toBe(stored);
  });

  it("a field shows the draft while edited and the stored value once left", () => {
    expect(numberFieldText("", 90)).toBe("");
    expect(numberFieldText("12", 90)).toBe("12");
    expect(numberFieldText(null, readRetentionDaysInput(""))).toBe("1");
  });
});

describe("update texts", () => {
  it.each([
    ["current", "Current"],
    ["stable", "Stable"],
    ["beta", "beta"],
  ])("channelLabel(%j)", (channel, expected) => {
    expect(channelLabel(channel)).toBe(expected);
  });

  it("readout, notes and messages", () => {
    expect([autoCheckText(true), autoCheckText(false), configuredText(true), configuredText(false)]).toEqual([
      "Enabled",
      "Disabled",
      "Yes",
      "No",
    ]);
    expect(activeBudgetText(128000)).toBe("128,000 tokens");
    expect(releaseNotesText("  \n\t ")).toBe("No release notes were provided in the update manifest.");
    expect(releaseNotesText(null)).toBe("No release notes were provided in the update manifest.");
    expect(releaseNotesText("\n- Faster scans\n")).toBe("- Faster scans");
    expect(updateAvailableMessage("1.2.0", "stable")).toBe("Lanternfold 1.2.0 is available on stable.");
    expect(updateAvailableMessage(null, "current")).toBe("Lanternfold update is available on current.");
    expect(installingMessage("1.2.0")).toBe("Downloading and verifying Lanternfold 1.2.0.");
    expect(relaunchFailedStatusMessage("1.2.0")).toBe(
      "Installed Lanternfold 1.2.0, but the relaunch failed. Restart Lanternfold to finish the update.",
    );
  });
});

it("preferences sent: an empty template id is null, the effective budget is the default", () => {
  const values = {
    preferredEditor: "Cursor",
    outputFormat: "markdown",
    contextBudget: 200_000,
    selectedTemplateId: "",
    secretScannerStrictness: "strict",
    historyRetentionDays: 30,
    updateChannel: "stable",
    autoCheckUpdates: true,
  };
  expect(preferencesInput(values)).toEqual({
    preferredEditor: "Cursor",
    defaultOutputFormat: "markdown",
    defaultContextBudget: 200_000,
    defaultPromptTemplateId: null,
    secretScannerStrictness: "strict",
    historyRetentionDays: 30,
    updateChannel: "stable",
    autoCheckUpdates: true,
  });
  expect(Object.keys(preferencesInput(values))).toEqual([
    "preferredEditor",
    "defaultOutputFormat",
    "defaultContextBudget",
    "defaultPromptTemplateId",
    "secretScannerStrictness",
    "historyRetentionDays",
    "updateChannel",
    "autoCheckUpdates",
  ]);
  expect(preferencesInput({ ...values, selectedTemplateId: "security" }).defaultPromptTemplateId).toBe("security");
});
