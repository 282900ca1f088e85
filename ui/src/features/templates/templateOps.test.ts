// Template operations on the state, for what the panel's controls cannot start: its buttons are
// disabled without a template or without pasted JSON, yet the operations refuse on their own; and
// applying from elsewhere than the Instructions tab brings that tab forward.
import { describe, expect, it } from "vitest";

import { createAppContext } from "../../app/App";
import { createFakeBackend } from "../../test/fakeBackend";
import { builtInTemplate } from "../../test/fixtures";

// The operations over a fake backend that answers nothing, nothing rendered.
function templateContext() {
  const backend = createFakeBackend();
  const ctx = createAppContext(backend.client);
  ctx.ops.applyLoadedTemplates([{ ...builtInTemplate("security-review", "Security Review"), body: "Review it." }]);
  return { ctx, backend };
}

describe("refusals", () => {
  it.each([
    ["apply", "Select a prompt template before applying."],
    ["duplicate", "Select a prompt template before duplicating."],
  ] as const)("%s without a selected template says so and calls nothing", async (action, message) => {
    const { ctx, backend } = templateContext();
    ctx.ops.selectTemplate("");
    ctx.ops.setUserInstructions("mine");
    await (action === "apply" ? ctx.ops.applySelectedTemplate() : ctx.ops.duplicateSelectedTemplate());
    expect(ctx.state().templates.templateStatus).toEqual({ status: "error", message });
    expect(ctx.state().assembly.userInstructions).toBe("mine");
    expect(backend.calls).toEqual([]);
  });

  it("an import of blank text says to paste first and calls nothing", async () => {
    const { ctx, backend } = templateContext();
    ctx.ops.setTemplateImportText(" \n ");
    await ctx.ops.importTemplates();
    expect(ctx.state().templates.templateStatus).toEqual({ status: "error", message: "Paste template JSON before importing." });
    expect(backend.calls).toEqual([]);
  });
});

it("applying a template shows the Instructions tab with its body", () => {
  const { ctx } = templateContext();
  ctx.ops.setDetailTab("history");
  ctx.ops.applySelectedTemplate();
  expect(ctx.state().shell.detailTab).toBe("instructions");
  expect(ctx.state().assembly.userInstructions).toBe("Review it.");
});
