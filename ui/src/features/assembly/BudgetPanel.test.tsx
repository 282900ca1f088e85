// The budget section's own memory: the custom field's typed text and the optimizer's toggle, each
// against a change that comes from elsewhere.
import { act, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeAll, describe, expect, it } from "vitest";

import type { FakeAnswers } from "../../test/fakeBackend";
import { DEFAULT_SETTINGS, giveElementsASize, reopenedRepositoryAnswers, scanOf, workspacePresetOf } from "../../test/fixtures";
import { renderApp } from "../../test/renderApp";

const ROOT = "/srv/repo";

beforeAll(() => giveElementsASize());

// Three files of 70,000 tokens each against the 128k budget: one is under, two are over.
async function openWorkbenchWithContext(answers: FakeAnswers = {}) {
  const app = renderApp({ ...reopenedRepositoryAnswers(ROOT, scanOf(ROOT, ["a.ts", "b.ts", "c.ts"], 70_000)), ...answers });
  await screen.findByText("Saved repository restored");
  return app;
}

const openWorkbench = () => openWorkbenchWithContext().then(() => undefined);

const budget = () => screen.getByRole("region", { name: "Context token budget" });
const tick = (name: string) => userEvent.click(screen.getByRole("checkbox", { name: `Select ${name}` }));
// The optimizer is a disclosure (a group); its advice shows only while it is open.
const optimizer = () => within(budget()).getByRole("group");
const advice = () => within(optimizer()).getByText(/^Start by reviewing large/);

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
    const { backend } = await openWorkbenchWithContext({
      load_workspaces: [{ ...workspacePresetOf("w1", "Seven", ROOT, ["a.ts"]), contextBudget: 7000 }],
      set_selected_repository: (args) => ({ ...DEFAULT_SETTINGS, selectedRepositoryPath: args.path }),
    });
    await userEvent.selectOptions(within(budget()).getByRole("combobox", { name: "Budget preset" }), "custom");
    // A workspace that applies its budget once its repository has scanned: the scan waits.
    backend.defer("scan_repository");
    const workspaces = screen.getByRole("region", { name: "Workspaces" });
    await userEvent.selectOptions(within(workspaces).getByRole("combobox", { name: "Saved workspace" }), "Seven");
    await userEvent.click(within(workspaces).getByRole("button", { name: "Load" }));
    await waitFor(() => expect(backend.pending("scan_repository")).toHaveLength(1));
    const field = within(budget()).getByRole("spinbutton", { name: "Custom token budget" });
    await userEvent.clear(field);
    await userEvent.type(field, "3000.5");
    // The workspace's budget arrives while the user is still in the field.
    await act(async () => backend.pending("scan_repository")[0].resolve(scanOf(ROOT, ["a.ts", "b.ts", "c.ts"], 70_000)));
    await screen.findByText("Workspace loaded: Seven");
    expect(field).toHaveFocus();
    expect(field).toHaveDisplayValue("7000");
  });
});

describe("the token optimizer", () => {
  it("opens when the budget is exceeded, keeps the user's toggle while it stays so, and starts over on a new status", async () => {
    await openWorkbench();
    await tick("a.ts");
    expect(budget()).toHaveAttribute("data-status", "under");
    expect(advice()).not.toBeVisible();
    await tick("b.ts");
    expect(budget()).toHaveAttribute("data-status", "over");
    expect(advice()).toBeVisible();

    await userEvent.click(within(optimizer()).getByText("Token budget optimizer"));
    expect(advice()).not.toBeVisible();
    await tick("c.ts");
    expect(advice()).not.toBeVisible();

    await tick("c.ts");
    await tick("b.ts");
    expect(budget()).toHaveAttribute("data-status", "under");
    await tick("b.ts");
    expect(advice()).toBeVisible();
  });
});
