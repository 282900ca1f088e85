// The Generated Bundle tab draws again when a value it shows changes, and only then.
import { act, screen } from "@testing-library/react";
import { expect, it } from "vitest";

import { createAppContext } from "../../app/App";
import { changeUnrelatedSlices, renderCountingDraws } from "../../test/drawCount";
import { createFakeBackend } from "../../test/fakeBackend";
import { BundleTab } from "./BundleTab";

it("does not draw again when a slice it does not show changes", () => {
  const ctx = createAppContext(createFakeBackend().client);
  const { draws } = renderCountingDraws(ctx, <BundleTab />);
  expect(screen.getByText("XML")).toBeInTheDocument();
  const drawn = draws();

  changeUnrelatedSlices(ctx);
  expect(draws()).toBe(drawn);

  act(() => ctx.ops.setOutputFormat("markdown"));
  expect(draws()).toBe(drawn + 1);
  expect(screen.getByText("Markdown")).toBeInTheDocument();
});
