import { act, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeAll, describe, expect, it } from "vitest";

import type { DependencyResolution } from "../../backend/types";
import { changedFilesAnswer, DEFAULT_SETTINGS, giveElementsASize, scanOf, statusLine } from "../../test/fixtures";
import { previewOf, savedRepositoryAnswers, waitForScan, withTokens } from "../../test/openRepository";
import { renderApp } from "../../test/renderApp";

const ROOT = "/home/dev/set";
const LIST = "/home/dev/paths.txt";
const FILES = ["b/small.ts", "a/large.rs", "c/middle.md", "d/twin-a.json", "d/twin-b.json"];
const TOKENS = { "b/small.ts": 5, "a/large.rs": 900, "c/middle.md": 120, "d/twin-a.json": 60, "d/twin-b.json": 60 };

// Local imports found from b/small.ts: one direct, one through c/middle.md.
const IMPORTS: DependencyResolution = {
  addedFiles: [
    { path: `${ROOT}/c/middle.md`, relativePath: "c/middle.md", importedBy: "b/small.ts", via: ["x", "y"], depth: 1 },
    {
      path: `${ROOT}/d/twin-a.json`,
      relativePath: "d/twin-a.json",
      importedBy: "b/small.ts",
      via: ["b/small.ts", "c/middle.md"],
      depth: 2,
    },
  ],
  unresolved: [],
  scannedFileCount: 2,
};

function open(files = FILES, tokens: Record<string, number> = TOKENS) {
  return renderApp(
    savedRepositoryAnswers(ROOT, { [ROOT]: withTokens(scanOf(ROOT, files), tokens) }, {
      open_file_in_editor: { usedCommand: "code", warning: null },
      reveal_file_in_finder: { usedCommand: "xdg-open", warning: null },
      "plugin:clipboard-manager|write_text": null,
      clear_repository: { ...DEFAULT_SETTINGS, selectedRepositoryPath: null },
      read_file_preview: (args) => previewOf(ROOT, args.path.slice(ROOT.length + 1), "text"),
    }),
  );
}

const table = () => screen.getByRole("region", { name: "Selected files" });
const totals = () => screen.getByRole("group", { name: "Selected token totals" });

// The Context Set's rows as listed; each carries its file's relative path.
function tableRows(): string[] {
  return within(table())
    .queryAllByRole("listitem")
    .map((row) => row.getAttribute("data-path") ?? "");
}

function tableRow(relativePath: string): HTMLElement {
  const row = within(table())
    .getAllByRole("listitem")
    .find((item) => within(item).queryByRole("button", { name: new RegExp(`${relativePath}$`) }) !== null);
  if (!row) throw new Error(`no Context Set row for ${relativePath}`);
  return row;
}

// With no search, "Select visible" chooses every file of the tree by hand.
const selectAll = () => userEvent.click(screen.getByRole("button", { name: "Select visible" }));

async function sortBy(label: string) {
  await userEvent.click(
    within(screen.getByRole("group", { name: "Selected file sorting" })).getByRole("button", { name: label }),
  );
}

beforeAll(() => giveElementsASize());

