// The assembly model keeps what depends on the selection alone from one model to the next. These
// tests hold its output to the figures worked out from scratch, step after step of a session (so
// anything kept too long shows), and show that typing in the instructions or a note neither walks
// nor sorts the selection again.
import { beforeEach, describe, expect, it, vi } from "vitest";

import type { ContextBundleFormat, FileTreeNode, GitChangedFile } from "../../backend/types";
import { createInitialState, INITIAL_GIT_DIFF_STATE, type AppState, type GitDiffState } from "../../app/state";
import {
  budgetStatus,
  estimateDiffTokens,
  estimateTextTokens,
  isGitDiffReady,
  meterPercent,
  resolveContextBudget,
  validateBundleRequest,
} from "../../lib/budget";
import { BUNDLE_KEY_SEPARATOR, describeSnapshotDelta, type LastBundleSnapshot } from "../../lib/bundleKey";
import { compareText, uniqueSortedTexts } from "../../lib/collation";
import { appendFileNotes, fnv1a32Hex } from "../../lib/fileNotes";
import { buildFileIndex } from "../../lib/fileIndex";
import type { IndexedFile, SelectedFile } from "../../lib/fileSearch";
import { scanOf } from "../../test/fixtures";
import { assemblyInputsOf, assemblyModelOfState, type AssemblyInputs, type AssemblyModel } from "./assemblyModel";

// Every read of a selected file's fields is counted: a model that walks, sorts or maps the
// selection reads them by the thousand, one that reuses what it kept reads none.
const reads = vi.hoisted(() => ({ count: 0 }));

vi.mock("../../lib/fileSearch", async (importOriginal) => {
  const actual = await importOriginal<typeof import("../../lib/fileSearch")>();
  const records = new WeakMap<IndexedFile, SelectedFile>();
  const counted = <T>(value: T): T => {
    reads.count += 1;
    return value;
  };
  return {
    ...actual,
    toSelectedFile(file: IndexedFile): SelectedFile {
      let record = records.get(file);
      if (!record) {
        const tokenStats = {
          get tokens() {
            return counted(file.approxTokens);
          },
          get bytes() {
            return counted(file.sizeBytes);
          },
        };
        record = {
          get path() {
            return counted(file.path);
          },
          get relativePath() {
            return counted(file.relativePath);
          },
          get bytes() {
            return counted(file.sizeBytes);
          },
          get tokenStats() {
            return counted(tokenStats);
          },
        };
        records.set(file, record);
      }
      return record;
    },
  };
});

const ROOT = "/r";
// Names whose locale order differs from their code-unit order, composed and decomposed accents,
// a name of an Object member, tests and generated files for the optimizer.
const FILES = [
  "src/b.ts",
  "src/A.ts",
  "src/_util.ts",
  "docs/Guide.md",
  "src/caf\u00e9.ts",
  "src/cafe\u0301.ts",
  "constructor",
  "src/tests/big.test.ts",
  "src/generated/api.ts",
  "package.json",
];
const SCAN = scanOf(ROOT, FILES, 10);
const INDEX = buildFileIndex<FileTreeNode>(SCAN.root);
INDEX.files.forEach((file, position) => {
  file.approxTokens = 7 + position * 9_000;
  file.sizeBytes = 30 + position * 1_001;
});
const pathOf = (relativePath: string) => `${ROOT}/${relativePath}`;

const CHANGED: GitChangedFile[] = [
  { status: "modified", relativePath: "src/b.ts", oldRelativePath: null },
  { status: "deleted", relativePath: "src/old.ts", oldRelativePath: null },
  { status: "renamed", relativePath: "src/A.ts", oldRelativePath: "src/a-old.ts" },
];

const READY_DIFF: Partial<GitDiffState> = {
  appMode: "gitDiff",
  changedFiles: CHANGED,
  gitDiffBaseRef: "main",
  gitDiffHeadRef: "HEAD",
  gitDiffState: {
    status: "ready",
    message: "",
    baseRef: "main",
    headRef: "HEAD",
    comparisonMode: "branchReview",
    rangeLabel: "main...HEAD",
    scopePath: null,
    diffSizeBytes: 4000,
    diffTruncated: true,
    warnings: [],
  },
};

