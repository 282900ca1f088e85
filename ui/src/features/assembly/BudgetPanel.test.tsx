// The budget section's own memory: the custom field's typed text and the optimizer's toggle, each
// against a change that comes from elsewhere.
import { act, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeAll, describe, expect, it } from "vitest";

import { giveElementsASize, reopenedRepositoryAnswers, scanOf } from "../../test/fixtures";
import { renderApp } from "../../test/renderApp";

const ROOT = "/srv/repo";

beforeAll(() => giveElementsASize());

// Three files of 70,000 tokens each against the 128k budget: one is under, two are over.
async function openWorkbenchWithContext() {
  const app = renderApp(reopenedRepositoryAnswers(ROOT, scanOf(ROOT, ["a.ts", "b.ts", "c.ts"], 70_000)));
  await screen.findByText("Saved repository restored");
  return app;
}

const openWorkbench = () => openWorkbenchWithContext().then(() => undefined);

const budget = () => screen.getByRole("region", { name: "Context token budget" });
const tick = (name: string) => userEvent.click(screen.getByRole("checkbox", { name: `Select ${name}` }));
const optimizer = () => budget().querySelector<HTMLDetailsElement>(".token-optimizer");

describe("the custom budget field", () => {
  it("shows the text as typed while it is edited, and the budget's number once left or set elsewhere", async () => {
    await openWorkbench();
    await userEvent.selectOptions(within(budget()).getByRole("combobox", { name: "Budget preset" }), "custom");
    const field = within(budget()).getByRole("spinbutton", { name: "Custom token budget" });
    await userEvent.clear(field);
    expect(field).toHaveDisplayValue("");
    expect(within(budget()).getByText("Output bundle").nextSibling).toHaveTextContent("/ 1");
    await userEvent.type(field, "02000");
    expect(field).toHaveDisplayValue("02000");
    await userEvent.tab();
    expect(field).toHaveDisplayValue("2000");

    await userEvent.click(screen.getByRole("button", { name: "Settings" }));
    const settings = screen.getByRole("dialog", { name: "Lanternfold Preferences" });
    const custom = within(settings).getByRole("spinbutton", { name: "Custom budget tokens" });
    await userEvent.clear(custom);
    await userEvent.type(custom, "5000{Enter}");
    expect(field).toHaveDisplayValue("5000");
  });

  it("shows a budget set elsewhere while the field holds typed text", async () => {
    const { ctx } = await openWorkbenchWithContext();
    await userEvent.selectOptions(within(budget()).getByRole("combobox", { name: "Budget preset" }), "custom");
    const field = within(budget()).getByRole("spinbutton", { name: "Custom token budget" });
    await userEvent.clear(field);
    await userEvent.type(field, "3000.5");
    // A workspace or a saved setting applied while the user is still in the field.
    act(() => ctx.ops.setCustomBudgetInput("7000"));
    expect(field).toHaveFocus();
    expect(field).toHaveDisplayValue("7000");
  });
});

describe("the token optimizer", () => {
  it("opens when the budget is exceeded, keeps the user's toggle while it stays so, and starts over on a new status", async () => {
    await openWorkbench();
    await tick("a.ts");
    expect(budget()).toHaveAttribute("data-status", "under");
    expect(optimizer()!.open).toBe(false);
    await tick("b.ts");
    expect(budget()).toHaveAttribute("data-status", "over");
    expect(optimizer()!.open).toBe(true);

    await userEvent.click(within(optimizer()!).getByText("Token budget optimizer"));
    expect(optimizer()!.open).toBe(false);
    await tick("c.ts");
    expect(optimizer()!.open).toBe(false);

    await tick("c.ts");
    await tick("b.ts");
    expect(budget()).toHaveAttribute("data-status", "under");
    await tick("b.ts");
    expect(optimizer()!.open).toBe(true);
  });
});
