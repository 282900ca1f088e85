import { act, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeAll, describe, expect, it } from "vitest";

import { giveElementsASize, scanOf } from "../../test/fixtures";
import { savedRepositoryAnswers, waitForScan, withTokens } from "../../test/openRepository";
import { renderApp } from "../../test/renderApp";

const ROOT = "/home/dev/search";
const FILES = [
  "src/main.rs",
  "src/domain.rs",
  "src/remains.ts",
  "src/lib/parser.test.ts",
  "docs/guide.md",
  "README.md",
  "scripts/build.mjs",
  "Cargo.toml",
  "tools/main",
  "mainline/notes.txt",
  "mx/ax/ix/n.txt",
];

function open(files = FILES, tokens: Record<string, number> = {}) {
  const rendered = renderApp(savedRepositoryAnswers(ROOT, { [ROOT]: withTokens(scanOf(ROOT, files), tokens) }));
  return { ...rendered, ready: waitForScan(files.length) };
}

function resultPaths(): string[] {
  const list = screen.queryByRole("list", { name: "File search results" });
  if (!list) return [];
  return [...list.querySelectorAll(".file-result-row")].map((row) => row.getAttribute("data-path") ?? "");
}

function summaryText(): string {
  return document.querySelector(".tree-summary > span")?.textContent ?? "";
}

// Key by key, or in one paste where typing would render hundreds of rows per key.
async function type(text: string, { paste = false } = {}) {
  const box = screen.getByRole("searchbox", { name: "Search files" });
  await userEvent.clear(box);
  if (text !== "" && paste) {
    await userEvent.click(box);
    await userEvent.paste(text);
  } else if (text !== "") await userEvent.type(box, text);
  await waitFor(() => expect(summaryText()).not.toBe("Updating search..."));
}

async function chip(label: string) {
  await userEvent.click(within(screen.getByRole("group", { name: "File filters" })).getByRole("button", { name: label }));
}

beforeAll(() => giveElementsASize());

describe("search box", { timeout: 15_000 }, () => {
  it("narrows to files matching every word and ranks them by score, then by path", async () => {
    const { ready } = open();
    await ready;
    expect(screen.getByRole("list", { name: "Repository file tree" })).toBeInTheDocument();

    // 20 for the name equal to the word; 12 for names holding it (by path among equals); 8 for a
    // path holding it; 3 for a path holding its letters in order.
    await type("main");
    expect(resultPaths()).toEqual([
      "tools/main",
      "src/domain.rs",
      "src/main.rs",
      "src/remains.ts",
      "mainline/notes.txt",
      "mx/ax/ix/n.txt",
    ]);
    expect(screen.queryByRole("list", { name: "Repository file tree" })).toBeNull();
    expect(summaryText()).toBe("6 matches");

    // rs equals the extension of two files (20 each), ahead of a name merely holding the letters.
    await type("rs");
    expect(resultPaths().slice(0, 2)).toEqual(["src/domain.rs", "src/main.rs"]);

    // Both words must match: src (8, in the path) + main (12, in the name) = 20 for each of the three.
    await type("src main");
    expect(resultPaths()).toEqual(["src/domain.rs", "src/main.rs", "src/remains.ts"]);

    // mrs reaches main.rs only through the subsequence rule.
    await type("mrs");
    expect(resultPaths()).toContain("src/main.rs");

    await type("zzz");
    expect(resultPaths()).toEqual([]);
    expect(screen.getByText("No matches")).toBeInTheDocument();
    expect(screen.getByText("Try a filename, extension, or path fragment.")).toBeInTheDocument();
    expect(summaryText()).toBe("0 matches");

    await type("");
    expect(screen.getByRole("list", { name: "Repository file tree" })).toBeInTheDocument();
    expect(summaryText()).toBe("9 dirs");
  });

  it("shows each result's badge, path, counts and checkbox, and ticks through it", async () => {
    const { ready, ctx } = open(FILES, { "Cargo.toml": 300 });
    await ready;
    await type("cargo");
    const row = document.querySelector<HTMLElement>('.file-result-row[data-path="Cargo.toml"]')!;
    expect(row.querySelector(".file-result-path")).toHaveTextContent("TOMCargo.toml");
    expect(row.querySelector(".file-type-badge")).toHaveAttribute("data-kind", "cfg");
    expect(row.querySelector(".file-result-meta")).toHaveTextContent(".toml · 300 est. tokens · 1.2 KB");
    await userEvent.click(within(row).getByRole("checkbox"));
    expect(ctx.state().repository.selectedPaths.has(`${ROOT}/Cargo.toml`)).toBe(true);
    expect(within(row).getByRole("checkbox")).toBeChecked();
  });

  it("is disabled with its chips until a tree is scanned", async () => {
    renderApp(savedRepositoryAnswers(ROOT, {}, { scan_repository: () => new Promise(() => undefined) }));
    const box = await screen.findByRole("searchbox", { name: "Search files" });
    expect(box).toBeDisabled();
    for (const button of within(screen.getByRole("group", { name: "File filters" })).getAllByRole("button")) {
      expect(button).toBeDisabled();
    }
  });
});

