import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it } from "vitest";

import type { AppSettings, PromptTemplate, UpdateCheckResult, UpdateState } from "../../backend/types";
import { DEFAULT_SETTINGS, UNCONFIGURED_UPDATES } from "../../test/fixtures";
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

function update(overrides: Partial<UpdateCheckResult> = {}): UpdateCheckResult {
  return {
    currentVersion: "0.1.0",
    channel: "stable",
    configured: true,
    available: true,
    version: "1.2.0",
    date: null,
    body: "\n- Faster scans\n",
    message: "Lanternfold 1.2.0 is available.",
    ...overrides,
  };
}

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

async function openSettings(answers = {}) {
  const rendered = renderApp({
    load_prompt_templates: TEMPLATES,
    load_update_state: CONFIGURED,
    save_app_preferences_command: (args) => storedFrom(args.input as unknown as Record<string, unknown>),
    ...answers,
  });
  await screen.findByText("Select a repository to begin.");
  await userEvent.click(screen.getByRole("button", { name: "Settings" }));
  const dialog = await screen.findByRole("dialog", { name: "Lanternfold Preferences" });
  return { ...rendered, dialog };
}

const field = (dialog: HTMLElement, label: string) => within(dialog).getByLabelText(label) as HTMLInputElement;

describe("the dialog", () => {
  it("opens with Close focused, shows the live values and the readouts", async () => {
    const { dialog, ctx } = await openSettings();
    expect(within(dialog).getByRole("button", { name: "Close" })).toHaveFocus();
    expect(field(dialog, "Default context budget")).toHaveValue("128k");
    expect(field(dialog, "Custom budget tokens")).toBeDisabled();
    expect(field(dialog, "History retention days")).toHaveValue(90);
    expect(within(dialog).getByText("128,000 tokens")).toBeInTheDocument();
    expect(
      within(field(dialog, "Default prompt template")).getAllByRole("option").map((option) => option.textContent),
    ).toEqual(["None", "Built-in · Code Review", "Custom · Mine"]);
    const readouts = [...dialog.querySelectorAll(".updates-panel .settings-readout")].map((readout) => readout.textContent);
    expect(readouts).toEqual(["Version0.1.0", "ChannelCurrent", "Auto-checkDisabled", "ConfiguredYes"]);
    expect(
      [...dialog.querySelectorAll(".shortcut-note kbd")].map((key) => `${key.textContent} ${key.nextSibling?.textContent}`),
    ).toEqual(["Cmd O Select repo", "Cmd R Refresh", "Cmd F Search", "Cmd Shift C Copy", "Cmd E Export"]);
    expect(ctx.state().settings.updateStatus).toEqual({ status: "ready", message: CONFIGURED.message });
  });

  it("changes the workbench at once and stores nothing until saved; Done closes", async () => {
    const { dialog, ctx, backend } = await openSettings();
    await userEvent.selectOptions(field(dialog, "Default output format"), "markdown");
    await userEvent.selectOptions(field(dialog, "Secret scanner"), "strict");
    await userEvent.click(within(dialog).getByRole("button", { name: "Done" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(ctx.state().assembly.outputFormat).toBe("markdown");
    expect(screen.getByRole("button", { name: "Scanner Strict" })).toBeInTheDocument();
    expect(backend.argsOf("save_app_preferences_command")).toEqual([]);
    // Reopening shows the live values, not a copy taken earlier.
    await userEvent.click(screen.getByRole("button", { name: "Settings" }));
    expect(field(screen.getByRole("dialog"), "Default output format")).toHaveValue("markdown");
  });

  it.each([
    ["", 1],
    ["5000", 3650],
    ["0", 1],
    ["2.9", 2],
  ])("retention typed %j is kept while typing and stored as %d when left", async (typed, stored) => {
    const { dialog, ctx } = await openSettings();
    const input = field(dialog, "History retention days");
    fireEvent.focus(input);
    fireEvent.change(input, { target: { value: typed } });
    expect(input.value).toBe(typed);
    expect(ctx.state().settings.historyRetentionDays).toBe(90);
    fireEvent.blur(input);
    expect(ctx.state().settings.historyRetentionDays).toBe(stored);
    expect(input.value).toBe(String(stored));
  });

  it("a cleared custom budget with 200 typed is 200, not 1200; Enter also takes the value", async () => {
    const { dialog, ctx } = await openSettings();
    await userEvent.selectOptions(field(dialog, "Default context budget"), "custom");
    const input = field(dialog, "Custom budget tokens");
    expect(input).toBeEnabled();
    await userEvent.clear(input);
    await userEvent.type(input, "200");
    expect(input.value).toBe("200");
    await userEvent.tab();
    expect(ctx.state().assembly.customBudget).toBe(200);
    expect(within(dialog).getByText("200 tokens")).toBeInTheDocument();
    await userEvent.clear(input);
    await userEvent.type(input, "64000{Enter}");
    expect(ctx.state().assembly.customBudget).toBe(64_000);
  });

  it("closing the dialog in the middle of typing keeps the typed value", async () => {
    const { dialog, ctx } = await openSettings();
    const input = field(dialog, "History retention days");
    await userEvent.clear(input);
    await userEvent.type(input, "30");
    act(() => ctx.ops.closeSettings());
    expect(ctx.state().settings.historyRetentionDays).toBe(30);
  });
});

describe("saving", () => {
  it("sends the live values and applies what was stored", async () => {
    const { dialog, ctx, backend } = await openSettings();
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
    expect(ctx.state().assembly).toMatchObject({ budgetPreset: "custom", customBudget: 1000 });
    expect(ctx.state().preview.editorStatus).toEqual({ status: "ready", message: "Preferred editor set to Cursor." });
    expect(screen.getByText("Lanternfold preferences were written to local app data.")).toBeInTheDocument();
  });

  it("a custom budget equal to a preset comes back as that preset; None is sent as null", async () => {
    const { dialog, ctx, backend } = await openSettings();
    await userEvent.selectOptions(field(dialog, "Default context budget"), "custom");
    await userEvent.selectOptions(field(dialog, "Default prompt template"), "");
    await userEvent.click(within(dialog).getByRole("button", { name: "Save Settings" }));
    await screen.findByText("Preferences saved locally.");
    expect(backend.argsOf("save_app_preferences_command")[0].input).toMatchObject({
      defaultContextBudget: 128_000,
      defaultPromptTemplateId: null,
    });
    expect(ctx.state().assembly.budgetPreset).toBe("128k");
  });

  it("a failing save keeps the live values and reports the error", async () => {
    const { dialog, ctx, backend } = await openSettings();
    backend.fail("save_app_preferences_command", { code: "settingsWriteFailed", message: "Disk is full." });
    await userEvent.selectOptions(field(dialog, "Default output format"), "markdown");
    await userEvent.click(within(dialog).getByRole("button", { name: "Save Settings" }));
    expect(await within(dialog).findByText("Unable to save settings: Disk is full.")).toHaveClass("error");
    expect(screen.getByText("Settings failed")).toBeInTheDocument();
    expect(ctx.state().assembly.outputFormat).toBe("markdown");
    expect(backend.argsOf("record_feedback_log")[0].input).toMatchObject({ title: "Settings failed" });
  });

  it("a save whose update-state reload fails is still saved; the update line shows the failure", async () => {
    const { dialog, ctx, backend } = await openSettings();
    backend.fail("load_update_state", { code: "updaterConfigurationFailed", message: "Bad updater key." });
    await userEvent.click(within(dialog).getByRole("button", { name: "Save Settings" }));
    expect(await within(dialog).findByText("Preferences saved locally.")).toHaveClass("ready");
    expect(ctx.state().settings.updateStatus).toEqual({ status: "error", message: "Bad updater key." });
    expect(screen.getByText("Settings saved")).toBeInTheDocument();
    expect(screen.queryByText("Settings failed")).toBeNull();
  });

  it("fields edited while the save is on its way keep the edit", async () => {
    const { dialog, ctx, backend } = await openSettings();
    backend.defer("save_app_preferences_command");
    await userEvent.selectOptions(field(dialog, "Preferred editor"), "VS Code");
    await userEvent.click(within(dialog).getByRole("button", { name: "Save Settings" }));
    await userEvent.selectOptions(field(dialog, "Default output format"), "markdown");
    await userEvent.selectOptions(field(dialog, "Preferred editor"), "Cursor");
    const [save] = backend.pending("save_app_preferences_command");
    await act(async () => save.resolve(storedFrom(save.args.input as unknown as Record<string, unknown>)));
    await within(dialog).findByText("Preferences saved locally.");
    expect(ctx.state().assembly.outputFormat).toBe("markdown");
    expect(ctx.state().settings.preferredEditor).toBe("Cursor");
    expect(field(dialog, "Preferred editor")).toHaveValue("Cursor");
  });
});

describe("updates", () => {
  it("an unconfigured updater reads No, and a check says so", async () => {
    const { dialog, backend } = await openSettings({ load_update_state: UNCONFIGURED_UPDATES });
    expect(dialog.querySelector(".updates-panel")).toHaveTextContent("ConfiguredNo");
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
    expect(within(dialog).getAllByText("Lanternfold is up to date.")[0]).toHaveClass("idle");
    expect(dialog.querySelector(".release-notes")).toBeNull();
  });

  it("finds 1.2.0 on stable, shows the notes as text, and a channel change withdraws them", async () => {
    const { dialog, ctx, backend } = await openSettings({
      check_for_updates: update({ body: "\n<b>- Faster scans</b>\n" }),
    });
    await userEvent.selectOptions(field(dialog, "Update channel"), "stable");
    expect(within(dialog).getByText("Check the selected channel when ready. Save settings to make it the default.")).toBeInTheDocument();
    await userEvent.click(within(dialog).getByRole("button", { name: "Check for Updates" }));
    expect(await screen.findByText("Lanternfold 1.2.0 is available on stable.")).toBeInTheDocument();
    expect(backend.argsOf("check_for_updates")).toEqual([{ channel: "stable" }]);
    const notes = dialog.querySelector(".release-notes")!;
    expect(notes.querySelector("pre")!.textContent).toBe("<b>- Faster scans</b>");
    expect(notes.querySelector("b")).toBeNull();
    expect(within(notes as HTMLElement).getByText("1.2.0")).toBeInTheDocument();
    expect(within(dialog).getByRole("button", { name: "Install and Relaunch" })).toBeEnabled();
    expect(ctx.state().settings.updateState.channel).toBe("stable");

    await userEvent.selectOptions(field(dialog, "Update channel"), "current");
    expect(dialog.querySelector(".release-notes")).toBeNull();
    expect(within(dialog).getByRole("button", { name: "Install and Relaunch" })).toBeDisabled();
  });

  it("shows the blank-notes text for a body of white space", async () => {
    const { dialog } = await openSettings({ check_for_updates: update({ channel: "current", body: "  \n " }) });
    await userEvent.click(within(dialog).getByRole("button", { name: "Check for Updates" }));
    expect(await within(dialog).findByText("No release notes were provided in the update manifest.")).toBeInTheDocument();
  });

  it("drops the answer of a check made for a channel no longer chosen", async () => {
    const { dialog, ctx, backend } = await openSettings();
    backend.defer("check_for_updates");
    await userEvent.click(within(dialog).getByRole("button", { name: "Check for Updates" }));
    expect(within(dialog).getByRole("button", { name: "Check for Updates" })).toBeDisabled();
    await userEvent.selectOptions(field(dialog, "Update channel"), "stable");
    await act(async () => backend.pending("check_for_updates")[0].resolve(update({ channel: "current" })));
    expect(ctx.state().settings.updateCheckResult).toBeNull();
    expect(ctx.state().settings.updateStatus.status).toBe("idle");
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

  it("install without an available update stops with a hint", async () => {
    const { ctx, backend } = await openSettings();
    await act(() => ctx.ops.installUpdate());
    expect(ctx.state().settings.updateStatus).toEqual({ status: "error", message: "Check for updates before installing." });
    expect(backend.argsOf("install_available_update")).toEqual([]);
  });
});

it("the scanner pill opens the dialog too", async () => {
  renderApp();
  await screen.findByText("Select a repository to begin.");
  await userEvent.click(screen.getByRole("button", { name: "Scanner Off" }));
  await waitFor(() => expect(screen.getByRole("dialog", { name: "Lanternfold Preferences" })).toBeInTheDocument());
});
