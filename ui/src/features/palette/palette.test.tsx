import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeAll, describe, expect, it } from "vitest";

import type { FlowContext } from "../../app/flowContext";
import { CLEAN_GIT, giveElementsASize, reopenedRepositoryAnswers, scanOf } from "../../test/fixtures";
import { renderApp } from "../../test/renderApp";

const ROOT = "/srv/repo";

const ALL_LABELS = [
  "Select Repository",
  "Refresh Repository",
  "Focus File Search",
  "Copy Context Bundle",
  "Export Markdown",
  "Preview Generated Bundle",
  "Import Selection List",
  "Add Local Dependencies",
  "Use Git Diff Mode",
  "Save Workspace",
  "Save Bundle Profile",
  "Open Instructions",
  "Open History",
  "Open Settings",
  "Report Issue",
  "Reset Layout",
];

const withRepository = reopenedRepositoryAnswers(ROOT, scanOf(ROOT, ["src/a.ts", "README.md"]), CLEAN_GIT);

beforeAll(() => giveElementsASize());

async function start(answers = {}, ready = "Select a repository to begin.") {
  const rendered = renderApp({ "plugin:dialog|open": null, ...answers });
  await screen.findAllByText(ready);
  return rendered;
}

async function openPalette() {
  await userEvent.click(screen.getByRole("button", { name: "Cmd+K" }));
  return screen.getByRole("dialog", { name: "Command palette" });
}

const rowLabels = (palette: HTMLElement) =>
  [...palette.querySelectorAll(".command-row strong")].map((label) => label.textContent);

// Presses a key on the window; true when the key's default was prevented.
function press(key: string, modifiers: { ctrlKey?: boolean; metaKey?: boolean; shiftKey?: boolean } = {}) {
  let prevented = false;
  act(() => {
    prevented = !fireEvent.keyDown(window, { key, ...modifiers });
  });
  return prevented;
}

function chooseFile(ctx: FlowContext, relativePath: string) {
  act(() => ctx.ops.selectPaths([`${ROOT}/${relativePath}`]));
}

