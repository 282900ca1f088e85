import { act, fireEvent, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";

import { createAppContext } from "./App";
import { createFakeBackend } from "../test/fakeBackend";
import { WORKBENCH_LAYOUT_STORAGE_KEY } from "../lib/layout";
import { giveElementsASize, reopenedRepositoryAnswers, scanOf, startupAnswers } from "../test/fixtures";
import { renderApp } from "../test/renderApp";

const ROOT = "/srv/repo";

// Starts with a saved repository, so the workbench shows.
function renderWorkbench(answers = {}) {
  return renderApp({ ...reopenedRepositoryAnswers(ROOT, scanOf(ROOT, ["a.ts"])), ...answers });
}

function storedLayout() {
  return JSON.parse(window.localStorage.getItem(WORKBENCH_LAYOUT_STORAGE_KEY) ?? "null");
}

function handle(pane: "sidebar" | "detail"): HTMLElement {
  return document.querySelector<HTMLElement>(`.pane-resize-handle[data-pane="${pane}"]`)!;
}

beforeAll(() => {
  giveElementsASize();
  // jsdom has no PointerEvent; a mouse event carries the same button and position.
  if (!("PointerEvent" in window)) Object.assign(window, { PointerEvent: class extends MouseEvent {} });
});
afterEach(() => vi.useRealTimers());

describe("panes", () => {
  it("resizes by keyboard within the limits, stores every change and resets on double-click", async () => {
    renderWorkbench();
    await screen.findByText("Saved repository restored");
    expect(storedLayout()).toEqual({ sidebarWidth: 280, detailWidth: 340, sidebarCollapsed: false, detailCollapsed: false });

    fireEvent.keyDown(handle("sidebar"), { key: "ArrowRight", shiftKey: true });
    expect(handle("sidebar")).toHaveAttribute("aria-valuenow", "328");
    fireEvent.keyDown(handle("detail"), { key: "End" });
    expect(storedLayout()).toMatchObject({ sidebarWidth: 328, detailWidth: 560 });
    fireEvent.keyDown(handle("sidebar"), { key: "Home" });
    expect(handle("sidebar")).toHaveAttribute("aria-valuenow", "240");

    fireEvent.doubleClick(handle("detail"));
    expect(storedLayout()).toMatchObject({ sidebarWidth: 280, detailWidth: 340 });
  });

  it("drags the detail handle to the left to widen the pane, and only with the primary button", async () => {
    renderWorkbench();
    await screen.findByText("Saved repository restored");
    fireEvent.pointerDown(handle("detail"), { button: 2, clientX: 900 });
    fireEvent.pointerMove(window, { clientX: 800 });
    expect(handle("detail")).toHaveAttribute("aria-valuenow", "340");

    fireEvent.pointerDown(handle("detail"), { button: 0, clientX: 900 });
    expect(document.body.style.cursor).toBe("col-resize");
    fireEvent.pointerMove(window, { clientX: 800 });
    expect(handle("detail")).toHaveAttribute("aria-valuenow", "440");
    fireEvent.pointerMove(window, { clientX: 5000 });
    expect(handle("detail")).toHaveAttribute("aria-valuenow", "280");
    fireEvent.pointerUp(window);
    expect(document.body.style.cursor).toBe("");
  });

  it("folds a pane to its rail and restores it", async () => {
    renderWorkbench();
    await screen.findByText("Saved repository restored");
    const sidebar = document.querySelector<HTMLElement>(".sidebar")!;
    await userEvent.click(within(sidebar).getByRole("button", { name: "Hide" }));
    const rail = document.querySelector('.workbench-rail[data-side="left"]')!;
    expect(rail).toHaveTextContent("Files");
    expect(document.querySelector(".pane-resize-spacer")).not.toBeNull();
    expect(storedLayout()).toMatchObject({ sidebarCollapsed: true });
    await userEvent.click(screen.getByRole("button", { name: "Restore Files panel" }));
    expect(document.querySelector(".sidebar")).not.toBeNull();
  });

  it("reads a damaged stored layout as normalised values", () => {
    window.localStorage.setItem(
      WORKBENCH_LAYOUT_STORAGE_KEY,
      JSON.stringify({ sidebarWidth: 1000, detailWidth: "wide", sidebarCollapsed: "yes" }),
    );
    const ctx = createAppContext(createFakeBackend({ answers: startupAnswers() }).client);
    expect(ctx.state().shell.workbenchLayout).toEqual({
      sidebarWidth: 420,
      detailWidth: 340,
      sidebarCollapsed: false,
      detailCollapsed: false,
    });
  });
});

describe("notifications", () => {
  it("keeps the newest four, each for 6.5 seconds, and logs only error notices even when the log fails", async () => {
    vi.useFakeTimers();
    const { ctx, backend } = renderApp();
    backend.fail("record_feedback_log", { code: "feedbackLogWriteFailed", message: "disk full" });
    act(() => {
      ctx.ops.showToast("info", "One", "first");
      vi.advanceTimersByTime(1000);
      ctx.ops.showToast("success", "Two", "second");
      ctx.ops.showToast("warning", "Three", "third");
      ctx.ops.showToast("error", "Four", "fourth", "line one\nline two");
      ctx.ops.showToast("info", "Five", "fifth");
    });
    const titles = () => [...document.querySelectorAll(".toast strong")].map((node) => node.textContent);
    expect(titles()).toEqual(["Five", "Four", "Three", "Two"]);
    expect(document.querySelector('.toast[data-type="error"] pre')).toHaveTextContent("line one line two");
    expect(backend.argsOf("record_feedback_log")).toEqual([
      { input: { severity: "error", title: "Four", message: "fourth", details: "line one\nline two", repoRoot: null } },
    ]);

    act(() => vi.advanceTimersByTime(6499));
    expect(titles()).toHaveLength(4);
    act(() => vi.advanceTimersByTime(1));
    expect(document.querySelector(".toast-stack")).toBeNull();
  });

  it("dismisses one notice by its button", async () => {
    const { ctx } = renderApp();
    act(() => ctx.ops.showToast("success", "Saved", "done"));
    await userEvent.click(screen.getByRole("button", { name: "Dismiss Saved" }));
    expect(document.querySelector(".toast-stack")).toBeNull();
  });
});