function initialState(selected: string[]): AppState {
  const initial = createInitialState({
    workbenchLayout: { sidebarWidth: 300, detailWidth: 400, sidebarCollapsed: false, detailCollapsed: false } as never,
    firstRunDismissed: true,
    lastBundleSnapshot: null,
    profiles: [],
  });
  return {
    ...initial,
    repository: {
      ...initial.repository,
      activeRepository: { rootPath: ROOT, name: "r" },
      fileTree: SCAN.root,
      fileIndex: INDEX,
      selectedPaths: new Set(selected.map(pathOf)),
    },
    notes: { ...initial.notes, fileNotes: { "src/b.ts": "  hot path ", "package.json": "unselected at first" } },
    gitDiff: { ...INITIAL_GIT_DIFF_STATE },
  };
}

// ---- The figures from scratch, straight from their definitions ----

interface Plain {
  path: string;
  relativePath: string;
  bytes: number;
  tokens: number;
}

function plainFiles(inputs: AssemblyInputs, paths: Iterable<string>): Plain[] {
  const files: Plain[] = [];
  for (const path of paths) {
    const node = inputs.fileIndex.fileByPath.get(path);
    if (node) files.push({ path, relativePath: node.relativePath, bytes: node.sizeBytes, tokens: node.approxTokens });
  }
  return files;
}

const inPathOrder = (files: Plain[]) => [...files].sort((a, b) => compareText(a.relativePath, b.relativePath));

function notesOf(files: Plain[], notes: Readonly<Record<string, string>>) {
  return uniqueSortedTexts(files.map((file) => file.relativePath)).flatMap((relativePath) => {
    const note = Object.hasOwn(notes, relativePath) ? notes[relativePath].trim() : "";
    return note === "" ? [] : [{ relativePath, note }];
  });
}

function requestFilesFromScratch(inputs: AssemblyInputs, paths: readonly string[]): Plain[] {
  const selected = new Set(inputs.selectedPaths);
  const distinct = [...new Set(paths)].filter((path) => selected.has(path));
  return inPathOrder(plainFiles(inputs, distinct));
}

function keyFromScratch(inputs: AssemblyInputs, format: ContextBundleFormat, files: Plain[]): string {
  const { gitDiff } = inputs;
  const notes = notesOf(files, inputs.fileNotes);
  return [
    inputs.rootPath ?? "",
    gitDiff.appMode,
    format,
    appendFileNotes(inputs.assembly.userInstructions, notes),
    files.map((file) => file.path).join("\n"),
    notes.map((entry) => `${entry.relativePath}\0${entry.note}`).join("\n"),
    gitDiff.gitDiffComparisonMode,
    gitDiff.gitDiffBaseRef,
    gitDiff.gitDiffHeadRef,
    gitDiff.gitDiffScopePath,
    gitDiff.gitDiffIncludeMode,
    gitDiff.changedFiles.map((file) => `${file.status}:${file.oldRelativePath ?? ""}:${file.relativePath}`).join("\n"),
    inputs.strictness,
  ].join(BUNDLE_KEY_SEPARATOR);
}

function fileMapFromScratch(files: Plain[]): number {
  if (files.length === 0) return 0;
  return estimateTextTokens(files.map((file) => `${file.relativePath}\t${file.tokens}\t${file.bytes}`).join("\n"));
}