describe("the palette", () => {
  it("opens from the top bar with its input focused and lists all sixteen actions, disabled ones too", async () => {
    await start();
    const palette = await openPalette();
    const input = within(palette).getByPlaceholderText("Search actions");
    expect(input).toHaveFocus();
    expect(rowLabels(palette)).toEqual(ALL_LABELS);
    const disabled = [...palette.querySelectorAll<HTMLButtonElement>(".command-row:disabled strong")].map(
      (label) => label.textContent,
    );
    expect(disabled).toEqual(ALL_LABELS.slice(1, 11));
    expect(within(palette).getByText("Select a repository first.")).toBeInTheDocument();
    expect(within(palette).getByText("Enter to run first action")).toBeInTheDocument();
    await userEvent.type(input, "   ");
    expect(rowLabels(palette)).toEqual(ALL_LABELS);
  });

  it.each([
    ["cmd e", ["Select Repository", "Refresh Repository", "Focus File Search", "Copy Context Bundle", "Export Markdown"]],
    ["repo", ["Select Repository", "Refresh Repository", "Focus File Search", "Save Workspace", "Report Issue"]],
    ["git mode", ["Use Git Diff Mode"]],
    ["  MODE   git ", ["Use Git Diff Mode"]],
    ["xyzzy", []],
  ])("the query %j lists %j", async (query, labels) => {
    await start();
    const palette = await openPalette();
    await userEvent.type(within(palette).getByPlaceholderText("Search actions"), query);
    expect(rowLabels(palette)).toEqual(labels);
    if (labels.length === 0) {
      expect(within(palette).getByText("No commands")).toBeInTheDocument();
      expect(within(palette).getByText("Try copy, export, settings, workspace, or diff.")).toBeInTheDocument();
    }
  });

  it("Enter on cmd e runs Select Repository and closes; the palette reopens empty", async () => {
    const { backend, ctx } = await start();
    const palette = await openPalette();
    await userEvent.type(within(palette).getByPlaceholderText("Search actions"), "cmd e{Enter}");
    expect(screen.queryByRole("dialog", { name: "Command palette" })).toBeNull();
    await waitFor(() => expect(backend.argsOf("plugin:dialog|open")).toHaveLength(1));
    expect(ctx.state().palette).toEqual({ commandPaletteOpen: false, paletteQuery: "" });
    const reopened = await openPalette();
    expect(within(reopened).getByPlaceholderText("Search actions")).toHaveValue("");
  });

  it("Enter with no enabled action does nothing; a disabled row cannot be pressed", async () => {
    const { backend } = await start();
    const palette = await openPalette();
    const input = within(palette).getByPlaceholderText("Search actions");
    await userEvent.type(input, "reload{Enter}");
    expect(screen.getByRole("dialog", { name: "Command palette" })).toBeInTheDocument();
    await userEvent.click(within(palette).getByRole("button", { name: /Refresh Repository/ }));
    expect(screen.getByRole("dialog", { name: "Command palette" })).toBeInTheDocument();
    expect(backend.argsOf("refresh_repository")).toHaveLength(0);
  });

  it("with a repository open and a file chosen, Enter on copy opens the copy preflight", async () => {
    const { ctx } = await start(withRepository, "Saved repository restored");
    chooseFile(ctx, "src/a.ts");
    const palette = await openPalette();
    expect(palette.querySelectorAll(".command-row:disabled")).toHaveLength(0);
    await userEvent.type(within(palette).getByPlaceholderText("Search actions"), "copy{Enter}");
    expect(ctx.state().secrets.preflightAction).toBe("copy");
    expect(ctx.state().palette.commandPaletteOpen).toBe(false);
  });

  it("the mode toggle switches to git-diff mode and back, its label following", async () => {
    const { ctx } = await start(withRepository, "Saved repository restored");
    let palette = await openPalette();
    await userEvent.type(within(palette).getByPlaceholderText("Search actions"), "git mode{Enter}");
    expect(ctx.state().gitDiff.appMode).toBe("gitDiff");
    palette = await openPalette();
    await userEvent.type(within(palette).getByPlaceholderText("Search actions"), "mode");
    expect(rowLabels(palette)).toEqual(["Use Normal Mode"]);
    await userEvent.click(within(palette).getByRole("button", { name: /Use Normal Mode/ }));
    expect(ctx.state().gitDiff.appMode).toBe("normal");
  });

  it("Focus File Search unfolds a folded sidebar, then focuses the box", async () => {
    const { ctx } = await start(withRepository, "Saved repository restored");
    act(() => ctx.ops.togglePane("sidebar"));
    expect(screen.queryByRole("searchbox", { name: "Search files" })).toBeNull();
    const palette = await openPalette();
    await userEvent.click(within(palette).getByRole("button", { name: /Focus File Search/ }));
    await waitFor(() => expect(screen.getByRole("searchbox", { name: "Search files" })).toHaveFocus());
    expect(ctx.state().shell.workbenchLayout.sidebarCollapsed).toBe(false);
  });

  it.each([
    ["Open Instructions", "instructions"],
    ["Open History", "history"],
  ] as const)("%s unfolds the detail pane on its tab", async (label, tab) => {
    const { ctx } = await start();
    act(() => ctx.ops.togglePane("detail"));
    const palette = await openPalette();
    await userEvent.click(within(palette).getByRole("button", { name: new RegExp(label) }));
    expect(ctx.state().shell.detailTab).toBe(tab);
    expect(ctx.state().shell.workbenchLayout.detailCollapsed).toBe(false);
  });

  it.each([
    ["Open Settings", "Lanternfold Preferences"],
    ["Report Issue", "Product Feedback"],
  ])("%s opens its dialog", async (label, dialog) => {
    await start({ load_feedback_logs: [] });
    const palette = await openPalette();
    await userEvent.click(within(palette).getByRole("button", { name: new RegExp(label) }));
    expect(await screen.findByRole("dialog", { name: dialog })).toBeInTheDocument();
    expect(screen.queryByRole("dialog", { name: "Command palette" })).toBeNull();
  });
});

