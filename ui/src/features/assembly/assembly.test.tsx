// The assembly model over whole states (estimates, enabling rule, bundle key) as tables, and the
// panels that show it.
import { screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeAll, describe, expect, it } from "vitest";

import type { FileTreeNode, GitChangedFile } from "../../backend/types";
import { createInitialState, INITIAL_GIT_DIFF_STATE, type AppState, type GitDiffState } from "../../app/state";
import { buildFileIndex } from "../../lib/fileIndex";
import { giveElementsASize, reopenedRepositoryAnswers, scanOf } from "../../test/fixtures";
import { renderApp } from "../../test/renderApp";
import { assemblyInputsOf, buildAssemblyModel } from "./assemblyModel";

const ROOT = "/r";
const SCAN = scanOf(ROOT, ["src/b.ts", "src/a.ts", "docs/Guide.md"], 100);

function stateWith(
  selected: string[],
  changes: { gitDiff?: Partial<GitDiffState>; assembly?: Partial<AppState["assembly"]> } = {},
): AppState {
  const initial = createInitialState({ workbenchLayout: { sidebarWidth: 300, detailWidth: 400, sidebarCollapsed: false, detailCollapsed: false } as never, firstRunDismissed: true, lastBundleSnapshot: null, profiles: [] });
  return {
    ...initial,
    repository: {
      ...initial.repository,
      activeRepository: { rootPath: ROOT, name: "r" },
      fileTree: SCAN.root,
      fileIndex: buildFileIndex<FileTreeNode>(SCAN.root),
      selectedPaths: new Set(selected.map((path) => `${ROOT}/${path}`)),
    },
    assembly: { ...initial.assembly, ...changes.assembly },
    gitDiff: { ...INITIAL_GIT_DIFF_STATE, ...changes.gitDiff },
  };
}

const CHANGED: GitChangedFile[] = [
  { status: "modified", relativePath: "src/a.ts", oldRelativePath: null },
  { status: "deleted", relativePath: "src/old.ts", oldRelativePath: null },
];

function readyDiff(overrides: Partial<GitDiffState> = {}): Partial<GitDiffState> {
  return {
    appMode: "gitDiff",
    changedFiles: CHANGED,
    gitDiffState: {
      status: "ready",
      message: "",
      baseRef: "main",
      headRef: "HEAD",
      comparisonMode: "branchReview",
      rangeLabel: "main...HEAD",
      scopePath: null,
      diffSizeBytes: 4000,
      diffTruncated: false,
      warnings: [],
    },
    ...overrides,
  };
}

// The file map of src/a.ts and src/b.ts at 100 tokens and 400 bytes each: two lines of three words
// and 14 non-space characters each: ceil(28 / 4) + 6 = 13.
const MAP_TWO = 13;