describe("filter chips", { timeout: 15_000 }, () => {
  it.each([
    ["TS/JS", ["scripts/build.mjs", "src/lib/parser.test.ts", "src/remains.ts"]],
    ["Docs", ["docs/guide.md", "mainline/notes.txt", "mx/ax/ix/n.txt", "README.md"]],
    ["Tests", ["src/lib/parser.test.ts"]],
  ])("%s keeps its files in path order", async (label, expected) => {
    const { ready } = open();
    await ready;
    await chip(label);
    expect(resultPaths()).toEqual(expected);
    expect(summaryText()).toBe(`${expected.length} matches`);
  });

  it("Largest orders by size even with a query, which only narrows", async () => {
    const { ready } = open(FILES, { "src/main.rs": 5, "src/domain.rs": 50, "src/remains.ts": 20 });
    await ready;
    await chip("Largest");
    await type("main");
    // Sizes 200, 80, then three files of 40 by path, then 20: the score plays no part.
    expect(resultPaths()).toEqual([
      "src/domain.rs",
      "src/remains.ts",
      "mainline/notes.txt",
      "mx/ax/ix/n.txt",
      "tools/main",
      "src/main.rs",
    ]);
  });

  it("Selected starts empty and takes a ticked file at once", async () => {
    const { ready, ctx } = open();
    await ready;
    await chip("Selected");
    expect(screen.getByText("No matches")).toBeInTheDocument();
    act(() => ctx.ops.setPathsSelected(ctx.state().repository.fileIndex.fileByRelativePath.get("README.md")!, true));
    expect(resultPaths()).toEqual(["README.md"]);
    await chip("All");
    expect(screen.getByRole("list", { name: "Repository file tree" })).toBeInTheDocument();
  });
});

describe("select and deselect visible", () => {
  it("act on every result, beyond the 500 rows shown", async () => {
    const many = Array.from({ length: 750 }, (_, index) => `gen/file${String(index).padStart(3, "0")}.ts`);
    const { ready, ctx } = open([...many, "README.md"]);
    await ready;
    await type("file", { paste: true });
    expect(resultPaths()).toHaveLength(500);
    expect(screen.getByText("250 more matches hidden. Refine the search to narrow results.")).toHaveClass(
      "tree-overflow",
    );
    expect(summaryText()).toBe("750 matches");

    const deselect = screen.getByRole("button", { name: "Deselect visible" });
    expect(deselect).toBeDisabled();
    await userEvent.click(screen.getByRole("button", { name: "Select visible" }));
    const { selectedPaths, selectionReasons } = ctx.state().repository;
    expect(selectedPaths.size).toBe(750);
    expect(selectedPaths.has(`${ROOT}/README.md`)).toBe(false);
    expect(selectionReasons.get(`${ROOT}/gen/file749.ts`)).toEqual({ kind: "manual" });
    expect(document.querySelector(".stats-row")).toHaveTextContent("750 files");

    await userEvent.click(deselect);
    expect(ctx.state().repository.selectedPaths.size).toBe(0);
  }, 90_000);

  it("without a search act on the whole tree and leave paths that are not its files", async () => {
    const { ready, ctx } = open();
    await ready;
    act(() =>
      ctx.patch("repository", (repository) => ({
        selectedPaths: new Set([...repository.selectedPaths, `${ROOT}/gone.ts`]),
        selectionReasons: new Map([[`${ROOT}/gone.ts`, { kind: "selectionList" }]]),
      })),
    );
    await userEvent.click(screen.getByRole("button", { name: "Select visible" }));
    expect(ctx.state().repository.selectedPaths.size).toBe(FILES.length + 1);
    expect(ctx.state().repository.selectionReasons.get(`${ROOT}/README.md`)).toEqual({ kind: "manual" });
    await userEvent.click(screen.getByRole("button", { name: "Deselect visible" }));
    expect([...ctx.state().repository.selectedPaths]).toEqual([`${ROOT}/gone.ts`]);
    expect(ctx.state().repository.selectionReasons.get(`${ROOT}/gone.ts`)).toEqual({ kind: "selectionList" });
  });
});

describe("lifecycle", { timeout: 15_000 }, () => {
  it("keeps the query across another repository's load and clears it on a reset", async () => {
    const OTHER = "/home/dev/other";
    const { ctx } = renderApp(
      savedRepositoryAnswers(
        ROOT,
        { [ROOT]: scanOf(ROOT, FILES), [OTHER]: scanOf(OTHER, ["src/main.go", "main.rs"]) },
        {},
        OTHER,
      ),
    );
    await waitForScan(FILES.length);
    await type("main");
    await userEvent.click(screen.getByRole("button", { name: "Select Repository" }));
    await waitForScan(2);
    expect(screen.getByRole("searchbox", { name: "Search files" })).toHaveValue("main");
    expect(resultPaths()).toEqual(["main.rs", "src/main.go"]);
    await act(async () => ctx.ops.resetRepositoryState("Repository selection cleared.", "idle"));
    expect(ctx.state().search).toMatchObject({ searchQuery: "", fileFilter: "all" });
  });
});
