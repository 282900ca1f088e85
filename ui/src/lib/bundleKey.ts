// What identifies a generated bundle, what the last delivered one looked like, and the texts of
// delivering one. A ready preview, a delivery notice and the "since last bundle" line all hang on
// comparing these keys and snapshots.

import type { ContextBundleDiffIncludeMode, ContextBundleFormat, SecretScannerStrictness } from "../backend/types";
import {
  effectiveFileCount,
  estimateTextTokens,
  lookupRequestFiles,
  type AppMode,
  type ChangedFile,
} from "./budget";
import { uniqueSortedTexts } from "./collation";
import { appendFileNotes, fnv1a32Hex, notesForFiles, type FileNotes } from "./fileNotes";
import type { SelectedFile } from "./fileSearch";
import { formatBytes, formatNumber } from "./format";
import { memoByObject, memoByObjects } from "./memo";
import { readStoredJson, writeStoredText } from "./storage";

export type DeliveryAction = "copy" | "export";

// ---- The bundle key ----

export const BUNDLE_KEY_SEPARATOR = "\n---\n";

/** The assembly state a key is built from; the ref and scope inputs are taken exactly as typed. */
export interface BundleKeyContext {
  rootPath: string | null;
  appMode: AppMode;
  userInstructions: string;
  fileNotes: FileNotes;
  selectedByPath: ReadonlyMap<string, SelectedFile>;
  comparisonMode: string;
  baseRefInput: string;
  headRefInput: string;
  scopeInput: string;
  includeMode: ContextBundleDiffIncludeMode;
  changedFiles: readonly ChangedFile[];
  secretScannerStrictness: SecretScannerStrictness;
}

export function buildBundleKey(context: BundleKeyContext, format: ContextBundleFormat, paths: readonly string[]): string {
  return bundleKeyOfFiles(context, format, lookupRequestFiles(paths, context.selectedByPath));
}

// The parts of a key that come from a list alone are joined once per list: the live key is built
// again on every keystroke in the instructions, with the same files and the same changed files.
const pathsTextOf = memoByObject((files: readonly SelectedFile[]) => files.map((file) => file.path).join("\n"));
const changedFilesTextOf = memoByObject((changedFiles: readonly ChangedFile[]) =>
  changedFiles.map((file) => `${file.status}:${file.oldRelativePath ?? ""}:${file.relativePath}`).join("\n"),
);

/** The key of a request whose files are already looked up: distinct selected files in relative-path order. */
export function bundleKeyOfFiles(
  context: BundleKeyContext,
  format: ContextBundleFormat,
  files: readonly SelectedFile[],
): string {
  return joinBundleKey(bundleKeyParts(context, format, files));
}

/** The thirteen parts of a key, in order, before they are joined. */
export function bundleKeyParts(
  context: BundleKeyContext,
  format: ContextBundleFormat,
  files: readonly SelectedFile[],
): string[] {
  const notes = notesForFiles(files, context.fileNotes);
  return [
    context.rootPath ?? "",
    context.appMode,
    format,
    appendFileNotes(context.userInstructions, notes),
    pathsTextOf(files),
    notes.map((entry) => `${entry.relativePath}\0${entry.note}`).join("\n"),
    context.comparisonMode,
    context.baseRefInput,
    context.headRefInput,
    context.scopeInput,
    context.includeMode,
    changedFilesTextOf(context.changedFiles),
    context.secretScannerStrictness,
  ];
}

// Joined by concatenation rather than Array.join: the engine then keeps the long list of paths as
// it is, shared with the earlier keys of the same files, instead of copying megabytes into every
// key built while the user types.
export function joinBundleKey(parts: readonly string[]): string {
  let key = parts[0];
  for (let part = 1; part < parts.length; part += 1) key = key + BUNDLE_KEY_SEPARATOR + parts[part];
  return key;
}

/**
 * Whether a key is the one these parts join to, read in place: comparing it with a freshly joined
 * key of the same length would make the engine copy both into flat texts first.
 */
