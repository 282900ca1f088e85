import { describe, expect, it } from "vitest";
import {
  buildPathListIndex,
  dependencyDetailsText,
  dependencySummaryText,
  importReasonText,
  matchSelectionList,
  normalizePathText,
  relativePathForm,
  selectionListDetailsText,
  selectionListEntryCandidates,
  selectionListSummaryText,
  selectionListToastType,
  type PathListFile,
} from "./pathListMatch";
import type { DependencyResolution } from "../backend/types";

const ROOT = "/home/ada/work/app";
const file = (relativePath: string): PathListFile => ({ path: `${ROOT}/${relativePath}`, relativePath });
const FILES = [
  file("src/main.ts"),
  file("src/util/index.ts"),
  file("lib/index.ts"),
  file("docs/My Notes.md"),
  file("README.md"),
  file("pkg/README.md"),
  file("app/config.json"),
  file("weird../x.ts"),
];

function matchOne(entry: string, files = FILES) {
  return matchSelectionList({ entries: [entry], skippedLineCount: 0 }, ROOT, files);
}

describe("normalizePathText and relativePathForm", () => {
  it.each([
    ["  src\\util\\index.ts ", "src/util/index.ts"],
    ["a//b///c", "a/b/c"],
    ["file:///home/ada/My%20Notes.md", "/home/ada/My Notes.md"],
    ["file://localhost/tmp/x", "/tmp/x"],
    ["file:///bad%zzescape", null],
    ["file://[bad/x", "/[bad/x"],
  ])("normalises %j", (input, expected) => {
    expect(normalizePathText(input)).toBe(expected);
  });

  it.each([
    ["./src/./main.ts", "src/main.ts"],
    ["src/util/../main.ts", "src/main.ts"],
    ["../outside.ts", null],
    ["src/../../outside.ts", null],
    ["/abs/path", null],
    [".", null],
    ["", null],
    ["weird../x.ts", "weird../x.ts"],
  ])("relative form of %j", (input, expected) => {
    expect(relativePathForm(input)).toBe(expected);
  });
});

describe("matchSelectionList, one entry", () => {
  it.each([
    ["plain relative path", "src/main.ts", `${ROOT}/src/main.ts`],
    ["leading ./", "./src/main.ts", `${ROOT}/src/main.ts`],
    ["backslashes", "src\\util\\index.ts", `${ROOT}/src/util/index.ts`],
    ["surrounding quotes", ' "src/main.ts" ', `${ROOT}/src/main.ts`],
    ["absolute under the root", `${ROOT}/src/main.ts`, `${ROOT}/src/main.ts`],
    ["absolute with a trailing-slash root", `${ROOT}//lib/index.ts`, `${ROOT}/lib/index.ts`],
    ["file URL with %20", `file://${ROOT}/docs/My%20Notes.md`, `${ROOT}/docs/My Notes.md`],
    ["root name prefix", "app/src/main.ts", `${ROOT}/src/main.ts`],
    ["extra leading directories", "other/checkout/src/util/index.ts", `${ROOT}/src/util/index.ts`],
    ["key ends with the entry", "util/index.ts", `${ROOT}/src/util/index.ts`],
    ["exact match beats suffix match", "README.md", `${ROOT}/README.md`],
    ["a root-named directory still matches exactly", "app/config.json", `${ROOT}/app/config.json`],
    ["dot-dot inside a file name", "weird../x.ts", `${ROOT}/weird../x.ts`],
  ])("%s", (_label, entry, expected) => {
    const result = matchOne(entry);
    expect(result.matchedPaths).toEqual([expected]);
    expect(result.unmatchedEntries).toEqual([]);
    expect(result.ambiguousEntries).toEqual([]);
  });

  it.each([
    ["absolute outside the repository", "/etc/passwd"],
    ["absolute from another checkout", "/other/checkout/src/util/index.ts"],
    ["climbs above its start", "../app/src/main.ts"],
    ["a directory", "src/util"],
    ["bad percent escape", `file://${ROOT}/src/main%zz.ts`],
    ["empty after quotes", "''"],
    ["case differs", "SRC/main.ts"],
  ])("unmatched: %s", (_label, entry) => {
    const result = matchOne(entry);
    expect(result.matchedPaths).toEqual([]);
    expect(result.unmatchedEntries).toEqual([entry]);
  });

  it("a bare name two directories contain is ambiguous; a unique one matches", () => {
    expect(matchOne("index.ts").ambiguousEntries).toEqual(["index.ts"]);
    expect(matchOne("main.ts").matchedPaths).toEqual([`${ROOT}/src/main.ts`]);
  });

  it("an empty root never strips the leading slash of absolute entries", () => {
    const result = matchSelectionList({ entries: ["/README.md"], skippedLineCount: 0 }, "", FILES);
    expect(result.matchedPaths).toEqual([]);
  });
});

