// For tests that a component selects only what it shows: renders it alone over a context and counts
// its draws while the state changes.
import { act, render } from "@testing-library/react";
import { Profiler, type ReactNode } from "react";

import { AppContextProvider } from "../app/AppContext";
import type { FlowContext } from "../app/flowContext";

export function renderCountingDraws(ctx: FlowContext, component: ReactNode): { draws: () => number } {
  let draws = 0;
  render(
    <AppContextProvider value={ctx}>
      <Profiler id="counted" onRender={() => (draws += 1)}>
        {component}
      </Profiler>
    </AppContextProvider>,
  );
  return { draws: () => draws };
}

// Changes to slices that neither the bundle tab nor the preflight shows.
export function changeUnrelatedSlices(ctx: FlowContext) {
  act(() => ctx.ops.setPaletteQuery("copy"));
  act(() => ctx.ops.editFeedbackForm({ description: "It hangs" }));
  act(() => ctx.ops.setSearchQuery("util"));
  act(() => ctx.ops.setDetailTab("history"));
}
