// The palette's operations on the state alone: what running an action leaves behind, and the
// window's Escape closing one overlay at a time.
import { describe, expect, it } from "vitest";

import { createAppContext } from "../../app/App";
import type { FlowContext } from "../../app/flowContext";
import { createFakeBackend } from "../../test/fakeBackend";
import type { ShortcutKeyEvent } from "./paletteOps";

function createContext(): FlowContext {
  return createAppContext(createFakeBackend().client);
}

// Sends a key to the window's listener; true when its default was prevented.
function press(ctx: FlowContext, key: string): boolean {
  let prevented = false;
  const event: ShortcutKeyEvent = { key, ctrlKey: false, metaKey: false, shiftKey: false, preventDefault: () => (prevented = true) };
  ctx.ops.handleGlobalKey(event);
  return prevented;
}

describe("running an action", () => {
  it("closes the palette and empties its query", () => {
    const ctx = createContext();
    ctx.ops.openCommandPalette();
    ctx.ops.setPaletteQuery("settings");
    const [settings] = ctx.ops.paletteActions().filter((action) => action.label === "Open Settings");
    ctx.ops.runPaletteAction(settings);
    expect(ctx.state().palette).toEqual({ commandPaletteOpen: false, paletteQuery: "" });
    expect(ctx.state().settings.settingsOpen).toBe(true);
  });

  it("leaves a disabled action unrun and the palette open", () => {
    const ctx = createContext();
    ctx.ops.openCommandPalette();
    ctx.ops.setPaletteQuery("refresh");
    const [refresh] = ctx.ops.paletteActions().filter((action) => action.label === "Refresh Repository");
    expect(refresh.disabled).toBe(true);
    ctx.ops.runPaletteAction(refresh);
    expect(ctx.state().palette).toEqual({ commandPaletteOpen: true, paletteQuery: "refresh" });
  });
});

describe("Escape", () => {
  it("closes one overlay at a time in rank order, then empties the file search", () => {
    const ctx = createContext();
    // Every overlay at once, which the screen never shows together.
    ctx.patch("search", { searchQuery: "needle" });
    ctx.patch("feedback", { feedbackOpen: true });
    ctx.patch("settings", { settingsOpen: true });
    ctx.patch("secrets", {
      preflightAction: "copy",
      secretReview: {
        action: "copy",
        bundle: { content: "x", fileCount: 1, estimatedTokens: 1, outputSizeBytes: 1, includedFiles: [] },
        format: "xml",
        paths: [],
        bundleKey: "k",
        findings: [],
        advancedConfirmed: false,
      },
    });
    ctx.patch("palette", { commandPaletteOpen: true, paletteQuery: "abc" });
    const open = () => {
      const state = ctx.state();
      return [
        state.palette.commandPaletteOpen && "palette",
        state.secrets.preflightAction !== null && "preflight",
        state.secrets.secretReview !== null && "review",
        state.settings.settingsOpen && "settings",
        state.feedback.feedbackOpen && "feedback",
        state.search.searchQuery !== "" && "search",
      ].filter(Boolean);
    };
    const order = ["palette", "preflight", "review", "settings", "feedback", "search"];
    for (let closed = 1; closed <= order.length; closed += 1) {
      expect(press(ctx, "Escape")).toBe(true);
      expect(open()).toEqual(order.slice(closed));
    }
    expect(ctx.state().palette.paletteQuery).toBe("");
    expect(press(ctx, "Escape")).toBe(false);
  });
});
