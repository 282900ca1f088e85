import { act, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeAll, describe, expect, it } from "vitest";

import type { SelectionReason } from "../../app/state";
import { giveElementsASize, scanOf } from "../../test/fixtures";
import { savedRepositoryAnswers, waitForScan, withTokens } from "../../test/openRepository";
import { renderApp } from "../../test/renderApp";

const ROOT = "/home/dev/set";
const FILES = ["b/small.ts", "a/large.rs", "c/middle.md", "d/twin-a.json", "d/twin-b.json"];
const TOKENS = { "b/small.ts": 5, "a/large.rs": 900, "c/middle.md": 120, "d/twin-a.json": 60, "d/twin-b.json": 60 };

function open(files = FILES, tokens: Record<string, number> = TOKENS) {
  return renderApp(
    savedRepositoryAnswers(ROOT, { [ROOT]: withTokens(scanOf(ROOT, files), tokens) }, {
      open_file_in_editor: { usedCommand: "code", warning: null },
      reveal_file_in_finder: { usedCommand: "xdg-open", warning: null },
      "plugin:clipboard-manager|write_text": null,
    }),
  );
}

function tableRows(): string[] {
  return [...document.querySelectorAll(".selected-row")].map((row) => row.getAttribute("data-path") ?? "");
}

function selectAll(ctx: ReturnType<typeof open>["ctx"], reasons: Record<string, SelectionReason> = {}) {
  act(() => {
    const files = ctx.state().repository.fileIndex.files;
    ctx.patch("repository", {
      selectedPaths: new Set(files.map((file) => file.path)),
      selectionReasons: new Map(
        files.map((file) => [file.path, reasons[file.relativePath] ?? ({ kind: "manual" } as SelectionReason)]),
      ),
    });
  });
}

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
    expect(screen.getByRole("group", { name: "Selected token totals" })).toHaveTextContent(
      "0 files0 est. tokens0 B",
    );
  });

  it("sorts by path, tokens and size, ties by path, and keeps the sort across loads", async () => {
    const { ctx } = open();
    await waitForScan(FILES.length);
    selectAll(ctx);
    expect(screen.getByRole("group", { name: "Selected token totals" })).toHaveTextContent(
      "5 files1,145 est. tokens4.5 KB",
    );
    expect(tableRows()).toEqual(["a/large.rs", "b/small.ts", "c/middle.md", "d/twin-a.json", "d/twin-b.json"]);
    await sortBy("Tokens high-low");
    expect(tableRows()).toEqual(["a/large.rs", "c/middle.md", "d/twin-a.json", "d/twin-b.json", "b/small.ts"]);
    expect(screen.getByRole("button", { name: "Tokens high-low" })).toHaveClass("filter-chip", "active");
    await sortBy("Size high-low");
    expect(tableRows()).toEqual(["a/large.rs", "c/middle.md", "d/twin-a.json", "d/twin-b.json", "b/small.ts"]);
    await act(async () => ctx.ops.resetRepositoryState("Repository selection cleared.", "idle"));
    expect(ctx.state().search.selectionSort).toBe("size");
  });

  it("shows each row's badge, reason, counts, and removes through its button", async () => {
    const { ctx } = open();
    await waitForScan(FILES.length);
    selectAll(ctx, {
      "a/large.rs": { kind: "gitDiff", baseRef: "main", headRef: "HEAD" },
      "b/small.ts": { kind: "selectionList" },
      "c/middle.md": { kind: "import", importedBy: "b/small.ts", via: ["x", "y"], depth: 1 },
      "d/twin-a.json": { kind: "import", importedBy: "b/small.ts", via: ["b/small.ts", "c/middle.md"], depth: 2 },
    });
    const reasons = [...document.querySelectorAll(".selection-reason")].map((cell) => [
      cell.textContent,
      cell.getAttribute("title"),
    ]);
    expect(reasons).toEqual([
      ["Git diff main -> HEAD", "Git diff main -> HEAD"],
      ["Path list", "Path list"],
      ["Imported by b/small.ts", "Imported by b/small.ts"],
      ["Via b/small.ts -> c/middle.md", "Via b/small.ts -> c/middle.md"],
      ["Manual", "Manual"],
    ]);
    const large = document.querySelector<HTMLElement>('.selected-row[data-path="a/large.rs"]')!;
    expect(large.querySelector(".file-type-badge")).toHaveAttribute("data-kind", "rs");
    expect(large).toHaveTextContent("9003.5 KB");
    await userEvent.click(within(large).getByRole("button", { name: "Remove" }));
    expect(ctx.state().repository.selectedPaths.has(`${ROOT}/a/large.rs`)).toBe(false);
    expect(ctx.state().repository.selectionReasons.has(`${ROOT}/a/large.rs`)).toBe(false);
    expect(tableRows()).toHaveLength(4);
  });

  it("hands a row's file to the editor, the file manager and the clipboard", async () => {
    const { ctx, backend } = open();
    await waitForScan(FILES.length);
    selectAll(ctx);
    const row = document.querySelector<HTMLElement>('.selected-row[data-path="c/middle.md"]')!;
    await userEvent.click(within(row).getByRole("button", { name: "Open File" }));
    expect(backend.argsOf("open_file_in_editor")).toEqual([
      { repoRoot: ROOT, path: `${ROOT}/c/middle.md`, preferredEditor: "System Default", line: null },
    ]);
    expect(document.querySelector(".editor-status")).toHaveTextContent("Opened c/middle.md with System Default.");
    await userEvent.click(within(row).getByRole("button", { name: "Finder" }));
    expect(backend.argsOf("reveal_file_in_finder")).toEqual([{ repoRoot: ROOT, path: `${ROOT}/c/middle.md` }]);
    await userEvent.click(within(row).getByRole("button", { name: "Relative path" }));
    await userEvent.click(within(row).getByRole("button", { name: "Absolute path" }));
    expect(backend.argsOf("plugin:clipboard-manager|write_text")).toEqual([
      { text: "c/middle.md" },
      { text: `${ROOT}/c/middle.md` },
    ]);
    expect(ctx.state().preview.actionMessage).toBe("Absolute path copied.");
  });

  it("shows 300 rows of 301 and changes which ones with the sort", async () => {
    const files = Array.from({ length: 301 }, (_, index) => `f/${String(index).padStart(3, "0")}.ts`);
    const { ctx } = open(files, { "f/300.ts": 999 });
    await waitForScan(301);
    selectAll(ctx);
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
    act(() =>
      ctx.patch("repository", {
        selectedPaths: new Set([`${ROOT}/b/small.ts`, `${ROOT}/gone.ts`]),
        selectionReasons: new Map(),
      }),
    );
    expect(tableRows()).toEqual(["b/small.ts"]);
    expect(screen.getByRole("group", { name: "Selected token totals" })).toHaveTextContent("1 files5 est. tokens20 B");
  });
});
