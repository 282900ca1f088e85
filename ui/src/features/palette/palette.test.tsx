// The command palette and the window's shortcuts, as the user meets them over the fake backend.
import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeAll, describe, expect, it } from "vitest";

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

// The palette's rows in order: each one's name (its label) and whether it can be pressed.
function commandRows(palette: HTMLElement): { label: string; enabled: boolean }[] {
  const rows: { label: string; enabled: boolean }[] = [];
  const commands = within(palette).getByRole("group", { name: "Commands" });
  within(commands).queryAllByRole("button", {
    name: (label, element) => {
      rows.push({ label, enabled: !(element as HTMLButtonElement).disabled });
      return true;
    },
  });
  return rows;
}

const rowLabels = (palette: HTMLElement) => commandRows(palette).map((row) => row.label);
const paletteOnScreen = () => screen.queryByRole("dialog", { name: "Command palette" });
const searchBox = () => screen.queryByRole("searchbox", { name: "Search files" });
const dialogNamed = (name: string) => screen.queryByRole("dialog", { name });

// Presses a key on the window; true when the key's default was prevented.
function press(key: string, modifiers: { ctrlKey?: boolean; metaKey?: boolean; shiftKey?: boolean } = {}) {
  let prevented = false;
  act(() => {
    prevented = !fireEvent.keyDown(window, { key, ...modifiers });
  });
  return prevented;
}

async function chooseFile(relativePath: string) {
  await userEvent.click(screen.getByRole("checkbox", { name: `Select ${relativePath}` }));
}

// The fold button of a pane: the files pane's comes first, the detail pane's last.
async function foldPane(pane: "Files" | "Detail") {
  const hide = screen.getAllByRole("button", { name: "Hide" });
  await userEvent.click(pane === "Files" ? hide[0] : hide[hide.length - 1]);
  expect(screen.getByRole("button", { name: `Restore ${pane} panel` })).toBeInTheDocument();
}

describe("the palette", () => {
  it("opens from the top bar with its input focused and lists all sixteen actions, disabled ones too", async () => {
    await start();
    const palette = await openPalette();
    const input = within(palette).getByPlaceholderText("Search actions");
    expect(input).toHaveFocus();
    expect(rowLabels(palette)).toEqual(ALL_LABELS);
    const disabled = commandRows(palette).filter((row) => !row.enabled).map((row) => row.label);
    expect(disabled).toEqual(ALL_LABELS.slice(1, 11));
    expect(within(palette).getByRole("button", { name: "Refresh Repository" })).toHaveAccessibleDescription(
      "Select a repository first.",
    );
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
    const { backend } = await start();
    const palette = await openPalette();
    await userEvent.type(within(palette).getByPlaceholderText("Search actions"), "cmd e{Enter}");
    expect(paletteOnScreen()).toBeNull();
    await waitFor(() => expect(backend.argsOf("plugin:dialog|open")).toHaveLength(1));
    const reopened = await openPalette();
    expect(within(reopened).getByPlaceholderText("Search actions")).toHaveValue("");
    expect(rowLabels(reopened)).toEqual(ALL_LABELS);
  });

  it("Enter with no enabled action does nothing; a disabled row cannot be pressed", async () => {
    const { backend } = await start();
    const palette = await openPalette();
    const input = within(palette).getByPlaceholderText("Search actions");
    await userEvent.type(input, "reload{Enter}");
    expect(paletteOnScreen()).toBeInTheDocument();
    await userEvent.click(within(palette).getByRole("button", { name: "Refresh Repository" }));
    expect(paletteOnScreen()).toBeInTheDocument();
    expect(backend.argsOf("refresh_repository")).toHaveLength(0);
  });

  it("with a repository open and a file chosen, Enter on copy opens the copy preflight", async () => {
    await start(withRepository, "Saved repository restored");
    await chooseFile("README.md");
    const palette = await openPalette();
    expect(commandRows(palette).filter((row) => !row.enabled)).toEqual([]);
    await userEvent.type(within(palette).getByPlaceholderText("Search actions"), "copy{Enter}");
    expect(dialogNamed("Copy context bundle")).toBeInTheDocument();
    expect(paletteOnScreen()).toBeNull();
  });

  it("the mode toggle switches to git-diff mode and back, its label following", async () => {
    await start(withRepository, "Saved repository restored");
    const mode = screen.getByRole("region", { name: "Context mode" });
    let palette = await openPalette();
    await userEvent.type(within(palette).getByPlaceholderText("Search actions"), "git mode{Enter}");
    expect(within(mode).getByRole("button", { name: "Load changes" })).toBeInTheDocument();
    palette = await openPalette();
    await userEvent.type(within(palette).getByPlaceholderText("Search actions"), "mode");
    expect(rowLabels(palette)).toEqual(["Use Normal Mode"]);
    await userEvent.click(within(palette).getByRole("button", { name: "Use Normal Mode" }));
    expect(within(mode).queryByRole("button", { name: "Load changes" })).toBeNull();
  });

  it("Focus File Search unfolds a folded sidebar, then focuses the box", async () => {
    await start(withRepository, "Saved repository restored");
    await foldPane("Files");
    expect(searchBox()).toBeNull();
    const palette = await openPalette();
    await userEvent.click(within(palette).getByRole("button", { name: "Focus File Search" }));
    await waitFor(() => expect(searchBox()).toHaveFocus());
    expect(screen.queryByRole("button", { name: "Restore Files panel" })).toBeNull();
  });

  it.each([
    ["Open Instructions", "Instructions"],
    ["Open History", "History"],
  ] as const)("%s unfolds the detail pane on its tab", async (label, tab) => {
    await start(withRepository, "Saved repository restored");
    await foldPane("Detail");
    expect(screen.queryByRole("tab", { name: tab })).toBeNull();
    const palette = await openPalette();
    await userEvent.click(within(palette).getByRole("button", { name: label }));
    expect(screen.getByRole("tab", { name: tab })).toHaveAttribute("aria-selected", "true");
    expect(screen.queryByRole("button", { name: "Restore Detail panel" })).toBeNull();
  });

  it.each([
    ["Open Settings", "Lanternfold Preferences"],
    ["Report Issue", "Product Feedback"],
  ])("%s opens its dialog", async (label, dialog) => {
    await start({ load_feedback_logs: [] });
    const palette = await openPalette();
    await userEvent.click(within(palette).getByRole("button", { name: label }));
    expect(await screen.findByRole("dialog", { name: dialog })).toBeInTheDocument();
    expect(paletteOnScreen()).toBeNull();
  });
});

