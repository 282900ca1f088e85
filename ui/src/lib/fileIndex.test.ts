import { describe, expect, it } from "vitest";

import {
  buildFileIndex,
  buildSelectionCounts,
  buildTreeRows,
  checkState,
  descendantFilePaths,
  fileTypeBadge,
  selectionFromRelativePaths,
  type IndexedNode,
} from "./fileIndex";

const ROOT = "/repo";

function file(relativePath: string, extension: string | null = null): IndexedNode {
  return {
    path: `${ROOT}/${relativePath}`,
    relativePath,
    name: relativePath.slice(relativePath.lastIndexOf("/") + 1),
    extension,
    isDirectory: false,
    children: [],
  };
}

function dir(relativePath: string, children: IndexedNode[]): IndexedNode {
  return {
    path: relativePath ? `${ROOT}/${relativePath}` : ROOT,
    relativePath,
    name: relativePath.slice(relativePath.lastIndexOf("/") + 1),
    extension: null,
    isDirectory: true,
    children,
  };
}

const tree = dir("", [
  dir("src", [dir("src/lib", [file("src/lib/a.ts"), file("src/lib/b.ts")]), file("src/main.ts")]),
  dir("empty", []),
  file("README.md"),
]);

describe("buildFileIndex", () => {
  const index = buildFileIndex(tree);

  it("lists files and directories depth-first in children order, the root first", () => {
    expect(index.files.map((node) => node.relativePath)).toEqual([
      "src/lib/a.ts",
      "src/lib/b.ts",
      "src/main.ts",
      "README.md",
    ]);
    expect(index.directories.map((node) => node.relativePath)).toEqual(["", "src", "src/lib", "empty"]);
  });

  it("gives every directory its files below at any depth", () => {
    expect(descendantFilePaths(index, ROOT)).toEqual(index.files.map((node) => node.path));
    expect(descendantFilePaths(index, `${ROOT}/src`)).toEqual([
      `${ROOT}/src/lib/a.ts`,
      `${ROOT}/src/lib/b.ts`,
      `${ROOT}/src/main.ts`,
    ]);
    expect(descendantFilePaths(index, `${ROOT}/empty`)).toEqual([]);
    expect(descendantFilePaths(index, `${ROOT}/nowhere`)).toEqual([]);
  });

  it("looks files up by absolute and by relative path", () => {
    expect(index.fileByPath.get(`${ROOT}/README.md`)?.relativePath).toBe("README.md");
    expect(index.fileByRelativePath.get("src/main.ts")?.path).toBe(`${ROOT}/src/main.ts`);
    expect(index.fileByPath.has(`${ROOT}/src`)).toBe(false);
  });

  it("answers every way of reading a map, whichever comes first", () => {
    const reads: [string, (index: ReturnType<typeof buildFileIndex>) => unknown, unknown][] = [
      ["size", (fresh) => fresh.fileByPath.size, 4],
      ["keys", (fresh) => [...fresh.fileByRelativePath.keys()], ["src/lib/a.ts", "src/lib/b.ts", "src/main.ts", "README.md"]],
      ["entries", (fresh) => [...fresh.fileByPath].map(([path, node]) => path === node.path), [true, true, true, true]],
      ["values", (fresh) => [...fresh.fileByRelativePath.values()].map((node) => node.name), ["a.ts", "b.ts", "main.ts", "README.md"]],
      ["has", (fresh) => fresh.fileByRelativePath.has("src/lib/b.ts"), true],
      ["get of a directory", (fresh) => fresh.fileByPath.get(`${ROOT}/src`), undefined],
    ];
    for (const [what, read, expected] of reads) expect(read(buildFileIndex(tree)), what).toEqual(expected);
  });

  it("indexes a tree far deeper than the script's call stack", () => {
    let node = file("leaf.txt");
    for (let level = 0; level < 50_000; level += 1) node = dir(`d${level}`, [node]);
    const deep = buildFileIndex(node);
    expect(deep.files).toHaveLength(1);
    expect(deep.directories).toHaveLength(50_000);
    expect(buildTreeRows(node, new Set(deep.directories.map((d) => d.relativePath))).rows).toHaveLength(50_000);
  });
});

describe("selectionFromRelativePaths", () => {
  const index = buildFileIndex(tree);

  it.each<[string, string[], string[], string[]]>([
    ["nothing saved", [], [], []],
    ["every path found", ["src/main.ts", "README.md"], ["src/main.ts", "README.md"], []],
    ["a path that no longer exists", ["README.md", "gone.ts"], ["README.md"], ["gone.ts"]],
    ["a directory is no file", ["src", "src/lib/a.ts"], ["src/lib/a.ts"], ["src"]],
    ["a repeated file counts once", ["README.md", "src/main.ts", "README.md"], ["README.md", "src/main.ts"], []],
    ["a repeated missing path is reported once", ["gone.ts", "src/main.ts", "gone.ts", "old/x.ts"], ["src/main.ts"], ["gone.ts", "old/x.ts"]],
    ["matching is exact (case and no leading slash)", ["readme.md", "/README.md"], [], ["readme.md", "/README.md"]],
  ])("%s", (_label, saved, found, missing) => {
    const selection = selectionFromRelativePaths(index, saved);
    const expected = found.map((relativePath) => `${ROOT}/${relativePath}`);
    expect([...selection.selectedPaths]).toEqual(expected);
    expect([...selection.selectionReasons]).toEqual(expected.map((path) => [path, { kind: "manual" }]));
    expect(selection.missing).toEqual(missing);
  });
});

