import { afterEach, describe, expect, it } from "vitest";

import type { ChangedFile } from "./budget";
import {
  BUNDLE_KEY_SEPARATOR,
  LAST_BUNDLE_SNAPSHOT_STORAGE_KEY,
  buildBundleKey,
  buildCurrentSnapshot,
  bundleKeyMatches,
  bundleKeyOfFiles,
  bundleKeyParts,
  bundleTokenCount,
  computeSnapshotDelta,
  copyConfirmationText,
  deliveredFileCount,
  deliveredSnapshot,
  deliveryFiguresText,
  describeSnapshotDelta,
  exportFileName,
  exportSaveDialogOptions,
  exportSlug,
  historySelectedRelativePaths,
  idleBundleTitle,
  largeBundleDeclined,
  largeBundleQuestion,
  loadLastBundleSnapshot,
  needsLargeBundleConfirmation,
  parseLastBundleSnapshot,
  saveLastBundleSnapshot,
  type BundleKeyContext,
  type CurrentSnapshotInput,
  type LastBundleSnapshot,
  type SnapshotDelta,
} from "./bundleKey";
import { fnv1a32Hex } from "./fileNotes";
import type { SelectedFile } from "./fileSearch";

function selected(relativePath: string, tokens = 10): SelectedFile {
  return { path: `/repo/${relativePath}`, relativePath, bytes: 100, tokenStats: { tokens, bytes: 100 } };
}

const files = [selected("src/b.ts"), selected("README.md"), selected("src/a.ts")];

const context: BundleKeyContext = {
  rootPath: "/repo",
  appMode: "normal",
  userInstructions: "Review.",
  fileNotes: { "src/b.ts": " hot path ", "src/a.ts": "  ", "other.ts": "unselected" },
  selectedByPath: new Map(files.map((file) => [file.path, file])),
  comparisonMode: "branchReview",
  baseRefInput: " main",
  headRefInput: "HEAD ",
  scopeInput: "./src/",
  includeMode: "diffAndFullContents",
  changedFiles: [
    { status: "renamed", relativePath: "src/new.ts", oldRelativePath: "src/old.ts" },
    { status: "modified", relativePath: "src/b.ts", oldRelativePath: null },
  ],
  secretScannerStrictness: "balanced",
};

describe("buildBundleKey", () => {
  it("joins its thirteen parts in order, inputs as typed, files looked up among the selection", () => {
    const key = buildBundleKey(context, "xml", ["/repo/src/b.ts", "/repo/unselected.ts", "/repo/README.md", "/repo/src/b.ts"]);
    expect(key.split(BUNDLE_KEY_SEPARATOR)).toEqual([
      "/repo",
      "normal",
      "xml",
      "Review.\n\nFile notes:\n- src/b.ts: hot path",
      "/repo/README.md\n/repo/src/b.ts",
      "src/b.ts\0hot path",
      "branchReview",
      " main",
      "HEAD ",
      "./src/",
      "diffAndFullContents",
      "renamed:src/old.ts:src/new.ts\nmodified::src/b.ts",
      "balanced",
    ]);
    expect(BUNDLE_KEY_SEPARATOR).toBe("\n---\n");
  });

  it("starts empty without a repository and does not depend on the order of the paths", () => {
    const key = buildBundleKey({ ...context, rootPath: null }, "markdown", ["/repo/src/a.ts", "/repo/README.md"]);
    expect(key.startsWith(`${BUNDLE_KEY_SEPARATOR}normal${BUNDLE_KEY_SEPARATOR}markdown`)).toBe(true);
    expect(key).toBe(buildBundleKey({ ...context, rootPath: null }, "markdown", ["/repo/README.md", "/repo/src/a.ts"]));
  });

  const base = buildBundleKey(context, "xml", ["/repo/src/b.ts"]);
  it.each<[string, Partial<BundleKeyContext>]>([
    ["a note of a carried file", { fileNotes: { "src/b.ts": "cold path" } }],
    ["the instructions", { userInstructions: "Review again." }],
    ["the strictness", { secretScannerStrictness: "strict" }],
    ["a ref's spacing", { baseRefInput: "main" }],
    ["the changed files", { changedFiles: [] }],
  ])("changes with %s", (_, change) => {
    expect(buildBundleKey({ ...context, ...change }, "xml", ["/repo/src/b.ts"])).not.toBe(base);
  });

  it("ignores notes of files the bundle does not carry", () => {
    expect(buildBundleKey({ ...context, fileNotes: { ...context.fileNotes, "other.ts": "edited" } }, "xml", ["/repo/src/b.ts"])).toBe(base);
  });
});

