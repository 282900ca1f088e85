// Workspace and profile operations on the state, for what no control on screen can reach or show:
// a save without a repository (its buttons are disabled then), a template id kept though no such
// template is loaded, a workspace id no longer in the list.
import { describe, expect, it } from "vitest";

import { createAppContext } from "../../app/App";
import { BUNDLE_PROFILES_STORAGE_KEY } from "../../lib/profiles";
import { createFakeBackend } from "../../test/fakeBackend";
import { workspacePresetOf } from "../../test/fixtures";

// The operations over a fake backend that answers nothing, nothing rendered.
function workspaceContext() {
  const backend = createFakeBackend();
  return { ctx: createAppContext(backend.client), backend };
}

describe("bundle profiles", () => {
  it("refuses to save without a repository, with a notice, and keeps nothing", () => {
    const { ctx } = workspaceContext();
    ctx.ops.saveBundleProfile();
    expect(ctx.state().shell.toasts).toEqual([
      expect.objectContaining({
        type: "error",
        title: "No repository selected",
        message: "Select a repository before saving a bundle profile.",
      }),
    ]);
    expect(ctx.state().workspaces.profiles).toEqual([]);
  });

  it("applying a profile keeps its template id though no such template is loaded", () => {
    window.localStorage.setItem(
      BUNDLE_PROFILES_STORAGE_KEY,
      JSON.stringify([{ id: "p1", name: "Review", selectedTemplateId: "not-loaded", selectedRelativePaths: [] }]),
    );
    const { ctx } = workspaceContext();
    ctx.ops.selectProfile("p1");
    ctx.ops.applyBundleProfile();
    expect(ctx.state().templates.selectedTemplateId).toBe("not-loaded");
  });
});

describe("workspaces", () => {
  it("an id no longer in the list is refused without a backend call", async () => {
    const { ctx, backend } = workspaceContext();
    ctx.ops.applyLoadedWorkspaces([workspacePresetOf("w-1", "One", "/home/dev/one", [])]);
    await ctx.ops.loadWorkspaceById("gone");
    expect(ctx.state().workspaces.workspaceStatus).toEqual({ status: "error", message: "Selected workspace no longer exists." });
    expect(backend.calls).toEqual([]);
  });
});
