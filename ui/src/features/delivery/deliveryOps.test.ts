// The delivery operations on the state alone: a preflight opens only when no other delivery holds
// the page, whichever entry point asks (buttons, palette, shortcuts).
import { act, screen } from "@testing-library/react";
import { beforeAll, describe, expect, it } from "vitest";

import type { AppState } from "../../app/state";
import type { FlowContext } from "../../app/flowContext";
import { giveElementsASize, reopenedRepositoryAnswers, scanOf } from "../../test/fixtures";
import { renderApp } from "../../test/renderApp";

const ROOT = "/home/dev/project";

beforeAll(() => giveElementsASize());

// A repository open with a file chosen, so a bundle can be asked for.
async function readyToDeliver(): Promise<FlowContext> {
  const { ctx } = renderApp(reopenedRepositoryAnswers(ROOT, scanOf(ROOT, ["a.ts"])));
  await screen.findByText("Scanned 1 files.");
  act(() => ctx.ops.selectPaths([`${ROOT}/a.ts`]));
  return ctx;
}

const REVIEW: NonNullable<AppState["secrets"]["secretReview"]> = {
  action: "copy",
  bundle: { content: "x", fileCount: 1, estimatedTokens: 1, outputSizeBytes: 1, includedFiles: [] },
  format: "xml",
  paths: [`${ROOT}/a.ts`],
  bundleKey: "k",
  findings: [],
  advancedConfirmed: false,
};

describe("openPreflight", () => {
  it("opens the asked action when nothing else is delivering", async () => {
    const ctx = await readyToDeliver();
    act(() => ctx.ops.openPreflight("export"));
    expect(ctx.state().secrets.preflightAction).toBe("export");
  });

  it.each([
    ["a copy or export is on its way", (ctx: FlowContext) => ctx.patch("bundle", { deliveryInProgress: true }), null],
    ["a secret review is open", (ctx: FlowContext) => ctx.patch("secrets", { secretReview: REVIEW }), null],
    ["another preflight is open", (ctx: FlowContext) => ctx.patch("secrets", { preflightAction: "copy" }), "copy"],
  ] as const)("does nothing while %s", async (_name, arrange, left) => {
    const ctx = await readyToDeliver();
    act(() => arrange(ctx));
    act(() => ctx.ops.openPreflight("export"));
    expect(ctx.state().secrets.preflightAction).toBe(left);
  });
});