describe("a key read in place", () => {
  const carried = [selected("README.md"), selected("src/b.ts")];
  const parts = bundleKeyParts(context, "xml", carried);
  const key = buildBundleKey(context, "xml", ["/repo/src/b.ts", "/repo/README.md"]);

  it("has the parts that the key joins, the files already looked up", () => {
    expect(parts.join(BUNDLE_KEY_SEPARATOR)).toBe(key);
    expect(bundleKeyOfFiles(context, "xml", carried)).toBe(key);
  });

  // Each part changed in turn, also to texts of the same length (the comparison cannot stop at the
  // length) and to texts that move the separator (a part may hold the separator itself).
  it.each<[string, string]>([
    ["the same key", key],
    ["the same key built apart", parts.join(BUNDLE_KEY_SEPARATOR)],
    ["one character more", `${key} `],
    ["one character less", key.slice(0, -1)],
    ["the format, same length", key.replace("\nxml\n", "\nXML\n")],
    ["a path, same length", key.replace("/repo/src/b.ts", "/repo/src/c.ts")],
    ["the strictness, same length", key.replace(/balanced$/, "Balanced")],
    ["a separator moved into a part", key.replace(`README.md${BUNDLE_KEY_SEPARATOR.slice(0, 1)}`, "README.md ")],
    ["empty", ""],
  ])("%s", (_name, candidate) => {
    expect(bundleKeyMatches(candidate, parts)).toBe(candidate === key);
  });

  it("tells parts apart that hold the separator", () => {
    const odd = bundleKeyParts({ ...context, userInstructions: `a${BUNDLE_KEY_SEPARATOR}b` }, "xml", carried);
    const shifted = [...odd];
    const [first, ...rest] = odd[3].split(BUNDLE_KEY_SEPARATOR);
    shifted[3] = first;
    shifted[4] = [...rest, odd[4]].join(BUNDLE_KEY_SEPARATOR);
    expect(shifted.join(BUNDLE_KEY_SEPARATOR)).toBe(odd.join(BUNDLE_KEY_SEPARATOR));
    // The same text is the same key, however its parts were cut.
    expect(bundleKeyMatches(odd.join(BUNDLE_KEY_SEPARATOR), shifted)).toBe(true);
  });
});

const snapshot: LastBundleSnapshot = {
  key: "k",
  format: "xml",
  mode: "normal",
  fileRelativePaths: ["a.ts", "b.ts"],
  instructionHash: "811c9dc5",
  outputSizeBytes: 4000,
  estimatedTokens: 1000,
  createdAt: "2024-03-05T09:07:00.000Z",
};

describe("stored snapshots", () => {
  afterEach(() => window.localStorage.clear());

  it.each([undefined, null, "text", 42, [], { key: "" }, { key: 7 }, { format: "xml" }])("%j gives no snapshot", (value) => {
    expect(parseLastBundleSnapshot(value)).toBeNull();
  });

  it("repairs every field but the key", () => {
    expect(
      parseLastBundleSnapshot({
        key: "k",
        format: "Markdown",
        mode: "gitdiff",
        fileRelativePaths: ["a.ts", 3, null, "b.ts"],
        instructionHash: 5,
        outputSizeBytes: "12",
        estimatedTokens: Number.NaN,
      }),
    ).toEqual({
      key: "k",
      format: "xml",
      mode: "normal",
      fileRelativePaths: ["a.ts", "b.ts"],
      instructionHash: "",
      outputSizeBytes: 0,
      estimatedTokens: 0,
      createdAt: "",
    });
    expect(parseLastBundleSnapshot({ ...snapshot, format: "markdown", mode: "gitDiff", fileRelativePaths: "a.ts" })).toEqual({
      ...snapshot,
      format: "markdown",
      mode: "gitDiff",
      fileRelativePaths: [],
    });
  });

  it("keeps the first 5,000 paths", () => {
    const paths = Array.from({ length: 6000 }, (_, i) => `f${i}`);
    expect(parseLastBundleSnapshot({ ...snapshot, fileRelativePaths: paths })?.fileRelativePaths).toEqual(paths.slice(0, 5000));
  });

  it("round-trips through local storage, fields in order", () => {
    saveLastBundleSnapshot(snapshot);
    expect(Object.keys(JSON.parse(window.localStorage.getItem(LAST_BUNDLE_SNAPSHOT_STORAGE_KEY)!))).toEqual(Object.keys(snapshot));
    expect(loadLastBundleSnapshot()).toEqual(snapshot);
    window.localStorage.setItem(LAST_BUNDLE_SNAPSHOT_STORAGE_KEY, "{not json");
    expect(loadLastBundleSnapshot()).toBeNull();
  });
});