function fromScratch(inputs: AssemblyInputs) {
  const { assembly, gitDiff } = inputs;
  const contextBudget = resolveContextBudget(assembly.budgetPreset, assembly.customBudget);
  const selected = plainFiles(inputs, inputs.selectedPaths);
  const diffOnly = gitDiff.appMode === "gitDiff" && gitDiff.gitDiffIncludeMode === "diffOnly";
  const effective = diffOnly ? [] : inPathOrder(selected);
  const diffTextIncluded =
    gitDiff.appMode === "gitDiff" &&
    (gitDiff.gitDiffIncludeMode !== "fullContents" || gitDiff.changedFiles.some((file) => file.status === "deleted"));
  const loaded = gitDiff.gitDiffState;
  const diffTokens = estimateDiffTokens({
    appMode: gitDiff.appMode,
    includeMode: gitDiff.gitDiffIncludeMode,
    changedFileCount: gitDiff.changedFiles.length,
    diffSizeBytes: loaded.status === "ready" ? loaded.diffSizeBytes : null,
    diffTruncated: loaded.status === "ready" && loaded.diffTruncated,
    includeDeletedDiff: gitDiff.changedFiles.some((file) => file.status === "deleted"),
  });
  const selectedTokens = effective.reduce((sum, file) => sum + file.tokens, 0);
  const fileMapTokens = fileMapFromScratch(effective);
  const overhead = assembly.outputFormat === "xml" ? 1200 : 950;
  const total = selectedTokens + fileMapTokens + overhead + diffTokens;
  const key = keyFromScratch(inputs, assembly.outputFormat, effective);
  const ready = inputs.bundleState.status === "ready" ? inputs.bundleState : null;
  const fresh = ready !== null && ready.key === key;
  const notes = notesOf(effective, inputs.fileNotes);
  const snapshotPaths = uniqueSortedTexts(
    (diffTextIncluded ? gitDiff.changedFiles : effective).map((file) => file.relativePath),
  );
  const snapshot: LastBundleSnapshot = {
    key,
    format: assembly.outputFormat,
    mode: gitDiff.appMode,
    fileRelativePaths: snapshotPaths,
    instructionHash: fnv1a32Hex(appendFileNotes(assembly.userInstructions, notes)),
    outputSizeBytes: fresh ? ready.bundle.outputSizeBytes : 0,
    estimatedTokens: total,
    createdAt: "",
  };
  const last = inputs.lastBundleSnapshot;
  let delta = null;
  if (last !== null) {
    const added = snapshotPaths.filter((path) => !last.fileRelativePaths.includes(path));
    const removed = last.fileRelativePaths.filter((path) => !snapshotPaths.includes(path));
    const instructionsChanged = last.instructionHash !== snapshot.instructionHash;
    const tokenDelta = total - last.estimatedTokens;
    const outputSizeDelta = snapshot.outputSizeBytes - last.outputSizeBytes;
    const unchanged = !added.length && !removed.length && !instructionsChanged && !tokenDelta && !outputSizeDelta;
    delta = unchanged ? null : { added, removed, instructionsChanged, tokenDelta, outputSizeDelta };
  }
  const threshold = Math.max(20_000, Math.floor(contextBudget * 0.08));
  const lowSignal = (path: string) => {
    const lower = path.toLowerCase();
    return ["/test/", "/tests/", "generated"].some((part) => lower.includes(part)) || /\.(md|json)$/.test(lower);
  };
  const suggestions = effective
    .filter((file) => file.tokens >= threshold || lowSignal(file.relativePath))
    .sort((a, b) => b.tokens - a.tokens || compareText(a.relativePath, b.relativePath));
  const gate = {
    hasRepository: inputs.rootPath !== null,
    appMode: gitDiff.appMode,
    includeMode: gitDiff.gitDiffIncludeMode,
    selectedFileCount: selected.length,
    gitDiffReady: isGitDiffReady(loaded, gitDiff),
  };
  return {
    contextBudget,
    selectedFiles: selected.map((file) => file.path),
    effectiveFiles: effective.map((file) => file.path),
    requestPaths: effective.map((file) => file.path),
    diffTextIncluded,
    effectiveCount: diffTextIncluded ? Math.max(effective.length, gitDiff.changedFiles.length) : effective.length,
    estimate: {
      selectedTokens,
      fileMapTokens,
      promptInstructionTokens: overhead,
      finalOutputBundleTokens: selectedTokens + fileMapTokens + overhead,
      contextBudget,
    },
    diffTokens,
    total,
    status: budgetStatus(total, contextBudget),
    meterPercent: meterPercent(total, contextBudget),
    notesCount: notes.length,
    suggestions: suggestions.map((file) => file.path),
    validationMessage: validateBundleRequest(gate),
    currentKey: key,
    fresh,
    stale: ready !== null && !fresh,
    currentSnapshot: snapshot,
    delta,
    deltaText: describeSnapshotDelta(delta),
  };
}

function observed(model: AssemblyModel) {
  const paths = (files: readonly SelectedFile[]) => files.map((file) => file.path);
  return {
    contextBudget: model.contextBudget,
    selectedFiles: paths(model.selectedFiles),
    effectiveFiles: paths(model.effectiveFiles),
    requestPaths: [...model.requestPaths],
    diffTextIncluded: model.diffTextIncluded,
    effectiveCount: model.effectiveCount,
    estimate: model.estimate,
    diffTokens: model.diffTokens,
    total: model.total,
    status: model.status,
    meterPercent: model.meterPercent,
    notesCount: model.notesCount,
    suggestions: paths(model.suggestions),
    validationMessage: model.validationMessage,
    currentKey: model.currentKey,
    fresh: model.freshBundle !== null,
    stale: model.staleBundle,
    currentSnapshot: { ...model.currentSnapshot, fileRelativePaths: [...model.currentSnapshot.fileRelativePaths] },
    delta: model.delta && { ...model.delta, added: [...model.delta.added], removed: [...model.delta.removed] },
    deltaText: model.deltaText,
  };
}