export function bundleKeyMatches(key: string, parts: readonly string[]): boolean {
  let length = BUNDLE_KEY_SEPARATOR.length * (parts.length - 1);
  for (const part of parts) length += part.length;
  if (key.length !== length) return false;
  let offset = 0;
  for (let part = 0; part < parts.length; part += 1) {
    if (part > 0) {
      if (!key.startsWith(BUNDLE_KEY_SEPARATOR, offset)) return false;
      offset += BUNDLE_KEY_SEPARATOR.length;
    }
    if (!key.startsWith(parts[part], offset)) return false;
    offset += parts[part].length;
  }
  return true;
}

// ---- Snapshots of delivered bundles ----

export interface LastBundleSnapshot {
  key: string;
  format: ContextBundleFormat;
  mode: AppMode;
  fileRelativePaths: string[];
  instructionHash: string;
  outputSizeBytes: number;
  estimatedTokens: number;
  createdAt: string;
}

export const LAST_BUNDLE_SNAPSHOT_STORAGE_KEY = "lanternfold.ui.lastBundleSnapshot.v1";
export const SNAPSHOT_PATH_LIMIT = 5000;

function finiteOrZero(value: unknown): number {
  return typeof value === "number" && Number.isFinite(value) ? value : 0;
}

function textOrEmpty(value: unknown): string {
  return typeof value === "string" ? value : "";
}

/** A stored snapshot (already parsed from JSON), repaired field by field; null when it has no key. */
export function parseLastBundleSnapshot(value: unknown): LastBundleSnapshot | null {
  if (typeof value !== "object" || value === null || Array.isArray(value)) return null;
  const stored = value as Record<string, unknown>;
  if (typeof stored.key !== "string" || stored.key === "") return null;
  const paths = Array.isArray(stored.fileRelativePaths) ? stored.fileRelativePaths : [];
  return {
    key: stored.key,
    format: stored.format === "markdown" ? "markdown" : "xml",
    mode: stored.mode === "gitDiff" ? "gitDiff" : "normal",
    fileRelativePaths: paths.filter((path): path is string => typeof path === "string").slice(0, SNAPSHOT_PATH_LIMIT),
    instructionHash: textOrEmpty(stored.instructionHash),
    outputSizeBytes: finiteOrZero(stored.outputSizeBytes),
    estimatedTokens: finiteOrZero(stored.estimatedTokens),
    createdAt: textOrEmpty(stored.createdAt),
  };
}

export function loadLastBundleSnapshot(): LastBundleSnapshot | null {
  return parseLastBundleSnapshot(readStoredJson(LAST_BUNDLE_SNAPSHOT_STORAGE_KEY));
}

export function saveLastBundleSnapshot(snapshot: LastBundleSnapshot): void {
  writeStoredText(LAST_BUNDLE_SNAPSHOT_STORAGE_KEY, JSON.stringify(snapshot));
}

export interface CurrentSnapshotInput {
  key: string;
  format: ContextBundleFormat;
  appMode: AppMode;
  diffTextIncluded: boolean;
  changedFiles: readonly ChangedFile[];
  effectiveFiles: readonly SelectedFile[];
  /** The instructions as sent for the effective files (user text with their notes). */
  sentInstructions: string;
  /** The previewed bundle's size when a bundle is ready and not stale, else null. */
  previewOutputSizeBytes: number | null;
  totalEstimate: number;
  createdAt: string;
}

// Sorted once per list of files (the effective files or the changed files).
const sortedRelativePathsOf = memoByObject((files: readonly { relativePath: string }[]) =>
  uniqueSortedTexts(files.map((file) => file.relativePath)),
);