describe("Escape", () => {
  it("closes the palette first; a second Escape empties the file search", async () => {
    const { ctx } = await start(withRepository, "Saved repository restored");
    await userEvent.type(screen.getByRole("searchbox", { name: "Search files" }), "util");
    await openPalette();
    expect(press("Escape")).toBe(true);
    expect(screen.queryByRole("dialog", { name: "Command palette" })).toBeNull();
    expect(ctx.state().search.searchQuery).toBe("util");
    expect(press("Escape")).toBe(true);
    expect(ctx.state().search.searchQuery).toBe("");
    expect(press("Escape")).toBe(false);
  });

  it("closes one overlay at a time in rank order", async () => {
    const { ctx } = await start({ load_feedback_logs: [] });
    act(() => {
      ctx.patch("search", { searchQuery: "needle" });
      ctx.patch("feedback", { feedbackOpen: true });
      ctx.patch("settings", { settingsOpen: true });
      ctx.patch("secrets", {
        preflightAction: "copy",
        secretReview: {
          action: "copy",
          bundle: { content: "x", fileCount: 1, estimatedTokens: 1, outputSizeBytes: 1, includedFiles: [] },
          format: "xml",
          paths: [],
          bundleKey: "k",
          findings: [],
          advancedConfirmed: false,
        },
      });
      ctx.patch("palette", { commandPaletteOpen: true, paletteQuery: "abc" });
    });
    const open = () => {
      const state = ctx.state();
      return [
        state.palette.commandPaletteOpen && "palette",
        state.secrets.preflightAction !== null && "preflight",
        state.secrets.secretReview !== null && "review",
        state.settings.settingsOpen && "settings",
        state.feedback.feedbackOpen && "feedback",
        state.search.searchQuery !== "" && "search",
      ].filter(Boolean);
    };
    const order = ["palette", "preflight", "review", "settings", "feedback", "search"];
    for (let closed = 1; closed <= order.length; closed += 1) {
      expect(press("Escape")).toBe(true);
      expect(open()).toEqual(order.slice(closed));
    }
    expect(ctx.state().palette.paletteQuery).toBe("");
  });
});

describe("shortcuts", () => {
  it.each([
    ["Control", { ctrlKey: true }],
    ["Meta", { metaKey: true }],
  ])("%s+K opens the palette, but not while the settings dialog is open", async (_name, modifier) => {
    const { ctx } = await start();
    act(() => ctx.ops.openSettings());
    expect(press("k", modifier)).toBe(false);
    expect(ctx.state().palette.commandPaletteOpen).toBe(false);
    act(() => ctx.ops.closeSettings());
    expect(press("K", { ...modifier, shiftKey: true })).toBe(true);
    expect(ctx.state().palette.commandPaletteOpen).toBe(true);
  });

  it("Cmd+R without a repository does nothing visible but keeps the page from reloading", async () => {
    const { backend } = await start();
    expect(press("r", { ctrlKey: true })).toBe(true);
    expect(backend.argsOf("refresh_repository")).toHaveLength(0);
  });

  it("Cmd+Shift+R refreshes an open repository; Cmd+O opens the picker; Cmd+F focuses the search", async () => {
    const { backend } = await start(withRepository, "Saved repository restored");
    expect(press("R", { ctrlKey: true, shiftKey: true })).toBe(true);
    await waitFor(() => expect(backend.argsOf("refresh_repository")).toHaveLength(2));
    await screen.findAllByText("Repository refreshed");
    expect(press("f", { metaKey: true })).toBe(true);
    expect(screen.getByRole("searchbox", { name: "Search files" })).toHaveFocus();
    expect(press("o", { ctrlKey: true })).toBe(true);
    await waitFor(() => expect(backend.argsOf("plugin:dialog|open")).toHaveLength(1));
  });

  it("Cmd+Shift+C and Cmd+E open the preflight only when a bundle is possible; Cmd+C and Cmd+Q stay with the system", async () => {
    const { ctx } = await start(withRepository, "Saved repository restored");
    expect(press("C", { ctrlKey: true, shiftKey: true })).toBe(true);
    expect(ctx.state().secrets.preflightAction).toBeNull();
    chooseFile(ctx, "README.md");
    expect(press("c", { ctrlKey: true })).toBe(false);
    expect(press("q", { ctrlKey: true })).toBe(false);
    expect(ctx.state().secrets.preflightAction).toBeNull();
    expect(press("C", { ctrlKey: true, shiftKey: true })).toBe(true);
    expect(ctx.state().secrets.preflightAction).toBe("copy");
    act(() => ctx.ops.closePreflight());
    expect(press("e", { metaKey: true })).toBe(true);
    expect(ctx.state().secrets.preflightAction).toBe("export");
  });

  it("letters without Control or Command are typing, not shortcuts", async () => {
    const { ctx } = await start();
    expect(press("k")).toBe(false);
    expect(press("k", { shiftKey: true })).toBe(false);
    expect(ctx.state().palette.commandPaletteOpen).toBe(false);
  });
});