// ---- A session, one change after another ----

type Step = [string, (state: AppState, model: AssemblyModel) => AppState];

const patch = <K extends keyof AppState>(state: AppState, slice: K, changes: Partial<AppState[K]>): AppState => ({
  ...state,
  [slice]: { ...state[slice], ...changes },
});
const typeInstructions = (state: AppState, text: string) =>
  patch(state, "assembly", { userInstructions: state.assembly.userInstructions + text });
const setNote = (state: AppState, relativePath: string, text: string) =>
  patch(state, "notes", { fileNotes: { ...state.notes.fileNotes, [relativePath]: text } });
const select = (state: AppState, relativePaths: string[]) =>
  patch(state, "repository", { selectedPaths: new Set([...state.repository.selectedPaths, ...relativePaths.map(pathOf)]) });
const preview = (state: AppState, model: AssemblyModel, outputSizeBytes: number): AppState =>
  patch(state, "bundle", {
    bundleState: {
      status: "ready",
      key: model.currentKey,
      bundle: { content: "", fileCount: 0, estimatedTokens: 1, outputSizeBytes, includedFiles: [] },
    },
  });

const SESSION: Step[] = [
  ["a keystroke in the instructions", (state) => typeInstructions(state, "R")],
  ["a keystroke in a selected file's note", (state) => setNote(state, "src/b.ts", "  hot path! ")],
  ["a note on a file not selected", (state) => setNote(state, "src/_util.ts", "helpers")],
  ["a note on the Object member's name", (state) => setNote(state, "constructor", "odd")],
  ["a preview of this assembly", (state, model) => preview(state, model, 4321)],
  ["a keystroke after the preview makes it stale", (state) => typeInstructions(state, "e")],
  [
    "taking the keystroke back makes the preview fresh again",
    (state) => patch(state, "assembly", { userInstructions: state.assembly.userInstructions.slice(0, -1) }),
  ],
  ["a note on a file not selected leaves the preview fresh", (state) => setNote(state, "docs/Guide.md", "later")],
  [
    "a delivered bundle of this assembly",
    (state, model) => patch(state, "bundle", { lastBundleSnapshot: { ...model.currentSnapshot, createdAt: "then" } }),
  ],
  ["a keystroke after the delivery", (state) => typeInstructions(state, "view")],
  ["more files chosen", (state) => select(state, ["src/_util.ts", "constructor", "src/cafe\u0301.ts", "docs/Guide.md"])],
  ["a blanked note", (state) => setNote(state, "src/_util.ts", "   ")],
  ["Markdown", (state) => patch(state, "assembly", { outputFormat: "markdown" })],
  ["a small custom budget", (state) => patch(state, "assembly", { budgetPreset: "custom", customBudget: 50_000 })],
  ["a budget of a million", (state) => patch(state, "assembly", { budgetPreset: "1m" })],
  ["git-diff mode with loaded changes", (state) => patch(state, "gitDiff", READY_DIFF)],
  ["a keystroke in git-diff mode", (state) => typeInstructions(state, "!")],
  ["full contents with a deleted file", (state) => patch(state, "gitDiff", { gitDiffIncludeMode: "fullContents" })],
  ["diff only", (state) => patch(state, "gitDiff", { gitDiffIncludeMode: "diffOnly" })],
  ["a keystroke with a diff-only bundle", (state) => typeInstructions(state, "?")],
  ["a note with a diff-only bundle", (state) => setNote(state, "src/A.ts", "renamed")],
  ["the base ref edited", (state) => patch(state, "gitDiff", { gitDiffBaseRef: "develop" })],
  ["back to normal mode", (state) => patch(state, "gitDiff", INITIAL_GIT_DIFF_STATE)],
  ["everything chosen", (state) => select(state, FILES)],
  ["the repository closed", (state) => patch(state, "repository", { activeRepository: null })],
  ["nothing chosen", (state) => patch(state, "repository", { selectedPaths: new Set() })],
];

