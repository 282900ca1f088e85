import { describe, expect, it } from "vitest";
import { filterPaletteActions, firstEnabledPaletteAction, type PaletteAction } from "./palette";

// The palette's sixteen actions as the workbench lists them (texts with no repository open).
const ROWS: Array<[string, string, string, string[]]> = [
  ["select-repository", "Select Repository", "Open the native directory picker.", ["repo", "open", "cmd o"]],
  ["refresh", "Refresh Repository", "Select a repository first.", ["scan", "reload", "cmd r"]],
  ["focus-search", "Focus File Search", "Jump to repository file search.", ["find", "filter", "cmd f"]],
  ["copy-context", "Copy Context Bundle", "Review preflight, scan if enabled, then copy.", ["copy", "bundle", "clipboard", "cmd shift c"]],
  ["export-markdown", "Export Markdown", "Review preflight, scan if enabled, then export .md.", ["export", "markdown", "md", "cmd e"]],
  ["preview-bundle", "Preview Generated Bundle", "Generate a deterministic bundle preview.", ["preview", "context"]],
  ["import-selection-list", "Import Selection List", "Select files from a plain text list of relative paths.", ["paths", "selection", "file list", "import"]],
  ["add-local-dependencies", "Add Local Dependencies", "Resolve nearby source imports from selected files.", ["imports", "dependencies", "recursive", "add"]],
  ["toggle-diff", "Use Git Diff Mode", "Switch context assembly mode.", ["git", "diff", "mode"]],
  ["save-workspace", "Save Workspace", "Persist current repo setup locally.", ["workspace", "preset", "save"]],
  ["save-profile", "Save Bundle Profile", "Store current selection, instructions, format, and budget locally.", ["profile", "preset", "context"]],
  ["instructions", "Open Instructions", "Edit prompt instructions and templates.", ["prompt", "template", "instructions"]],
  ["history", "Open History", "Review local prompt history metadata.", ["history", "snapshots"]],
  ["settings", "Open Settings", "Change editor, scanner, and update preferences.", ["preferences", "scanner"]],
  ["feedback", "Report Issue", "Create a sanitized local support report.", ["help", "support", "feedback"]],
  ["reset-layout", "Reset Layout", "Restore default pane sizes.", ["layout", "panes"]],
];

const DISABLED = new Set(["refresh", "focus-search", "copy-context", "export-markdown", "preview-bundle"]);
const ACTIONS: PaletteAction[] = ROWS.map(([id, label, detail, keywords]) => ({
  id,
  label,
  detail,
  keywords,
  disabled: DISABLED.has(id) || undefined,
  run: () => {},
}));

const labels = (query: string) => filterPaletteActions(ACTIONS, query).map((action) => action.label);

describe("filterPaletteActions", () => {
  it.each(["", "   ", "\t\n"])("a blank query %j lists all sixteen, disabled ones included", (query) => {
    expect(filterPaletteActions(ACTIONS, query)).toEqual(ACTIONS);
  });

  it.each([
    ["cmd e", ["Select Repository", "Refresh Repository", "Focus File Search", "Copy Context Bundle", "Export Markdown"]],
    ["repo", ["Select Repository", "Refresh Repository", "Focus File Search", "Save Workspace", "Report Issue"]],
    ["git mode", ["Use Git Diff Mode"]],
    ["MODE  git", ["Use Git Diff Mode"]],
    ["toggle-diff", ["Use Git Diff Mode"]],
    ["file list", ["Import Selection List"]],
    ["zebra", []],
  ])("%j", (query, expected) => {
    expect(labels(query)).toEqual(expected);
  });

  it("Enter runs the first enabled action of the filtered list", () => {
    expect(firstEnabledPaletteAction(filterPaletteActions(ACTIONS, ""))?.id).toBe("select-repository");
    expect(firstEnabledPaletteAction(filterPaletteActions(ACTIONS, "copy"))).toBeUndefined();
    expect(firstEnabledPaletteAction(filterPaletteActions(ACTIONS, "context"))?.id).toBe("toggle-diff");
    expect(firstEnabledPaletteAction([])).toBeUndefined();
  });
});