describe("selection counts and check states", () => {
  const index = buildFileIndex(tree);
  const counts = buildSelectionCounts(index, new Set([`${ROOT}/src/lib/a.ts`, `${ROOT}/README.md`, "/elsewhere"]));
  const byPath = (relativePath: string) => index.directories.find((node) => node.relativePath === relativePath)!;

  it.each([
    ["", 4, 2, "mixed"],
    ["src", 3, 1, "mixed"],
    ["src/lib", 2, 1, "mixed"],
    ["empty", 0, 0, "disabled"],
  ])("directory %j: %s files, %s selected, %s", (relativePath, total, selected, state) => {
    const node = byPath(relativePath);
    expect(counts.total(node)).toBe(total);
    expect(counts.selected(node)).toBe(selected);
    expect(checkState(counts.total(node), counts.selected(node))).toBe(state);
  });

  it("checks a file on its own", () => {
    expect(counts.selected(index.fileByRelativePath.get("README.md")!)).toBe(1);
    expect(checkState(3, 3)).toBe("checked");
    expect(checkState(3, 0)).toBe("unchecked");
  });

  it("with nothing chosen, still counts every directory's files and leaves every box unticked", () => {
    const none = buildSelectionCounts(index, new Set());
    expect(index.directories.map((node) => [node.relativePath, none.total(node), none.selected(node)])).toEqual([
      ["", 4, 0],
      ["src", 3, 0],
      ["src/lib", 2, 0],
      ["empty", 0, 0],
    ]);
    expect(index.files.map((node) => [node.relativePath, none.total(node), none.selected(node)])).toEqual(
      index.files.map((node) => [node.relativePath, 1, 0]),
    );
  });
});

describe("buildTreeRows", () => {
  it("shows the root's children and only the children of expanded directories", () => {
    const rows = buildTreeRows(tree, new Set(["", "src/lib"])).rows;
    expect(rows.map((row) => (row.kind === "node" ? `${row.depth}:${row.node.relativePath}` : "more"))).toEqual([
      "0:src",
      "0:empty",
      "0:README.md",
    ]);
    const open = buildTreeRows(tree, new Set(["", "src", "src/lib"])).rows;
    expect(open.map((row) => (row.kind === "node" ? `${row.depth}:${row.node.relativePath}` : "more"))).toEqual([
      "0:src",
      "1:src/lib",
      "2:src/lib/a.ts",
      "2:src/lib/b.ts",
      "1:src/main.ts",
      "0:empty",
      "0:README.md",
    ]);
  });

  it("caps every node at 500 children: a row for the rest below a directory, a count for the root", () => {
    const many = (prefix: string, count: number) =>
      Array.from({ length: count }, (_, n) => file(`${prefix}f${String(n).padStart(4, "0")}.txt`));
    const big = dir("", [dir("big", many("big/", 1200)), ...many("", 500)]);
    const result = buildTreeRows(big, new Set(["", "big"]));
    expect(result.hiddenRootEntries).toBe(1);
    const nested = result.rows.filter((row) => row.kind === "node" && row.depth === 1);
    expect(nested).toHaveLength(500);
    expect(result.rows[501]).toMatchObject({ kind: "overflow", depth: 1, hidden: 700 });
    expect(result.rows.filter((row) => row.kind === "node" && row.depth === 0)).toHaveLength(500);
  });
});

describe("fileTypeBadge", () => {
  it.each([
    [{ isDirectory: true, extension: null, relativePath: "src", path: "/r/src" }, "dir", "DIR"],
    [{ isDirectory: false, extension: "tsx", relativePath: "a.tsx", path: "/r/a.tsx" }, "js", "TSX"],
    [{ isDirectory: false, extension: "sol", relativePath: "t.sol", path: "/r/t.sol" }, "sol", "SOL"],
    [{ isDirectory: false, extension: "markdown", relativePath: "a.markdown", path: "" }, "file", "MAR"],
    [{ isDirectory: false, extension: "yml", relativePath: "c.yml", path: "" }, "cfg", "YML"],
    [{ isDirectory: false, extension: "TS", relativePath: "A.TS", path: "" }, "file", "TS"],
    [{ isDirectory: false, extension: null, relativePath: "lib/Cargo.RS", path: "" }, "rs", "RS"],
    [{ isDirectory: false, extension: null, relativePath: ".gitignore", path: "" }, "file", "FILE"],
    [{ isDirectory: false, extension: null, relativePath: "notes.", path: "" }, "file", "FILE"],
    [{ isDirectory: false, extension: null, relativePath: "Makefile", path: "" }, "file", "FILE"],
  ])("%j is %s %s", (node, kind, label) => {
    expect(fileTypeBadge(node)).toEqual({ kind, label });
  });
});
