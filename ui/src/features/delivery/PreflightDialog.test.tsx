// The preflight draws again when a value it shows changes, and only then.
import { act, screen, within } from "@testing-library/react";
import { expect, it } from "vitest";

import { createAppContext } from "../../app/App";
import { changeUnrelatedSlices, renderCountingDraws } from "../../test/drawCount";
import { createFakeBackend } from "../../test/fakeBackend";
import { PreflightDialog } from "./PreflightDialog";

it("does not draw again when a slice it does not show changes", () => {
  const ctx = createAppContext(createFakeBackend().client);
  // Opening needs a repository and a selection; what the dialog draws does not.
  act(() => ctx.patch("secrets", { preflightAction: "copy" }));
  const { draws } = renderCountingDraws(ctx, <PreflightDialog />);
  const dialog = screen.getByRole("dialog", { name: "Copy context bundle" });
  expect(within(dialog).getByText("XML-like")).toBeInTheDocument();
  const drawn = draws();

  changeUnrelatedSlices(ctx);
  expect(draws()).toBe(drawn);

  act(() => ctx.ops.setOutputFormat("markdown"));
  expect(draws()).toBe(drawn + 1);
  expect(within(dialog).getByText("Markdown")).toBeInTheDocument();
});
