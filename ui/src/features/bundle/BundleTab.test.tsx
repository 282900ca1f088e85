// The Generated Bundle tab draws again when a value it shows changes, and only then.
import { act, render, screen } from "@testing-library/react";
import { Profiler } from "react";
import { expect, it } from "vitest";

import { createAppContext } from "../../app/App";
import { AppContextProvider } from "../../app/AppContext";
import { createFakeBackend } from "../../test/fakeBackend";
import { BundleTab } from "./BundleTab";

it("does not draw again when a slice it does not show changes", () => {
  const ctx = createAppContext(createFakeBackend().client);
  let draws = 0;
  render(
    <AppContextProvider value={ctx}>
      <Profiler id="bundle-tab" onRender={() => (draws += 1)}>
        <BundleTab />
      </Profiler>
    </AppContextProvider>,
  );
  expect(screen.getByText("XML")).toBeInTheDocument();
  const drawn = draws;

  act(() => ctx.ops.setPaletteQuery("copy"));
  act(() => ctx.ops.editFeedbackForm({ description: "It hangs" }));
  act(() => ctx.ops.setSearchQuery("util"));
  act(() => ctx.ops.setDetailTab("history"));
  expect(draws).toBe(drawn);

  act(() => ctx.ops.setOutputFormat("markdown"));
  expect(draws).toBe(drawn + 1);
  expect(screen.getByText("Markdown")).toBeInTheDocument();
});
