import { describe, expect, it } from "vitest";

import {
  fileResultMetaText,
  hiddenMatchesText,
  hiddenSelectedText,
  isSearchActive,
  isSubsequence,
  matchesFileFilter,
  scoreSearchMatch,
  searchFiles,
  searchSummaryText,
  searchTokens,
  selectedFileLookup,
  selectedFilesInPathOrder,
  selectedFilesOf,
  selectionReasonText,
  sortSelectedFiles,
  totalTokenStats,
  visiblePaths,
  type FileFilter,
  type IndexedFile,
  type SelectionReason,
} from "./fileSearch";

function file(relativePath: string, sizeBytes = 100, approxTokens = 10): IndexedFile {
  const name = relativePath.slice(relativePath.lastIndexOf("/") + 1);
  const dot = name.lastIndexOf(".");
  return {
    path: `/repo/${relativePath}`,
    relativePath,
    name,
    extension: dot > 0 ? name.slice(dot + 1) : null,
    sizeBytes,
    approxTokens,
  };
}

const paths = (files: readonly { relativePath: string }[]) => files.map((f) => f.relativePath);
const none = new Set<string>();

describe("matchesFileFilter", () => {
  it.each<[FileFilter, IndexedFile, boolean]>([
    ["all", file("bin/tool"), true],
    ["largest", file("bin/tool"), true],
    ["script", file("src/app.tsx"), true],
    ["script", file("src/lib.CJS"), true],
    ["script", { ...file("src/x"), extension: " MJS " }, true],
    ["script", file("src/main.rs"), false],
    ["docs", file("README.markdown"), true],
    ["docs", file("notes.txt"), true],
    ["docs", file("Docs/setup.sh"), true],
    ["docs", file("src/documentation/index.html"), true],
    ["docs", file("src/mydocs/index.html"), false],
    ["tests", file("__tests__/a.ts"), true],
    ["tests", file("pkg/Tests/helper.go"), true],
    ["tests", file("src/a.test.ts"), true],
    ["tests", file("src/a.spec.js"), true],
    ["tests", file("src/contest/a.ts"), false],
    ["tests", file("src/latest.ts"), false],
  ])("%s keeps %o: %s", (filter, candidate, kept) => {
    expect(matchesFileFilter(filter, candidate, none)).toBe(kept);
  });

  it("'selected' keeps exactly the files whose absolute path is selected", () => {
    const chosen = file("a.ts");
    expect(matchesFileFilter("selected", chosen, new Set([chosen.path]))).toBe(true);
    expect(matchesFileFilter("selected", chosen, new Set(["a.ts"]))).toBe(false);
  });
});

describe("search tokens, matching and scoring", () => {
  it("splits the trimmed, lower-cased query at runs of white space", () => {
    expect(searchTokens("  Src \t MAIN\n")).toEqual(["src", "main"]);
    expect(searchTokens("   ")).toEqual([]);
  });

  it.each([
    ["ace", "abcde", true],
    ["aec", "abcde", false],
    ["", "abc", true],
    ["abcd", "abc", false],
    ["😀b", "a😀b", true],
    ["\ud83d", "😀", false],
  ])("isSubsequence(%j, %j) is %s", (token, text, expected) => {
    expect(isSubsequence(token, text)).toBe(expected);
  });

  it.each([
    ["src main", "src/main.rs", 20],
    ["mrs", "src/main.rs", 3],
    ["rs", "src/main.rs", 20],
    ["rs", "src/parsers.ts", 12],
    ["main.rs", "src/main.rs", 20],
    ["src/m", "src/main.rs", 8],
    ["xyz", "src/main.rs", 0],
  ])("%j scores %s as %d", (query, relativePath, score) => {
    expect(scoreSearchMatch(searchTokens(query), file(relativePath))).toBe(score);
  });

  const index = [
    file("src/parsers.ts", 900),
    file("src/main.rs", 300),
    file("docs/guide.md", 5000),
    file("lib/util.rs", 300),
    file("README.md", 50),
  ];

  it("keeps files matching every token; a token may match the name, path or extension", () => {
    expect(paths(searchFiles(index, "src main", "all", none))).toEqual(["src/main.rs"]);
    expect(paths(searchFiles(index, "mrs", "all", none))).toEqual(["src/main.rs"]);
    expect(paths(searchFiles(index, "docs md", "all", none))).toEqual(["docs/guide.md"]);
  });

  it("orders by score, then by path; an extension match ranks above a name match", () => {
    expect(paths(searchFiles(index, "rs", "all", none))).toEqual(["lib/util.rs", "src/main.rs", "src/parsers.ts"]);
  });

  it("orders by path without tokens, and largest first (ties by path) with 'largest' even when searching", () => {
    expect(paths(searchFiles(index, "", "all", none))).toEqual([
      "docs/guide.md",
      "lib/util.rs",
      "README.md",
      "src/main.rs",
      "src/parsers.ts",
    ]);
    expect(paths(searchFiles(index, "rs", "largest", none))).toEqual(["src/parsers.ts", "lib/util.rs", "src/main.rs"]);
  });

  it("compares paths by locale, not by code unit", () => {
    const mixed = [file("b.ts"), file("C.ts"), file("a.ts"), file("B.ts")];
    expect(paths(searchFiles(mixed, "", "script", none))).toEqual(["a.ts", "b.ts", "B.ts", "C.ts"]);
  });

  it("'selected' with nothing selected finds nothing, and follows the selection at once", () => {
    expect(searchFiles(index, "", "selected", none)).toEqual([]);
    expect(paths(searchFiles(index, "", "selected", new Set(["/repo/README.md"])))).toEqual(["README.md"]);
  });
});