describe("Escape", () => {
  it("closes the palette first; a second Escape empties the file search", async () => {
    await start(withRepository, "Saved repository restored");
    await userEvent.type(searchBox()!, "util");
    await openPalette();
    expect(press("Escape")).toBe(true);
    expect(paletteOnScreen()).toBeNull();
    expect(searchBox()).toHaveValue("util");
    expect(press("Escape")).toBe(true);
    expect(searchBox()).toHaveValue("");
    expect(press("Escape")).toBe(false);
  });
});

describe("shortcuts", () => {
  it.each([
    ["Control", { ctrlKey: true }],
    ["Meta", { metaKey: true }],
  ])("%s+K opens the palette, but not while the settings dialog is open", async (_name, modifier) => {
    await start();
    await userEvent.click(screen.getByRole("button", { name: "Settings" }));
    const settings = screen.getByRole("dialog", { name: "Lanternfold Preferences" });
    expect(press("k", modifier)).toBe(false);
    expect(paletteOnScreen()).toBeNull();
    await userEvent.click(within(settings).getAllByRole("button", { name: "Close" })[0]);
    expect(dialogNamed("Lanternfold Preferences")).toBeNull();
    expect(press("K", { ...modifier, shiftKey: true })).toBe(true);
    expect(paletteOnScreen()).toBeInTheDocument();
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
    expect(searchBox()).toHaveFocus();
    expect(press("o", { ctrlKey: true })).toBe(true);
    await waitFor(() => expect(backend.argsOf("plugin:dialog|open")).toHaveLength(1));
  });

  it("Cmd+Shift+C and Cmd+E open the preflight only when a bundle is possible; Cmd+C and Cmd+Q stay with the system", async () => {
    await start(withRepository, "Saved repository restored");
    expect(press("C", { ctrlKey: true, shiftKey: true })).toBe(true);
    expect(screen.queryByRole("dialog")).toBeNull();
    await chooseFile("README.md");
    expect(press("c", { ctrlKey: true })).toBe(false);
    expect(press("q", { ctrlKey: true })).toBe(false);
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(press("C", { ctrlKey: true, shiftKey: true })).toBe(true);
    const copy = screen.getByRole("dialog", { name: "Copy context bundle" });
    await userEvent.click(within(copy).getByRole("button", { name: "Cancel" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(press("e", { metaKey: true })).toBe(true);
    expect(dialogNamed("Export Markdown bundle")).toBeInTheDocument();
  });

  it("letters without Control or Command are typing, not shortcuts", async () => {
    await start();
    expect(press("k")).toBe(false);
    expect(press("k", { shiftKey: true })).toBe(false);
    expect(paletteOnScreen()).toBeNull();
  });
});