export function buildCurrentSnapshot(input: CurrentSnapshotInput): LastBundleSnapshot {
  const files = input.diffTextIncluded ? input.changedFiles : input.effectiveFiles;
  return {
    key: input.key,
    format: input.format,
    mode: input.appMode,
    fileRelativePaths: sortedRelativePathsOf(files),
    instructionHash: fnv1a32Hex(input.sentInstructions),
    outputSizeBytes: input.previewOutputSizeBytes ?? 0,
    estimatedTokens: input.totalEstimate,
    createdAt: input.createdAt,
  };
}

/** The snapshot a delivery records: the assembly as the flow started, with the delivered bundle's own figures. */
export function deliveredSnapshot(
  startSnapshot: LastBundleSnapshot,
  delivered: { key: string; format: ContextBundleFormat; outputSizeBytes: number; estimatedTokens: number; createdAt: string },
): LastBundleSnapshot {
  return { ...startSnapshot, ...delivered };
}

export interface SnapshotDelta {
  added: readonly string[];
  removed: readonly string[];
  instructionsChanged: boolean;
  tokenDelta: number;
  outputSizeDelta: number;
}

// The files added and removed between two lists, worked out once per pair of lists: the live
// snapshot keeps its list while only the instructions change.
const pathListChanges = memoByObjects((lastPaths: readonly string[], currentPaths: readonly string[]) => {
  const lastSet = new Set(lastPaths);
  const currentSet = new Set(currentPaths);
  return {
    added: currentPaths.filter((path) => !lastSet.has(path)),
    removed: lastPaths.filter((path) => !currentSet.has(path)),
  };
});

export function computeSnapshotDelta(
  last: LastBundleSnapshot | null,
  current: LastBundleSnapshot,
): SnapshotDelta | null {
  if (last === null) return null;
  const { added, removed } = pathListChanges(last.fileRelativePaths, current.fileRelativePaths);
  const delta: SnapshotDelta = {
    added,
    removed,
    instructionsChanged: last.instructionHash !== current.instructionHash,
    tokenDelta: current.estimatedTokens - last.estimatedTokens,
    outputSizeDelta: current.outputSizeBytes - last.outputSizeBytes,
  };
  const unchanged =
    delta.added.length === 0 &&
    delta.removed.length === 0 &&
    !delta.instructionsChanged &&
    delta.tokenDelta === 0 &&
    delta.outputSizeDelta === 0;
  return unchanged ? null : delta;
}

function signed(value: number): string {
  return value > 0 ? `+${formatNumber(value)}` : formatNumber(value);
}

export function describeSnapshotDelta(delta: SnapshotDelta | null): string {
  if (delta === null) return "No previous delta";
  const pieces: string[] = [];
  if (delta.added.length > 0) pieces.push(`+${formatNumber(delta.added.length)} files`);
  if (delta.removed.length > 0) pieces.push(`-${formatNumber(delta.removed.length)} files`);
  if (delta.instructionsChanged) pieces.push("instructions changed");
  if (delta.tokenDelta !== 0) pieces.push(`${signed(delta.tokenDelta)} tokens`);
  return pieces.length > 0 ? pieces.join(" · ") : "No changes";
}

// ---- Figures of a generated bundle ----

export function bundleTokenCount(bundle: { estimatedTokens: number; content: string }): number {
  const own = bundle.estimatedTokens;
  return Number.isFinite(own) && own > 0 ? own : estimateTextTokens(bundle.content);
}

export function deliveredFileCount(
  bundle: { includedFiles: readonly unknown[] },
  diffTextIncluded: boolean,
  changedFileCount: number,
): number {
  return effectiveFileCount(bundle.includedFiles.length, diffTextIncluded, changedFileCount);
}

/** The relative paths a prompt-history entry lists for a delivered bundle. */
export function historySelectedRelativePaths(
  includedFiles: readonly { relativePath: string }[],
  appMode: AppMode,
  includeMode: ContextBundleDiffIncludeMode,
  changedFiles: readonly ChangedFile[],
): string[] {
  if (includedFiles.length > 0) return uniqueSortedTexts(includedFiles.map((file) => file.relativePath));
  if (appMode === "gitDiff" && includeMode === "diffOnly") {
    return uniqueSortedTexts(changedFiles.map((file) => file.relativePath));
  }
  return [];
}