describe("Context Set", { timeout: 15_000 }, () => {
  it("starts empty with zero totals", async () => {
    open();
    await waitForScan(FILES.length);
    expect(screen.getByText("No selected files")).toBeInTheDocument();
    expect(screen.getByText("Select files or folders from the repository tree.")).toBeInTheDocument();
    expect(totals()).toHaveTextContent("0 files0 est. tokens0 B");
  });

  it("sorts by path, tokens and size, ties by path, and keeps the sort across loads", async () => {
    open();
    await waitForScan(FILES.length);
    await selectAll();
    expect(totals()).toHaveTextContent("5 files1,145 est. tokens4.5 KB");
    expect(tableRows()).toEqual(["a/large.rs", "b/small.ts", "c/middle.md", "d/twin-a.json", "d/twin-b.json"]);
    await sortBy("Tokens high-low");
    expect(tableRows()).toEqual(["a/large.rs", "c/middle.md", "d/twin-a.json", "d/twin-b.json", "b/small.ts"]);
    const tokensChip = screen.getByRole("button", { name: "Tokens high-low" });
    expect(tokensChip).toHaveAttribute("aria-pressed", "true");
    expect(tokensChip).toHaveClass("filter-chip", "active");
    await sortBy("Size high-low");
    expect(tableRows()).toEqual(["a/large.rs", "c/middle.md", "d/twin-a.json", "d/twin-b.json", "b/small.ts"]);

    // Cleared and opened again: the sort stays.
    await userEvent.click(screen.getByRole("button", { name: "Clear Repository" }));
    await screen.findByText("Repository selection cleared.");
    await userEvent.click(screen.getByRole("button", { name: "Select Repository" }));
    await waitForScan(FILES.length);
    expect(screen.getByRole("button", { name: "Size high-low" })).toHaveAttribute("aria-pressed", "true");
    expect(screen.getByRole("button", { name: "Tokens high-low" })).toHaveAttribute("aria-pressed", "false");
  });

  it("shows each row's badge, reason, counts, and removes through its button", async () => {
    const { backend } = open();
    backend.answer("list_git_changed_files", (args) =>
      changedFilesAnswer([{ status: "modified", relativePath: "a/large.rs", oldRelativePath: null }], {
        baseRef: args.request.baseRef,
        headRef: args.request.headRef,
      }),
    );
    backend.answer("plugin:dialog|open", LIST);
    backend.answer("read_selection_list_file", { entries: ["b/small.ts"], skippedLineCount: 0, sourcePath: LIST });
    backend.answer("resolve_local_dependencies", IMPORTS);
    await waitForScan(FILES.length);

    // Each way a file enters the selection: the changed files, a path list, local imports, a tick.
    await userEvent.click(screen.getByRole("button", { name: "Git Diff Mode" }));
    await userEvent.click(screen.getByRole("button", { name: "Load changes" }));
    await userEvent.click(await screen.findByRole("button", { name: "Select visible files" }));
    await userEvent.click(screen.getByRole("button", { name: "Normal Mode" }));
    await userEvent.click(screen.getByRole("button", { name: "Import Paths" }));
    await screen.findByText("Selection list imported");
    await userEvent.click(screen.getByRole("button", { name: "Add Imports" }));
    await screen.findByText("Local dependencies resolved");
    await userEvent.click(screen.getByRole("button", { name: "Expand all" }));
    await userEvent.click(screen.getByRole("checkbox", { name: "Select d/twin-b.json" }));

    const reasons: [string, string][] = [
      ["a/large.rs", "Git diff main -> HEAD"],
      ["b/small.ts", "Path list"],
      ["c/middle.md", "Imported by b/small.ts"],
      ["d/twin-a.json", "Via b/small.ts -> c/middle.md"],
      ["d/twin-b.json", "Manual"],
    ];
    expect(tableRows()).toEqual(reasons.map(([path]) => path));
    for (const [path, reason] of reasons) {
      expect(within(tableRow(path)).getByText(reason)).toHaveAttribute("title", reason);
    }
    const large = tableRow("a/large.rs");
    expect(within(large).getByText("RS")).toHaveAttribute("data-kind", "rs");
    expect(within(large).getByText("900")).toBeInTheDocument();
    expect(within(large).getByText("3.5 KB")).toBeInTheDocument();
    await userEvent.click(within(large).getByRole("button", { name: "Remove" }));
    expect(tableRows()).toEqual(reasons.slice(1).map(([path]) => path));
    expect(totals()).toHaveTextContent("4 files245 est. tokens");
    expect(screen.getByRole("checkbox", { name: "Select a/large.rs" })).not.toBeChecked();
  });

  it("hands a row's file to the editor, the file manager and the clipboard", async () => {
    const { backend } = open();
    await waitForScan(FILES.length);
    await selectAll();
    const row = tableRow("c/middle.md");
    await userEvent.click(within(row).getByRole("button", { name: "Open File" }));
    expect(backend.argsOf("open_file_in_editor")).toEqual([
      { repoRoot: ROOT, path: `${ROOT}/c/middle.md`, preferredEditor: "System Default", line: null },
    ]);
    expect(statusLine("Opened c/middle.md with System Default.")).toHaveClass("ready");
    await userEvent.click(within(row).getByRole("button", { name: "Finder" }));
    expect(backend.argsOf("reveal_file_in_finder")).toEqual([{ repoRoot: ROOT, path: `${ROOT}/c/middle.md` }]);
    // The path button previews the file; its actions line then tells what the copies did.
    await userEvent.click(within(row).getByRole("button", { name: /c\/middle\.md$/ }));
    await screen.findByRole("button", { name: "Copy Absolute Path" });
    await userEvent.click(within(row).getByRole("button", { name: "Relative path" }));
    await userEvent.click(within(row).getByRole("button", { name: "Absolute path" }));
    expect(backend.argsOf("plugin:clipboard-manager|write_text")).toEqual([
      { text: "c/middle.md" },
      { text: `${ROOT}/c/middle.md` },
    ]);
    expect(statusLine("Absolute path copied.")).toHaveClass("ready");
    expect(screen.getAllByText("Absolute path copied.")).toHaveLength(2);
  });

  it("shows 300 rows of 301 and changes which ones with the sort", async () => {
    const files = Array.from({ length: 301 }, (_, index) => `f/${String(index).padStart(3, "0")}.ts`);
    open(files, { "f/300.ts": 999 });
    await waitForScan(301);
    await selectAll();
    expect(tableRows()).toHaveLength(300);
    expect(tableRows()).not.toContain("f/300.ts");
    expect(
      screen.getByText(
        "Showing first 300 of 301 selected files. Change sorting or remove files to narrow the list.",
      ),
    ).toHaveClass("tree-overflow");
    await sortBy("Tokens high-low");
    expect(tableRows()[0]).toBe("f/300.ts");
    expect(tableRows()).toHaveLength(300);
    expect(tableRows()).not.toContain("f/299.ts");
  }, 15_000);

  it("counts only selected paths that are files of the tree", async () => {
    const { ctx } = open();
    await waitForScan(FILES.length);
    // No screen path chooses a path the tree does not hold (a refresh drops such paths); the table
    // must still ignore one.
    act(() =>
      ctx.patch("repository", {
        selectedPaths: new Set([`${ROOT}/b/small.ts`, `${ROOT}/gone.ts`]),
        selectionReasons: new Map(),
      }),
    );
    expect(tableRows()).toEqual(["b/small.ts"]);
    expect(totals()).toHaveTextContent("1 files5 est. tokens20 B");
  });
});
