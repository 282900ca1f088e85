// The start-up sequence on the state, nothing rendered: the order of its calls, which slice each
// failing step writes, that it raises no notice, and that a page torn down meanwhile drops the
// answers of the first steps.
import { describe, expect, it, vi } from "vitest";

import { createAppContext } from "../../app/App";
import type { FlowContext } from "../../app/flowContext";
import type { CommandName } from "../../backend/client";
import { createFakeBackend, type FakeBackend } from "../../test/fakeBackend";
import {
  builtInTemplate,
  DEFAULT_SETTINGS,
  STARTUP_SEQUENCE,
  startupAnswers,
  STORE_FAILURE,
  UNCONFIGURED_UPDATES,
} from "../../test/fixtures";
import { BACKEND_OFFLINE_MESSAGE } from "./startupOps";


function commands(backend: FakeBackend) {
  return backend.calls.map((call) => call.command).filter((command) => command !== "record_feedback_log");
}

describe("each step failing in turn", () => {
  it.each<[CommandName, (ctx: FlowContext) => void, CommandName[]]>([
    [
      "ping_backend",
      (ctx) => expect(ctx.state().startup.backendState).toEqual({ status: "offline", message: BACKEND_OFFLINE_MESSAGE }),
      [...STARTUP_SEQUENCE, "check_for_updates"],
    ],
    [
      "load_prompt_templates",
      (ctx) => expect(ctx.state().templates.templateStatus).toEqual({ status: "error", message: STORE_FAILURE.message }),
      [...STARTUP_SEQUENCE, "check_for_updates"],
    ],
    [
      "load_workspaces",
      (ctx) => expect(ctx.state().workspaces.workspaceStatus).toEqual({ status: "error", message: STORE_FAILURE.message }),
      [...STARTUP_SEQUENCE, "check_for_updates"],
    ],
    [
      "load_prompt_history",
      (ctx) => expect(ctx.state().history.historyStatus).toEqual({ status: "error", message: STORE_FAILURE.message }),
      [...STARTUP_SEQUENCE, "check_for_updates"],
    ],
    [
      "load_app_settings",
      (ctx) =>
        expect(ctx.state().repository.repositoryStatus).toEqual({
          status: "error",
          message: `Unable to load app settings: ${STORE_FAILURE.message}`,
        }),
      STARTUP_SEQUENCE.slice(0, 5),
    ],
    [
      "load_update_state",
      (ctx) => {
        expect(ctx.state().settings.updateStatus).toEqual({ status: "error", message: STORE_FAILURE.message });
        expect(ctx.state().repository.repositoryStatus.message).toBe("Select a repository to begin.");
      },
      // The automatic check is asked for, but never runs without the update state.
      STARTUP_SEQUENCE,
    ],
  ])("%s failing: its own slice says so and the sequence goes on", async (failing, check, expected) => {
    const backend = createFakeBackend({
      answers: startupAnswers({
        load_app_settings: { settings: { ...DEFAULT_SETTINGS, autoCheckUpdates: true }, repositoryError: null },
        check_for_updates: { ...UNCONFIGURED_UPDATES, available: false, version: null, date: null, body: null },
      }),
    });
    backend.fail(failing, STORE_FAILURE);
    const ctx = createAppContext(backend.client);
    ctx.ops.startUp();
    await vi.waitFor(() => expect(commands(backend)).toEqual(expected));
    await vi.waitFor(() => expect(ctx.state().repository.repositoryStatus.status).not.toBe("loading"));
    check(ctx);
    // Start-up raises no notification of its own.
    expect(ctx.state().shell.toasts).toEqual([]);
  });
});

describe("running once", () => {
  it("a second start only keeps the first one alive", async () => {
    const backend = createFakeBackend({ answers: startupAnswers() });
    const ctx = createAppContext(backend.client);
    ctx.ops.startUp();
    ctx.ops.startUp();
    await vi.waitFor(() => expect(ctx.state().repository.repositoryStatus.status).toBe("idle"));
    expect(commands(backend)).toEqual(STARTUP_SEQUENCE);
  });

  it("torn down during the sequence: steps 1 to 4 are dropped and it ends when the settings answer", async () => {
    const backend = createFakeBackend({ answers: startupAnswers(), deferred: true });
    const ctx = createAppContext(backend.client);
    const tearDown = ctx.ops.startUp();
    const settle = async (command: CommandName, value: unknown) => {
      await vi.waitFor(() => expect(backend.pending(command)).toHaveLength(1));
      backend.pending(command)[0].resolve(value as never);
    };
    await settle("ping_backend", "Lanternfold backend online");
    await vi.waitFor(() => expect(ctx.state().startup.backendState.status).toBe("online"));
    tearDown();
    await settle("load_prompt_templates", [builtInTemplate("first", "First")]);
    await settle("load_workspaces", []);
    await settle("load_prompt_history", []);
    await settle("load_app_settings", { settings: { ...DEFAULT_SETTINGS, autoCheckUpdates: true }, repositoryError: null });
    // Let the settings answer reach the sequence.
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(ctx.state().templates.promptTemplates).toEqual([]);
    expect(ctx.state().settings.autoCheckUpdates).toBe(false);
    expect(ctx.state().repository.repositoryStatus.status).toBe("loading");
    expect(commands(backend)).toEqual(STARTUP_SEQUENCE.slice(0, 5));
  });
});
