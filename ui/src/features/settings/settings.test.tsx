import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeAll, describe, expect, it } from "vitest";

import type { AppSettings, PromptTemplate, UpdateState } from "../../backend/types";
import type { FakeAnswers } from "../../test/fakeBackend";
import {
  availableUpdate,
  DEFAULT_SETTINGS,
  giveElementsASize,
  historyEntryOf,
  reopenedRepositoryAnswers,
  scanOf,
  UNCONFIGURED_UPDATES,
} from "../../test/fixtures";
import { renderApp } from "../../test/renderApp";

const CONFIGURED: UpdateState = {
  currentVersion: "0.1.0",
  channel: "current",
  autoCheckUpdates: false,
  configured: true,
  message: "Updates are configured for the current channel.",
};

const TEMPLATES: PromptTemplate[] = [
  { id: "review", name: "Code Review", description: "", body: "", tags: [], createdAt: "", updatedAt: "", builtIn: true },
  { id: "mine", name: "Mine", description: "", body: "", tags: [], createdAt: "", updatedAt: "", builtIn: false },
];

const update = availableUpdate;

// The backend's own save: clamps as the settings store does and echoes the stored record.
function storedFrom(input: Record<string, unknown>): AppSettings {
  const budget = Math.min(2_000_000, Math.max(1000, input.defaultContextBudget as number));
  return {
    ...DEFAULT_SETTINGS,
    ...(input as Partial<AppSettings>),
    defaultContextBudget: budget,
    defaultPromptTemplateId: (input.defaultPromptTemplateId as string | null) || null,
  };
}

// The page once start-up has ended (on the start screen unless the answers open a repository), with
// the dialog opened from the top bar.
async function openSettings(answers: FakeAnswers = {}, startedWhen = "Select a repository to begin.") {
  const rendered = renderApp({
    load_prompt_templates: TEMPLATES,
    load_update_state: CONFIGURED,
    save_app_preferences_command: (args) => storedFrom(args.input as unknown as Record<string, unknown>),
    ...answers,
  });
  await screen.findByText(startedWhen);
  const dialog = await reopen();
  return { ...rendered, dialog };
}

async function reopen() {
  await userEvent.click(screen.getByRole("button", { name: "Settings" }));
  return screen.findByRole("dialog", { name: "Lanternfold Preferences" });
}

const field = (dialog: HTMLElement, label: string) => within(dialog).getByLabelText(label) as HTMLInputElement;
const updates = (dialog: HTMLElement) => within(within(dialog).getByRole("region", { name: "Signed App Updates" }));
const updateLine = (dialog: HTMLElement) => updates(dialog).getByRole("status");
// The value shown beside a caption of the dialog's readouts.
const readout = (dialog: HTMLElement, caption: string) => within(dialog).getByText(caption).nextElementSibling?.textContent;
const notesShown = (dialog: HTMLElement) => updates(dialog).queryByText("Release notes") !== null;

// The workbench's tree list needs a size to draw in jsdom.
beforeAll(() => giveElementsASize());