describe("the assembly model", () => {
  it.each([
    ["nothing selected, XML", stateWith([]), { files: 0, selectedTokens: 0, map: 0, diff: 0, total: 1200, can: false, count: 0 }],
    ["nothing selected, Markdown", stateWith([], { assembly: { outputFormat: "markdown" } }), { files: 0, selectedTokens: 0, map: 0, diff: 0, total: 950, can: false, count: 0 }],
    ["two files", stateWith(["src/b.ts", "src/a.ts"]), { files: 2, selectedTokens: 200, map: MAP_TWO, diff: 0, total: 1413, can: true, count: 2 }],
    ["git diff before loading", stateWith(["src/a.ts"], { gitDiff: { appMode: "gitDiff" } }), { files: 1, selectedTokens: 100, map: 7, diff: 180, total: 1487, can: false, count: 1 }],
    // diffOnly: no file travels, the buttons only need the loaded diff; 180 + 16 + 1000 for the text.
    ["diff only, ready", stateWith([], { gitDiff: readyDiff({ gitDiffIncludeMode: "diffOnly" }) }), { files: 0, selectedTokens: 0, map: 0, diff: 1196, total: 2396, can: true, count: 2 }],
    ["full contents with a deleted file counts the diff text", stateWith(["src/a.ts"], { gitDiff: readyDiff({ gitDiffIncludeMode: "fullContents" }) }), { files: 1, selectedTokens: 100, map: 7, diff: 1196, total: 2503, can: true, count: 2 }],
    ["full contents without a deleted file", stateWith(["src/a.ts"], { gitDiff: readyDiff({ gitDiffIncludeMode: "fullContents", changedFiles: [CHANGED[0]] }) }), { files: 1, selectedTokens: 100, map: 7, diff: 188, total: 1495, can: true, count: 1 }],
    ["a truncated diff adds 1,000", stateWith(["src/a.ts"], { gitDiff: readyDiff({ gitDiffState: { ...(readyDiff().gitDiffState as object), diffTruncated: true } as GitDiffState["gitDiffState"] }) }), { files: 1, selectedTokens: 100, map: 7, diff: 2196, total: 3503, can: true, count: 2 }],
    ["refs edited after loading", stateWith(["src/a.ts"], { gitDiff: readyDiff({ gitDiffBaseRef: "develop" }) }), { files: 1, selectedTokens: 100, map: 7, diff: 1196, total: 2503, can: false, count: 2 }],
    ["refs typed with spaces still count as loaded", stateWith(["src/a.ts"], { gitDiff: readyDiff({ gitDiffBaseRef: " main " }) }), { files: 1, selectedTokens: 100, map: 7, diff: 1196, total: 2503, can: true, count: 2 }],
  ])("%s", (_name, state, expected) => {
    const model = buildAssemblyModel(assemblyInputsOf(state));
    expect({
      files: model.effectiveFiles.length,
      selectedTokens: model.estimate.selectedTokens,
      map: model.estimate.fileMapTokens,
      diff: model.diffTokens,
      total: model.total,
      can: model.canGenerate,
      count: model.effectiveCount,
    }).toEqual(expected);
  });

  it("gives each failed check its message, in order", () => {
    const none = createInitialState({ workbenchLayout: {} as never, firstRunDismissed: true, lastBundleSnapshot: null, profiles: [] });
    const cases: [AppState, string | null][] = [
      [none, "Select a repository before generating a bundle."],
      [stateWith([], { gitDiff: { appMode: "gitDiff" } }), "Load changed files for the current Git refs before generating a bundle."],
      [stateWith([]), "Select at least one file before generating a bundle."],
      [stateWith([], { gitDiff: readyDiff() }), "Select changed files before generating a full-content diff bundle."],
      [stateWith([], { gitDiff: readyDiff({ gitDiffIncludeMode: "diffOnly" }) }), null],
    ];
    for (const [state, message] of cases) expect(buildAssemblyModel(assemblyInputsOf(state)).validationMessage).toBe(message);
  });

  it("changes the current key with every input a bundle depends on, and marks a ready bundle stale", () => {
    const base = stateWith(["src/a.ts"]);
    const key = buildAssemblyModel(assemblyInputsOf(base)).currentKey;
    const variants: AppState[] = [
      { ...base, assembly: { ...base.assembly, outputFormat: "markdown" } },
      { ...base, assembly: { ...base.assembly, userInstructions: "x" } },
      { ...base, notes: { ...base.notes, fileNotes: { "src/a.ts": "note" } } },
      { ...base, settings: { ...base.settings, secretScannerStrictness: "strict" } },
      { ...base, gitDiff: { ...base.gitDiff, gitDiffScopePath: "src" } },
      stateWith(["src/a.ts", "src/b.ts"]),
    ];
    for (const variant of variants) expect(buildAssemblyModel(assemblyInputsOf(variant)).currentKey).not.toBe(key);
    // A note on a file the bundle does not carry changes nothing.
    const unrelated = { ...base, notes: { ...base.notes, fileNotes: { "src/b.ts": "note" } } };
    expect(buildAssemblyModel(assemblyInputsOf(unrelated)).currentKey).toBe(key);

    const bundle = { content: "x", fileCount: 1, estimatedTokens: 1, outputSizeBytes: 1, includedFiles: [] };
    const ready = { ...base, bundle: { ...base.bundle, bundleState: { status: "ready" as const, bundle, key } } };
    expect(buildAssemblyModel(assemblyInputsOf(ready)).freshBundle?.key).toBe(key);
    const stale = { ...ready, assembly: { ...ready.assembly, userInstructions: "changed" } };
    const staleModel = buildAssemblyModel(assemblyInputsOf(stale));
    expect([staleModel.freshBundle, staleModel.staleBundle]).toEqual([null, true]);
  });
});