describe("the current snapshot", () => {
  const input: CurrentSnapshotInput = {
    key: "current",
    format: "markdown",
    appMode: "gitDiff",
    diffTextIncluded: false,
    changedFiles: [
      { status: "deleted", relativePath: "gone.ts", oldRelativePath: null },
      { status: "added", relativePath: "B.ts", oldRelativePath: null },
    ],
    effectiveFiles: [selected("src/b.ts"), selected("a.ts"), selected("src/b.ts")],
    sentInstructions: "abc",
    previewOutputSizeBytes: null,
    totalEstimate: 2400,
    createdAt: "now",
  };

  it("lists the effective files, or the changed files when the diff travels, each once in locale order", () => {
    expect(buildCurrentSnapshot(input)).toEqual({
      key: "current",
      format: "markdown",
      mode: "gitDiff",
      fileRelativePaths: ["a.ts", "src/b.ts"],
      instructionHash: "1a47e90b",
      outputSizeBytes: 0,
      estimatedTokens: 2400,
      createdAt: "now",
    });
    const withDiff = buildCurrentSnapshot({ ...input, diffTextIncluded: true, previewOutputSizeBytes: 900 });
    expect(withDiff.fileRelativePaths).toEqual(["B.ts", "gone.ts"]);
    expect(withDiff.outputSizeBytes).toBe(900);
  });

  it("records a delivery with the bundle's own figures over the assembly it started from", () => {
    const start = buildCurrentSnapshot(input);
    const recorded = deliveredSnapshot(start, { key: "k2", format: "xml", outputSizeBytes: 77, estimatedTokens: 2300, createdAt: "later" });
    expect(recorded).toEqual({ ...start, key: "k2", format: "xml", outputSizeBytes: 77, estimatedTokens: 2300, createdAt: "later" });
    expect(Object.keys(recorded)).toEqual(Object.keys(snapshot));
  });
});

describe("snapshot deltas", () => {
  it("has no delta without a last snapshot or without any difference", () => {
    expect(computeSnapshotDelta(null, snapshot)).toBeNull();
    expect(computeSnapshotDelta(snapshot, { ...snapshot, key: "other", createdAt: "later" })).toBeNull();
    expect(describeSnapshotDelta(null)).toBe("No previous delta");
  });

  it("lists added paths in current order and removed paths in last order", () => {
    const current = { ...snapshot, fileRelativePaths: ["c.ts", "b.ts", "a0.ts"], instructionHash: fnv1a32Hex("x") };
    expect(computeSnapshotDelta({ ...snapshot, fileRelativePaths: ["z.ts", "b.ts", "a.ts"] }, current)).toEqual({
      added: ["c.ts", "a0.ts"],
      removed: ["z.ts", "a.ts"],
      instructionsChanged: true,
      tokenDelta: 0,
      outputSizeDelta: 0,
    });
  });

  const delta = (change: Partial<SnapshotDelta>): SnapshotDelta => ({
    added: [],
    removed: [],
    instructionsChanged: false,
    tokenDelta: 0,
    outputSizeDelta: 0,
    ...change,
  });

  it.each<[Partial<SnapshotDelta>, string]>([
    [{ added: ["a", "b"], removed: ["c"], instructionsChanged: true, tokenDelta: 1234 }, "+2 files · -1 files · instructions changed · +1,234 tokens"],
    [{ removed: ["c"] }, "-1 files"],
    [{ tokenDelta: -50 }, "-50 tokens"],
    [{ instructionsChanged: true, outputSizeDelta: 300 }, "instructions changed"],
    [{ outputSizeDelta: -300 }, "No changes"],
  ])("%o reads %j", (change, text) => expect(describeSnapshotDelta(delta(change))).toBe(text));

  it("keeps a delta whose only difference is the output size", () => {
    expect(describeSnapshotDelta(computeSnapshotDelta(snapshot, { ...snapshot, outputSizeBytes: 0 }))).toBe("No changes");
  });
});

