import { act, render, screen, waitFor } from "@testing-library/react";
import { StrictMode } from "react";
import { describe, expect, it } from "vitest";

import { App, createAppContext } from "../../app/App";
import { createFakeBackend, type FakeAnswers } from "../../test/fakeBackend";
import type { CommandName } from "../../backend/client";
import type { FlowContext } from "../../app/flowContext";
import {
  builtInTemplate,
  DEFAULT_SETTINGS,
  UNCONFIGURED_UPDATES,
  reopenedRepositoryAnswers,
  scanOf,
  startupAnswers,
} from "../../test/fixtures";
import { renderApp } from "../../test/renderApp";
import { BACKEND_OFFLINE_MESSAGE } from "./startupOps";

const ROOT = "/srv/saved";
const FAILURE = { code: "storeFailed", message: "The store could not be read." };

const SEQUENCE: CommandName[] = [
  "ping_backend",
  "load_prompt_templates",
  "load_workspaces",
  "load_prompt_history",
  "load_app_settings",
  "load_update_state",
];

function commands(backend: { calls: { command: CommandName }[] }) {
  return backend.calls.map((call) => call.command).filter((command) => command !== "record_feedback_log");
}

async function settled(ctx: FlowContext) {
  await waitFor(() => expect(ctx.state().repository.repositoryStatus.status).not.toBe("loading"));
}

describe("each step failing in turn", () => {
  it.each<[CommandName, (ctx: FlowContext) => void, CommandName[]]>([
    [
      "ping_backend",
      (ctx) => expect(ctx.state().startup.backendState).toEqual({ status: "offline", message: BACKEND_OFFLINE_MESSAGE }),
      SEQUENCE,
    ],
    [
      "load_prompt_templates",
      (ctx) => expect(ctx.state().templates.templateStatus).toEqual({ status: "error", message: FAILURE.message }),
      SEQUENCE,
    ],
    [
      "load_workspaces",
      (ctx) => expect(ctx.state().workspaces.workspaceStatus).toEqual({ status: "error", message: FAILURE.message }),
      SEQUENCE,
    ],
    [
      "load_prompt_history",
      (ctx) => expect(ctx.state().history.historyStatus).toEqual({ status: "error", message: FAILURE.message }),
      SEQUENCE,
    ],
    [
      "load_app_settings",
      (ctx) =>
        expect(ctx.state().repository.repositoryStatus).toEqual({
          status: "error",
          message: `Unable to load app settings: ${FAILURE.message}`,
        }),
      SEQUENCE.slice(0, 5),
    ],
    [
      "load_update_state",
      (ctx) => {
        expect(ctx.state().settings.updateStatus).toEqual({ status: "error", message: FAILURE.message });
        expect(ctx.state().repository.repositoryStatus.message).toBe("Select a repository to begin.");
      },
      // The automatic check is asked for, but never runs without the update state.
      SEQUENCE,
    ],
  ])("%s failing: its own panel shows it and the sequence goes on", async (failing, check, expected) => {
    const backend = createFakeBackend({
      answers: startupAnswers({
        load_app_settings: { settings: { ...DEFAULT_SETTINGS, autoCheckUpdates: true }, repositoryError: null },
        check_for_updates: { ...UNCONFIGURED_UPDATES, available: false, version: null, date: null, body: null },
      }),
    });
    backend.fail(failing, FAILURE);
    const { ctx } = renderApp({}, backend);
    await settled(ctx);
    check(ctx);
    const expectedCalls = failing === "load_update_state" || failing === "load_app_settings" ? expected : [...expected, "check_for_updates"];
    await waitFor(() => expect(commands(backend)).toEqual(expectedCalls));
    // Start-up raises no notification of its own.
    expect(ctx.state().shell.toasts).toEqual([]);
  });

  it("the saved repository failing to load reports the settings error", async () => {
    const { ctx, backend } = renderApp({
      load_app_settings: { settings: { ...DEFAULT_SETTINGS, selectedRepositoryPath: ROOT }, repositoryError: null },
    });
    backend.fail("refresh_repository", { code: "pathMissing", message: "No such directory." });
    await waitFor(() =>
      expect(ctx.state().repository.repositoryStatus).toEqual({
        status: "error",
        message: "Unable to load app settings: No such directory.",
      }),
    );
  });

  it("an unconfigured updater warns, and the automatic check ends in its error without a notification", async () => {
    const { ctx, backend } = renderApp({
      load_app_settings: { settings: { ...DEFAULT_SETTINGS, autoCheckUpdates: true, updateChannel: "stable" }, repositoryError: null },
    });
    backend.defer("check_for_updates");
    await settled(ctx);
    expect(ctx.state().settings.updateStatus).toEqual({
      status: "loading",
      message: "Auto-checking the configured update manifest.",
    });
    const [check] = backend.pending("check_for_updates");
    expect(check.args).toEqual({ channel: "stable" });
    await act(async () => check.reject({ code: "updaterNotConfigured", message: "no updater" }));
    expect(ctx.state().settings.updateStatus).toEqual({
      status: "error",
      message: "Updates are not configured in this build.",
    });
    expect(ctx.state().shell.toasts).toEqual([]);
  });
});