// ---- Export file and dialog ----

export function exportSlug(repositoryName: string): string {
  const slug = repositoryName
    .trim()
    .toLowerCase()
    .replace(/[^a-z0-9._-]+/g, "-")
    .replace(/^-+|-+$/g, "");
  return slug === "" ? "repository" : slug;
}

function twoDigits(value: number): string {
  return String(value).padStart(2, "0");
}

function exportStamp(now: Date): string {
  const year = String(now.getFullYear()).padStart(4, "0");
  return `${year}-${twoDigits(now.getMonth() + 1)}-${twoDigits(now.getDate())}-${twoDigits(now.getHours())}${twoDigits(now.getMinutes())}`;
}

/**
 * The save dialog's suggested name. The repository's name comes from its metadata, else from the open
 * repository; a missing or blank name falls through to the next.
 */
export function exportFileName(
  format: ContextBundleFormat,
  names: { metadataName?: string | null; repositoryName?: string | null },
  now: Date,
): string {
  const name = [names.metadataName, names.repositoryName].find((candidate) => candidate && candidate.trim() !== "");
  const extension = format === "markdown" ? "md" : "txt";
  return `lanternfold-${exportSlug(name ?? "")}-${exportStamp(now)}.${extension}`;
}

export function exportSaveDialogOptions(
  format: ContextBundleFormat,
  defaultPath: string,
): { title: string; defaultPath: string; filters: { name: string; extensions: string[] }[] } {
  const filter = format === "markdown" ? { name: "Markdown", extensions: ["md"] } : { name: "Text", extensions: ["txt"] };
  return { title: "Export Context Bundle", defaultPath, filters: [filter] };
}

// ---- Large bundles ----

export const LARGE_BUNDLE_BYTES = 8 * 1024 * 1024;

export function needsLargeBundleConfirmation(outputSizeBytes: number): boolean {
  return outputSizeBytes > LARGE_BUNDLE_BYTES;
}

export function largeBundleQuestion(outputSizeBytes: number): string {
  return `This context bundle is ${formatBytes(outputSizeBytes)}. Large clipboard/export operations can be slow and may be hard to paste into model tools. Continue?`;
}

export function largeBundleDeclined(
  action: DeliveryAction,
  outputSizeBytes: number,
): { message: string; toastTitle: string; toastMessage: string } {
  const verb = action === "copy" ? "Copy" : "Export";
  return {
    message: `${verb} cancelled because the generated bundle is large.`,
    toastTitle: `${verb} cancelled`,
    toastMessage: `Bundle size was ${formatBytes(outputSizeBytes)}.`,
  };
}

// ---- Delivery texts ----

// The bundle line before any bundle is generated.
export const IDLE_BUNDLE_MESSAGE = "Generate a bundle preview before copying.";

/** The success toast's message, e.g. "3 files · 12,345 estimated tokens · 48.2 KB." */
export function deliveryFiguresText(fileCount: number, tokens: number, outputSizeBytes: number): string {
  return `${formatNumber(fileCount)} files · ${formatNumber(tokens)} estimated tokens · ${formatBytes(outputSizeBytes)}.`;
}

/** The ready delivery notice (the written path, if any, is shown beside it). */
export function copyConfirmationText(
  action: "copied" | "exported",
  fileCount: number,
  tokens: number,
  outputSizeBytes: number,
): string {
  const done = action === "copied" ? "Copied" : "Exported";
  return `${done} ${formatNumber(fileCount)} files · ${formatNumber(tokens)} est. tokens · ${formatBytes(outputSizeBytes)}`;
}

/** The idle bundle panel's title. */
export function idleBundleTitle(message: string, readyConfirmationShown: boolean): string {
  return readyConfirmationShown || message.toLowerCase().includes("raw output is hidden")
    ? "Raw preview hidden"
    : "No generated bundle";
}