describe("the dialog", () => {
  it("opens with Close focused, shows the live values and the readouts", async () => {
    const { dialog } = await openSettings();
    expect(within(dialog).getByRole("button", { name: "Close" })).toHaveFocus();
    expect(field(dialog, "Default context budget")).toHaveValue("128k");
    expect(field(dialog, "Custom budget tokens")).toBeDisabled();
    expect(field(dialog, "History retention days")).toHaveValue(90);
    expect(readout(dialog, "Active budget")).toBe("128,000 tokens");
    expect(
      within(field(dialog, "Default prompt template")).getAllByRole("option").map((option) => option.textContent),
    ).toEqual(["None", "Built-in · Code Review", "Custom · Mine"]);
    expect(["Version", "Channel", "Auto-check", "Configured"].map((caption) => readout(dialog, caption))).toEqual([
      "0.1.0",
      "Current",
      "Disabled",
      "Yes",
    ]);
    expect(
      within(dialog).getAllByText(/^Cmd /).map((key) => `${key.textContent} ${key.nextElementSibling?.textContent}`),
    ).toEqual(["Cmd O Select repo", "Cmd R Refresh", "Cmd F Search", "Cmd Shift C Copy", "Cmd E Export"]);
    expect(updateLine(dialog)).toHaveTextContent(CONFIGURED.message);
    expect(updateLine(dialog)).toHaveClass("ready");
  });

  it("changes the workbench at once and stores nothing until saved; Done closes", async () => {
    const { dialog, backend } = await openSettings(
      reopenedRepositoryAnswers("/srv/app", scanOf("/srv/app", ["a.ts"])),
      "Saved repository restored",
    );
    await userEvent.selectOptions(field(dialog, "Default output format"), "markdown");
    await userEvent.selectOptions(field(dialog, "Secret scanner"), "strict");
    await userEvent.click(within(dialog).getByRole("button", { name: "Done" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    const topBar = within(screen.getByRole("banner"));
    expect(within(screen.getByRole("group", { name: "Output format" })).getByRole("button", { pressed: true })).toHaveTextContent(
      "Markdown",
    );
    expect(topBar.getByRole("button", { name: "Scanner Strict" })).toBeInTheDocument();
    expect(backend.argsOf("save_app_preferences_command")).toEqual([]);
    // Reopening shows the live values, not a copy taken earlier.
    expect(field(await reopen(), "Default output format")).toHaveValue("markdown");
  });

  // The start screen lists recent bundles within retention: one made four days ago shows while
  // the retention is 90 days and stays until the typed value is taken.
  it.each([
    ["", 1],
    ["5000", 3650],
    ["0", 1],
    ["2.9", 2],
  ])("retention typed %j is kept while typing and stored as %d when left", async (typed, stored) => {
    const fourDaysAgo = String(Math.floor(Date.now() / 1000) - 4 * 86_400);
    const { dialog } = await openSettings({
      load_prompt_history: [{ ...historyEntryOf("h1", "/srv/recent"), createdAt: fourDaysAgo }],
    });
    const recentShown = () => screen.queryByText("recent") !== null;
    expect(recentShown()).toBe(true);
    const input = field(dialog, "History retention days");
    fireEvent.focus(input);
    fireEvent.change(input, { target: { value: typed } });
    expect(input.value).toBe(typed);
    expect(recentShown()).toBe(true);
    fireEvent.blur(input);
    expect(input.value).toBe(String(stored));
    expect(recentShown()).toBe(stored >= 4);
  });

  it("a cleared custom budget with 200 typed is 200, not 1200; Enter also takes the value", async () => {
    const { dialog } = await openSettings();
    await userEvent.selectOptions(field(dialog, "Default context budget"), "custom");
    const input = field(dialog, "Custom budget tokens");
    expect(input).toBeEnabled();
    await userEvent.clear(input);
    await userEvent.type(input, "200");
    expect(input.value).toBe("200");
    // Nothing is taken while typing.
    expect(readout(dialog, "Active budget")).toBe("128,000 tokens");
    await userEvent.tab();
    expect(readout(dialog, "Active budget")).toBe("200 tokens");
    expect(input.value).toBe("200");
    await userEvent.clear(input);
    await userEvent.type(input, "64000{Enter}");
    expect(readout(dialog, "Active budget")).toBe("64,000 tokens");
    expect(input).toHaveFocus();
  });

  it("closing the dialog in the middle of typing keeps the typed value", async () => {
    const { dialog } = await openSettings();
    const input = field(dialog, "History retention days");
    await userEvent.clear(input);
    await userEvent.type(input, "30");
    // Escape closes the dialog with the field still focused.
    await userEvent.keyboard("{Escape}");
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(field(await reopen(), "History retention days")).toHaveValue(30);
  });
});

describe("saving", () => {
  it("sends the live values and applies what was stored", async () => {
    const { dialog, backend } = await openSettings();
    await userEvent.selectOptions(field(dialog, "Preferred editor"), "Cursor");
    await userEvent.selectOptions(field(dialog, "Default context budget"), "custom");
    fireEvent.change(field(dialog, "Custom budget tokens"), { target: { value: "500" } });
    fireEvent.blur(field(dialog, "Custom budget tokens"));
    await userEvent.selectOptions(field(dialog, "Default prompt template"), "mine");
    await userEvent.click(within(dialog).getByRole("button", { name: "Save Settings" }));
    await screen.findByText("Preferences saved locally.");
    expect(backend.argsOf("save_app_preferences_command")).toEqual([
      {
        input: {
          preferredEditor: "Cursor",
          defaultOutputFormat: "xml",
          defaultContextBudget: 500,
          defaultPromptTemplateId: "mine",
          secretScannerStrictness: "disabled",
          historyRetentionDays: 90,
          updateChannel: "current",
          autoCheckUpdates: false,
        },
      },
    ]);
    // The store raised the budget to its minimum.
    expect(field(dialog, "Default context budget")).toHaveValue("custom");
    expect(field(dialog, "Custom budget tokens")).toHaveValue(1000);
    expect(readout(dialog, "Active budget")).toBe("1,000 tokens");
    // The top bar's editor line.
    expect(screen.getByText("Preferred editor set to Cursor.")).toHaveClass("ready");
    expect(screen.getByText("Lanternfold preferences were written to local app data.")).toBeInTheDocument();
  });

  it("a custom budget equal to a preset comes back as that preset; None is sent as null", async () => {
    const { dialog, backend } = await openSettings();
    await userEvent.selectOptions(field(dialog, "Default context budget"), "custom");
    await userEvent.selectOptions(field(dialog, "Default prompt template"), "");
    await userEvent.click(within(dialog).getByRole("button", { name: "Save Settings" }));
    await screen.findByText("Preferences saved locally.");
    expect(backend.argsOf("save_app_preferences_command")[0].input).toMatchObject({
      defaultContextBudget: 128_000,
      defaultPromptTemplateId: null,
    });
    expect(field(dialog, "Default context budget")).toHaveValue("128k");
    expect(field(dialog, "Custom budget tokens")).toBeDisabled();
  });

  it("a failing save keeps the live values and reports the error", async () => {
    const { dialog, backend } = await openSettings();
    backend.fail("save_app_preferences_command", { code: "settingsWriteFailed", message: "Disk is full." });
    await userEvent.selectOptions(field(dialog, "Default output format"), "markdown");
    await userEvent.click(within(dialog).getByRole("button", { name: "Save Settings" }));
    expect(await within(dialog).findByText("Unable to save settings: Disk is full.")).toHaveClass("error");
    expect(screen.getByText("Settings failed")).toBeInTheDocument();
    expect(field(dialog, "Default output format")).toHaveValue("markdown");
    expect(backend.argsOf("record_feedback_log")[0].input).toMatchObject({ title: "Settings failed" });
  });

  it("a save whose update-state reload fails is still saved; the update line shows the failure", async () => {
    const { dialog, backend } = await openSettings();
    backend.fail("load_update_state", { code: "updaterConfigurationFailed", message: "Bad updater key." });
    await userEvent.click(within(dialog).getByRole("button", { name: "Save Settings" }));
    expect(await within(dialog).findByText("Preferences saved locally.")).toHaveClass("ready");
    expect(updateLine(dialog)).toHaveTextContent("Bad updater key.");
    expect(updateLine(dialog)).toHaveClass("error");
    expect(screen.getByText("Settings saved")).toBeInTheDocument();
    expect(screen.queryByText("Settings failed")).toBeNull();
  });

  it("fields edited while the save is on its way keep the edit", async () => {
    const { dialog, backend } = await openSettings();
    backend.defer("save_app_preferences_command");
    await userEvent.selectOptions(field(dialog, "Preferred editor"), "VS Code");
    await userEvent.click(within(dialog).getByRole("button", { name: "Save Settings" }));
    await userEvent.selectOptions(field(dialog, "Default output format"), "markdown");
    await userEvent.selectOptions(field(dialog, "Preferred editor"), "Cursor");
    const [save] = backend.pending("save_app_preferences_command");
    await act(async () => save.resolve(storedFrom(save.args.input as unknown as Record<string, unknown>)));
    await within(dialog).findByText("Preferences saved locally.");
    expect(field(dialog, "Default output format")).toHaveValue("markdown");
    expect(field(dialog, "Preferred editor")).toHaveValue("Cursor");
    expect(screen.getByRole("combobox", { name: /^Editor/ })).toHaveValue("Cursor");
  });
});

describe("updates", () => {
  it("an unconfigured updater reads No, and a check says so", async () => {
    const { dialog, backend } = await openSettings({ load_update_state: UNCONFIGURED_UPDATES });
    expect(readout(dialog, "Configured")).toBe("No");
    backend.fail("check_for_updates", { code: "updaterNotConfigured", message: "not configured" });
    await userEvent.click(within(dialog).getByRole("button", { name: "Check for Updates" }));
    expect(await within(dialog).findByText("Updates are not configured in this build.")).toHaveClass("error");
    expect(screen.getByText("Update check failed")).toBeInTheDocument();
    expect(within(dialog).getByRole("button", { name: "Install and Relaunch" })).toBeDisabled();
  });

  it("a check with no update raises No update available", async () => {
    const { dialog } = await openSettings({
      check_for_updates: update({ channel: "current", available: false, version: null, message: "Lanternfold is up to date." }),
    });
    await userEvent.click(within(dialog).getByRole("button", { name: "Check for Updates" }));
    expect(await screen.findByText("No update available")).toBeInTheDocument();
    expect(updateLine(dialog)).toHaveTextContent("Lanternfold is up to date.");
    expect(updateLine(dialog)).toHaveClass("idle");
    expect(notesShown(dialog)).toBe(false);
  });

  it("finds 1.2.0 on stable, shows the notes as text, and a channel change withdraws them", async () => {
    const { dialog, backend } = await openSettings({
      check_for_updates: update({ body: "\n<b>- Faster scans</b>\n" }),
    });
    await userEvent.selectOptions(field(dialog, "Update channel"), "stable");
    expect(within(dialog).getByText("Check the selected channel when ready. Save settings to make it the default.")).toBeInTheDocument();
    await userEvent.click(within(dialog).getByRole("button", { name: "Check for Updates" }));
    expect(await screen.findByText("Lanternfold 1.2.0 is available on stable.")).toBeInTheDocument();
    expect(backend.argsOf("check_for_updates")).toEqual([{ channel: "stable" }]);
    expect(notesShown(dialog)).toBe(true);
    // The notes are text: the tags show as written, trimmed, and make no element.
    expect(updates(dialog).getByText("<b>- Faster scans</b>")).toBeInTheDocument();
    expect(readout(dialog, "Release notes")).toBe("1.2.0");
    expect(within(dialog).getByRole("button", { name: "Install and Relaunch" })).toBeEnabled();

    await userEvent.selectOptions(field(dialog, "Update channel"), "current");
    expect(notesShown(dialog)).toBe(false);
    expect(within(dialog).getByRole("button", { name: "Install and Relaunch" })).toBeDisabled();
  });

  it("shows the blank-notes text for a body of white space", async () => {
    const { dialog } = await openSettings({ check_for_updates: update({ channel: "current", body: "  \n " }) });
    await userEvent.click(within(dialog).getByRole("button", { name: "Check for Updates" }));
    expect(await within(dialog).findByText("No release notes were provided in the update manifest.")).toBeInTheDocument();
  });

  it("drops the answer of a check made for a channel no longer chosen", async () => {
    const { dialog, backend } = await openSettings();
    backend.defer("check_for_updates");
    await userEvent.click(within(dialog).getByRole("button", { name: "Check for Updates" }));
    expect(within(dialog).getByRole("button", { name: "Check for Updates" })).toBeDisabled();
    await userEvent.selectOptions(field(dialog, "Update channel"), "stable");
    await act(async () => backend.pending("check_for_updates")[0].resolve(update({ channel: "current" })));
    expect(notesShown(dialog)).toBe(false);
    expect(updateLine(dialog)).toHaveTextContent("Check the selected channel when ready. Save settings to make it the default.");
    expect(updateLine(dialog)).toHaveClass("idle");
    expect(screen.queryByText("Update available")).toBeNull();
    expect(within(dialog).getByRole("button", { name: "Install and Relaunch" })).toBeDisabled();
  });

  it("installs from the checked channel and relaunches", async () => {
    const { dialog, backend } = await openSettings({
      check_for_updates: update(),
      install_available_update: { installedVersion: "1.2.0" },
      "plugin:process|restart": null,
    });
    await userEvent.selectOptions(field(dialog, "Update channel"), "stable");
    await userEvent.click(within(dialog).getByRole("button", { name: "Check for Updates" }));
    await userEvent.click(await within(dialog).findByRole("button", { name: "Install and Relaunch" }));
    expect(await within(dialog).findByText("Installed Lanternfold 1.2.0. Relaunching now.")).toHaveClass("ready");
    expect(backend.argsOf("install_available_update")).toEqual([{ channel: "stable" }]);
    expect(backend.calls.at(-1)?.command).toBe("plugin:process|restart");
    expect(screen.getByText("Lanternfold 1.2.0 was verified and installed. The app will relaunch.")).toBeInTheDocument();
  });

  it("a failed install reports the blocked signature", async () => {
    const { dialog, backend } = await openSettings({ check_for_updates: update({ channel: "current" }) });
    backend.fail("install_available_update", { code: "updateInvalidSignature", message: "bad" });
    await userEvent.click(within(dialog).getByRole("button", { name: "Check for Updates" }));
    await userEvent.click(await within(dialog).findByRole("button", { name: "Install and Relaunch" }));
    expect(
      await within(dialog).findByText("The update signature is invalid. Installation was blocked."),
    ).toHaveClass("error");
    expect(screen.getByText("Update install failed")).toBeInTheDocument();
    expect(backend.argsOf("plugin:process|restart")).toEqual([]);
  });

  it("a relaunch that fails after a good install asks for a restart instead of reporting a failed install", async () => {
    const { dialog, backend } = await openSettings({
      check_for_updates: update({ channel: "current" }),
      install_available_update: { installedVersion: "1.2.0" },
    });
    backend.fail("plugin:process|restart", "process plugin refused");
    await userEvent.click(within(dialog).getByRole("button", { name: "Check for Updates" }));
    await userEvent.click(await within(dialog).findByRole("button", { name: "Install and Relaunch" }));
    expect(
      await within(dialog).findByText(
        "Installed Lanternfold 1.2.0, but the relaunch failed. Restart Lanternfold to finish the update.",
      ),
    ).toHaveClass("warning");
    expect(screen.getByText("Restart required")).toBeInTheDocument();
    expect(screen.queryByText("Update install failed")).toBeNull();
  });
});

it("the scanner pill opens the dialog too", async () => {
  renderApp();
  await screen.findByText("Select a repository to begin.");
  await userEvent.click(screen.getByRole("button", { name: "Scanner Off" }));
  await waitFor(() => expect(screen.getByRole("dialog", { name: "Lanternfold Preferences" })).toBeInTheDocument());
});
