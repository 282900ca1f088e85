// What the user sees once the page has started: where a failing step shows, what the stored
// settings bring back, the saved repository reopened or explained. The order of the calls and the
// state each step leaves are in startupOps.test.ts.
import { act, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { StrictMode } from "react";
import { beforeAll, describe, expect, it } from "vitest";

import { App, createAppContext } from "../../app/App";
import type { CommandName } from "../../backend/client";
import { createFakeBackend } from "../../test/fakeBackend";
import {
  builtInTemplate,
  DEFAULT_SETTINGS,
  giveElementsASize,
  reopenedRepositoryAnswers,
  scanOf,
  STARTUP_SEQUENCE,
  startupAnswers,
  STORE_FAILURE,
  UNCONFIGURED_UPDATES,
} from "../../test/fixtures";
import { renderApp } from "../../test/renderApp";
import { BACKEND_OFFLINE_MESSAGE } from "./startupOps";

const ROOT = "/srv/saved";

async function openSettings() {
  await userEvent.click(screen.getByRole("button", { name: "Settings" }));
  return within(await screen.findByRole("dialog", { name: "Lanternfold Preferences" }));
}

const field = (dialog: ReturnType<typeof within>, label: string) => dialog.getByLabelText(label) as HTMLInputElement;
const updateLine = (dialog: ReturnType<typeof within>) =>
  within(dialog.getByRole("region", { name: "Signed App Updates" })).getByRole("status");
const noNotice = () => expect(screen.queryByRole("region", { name: "App notifications" })).toBeNull();

// A panel's status line, found by the panel's name.
const panelStatus = (name: string) => within(screen.getByRole("region", { name })).getByRole("status");

beforeAll(() => giveElementsASize());

describe("a failing step shows where its panel is", () => {
  it.each<[CommandName, () => Promise<void>]>([
    [
      "ping_backend",
      async () => {
        await screen.findByText("Saved repository restored");
        expect(within(screen.getByRole("banner")).getByText(BACKEND_OFFLINE_MESSAGE)).toBeInTheDocument();
      },
    ],
    [
      "load_prompt_templates",
      async () => {
        await screen.findByText("Saved repository restored");
        await userEvent.click(screen.getByRole("tab", { name: "Instructions" }));
        expect(panelStatus("Prompt templates")).toHaveTextContent(STORE_FAILURE.message);
        expect(panelStatus("Prompt templates")).toHaveClass("error");
      },
    ],
    [
      "load_workspaces",
      async () => {
        await screen.findByText("Saved repository restored");
        expect(panelStatus("Workspaces")).toHaveTextContent(STORE_FAILURE.message);
        expect(panelStatus("Workspaces")).toHaveClass("error");
      },
    ],
    [
      "load_prompt_history",
      async () => {
        await screen.findByText("Saved repository restored");
        await userEvent.click(screen.getByRole("tab", { name: "History" }));
        expect(panelStatus("Prompt history")).toHaveTextContent(STORE_FAILURE.message);
        expect(panelStatus("Prompt history")).toHaveClass("error");
      },
    ],
    [
      "load_app_settings",
      async () => {
        // Without the settings there is no saved repository to reopen: the start screen says why.
        expect(await screen.findByText(`Unable to load app settings: ${STORE_FAILURE.message}`)).toHaveAttribute("role", "status");
      },
    ],
    [
      "load_update_state",
      async () => {
        // The rest of the sequence went on: the saved repository is open.
        await screen.findByText("Saved repository restored");
        const dialog = await openSettings();
        expect(updateLine(dialog)).toHaveTextContent(STORE_FAILURE.message);
        expect(updateLine(dialog)).toHaveClass("error");
      },
    ],
  ])("%s failing: its own place says so, without a notice", async (failing, check) => {
    const backend = createFakeBackend({ answers: startupAnswers(reopenedRepositoryAnswers(ROOT, scanOf(ROOT, ["a.ts"]))) });
    backend.fail(failing, STORE_FAILURE);
    renderApp({}, backend);
    await check();
    noNotice();
  });

  it("the saved repository failing to load reports the settings error", async () => {
    const { backend } = renderApp({
      load_app_settings: { settings: { ...DEFAULT_SETTINGS, selectedRepositoryPath: ROOT }, repositoryError: null },
    });
    backend.fail("refresh_repository", { code: "pathMissing", message: "No such directory." });
    expect(await screen.findByText("Unable to load app settings: No such directory.")).toHaveAttribute("role", "status");
  });

  it("the automatic check of an unconfigured updater ends in its error without a notification", async () => {
    const { backend } = renderApp({
      load_app_settings: { settings: { ...DEFAULT_SETTINGS, autoCheckUpdates: true, updateChannel: "stable" }, repositoryError: null },
    });
    backend.defer("check_for_updates");
    await screen.findByText("Select a repository to begin.");
    const dialog = await openSettings();
    expect(updateLine(dialog)).toHaveTextContent("Auto-checking the configured update manifest.");
    expect(updateLine(dialog)).toHaveClass("loading");
    const [check] = backend.pending("check_for_updates");
    expect(check.args).toEqual({ channel: "stable" });
    await act(async () => check.reject({ code: "updaterNotConfigured", message: "no updater" }));
    expect(updateLine(dialog)).toHaveTextContent("Updates are not configured in this build.");
    expect(updateLine(dialog)).toHaveClass("error");
    noNotice();
  });
});

describe("what the settings bring back", () => {
  it("the default template wins over the first one; the budget, format and preferences are applied", async () => {
    renderApp({
      load_prompt_templates: [builtInTemplate("first", "First"), builtInTemplate("second", "Second")],
      load_app_settings: {
        settings: {
          ...DEFAULT_SETTINGS,
          defaultPromptTemplateId: "second",
          defaultContextBudget: 200_000,
          defaultOutputFormat: "markdown",
          preferredEditor: "Cursor",
          historyRetentionDays: 30,
          secretScannerStrictness: "strict",
        },
        repositoryError: null,
      },
    });
    await screen.findByText("Select a repository to begin.");
    expect(within(screen.getByRole("banner")).getByRole("button", { name: "Scanner Strict" })).toBeInTheDocument();
    const dialog = await openSettings();
    expect(field(dialog, "Default prompt template")).toHaveValue("second");
    expect(field(dialog, "Default context budget")).toHaveValue("200k");
    expect(field(dialog, "Default output format")).toHaveValue("markdown");
    expect(field(dialog, "Preferred editor")).toHaveValue("Cursor");
    expect(field(dialog, "History retention days")).toHaveValue(30);
    expect(field(dialog, "Secret scanner")).toHaveValue("strict");
    expect(updateLine(dialog)).toHaveTextContent(UNCONFIGURED_UPDATES.message);
    expect(updateLine(dialog)).toHaveClass("warning");
  });

  it("without a default template the first one stays selected", async () => {
    renderApp({ load_prompt_templates: [builtInTemplate("first", "First"), builtInTemplate("second", "Second")] });
    await screen.findByText("Select a repository to begin.");
    expect(field(await openSettings(), "Default prompt template")).toHaveValue("first");
  });

  it("a saved repository that no longer validates shows on the onboarding screen", async () => {
    renderApp({
      load_app_settings: {
        settings: DEFAULT_SETTINGS,
        repositoryError: { code: "pathMissing", message: "Saved path /srv/gone does not exist." },
      },
    });
    expect(
      await screen.findByText("Saved repository unavailable: Saved path /srv/gone does not exist."),
    ).toBeInTheDocument();
  });

  it("reopens the saved repository", async () => {
    renderApp(reopenedRepositoryAnswers(ROOT, scanOf(ROOT, ["a.ts"])));
    expect(await screen.findByText("Saved repository restored")).toHaveAttribute("role", "status");
    expect(within(screen.getByRole("banner")).getByText(ROOT)).toBeInTheDocument();
    expect(screen.getByRole("checkbox", { name: "Select a.ts" })).toBeInTheDocument();
  });
});

it("runs once under the development double mount and never again on later renders", async () => {
  const backend = createFakeBackend({ answers: startupAnswers() });
  const ctx = createAppContext(backend.client);
  const view = render(
    <StrictMode>
      <App client={backend.client} context={ctx} />
    </StrictMode>,
  );
  await screen.findByText("Select a repository to begin.");
  view.rerender(
    <StrictMode>
      <App client={backend.client} context={ctx} />
    </StrictMode>,
  );
  // A change the user makes renders the page again.
  await userEvent.click(screen.getByRole("button", { name: "Hide" }));
  expect(screen.queryByText("First Run")).toBeNull();
  expect(backend.calls.map((call) => call.command)).toEqual(STARTUP_SEQUENCE);
});
