// The preflight draws again when a value it shows changes, and only then.
import { act, render, screen, within } from "@testing-library/react";
import { Profiler } from "react";
import { expect, it } from "vitest";

import { createAppContext } from "../../app/App";
import { AppContextProvider } from "../../app/AppContext";
import { createFakeBackend } from "../../test/fakeBackend";
import { PreflightDialog } from "./PreflightDialog";

it("does not draw again when a slice it does not show changes", () => {
  const ctx = createAppContext(createFakeBackend().client);
  // Opening needs a repository and a selection; what the dialog draws does not.
  act(() => ctx.patch("secrets", { preflightAction: "copy" }));
  let draws = 0;
  render(
    <AppContextProvider value={ctx}>
      <Profiler id="preflight" onRender={() => (draws += 1)}>
        <PreflightDialog />
      </Profiler>
    </AppContextProvider>,
  );
  const dialog = screen.getByRole("dialog", { name: "Copy context bundle" });
  expect(within(dialog).getByText("XML-like")).toBeInTheDocument();
  const drawn = draws;

  act(() => ctx.ops.setPaletteQuery("copy"));
  act(() => ctx.ops.editFeedbackForm({ description: "It hangs" }));
  act(() => ctx.ops.setSearchQuery("util"));
  act(() => ctx.ops.setDetailTab("history"));
  expect(draws).toBe(drawn);

  act(() => ctx.ops.setOutputFormat("markdown"));
  expect(draws).toBe(drawn + 1);
  expect(within(dialog).getByText("Markdown")).toBeInTheDocument();
});