describe("the panels", () => {
  beforeAll(() => giveElementsASize());

  async function openWorkbench() {
    const app = renderApp(reopenedRepositoryAnswers(ROOT, scanOf(ROOT, ["src/b.ts", "src/a.ts", "docs/Guide.md"], 50_000)));
    await screen.findByText("Scanned 3 files.");
    return app;
  }

  const budget = () => screen.getByRole("region", { name: "Context token budget" });
  const health = () => screen.getByRole("region", { name: "Context health" });
  // Each figure stands right after its label.
  const figure = (label: string) => within(budget()).getByText(label).nextSibling?.textContent;
  // The optimizer is a disclosure: its rows show only while it is open.
  const optimizer = () => within(budget()).queryByRole("group");
  const contextSetRows = () =>
    within(screen.getByRole("region", { name: "Selected files" }))
      .queryAllByRole("listitem")
      .map((row) => row.getAttribute("data-path"));

  it("shows the estimate, the status and the enabling rule as the selection changes", async () => {
    await openWorkbench();
    expect(figure("Output bundle")).toBe("1,200 / 128,000");
    expect(budget()).toHaveAttribute("data-status", "under");
    expect(within(budget()).queryByText("Token budget optimizer")).toBeNull();
    expect(screen.getByRole("button", { name: "Copy All Selected" })).toBeDisabled();
    expect(within(health()).getByRole("button", { name: "Copy" })).toBeDisabled();
    expect(screen.getByText("Review scanner setting")).toBeInTheDocument();

    await userEvent.click(screen.getByRole("button", { name: "Select visible" }));
    expect(figure("Full file contents")).toBe("150,000");
    expect(budget()).toHaveAttribute("data-status", "over");
    expect(within(budget()).getByText("Over budget")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Copy All Selected" })).toBeEnabled();
    expect(within(health()).getByRole("button", { name: "Copy" })).toBeEnabled();
    expect(within(health()).getByText("Files").nextSibling).toHaveTextContent("3 / 3");
    // The meter is drawn, not read out (aria-hidden): its fill is the only way to see it.
    expect(budget().querySelector(".budget-meter span")).toHaveStyle({ width: "100%" });

    // Over budget opens the optimizer; its Remove takes the file out of the selection.
    const details = optimizer()!;
    expect(within(details).getByText("Token budget optimizer")).toBeInTheDocument();
    expect(within(details).getByText(/^Start by reviewing large/)).toBeVisible();
    const rows = within(details).getAllByTitle(/\./).map((cell) => cell.textContent);
    expect(rows).toEqual(["docs/Guide.md", "src/a.ts", "src/b.ts"]);
    await userEvent.click(within(details).getAllByRole("button", { name: "Remove" })[0]);
    expect(contextSetRows()).toEqual(["src/a.ts", "src/b.ts"]);
    expect(figure("Full file contents")).toBe("100,000");
  });

  it("reads the custom budget field as typed", async () => {
    await openWorkbench();
    await userEvent.selectOptions(screen.getByRole("combobox", { name: "Budget preset" }), "custom");
    const field = screen.getByRole("spinbutton", { name: "Custom token budget" });
    expect(field).toHaveValue(128000);
    await userEvent.clear(field);
    expect(figure("Output bundle")).toBe("1,200 / 1");
    expect(field).toHaveValue(null);
    await userEvent.type(field, "1500.7");
    expect(figure("Output bundle")).toBe("1,200 / 1,500");
  });

  it("switches the format and counts the instructions as typed", async () => {
    await openWorkbench();
    const formats = screen.getByRole("group", { name: "Output format" });
    await userEvent.click(within(formats).getByRole("button", { name: "Markdown" }));
    expect(within(formats).getByRole("button", { name: "Markdown" })).toHaveAttribute("aria-pressed", "true");
    expect(figure("Instructions")).toBe("950");
    await userEvent.click(screen.getByRole("tab", { name: "Instructions" }));
    const area = screen.getByRole("textbox", { name: "User instructions" });
    await userEvent.type(area, "Fix it  ");
    // Kept exactly as typed, trailing blanks too.
    expect(area).toHaveValue("Fix it  ");
    expect(screen.getByText("8 chars")).toBeInTheDocument();
  });
});
