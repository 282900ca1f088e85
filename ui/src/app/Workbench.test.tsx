import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";

import { WORKBENCH_LAYOUT_STORAGE_KEY } from "../lib/layout";
import { giveElementsASize, reopenedRepositoryAnswers, scanOf } from "../test/fixtures";
import { renderApp } from "../test/renderApp";

const ROOT = "/srv/repo";

// Starts with a saved repository, so the workbench shows.
function renderWorkbench(answers = {}) {
  return renderApp({ ...reopenedRepositoryAnswers(ROOT, scanOf(ROOT, ["a.ts"])), ...answers });
}

function storedLayout() {
  return JSON.parse(window.localStorage.getItem(WORKBENCH_LAYOUT_STORAGE_KEY) ?? "null");
}

const HANDLES = { sidebar: "Resize repository files panel", detail: "Resize detail panel" };

function handle(pane: "sidebar" | "detail"): HTMLElement {
  const separator = screen.getByRole("separator", { name: HANDLES[pane] });
  expect(separator).toHaveAttribute("data-pane", pane);
  return separator;
}

const notices = () => screen.queryByRole("region", { name: "App notifications" });
// Each notice's title, newest first (its dismiss button is named after it).
const titles = () =>
  within(notices()!)
    .getAllByRole("article")
    .map((article) => within(article).getByRole("button", { name: /^Dismiss / }).getAttribute("aria-label")!.slice("Dismiss ".length));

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
    const sidebar = screen.getByRole("complementary", { name: "Repository Files" });
    await userEvent.click(within(sidebar).getByRole("button", { name: "Hide" }));
    expect(screen.queryByRole("complementary", { name: "Repository Files" })).toBeNull();
    const restore = screen.getByRole("button", { name: "Restore Files panel" });
    expect(restore).toHaveTextContent("FilesRepository files");
    expect(restore.parentElement).toHaveAttribute("data-side", "left");
    // The rail takes the pane's column and a spacer the handle's: the grid keeps its five columns.
    expect(screen.queryByRole("separator", { name: HANDLES.sidebar })).toBeNull();
    expect(screen.getByRole("main", { name: "Lanternfold workbench" }).children).toHaveLength(5);
    expect(storedLayout()).toMatchObject({ sidebarCollapsed: true });
    await userEvent.click(restore);
    expect(screen.getByRole("complementary", { name: "Repository Files" })).toBeInTheDocument();
    expect(handle("sidebar")).toHaveAttribute("aria-valuenow", "280");
  });

  it("reads a damaged stored layout as normalised values", async () => {
    window.localStorage.setItem(
      WORKBENCH_LAYOUT_STORAGE_KEY,
      JSON.stringify({ sidebarWidth: 1000, detailWidth: "wide", sidebarCollapsed: "yes" }),
    );
    renderWorkbench();
    await screen.findByText("Saved repository restored");
    expect(handle("sidebar")).toHaveAttribute("aria-valuenow", "420");
    expect(handle("detail")).toHaveAttribute("aria-valuenow", "340");
    expect(screen.getByRole("complementary", { name: "Repository Files" })).toBeInTheDocument();
    expect(screen.getByRole("complementary", { name: "Detail" })).toBeInTheDocument();
    expect(storedLayout()).toEqual({ sidebarWidth: 420, detailWidth: 340, sidebarCollapsed: false, detailCollapsed: false });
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
    expect(titles()).toEqual(["Five", "Four", "Three", "Two"]);
    const error = within(notices()!)
      .getAllByRole("article")
      .find((article) => article.getAttribute("data-type") === "error")!;
    expect(within(error).getByText("Four")).toBeInTheDocument();
    expect(within(error).getByText("fourth")).toBeInTheDocument();
    expect(within(error).getByText("line one\nline two", { normalizer: (text) => text })).toBeInTheDocument();
    expect(backend.argsOf("record_feedback_log")).toEqual([
      { input: { severity: "error", title: "Four", message: "fourth", details: "line one\nline two", repoRoot: null } },
    ]);

    act(() => vi.advanceTimersByTime(6499));
    expect(titles()).toHaveLength(4);
    act(() => vi.advanceTimersByTime(1));
    expect(notices()).toBeNull();
  });

  it("dismisses one notice by its button", async () => {
    renderWorkbench({
      "plugin:dialog|open": "/tmp/paths.txt",
      read_selection_list_file: { entries: ["a.ts"], skippedLineCount: 0, sourcePath: "/tmp/paths.txt" },
    });
    await screen.findByText("Saved repository restored");
    await userEvent.click(screen.getByRole("button", { name: "Refresh" }));
    await userEvent.click(screen.getByRole("button", { name: "Import Paths" }));
    await waitFor(() => expect(titles()).toEqual(["Selection list imported", "Repository refreshed"]));
    await userEvent.click(screen.getByRole("button", { name: "Dismiss Repository refreshed" }));
    expect(titles()).toEqual(["Selection list imported"]);
    await userEvent.click(screen.getByRole("button", { name: "Dismiss Selection list imported" }));
    expect(notices()).toBeNull();
  });
});