describe("what the settings bring back", () => {
  it("the default template wins over the first one; the budget, format and preferences are applied", async () => {
    const { ctx } = renderApp({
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
    await settled(ctx);
    const state = ctx.state();
    expect(state.templates.selectedTemplateId).toBe("second");
    expect(state.assembly).toMatchObject({ budgetPreset: "200k", outputFormat: "markdown" });
    expect(state.settings).toMatchObject({
      preferredEditor: "Cursor",
      historyRetentionDays: 30,
      secretScannerStrictness: "strict",
      updateStatus: { status: "warning", message: UNCONFIGURED_UPDATES.message },
    });
  });

  it("without a default template the first one stays selected", async () => {
    const { ctx } = renderApp({ load_prompt_templates: [builtInTemplate("first", "First"), builtInTemplate("second", "Second")] });
    await settled(ctx);
    expect(ctx.state().templates.selectedTemplateId).toBe("first");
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
    const { ctx } = renderApp(reopenedRepositoryAnswers(ROOT, scanOf(ROOT, ["a.ts"])));
    await waitFor(() =>
      expect(ctx.state().repository.repositoryStatus).toEqual({ status: "ready", message: "Saved repository restored" }),
    );
  });
});

describe("running once", () => {
  it("runs once under the development double mount and never again on later renders", async () => {
    const backend = createFakeBackend({ answers: startupAnswers() });
    const ctx = createAppContext(backend.client);
    const view = render(
      <StrictMode>
        <App client={backend.client} context={ctx} />
      </StrictMode>,
    );
    await settled(ctx);
    view.rerender(
      <StrictMode>
        <App client={backend.client} context={ctx} />
      </StrictMode>,
    );
    act(() => ctx.ops.editSettings({ historyRetentionDays: 12 }));
    expect(commands(backend)).toEqual(SEQUENCE);
  });

  it("torn down during the sequence: steps 1 to 4 are dropped and it ends when the settings answer", async () => {
    const answers: FakeAnswers = startupAnswers({
      load_prompt_templates: [builtInTemplate("first", "First")],
      load_workspaces: [],
    });
    const backend = createFakeBackend({ answers, deferred: true });
    const ctx = createAppContext(backend.client);
    const view = render(<App client={backend.client} context={ctx} />);
    const settle = async (command: CommandName, value: unknown) => {
      await waitFor(() => expect(backend.pending(command)).toHaveLength(1));
      await act(async () => backend.pending(command)[0].resolve(value as never));
    };
    await settle("ping_backend", "Lanternfold backend online");
    view.unmount();
    await settle("load_prompt_templates", [builtInTemplate("first", "First")]);
    await settle("load_workspaces", []);
    await settle("load_prompt_history", []);
    await settle("load_app_settings", { settings: { ...DEFAULT_SETTINGS, autoCheckUpdates: true }, repositoryError: null });
    expect(ctx.state().templates.promptTemplates).toEqual([]);
    expect(ctx.state().settings.autoCheckUpdates).toBe(false);
    expect(ctx.state().repository.repositoryStatus.status).toBe("loading");
    expect(commands(backend)).toEqual(SEQUENCE.slice(0, 5));
  });
});