describe("the kept assembly model", () => {
  it("gives the figures worked out from scratch at every step of a session", () => {
    let state = initialState(["src/b.ts", "src/A.ts", "src/caf\u00e9.ts", "src/tests/big.test.ts", "package.json"]);
    let model = assemblyModelOfState(state);
    expect(observed(model)).toEqual(fromScratch(assemblyInputsOf(state)));
    const seen = new Set<string>();
    for (const [name, change] of SESSION) {
      state = change(state, model);
      model = assemblyModelOfState(state);
      const inputs = assemblyInputsOf(state);
      expect({ step: name, ...observed(model) }).toEqual({ step: name, ...fromScratch(inputs) });
      seen.add(model.freshBundle ? "fresh" : model.staleBundle ? "stale" : "no preview");
      seen.add(model.delta ? "delta" : "no delta");
      // A flow's own request: duplicates, a path not chosen and the model's own list.
      const someone = [pathOf("src/b.ts"), pathOf("nowhere.ts"), pathOf("src/_util.ts"), pathOf("src/b.ts")];
      for (const paths of [model.requestPaths, someone]) {
        for (const format of ["xml", "markdown"] as const) {
          const files = requestFilesFromScratch(inputs, paths);
          expect(model.keyFor(format, paths), name).toBe(keyFromScratch(inputs, format, files));
          const estimate = model.estimateFor(format, paths);
          const tokens = files.reduce((sum, file) => sum + file.tokens, 0);
          expect(estimate.files.map((file) => file.path)).toEqual(files.map((file) => file.path));
          expect(estimate.selectedTokens).toBe(tokens);
          expect(estimate.estimatedTokens).toBe(
            tokens + fileMapFromScratch(files) + (format === "xml" ? 1200 : 950) + model.diffTokens,
          );
        }
      }
    }
    // The session went through both sides of the preview's freshness and of the delta.
    expect([...seen].sort()).toEqual(["delta", "fresh", "no delta", "no preview", "stale"]);
  });
});

describe("a keystroke with a large selection", () => {
  const many = Array.from({ length: 2_000 }, (_, index) => `pkg${index % 40}/file${index}.ts`);
  const bigScan = scanOf(ROOT, many, 10);
  const bigIndex = buildFileIndex<FileTreeNode>(bigScan.root);
  let state: AppState;

  beforeEach(() => {
    const initial = initialState([]);
    // A scattered order of choosing, a delivered bundle and a fresh preview of the same assembly.
    const chosen = many.filter((_, index) => index % 3 !== 1).reverse();
    state = patch(initial, "repository", {
      fileTree: bigScan.root,
      fileIndex: bigIndex,
      selectedPaths: new Set(chosen.map(pathOf)),
    });
    state = setNote(state, "pkg3/file3.ts", "look here");
    const first = assemblyModelOfState(state);
    state = preview(patch(state, "bundle", { lastBundleSnapshot: first.currentSnapshot }), first, 99);
    expect(assemblyModelOfState(state).freshBundle).not.toBeNull();
  });

  it.each([
    ["in the instructions", (current: AppState) => typeInstructions(current, "x")],
    ["in a chosen file's note", (current: AppState) => setNote(current, "pkg3/file3.ts", "look here!")],
    ["in the note of a file not chosen", (current: AppState) => setNote(current, "pkg1/file1.ts", "n")],
    ["an edit that ends where it began", (current: AppState) => typeInstructions(current, "")],
  ])("%s reads no chosen file and keeps the selection's lists", (_name, change) => {
    const before = assemblyModelOfState(state);
    reads.count = 0;
    const after = assemblyModelOfState(change(state));
    expect(after).not.toBe(before);
    expect(reads.count).toBe(0);
    expect(after.selectedFiles).toBe(before.selectedFiles);
    expect(after.selectedByPath).toBe(before.selectedByPath);
    expect(after.effectiveFiles).toBe(before.effectiveFiles);
    expect(after.requestPaths).toBe(before.requestPaths);
    expect(after.suggestions).toBe(before.suggestions);
    expect(after.currentSnapshot.fileRelativePaths).toBe(before.currentSnapshot.fileRelativePaths);
    expect(after.estimate).toEqual(before.estimate);
  });

  it("a change of the selection does read the files again (the count above means something)", () => {
    reads.count = 0;
    const fewer = new Set(state.repository.selectedPaths);
    fewer.delete(pathOf(many[0]));
    const after = assemblyModelOfState(patch(state, "repository", { selectedPaths: fewer }));
    expect(reads.count).toBeGreaterThan(many.length / 2);
    expect(after.freshBundle).toBeNull();
    expect(after.delta?.removed).toEqual([many[0]]);
  });
});
