// Settings operations on the state, for what the dialog neither starts nor shows: an install asked
// for before any update was found (the button is disabled then), and the update state a check
// leaves behind (the dialog shows the live channel choice, not the checked one).
import { describe, expect, it } from "vitest";

import { createAppContext } from "../../app/App";
import { createFakeBackend } from "../../test/fakeBackend";
import { availableUpdate } from "../../test/fixtures";

function settingsContext() {
  const backend = createFakeBackend({
    answers: {
      check_for_updates: availableUpdate({ body: null }),
    },
  });
  return { ctx: createAppContext(backend.client), backend };
}

describe("updates", () => {
  it("an install before any update was found stops with a hint and calls nothing", async () => {
    const { ctx, backend } = settingsContext();
    await ctx.ops.installUpdate();
    expect(ctx.state().settings.updateStatus).toEqual({ status: "error", message: "Check for updates before installing." });
    expect(backend.calls).toEqual([]);
  });

  it("a check records the checked channel, version and message as the update state", async () => {
    const { ctx, backend } = settingsContext();
    ctx.ops.changeUpdateChannel("stable");
    await ctx.ops.checkForUpdates();
    expect(backend.argsOf("check_for_updates")).toEqual([{ channel: "stable" }]);
    expect(ctx.state().settings.updateState).toMatchObject({
      currentVersion: "0.1.0",
      channel: "stable",
      configured: true,
      message: "Lanternfold 1.2.0 is available.",
    });
  });
});