describe("the suffix index agrees with a direct comparison against every file", () => {
  // Large enough that lookups go through the grouped index rather than the direct comparison.
  const files: PathListFile[] = [file("index.ts"), file("src/index.ts"), file("a/b/c/d.ts"), file("c/d.ts")];
  for (let pkg = 0; pkg < 12; pkg += 1) {
    for (const dir of ["src", "src/util", "test"]) {
      for (const name of ["index.ts", "util.ts", `only-${pkg}.ts`]) files.push(file(`packages/p${pkg}/${dir}/${name}`));
    }
  }

  function directMatch(entry: string): string[] {
    const candidates = selectionListEntryCandidates(entry, ROOT);
    const keyOf = (f: PathListFile) => relativePathForm(f.relativePath) ?? f.relativePath;
    const exact = files.filter((f) => candidates.includes(keyOf(f)));
    if (exact.length > 0) return exact.map((f) => f.path);
    return files
      .filter((f) => candidates.some((c) => keyOf(f).endsWith(`/${c}`) || c.endsWith(`/${keyOf(f)}`)))
      .map((f) => f.path);
  }

  it.each([
    "index.ts",
    "src/index.ts",
    "util/index.ts",
    "p3/src/util/index.ts",
    "packages/p3/src/util/index.ts",
    "x/y/packages/p3/src/util/index.ts",
    "only-7.ts",
    "test/only-7.ts",
    "src/only-7.ts",
    "p7/test/util.ts",
    "b/c/d.ts",
    "z/a/b/c/d.ts",
    "z/c/d.ts",
    "d.ts",
    "missing/index.tsx",
    `${ROOT}/packages/p1/test/index.ts`,
    "app/packages/p1/test/index.ts",
  ])("%s", (entry) => {
    const expected = directMatch(entry);
    const result = matchSelectionList({ entries: [entry], skippedLineCount: 0 }, ROOT, files);
    expect(result.matchedPaths).toEqual(expected.length === 1 ? expected : []);
    expect(result.ambiguousEntries).toEqual(expected.length > 1 ? [entry] : []);
    expect(result.unmatchedEntries).toEqual(expected.length === 0 ? [entry] : []);
  });
});

describe("matchSelectionList, whole lists", () => {
  it("counts duplicates, keeps first-match order, and accepts a prebuilt index", () => {
    const entries = ["lib/index.ts", "src/main.ts", "./lib/index.ts", `${ROOT}/src/main.ts`, "nope.ts", "index.ts"];
    const result = matchSelectionList({ entries, skippedLineCount: 2 }, ROOT, buildPathListIndex(FILES));
    expect(result).toEqual({
      entryCount: 6,
      skippedLineCount: 2,
      matchedPaths: [`${ROOT}/lib/index.ts`, `${ROOT}/src/main.ts`],
      unmatchedEntries: ["nope.ts"],
      ambiguousEntries: ["index.ts"],
      duplicateMatchCount: 2,
    });
    expect(selectionListSummaryText(result)).toBe(
      "Read 6 path entries; selected 2 files; 1 missing, ignored, or skipped; 1 ambiguous; 4 duplicate or skipped.",
    );
    expect(selectionListDetailsText(result)).toBe("Missing or unavailable:\nnope.ts\n\nAmbiguous entries:\nindex.ts");
    expect(selectionListToastType(result)).toBe("warning");
  });

  it("an empty list reads zero entries, no details, success", () => {
    const result = matchSelectionList({ entries: [], skippedLineCount: 0 }, ROOT, FILES);
    expect(selectionListSummaryText(result)).toBe("Read 0 path entries; selected 0 files.");
    expect(selectionListDetailsText(result)).toBeUndefined();
    expect(selectionListToastType(result)).toBe("success");
  });

  it("details list at most 12 entries per block", () => {
    const entries = Array.from({ length: 15 }, (_, i) => `missing-${i}.ts`);
    const details = selectionListDetailsText(matchSelectionList({ entries, skippedLineCount: 0 }, ROOT, FILES));
    expect(details?.split("\n")).toEqual(["Missing or unavailable:", ...entries.slice(0, 12)]);
  });
});

describe("dependency texts", () => {
  const added = (relativePath: string, importedBy: string) => ({
    path: `${ROOT}/${relativePath}`,
    relativePath,
    importedBy,
    via: [importedBy, relativePath],
    depth: 1,
  });

  it.each<[string, DependencyResolution, string, string | undefined]>([
    [
      "nothing found",
      { addedFiles: [], unresolved: [], scannedFileCount: 3 },
      "No new local dependencies found after scanning 3 files.",
      undefined,
    ],
    [
      "added only",
      { addedFiles: [added("b.ts", "a.ts")], unresolved: [], scannedFileCount: 1200 },
      "Added 1 local dependencies after scanning 1,200 files.",
      "Added files:\nb.ts (from a.ts)",
    ],
    [
      "unresolved only",
      {
        addedFiles: [],
        unresolved: [{ importedBy: "a.ts", specifier: "./gone", reason: "No local file matched this import." }],
        scannedFileCount: 2,
      },
      "Added 0 local dependencies after scanning 2 files. 1 imports were unresolved or skipped.",
      "Unresolved imports:\na.ts -> ./gone: No local file matched this import.",
    ],
  ])("%s", (_label, resolution, summary, details) => {
    expect(dependencySummaryText(resolution)).toBe(summary);
    expect(dependencyDetailsText(resolution)).toBe(details);
  });

  it.each([
    [{ importedBy: "a.ts", via: ["x.ts", "y.ts"], depth: 1 }, "Imported by a.ts"],
    [{ importedBy: "a.ts", via: [], depth: 0 }, "Imported by a.ts"],
    [{ importedBy: "b.ts", via: ["a.ts", "b.ts", "c.ts"], depth: 2 }, "Via a.ts -> b.ts -> c.ts"],
  ])("import reason %#", (reason, expected) => {
    expect(importReasonText(reason)).toBe(expected);
  });
});