describe("results beyond the 500 shown", () => {
  const many = Array.from({ length: 750 }, (_, i) => file(`src/f${String(i).padStart(3, "0")}.ts`));
  const results = searchFiles(many, "src", "all", none);

  it("reports every match and leaves the cap to the display", () => {
    expect(results).toHaveLength(750);
    expect(searchSummaryText("src", "src", true, results.length)).toBe("750 matches");
    expect(visiblePaths(many, results, true)).toHaveLength(750);
    expect(hiddenMatchesText(results.length)).toBe("250 more matches hidden. Refine the search to narrow results.");
  });

  it.each([
    [500, null],
    [501, "1 more matches hidden. Refine the search to narrow results."],
    [2500, "2,000 more matches hidden. Refine the search to narrow results."],
  ])("%d results: %j", (count, text) => expect(hiddenMatchesText(count)).toBe(text));
});

describe("search state texts", () => {
  it.each<[string, FileFilter, boolean]>([
    ["", "all", false],
    ["  ", "all", false],
    [" a ", "all", true],
    ["", "largest", true],
  ])("query %j with filter %s is active: %s", (query, filter, active) => {
    expect(isSearchActive(query, filter)).toBe(active);
  });

  it("says the search is updating while the deferred query trails, and leaves the idle text to the tree", () => {
    expect(searchSummaryText("mai", "ma", true, 3)).toBe("Updating search...");
    expect(searchSummaryText("", "", false, 0)).toBeNull();
    expect(visiblePaths([file("a.ts"), file("b.ts")], [], false)).toEqual(["/repo/a.ts", "/repo/b.ts"]);
  });

  it.each([
    [file("src/main.rs", 2048, 1234), ".rs · 1,234 est. tokens · 2 KB"],
    [file("Makefile", 10, 3), "file · 3 est. tokens · 10 B"],
  ])("meta line of %o", (candidate, text) => expect(fileResultMetaText(candidate)).toBe(text));
});

describe("the selection", () => {
  const index = [file("src/z.ts", 10, 5), file("src/a.ts", 30, 5), file("B.md", 20, 50)];
  const selectedPaths = new Set(["/repo/src/z.ts", "/repo/B.md", "/repo/gone.ts", "/elsewhere/src/a.ts"]);
  const selected = selectedFilesOf(index, selectedPaths);

  it("lists only selected files of the index, in tree order, with their counts", () => {
    expect(selected).toEqual([
      { path: "/repo/src/z.ts", relativePath: "src/z.ts", bytes: 10, tokenStats: { tokens: 5, bytes: 10 } },
      { path: "/repo/B.md", relativePath: "B.md", bytes: 20, tokenStats: { tokens: 50, bytes: 20 } },
    ]);
    expect(totalTokenStats(selected)).toEqual({ tokens: 55, bytes: 30 });
    expect(selectedFilesOf(index, new Set())).toEqual([]);
    expect(totalTokenStats([])).toEqual({ tokens: 0, bytes: 0 });
    expect(selectedFileLookup(selected).get("/repo/B.md")?.relativePath).toBe("B.md");
    expect(selectedFileLookup(selected).has("/repo/gone.ts")).toBe(false);
  });

  it("hands a file the same record in every list built from the same index", () => {
    const again = selectedFilesOf(index, new Set([...selectedPaths, "/repo/src/a.ts"]));
    expect(again[0]).toBe(selected[0]);
    expect(again[2]).toBe(selected[1]);
  });

  it("sorts by path, tokens or size, ties by path", () => {
    const all = selectedFilesOf(index, new Set(index.map((f) => f.path)));
    expect(paths(selectedFilesInPathOrder(all))).toEqual(["B.md", "src/a.ts", "src/z.ts"]);
    expect(paths(sortSelectedFiles(all, "path"))).toEqual(["B.md", "src/a.ts", "src/z.ts"]);
    expect(paths(sortSelectedFiles(all, "tokens"))).toEqual(["B.md", "src/a.ts", "src/z.ts"]);
    expect(paths(sortSelectedFiles(all, "size"))).toEqual(["src/a.ts", "B.md", "src/z.ts"]);
    expect(paths(all)).toEqual(["src/z.ts", "src/a.ts", "B.md"]);
  });

  it.each([
    [300, null],
    [301, "Showing first 300 of 301 selected files. Change sorting or remove files to narrow the list."],
    [1200, "Showing first 300 of 1,200 selected files. Change sorting or remove files to narrow the list."],
  ])("%d selected files: %j", (count, text) => expect(hiddenSelectedText(count)).toBe(text));

  it.each<[SelectionReason | null | undefined, string]>([
    [undefined, "Manual"],
    [null, "Manual"],
    [{ kind: "manual" }, "Manual"],
    [{ kind: "gitDiff", baseRef: "main", headRef: "HEAD" }, "Git diff main -> HEAD"],
    [{ kind: "selectionList" }, "Path list"],
    [{ kind: "import", importedBy: "src/a.ts", via: ["x.ts", "y.ts"], depth: 1 }, "Imported by src/a.ts"],
    [{ kind: "import", importedBy: "src/b.ts", via: ["src/a.ts", "src/b.ts", "src/c.ts"], depth: 2 }, "Via src/a.ts -> src/b.ts -> src/c.ts"],
  ])("reason %o reads %j", (reason, text) => expect(selectionReasonText(reason)).toBe(text));
});