describe("figures of a generated bundle", () => {
  it.each([
    [{ estimatedTokens: 321, content: "abcd" }, 321],
    [{ estimatedTokens: 0, content: "hello world" }, 5],
    [{ estimatedTokens: Number.NaN, content: "" }, 0],
    [{ estimatedTokens: -4, content: "abcd" }, 2],
  ])("token count of %o is %d", (bundle, tokens) => expect(bundleTokenCount(bundle)).toBe(tokens));

  it("counts the changed files when the diff was delivered", () => {
    expect(deliveredFileCount({ includedFiles: [] }, true, 3)).toBe(3);
    expect(deliveredFileCount({ includedFiles: [1, 2, 3, 4] }, true, 3)).toBe(4);
    expect(deliveredFileCount({ includedFiles: [1] }, false, 3)).toBe(1);
  });

  const changed: ChangedFile[] = [
    { status: "modified", relativePath: "z.ts", oldRelativePath: null },
    { status: "added", relativePath: "a.ts", oldRelativePath: null },
  ];
  it.each([
    [[{ relativePath: "b.ts" }, { relativePath: "A.ts" }, { relativePath: "b.ts" }], "gitDiff", "diffOnly", ["A.ts", "b.ts"]],
    [[], "gitDiff", "diffOnly", ["a.ts", "z.ts"]],
    [[], "gitDiff", "fullContents", []],
    [[], "normal", "diffOnly", []],
  ] as const)("history lists %o in %s/%s as %o", (included, mode, include, listed) => {
    expect(historySelectedRelativePaths(included, mode, include, changed)).toEqual(listed);
  });
});

describe("the export file", () => {
  it.each([
    ["My Repo (beta)", "my-repo-beta"],
    ["  Lanternfold  ", "lanternfold"],
    ["---a..b__c---", "a..b__c"],
    ["(((!!!)))", "repository"],
    ["Café", "caf"],
    ["", "repository"],
  ])("%j slugs to %j", (name, slug) => expect(exportSlug(name)).toBe(slug));

  const march5 = new Date(2024, 2, 5, 9, 7);
  it.each([
    ["markdown", { metadataName: "My Repo (beta)", repositoryName: "ignored" }, "lanternfold-my-repo-beta-2024-03-05-0907.md"],
    ["xml", { metadataName: null, repositoryName: "tool" }, "lanternfold-tool-2024-03-05-0907.txt"],
    ["xml", { metadataName: "  ", repositoryName: "tool" }, "lanternfold-tool-2024-03-05-0907.txt"],
    ["markdown", {}, "lanternfold-repository-2024-03-05-0907.md"],
  ] as const)("%s with %o is %j", (format, names, fileName) => {
    expect(exportFileName(format, names, march5)).toBe(fileName);
  });

  it("pads the local time and offers the format's filter", () => {
    expect(exportFileName("markdown", { repositoryName: "r" }, new Date(2031, 11, 31, 23, 59))).toBe("lanternfold-r-2031-12-31-2359.md");
    expect(exportSaveDialogOptions("xml", "a.txt")).toEqual({
      title: "Export Context Bundle",
      defaultPath: "a.txt",
      filters: [{ name: "Text", extensions: ["txt"] }],
    });
    expect(exportSaveDialogOptions("markdown", "a.md").filters).toEqual([{ name: "Markdown", extensions: ["md"] }]);
  });
});

describe("delivery texts", () => {
  it.each([
    [8_388_608, false],
    [8_388_609, true],
    [0, false],
  ])("a bundle of %d bytes asks first: %s", (bytes, asks) => expect(needsLargeBundleConfirmation(bytes)).toBe(asks));

  it("words the large-bundle question and its refusal", () => {
    expect(largeBundleQuestion(9_017_753)).toBe(
      "This context bundle is 8.6 MB. Large clipboard/export operations can be slow and may be hard to paste into model tools. Continue?",
    );
    expect(largeBundleDeclined("copy", 9_017_753)).toEqual({
      message: "Copy cancelled because the generated bundle is large.",
      toastTitle: "Copy cancelled",
      toastMessage: "Bundle size was 8.6 MB.",
    });
    expect(largeBundleDeclined("export", 8_388_609).message).toBe("Export cancelled because the generated bundle is large.");
  });

  it("writes the figures of a delivery", () => {
    expect(deliveryFiguresText(3, 12_345, 49_356)).toBe("3 files · 12,345 estimated tokens · 48.2 KB.");
    expect(copyConfirmationText("copied", 3, 12_345, 49_356)).toBe("Copied 3 files · 12,345 est. tokens · 48.2 KB");
    expect(copyConfirmationText("exported", 1_200, 5, 10)).toBe("Exported 1,200 files · 5 est. tokens · 10 B");
  });

  it.each([
    ["Generate a bundle preview before copying.", false, "No generated bundle"],
    ["Generate a bundle preview before copying.", true, "Raw preview hidden"],
    ["Bundle generated for this action. Raw output is hidden unless you click Preview Bundle.", false, "Raw preview hidden"],
    ["RAW OUTPUT IS HIDDEN", false, "Raw preview hidden"],
  ])("idle with %j (ready notice shown: %s) is titled %j", (message, shown, title) => {
    expect(idleBundleTitle(message, shown)).toBe(title);
  });
});
