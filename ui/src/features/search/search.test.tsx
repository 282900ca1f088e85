import { screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeAll, describe, expect, it } from "vitest";

import { DEFAULT_SETTINGS, giveElementsASize, scanOf } from "../../test/fixtures";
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

// The results as listed: each row carries its file's relative path.
function resultPaths(): string[] {
  const list = screen.queryByRole("list", { name: "File search results" });
  if (!list) return [];
  return within(list)
    .queryAllByRole("listitem")
    .map((row) => row.getAttribute("data-path") ?? "");
}

function resultRow(relativePath: string): HTMLElement {
  const list = screen.getByRole("list", { name: "File search results" });
  const row = within(list)
    .getAllByRole("listitem")
    .find((item) => within(item).queryByRole("checkbox", { name: `Select ${relativePath}` }) !== null);
  if (!row) throw new Error(`no result row for ${relativePath}`);
  return row;
}

// The summary above the tree or the results: the number of folders, or of matches.
function expectSummary(text: string) {
  expect(screen.getByText(text)).toBeInTheDocument();
}

const totals = () => screen.getByRole("group", { name: "Selected token totals" });

// Key by key, or in one paste where typing would render hundreds of rows per key.
async function type(text: string, { paste = false } = {}) {
  const box = screen.getByRole("searchbox", { name: "Search files" });
  await userEvent.clear(box);
  if (text !== "" && paste) {
    await userEvent.click(box);
    await userEvent.paste(text);
  } else if (text !== "") await userEvent.type(box, text);
  await waitFor(() => expect(screen.queryByText("Updating search...")).toBeNull());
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
    expectSummary("6 matches");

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
    expectSummary("0 matches");

    await type("");
    expect(screen.getByRole("list", { name: "Repository file tree" })).toBeInTheDocument();
    expectSummary("9 dirs");
  });

  it("shows each result's badge, path, counts and checkbox, and ticks through it", async () => {
    const { ready } = open(FILES, { "Cargo.toml": 300 });
    await ready;
    await type("cargo");
    const row = resultRow("Cargo.toml");
    // The row's button previews the file: the badge, then the path, then the counts.
    expect(within(row).getByRole("button")).toHaveTextContent("TOMCargo.toml.toml · 300 est. tokens · 1.2 KB");
    expect(within(row).getByText("TOM")).toHaveAttribute("data-kind", "cfg");
    expect(within(row).getByText(".toml · 300 est. tokens · 1.2 KB")).toBeInTheDocument();
    const box = within(row).getByRole("checkbox", { name: "Select Cargo.toml" });
    expect(box).not.toBeChecked();
    await userEvent.click(box);
    expect(box).toBeChecked();
    expect(totals()).toHaveTextContent("1 files300 est. tokens1.2 KB");
    expect(within(screen.getByRole("region", { name: "Selected files" })).getByText("Cargo.toml")).toBeInTheDocument();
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
    expectSummary(`${expected.length} matches`);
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

  it("Selected starts empty and takes a file chosen elsewhere at once", async () => {
    renderApp(
      savedRepositoryAnswers(ROOT, { [ROOT]: scanOf(ROOT, FILES) }, {
        "plugin:dialog|open": "/tmp/paths.txt",
        read_selection_list_file: { entries: ["README.md"], skippedLineCount: 0, sourcePath: "/tmp/paths.txt" },
      }),
    );
    await waitForScan(FILES.length);
    await chip("Selected");
    expect(screen.getByText("No matches")).toBeInTheDocument();
    // A path list chooses the file while the results are on screen.
    await userEvent.click(screen.getByRole("button", { name: "Import Paths" }));
    await screen.findByText("Selection list imported");
    expect(resultPaths()).toEqual(["README.md"]);
    expect(within(resultRow("README.md")).getByRole("checkbox")).toBeChecked();
    await chip("All");
    expect(screen.getByRole("list", { name: "Repository file tree" })).toBeInTheDocument();
  });
});

describe("select and deselect visible", () => {
  it("act on every result, beyond the 500 rows shown", async () => {
    const many = Array.from({ length: 750 }, (_, index) => `gen/file${String(index).padStart(3, "0")}.ts`);
    const { ready } = open([...many, "README.md"], { "README.md": 1000 });
    await ready;
    await type("file", { paste: true });
    expect(resultPaths()).toHaveLength(500);
    expect(screen.getByText("250 more matches hidden. Refine the search to narrow results.")).toHaveClass(
      "tree-overflow",
    );
    expectSummary("750 matches");

    const deselect = screen.getByRole("button", { name: "Deselect visible" });
    expect(deselect).toBeDisabled();
    await userEvent.click(screen.getByRole("button", { name: "Select visible" }));
    // Every match, beyond the 500 rows, and nothing else: README.md (1,000 tokens) does not match.
    expect(totals()).toHaveTextContent("750 files7,500 est. tokens");
    const table = screen.getByRole("region", { name: "Selected files" });
    expect(within(table).getAllByText("Manual")).toHaveLength(300);

    await userEvent.click(deselect);
    expect(totals()).toHaveTextContent("0 files0 est. tokens");
  }, 90_000);
});

describe("lifecycle", { timeout: 15_000 }, () => {
  it("keeps the query across another repository's load and clears it and the filter on a reset", async () => {
    const OTHER = "/home/dev/other";
    const { backend } = renderApp(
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
    await chip("Docs");

    backend.answer("clear_repository", { ...DEFAULT_SETTINGS, selectedRepositoryPath: null });
    await userEvent.click(screen.getByRole("button", { name: "Clear Repository" }));
    await screen.findByText("Repository selection cleared.");
    await userEvent.click(screen.getByRole("button", { name: "Select Repository" }));
    await waitForScan(2);
    expect(screen.getByRole("searchbox", { name: "Search files" })).toHaveValue("");
    expect(within(screen.getByRole("group", { name: "File filters" })).getByRole("button", { name: "All" })).toHaveAttribute(
      "aria-pressed",
      "true",
    );
    expect(screen.getByRole("list", { name: "Repository file tree" })).toBeInTheDocument();
  });
});
