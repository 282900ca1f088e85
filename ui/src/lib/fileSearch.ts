// Search, filter chips and the Context Set's view of the selection.

import { compareByRelativePath, sortByRelativePath } from "./collation";
import { formatBytes, formatNumber } from "./format";
import { importReasonText } from "./pathListMatch";

/** The fields of a scanned file (a file `FileTreeNode` of the index) that search and selection read. */
export interface IndexedFile {
  path: string;
  relativePath: string;
  name: string;
  extension: string | null;
  sizeBytes: number;
  approxTokens: number;
}

export type FileFilter = "all" | "selected" | "script" | "docs" | "tests" | "largest";

export const FILE_FILTERS: ReadonlyArray<{ id: FileFilter; label: string }> = [
  { id: "all", label: "All" },
  { id: "selected", label: "Selected" },
  { id: "script", label: "TS/JS" },
  { id: "docs", label: "Docs" },
  { id: "tests", label: "Tests" },
  { id: "largest", label: "Largest" },
];

const SCRIPT_EXTENSIONS = new Set(["ts", "tsx", "js", "jsx", "mjs", "cjs"]);
const DOC_EXTENSIONS = new Set(["md", "mdx", "markdown", "rst", "adoc", "txt"]);
const DOC_SEGMENTS = new Set(["docs", "documentation"]);
const TEST_SEGMENTS = new Set(["test", "tests", "__tests__"]);

function normalizedExtension(file: IndexedFile): string {
  return (file.extension ?? "").trim().toLowerCase();
}

function normalizedRelativePath(file: IndexedFile): string {
  return file.relativePath.trim().toLowerCase();
}

function pathSegments(file: IndexedFile): string[] {
  return normalizedRelativePath(file)
    .split("/")
    .filter((segment) => segment !== "");
}

export function matchesFileFilter(filter: FileFilter, file: IndexedFile, selectedPaths: ReadonlySet<string>): boolean {
  switch (filter) {
    case "all":
    case "largest":
      return true;
    case "selected":
      return selectedPaths.has(file.path);
    case "script":
      return SCRIPT_EXTENSIONS.has(normalizedExtension(file));
    case "docs":
      return DOC_EXTENSIONS.has(normalizedExtension(file)) || pathSegments(file).some((s) => DOC_SEGMENTS.has(s));
    case "tests": {
      const relativePath = normalizedRelativePath(file);
      return (
        pathSegments(file).some((s) => TEST_SEGMENTS.has(s)) ||
        relativePath.includes(".test.") ||
        relativePath.includes(".spec.")
      );
    }
  }
}

export function isSearchActive(searchQuery: string, fileFilter: FileFilter): boolean {
  return searchQuery.trim() !== "" || fileFilter !== "all";
}

export function searchTokens(query: string): string[] {
  return query
    .trim()
    .toLowerCase()
    .split(/\s+/)
    .filter((token) => token !== "");
}

// Walks code points, so a character outside the basic multilingual plane matches only as a whole.
export function isSubsequence(token: string, text: string): boolean {
  const wanted = [...token];
  let next = 0;
  for (const character of text) {
    if (next === wanted.length) break;
    if (character === wanted[next]) next += 1;
  }
  return next === wanted.length;
}

interface SearchTexts {
  name: string;
  relativePath: string;
  extension: string;
}

function searchTexts(file: IndexedFile): SearchTexts {
  return {
    name: file.name.trim().toLowerCase(),
    relativePath: normalizedRelativePath(file),
    extension: normalizedExtension(file),
  };
}

function textsMatch(token: string, texts: SearchTexts): boolean {
  return [texts.name, texts.relativePath, texts.extension].some(
    (text) => text.includes(token) || isSubsequence(token, text),
  );
}

function tokenScore(token: string, texts: SearchTexts): number {
  if (texts.name === token || texts.extension === token) return 20;
  if (texts.name.includes(token)) return 12;
  if (texts.relativePath.includes(token)) return 8;
  if (isSubsequence(token, texts.relativePath)) return 3;
  return 0;
}

export function matchesSearchTokens(tokens: readonly string[], file: IndexedFile): boolean {
  const texts = searchTexts(file);
  return tokens.every((token) => textsMatch(token, texts));
}

export function scoreSearchMatch(tokens: readonly string[], file: IndexedFile): number {
  const texts = searchTexts(file);
  return tokens.reduce((score, token) => score + tokenScore(token, texts), 0);
}

/** Every result of the query and filter, in display order (the caller shows the first `SEARCH_RESULT_LIMIT`). */
export function searchFiles<T extends IndexedFile>(
  files: readonly T[],
  query: string,
  fileFilter: FileFilter,
  selectedPaths: ReadonlySet<string>,
): T[] {
  const tokens = searchTokens(query);
  const kept = files.filter(
    (file) => matchesFileFilter(fileFilter, file, selectedPaths) && matchesSearchTokens(tokens, file),
  );
  if (fileFilter === "largest") {
    return kept.sort((a, b) => b.sizeBytes - a.sizeBytes || compareByRelativePath(a, b));
  }
  if (tokens.length === 0) return kept.sort(compareByRelativePath);
  const scores = new Map(kept.map((file) => [file, scoreSearchMatch(tokens, file)]));
  return kept.sort((a, b) => scores.get(b)! - scores.get(a)! || compareByRelativePath(a, b));
}

export const SEARCH_RESULT_LIMIT = 500;

export function hiddenMatchesText(resultCount: number): string | null {
  const hidden = resultCount - SEARCH_RESULT_LIMIT;
  if (hidden <= 0) return null;
  return `${formatNumber(hidden)} more matches hidden. Refine the search to narrow results.`;
}

/** The absolute paths "Select visible" and "Deselect visible" act on: all results, not only the rows shown. */
export function visiblePaths(
  files: readonly IndexedFile[],
  results: readonly IndexedFile[],
  searchActive: boolean,
): string[] {
  return (searchActive ? results : files).map((file) => file.path);
}

/** The tree summary's left text while searching; null means the caller shows its directory count. */
export function searchSummaryText(
  searchQuery: string,
  deferredQuery: string,
  searchActive: boolean,
  resultCount: number,
): string | null {
  if (deferredQuery !== searchQuery) return "Updating search...";
  if (searchActive) return `${formatNumber(resultCount)} matches`;
  return null;
}

export function fileResultMetaText(file: IndexedFile): string {
  const kind = file.extension ? `.${file.extension}` : "file";
  return `${kind} · ${formatNumber(file.approxTokens)} est. tokens · ${formatBytes(file.sizeBytes)}`;
}

// ---- The selection as the rest of the page sees it ----

export interface TokenStats {
  tokens: number;
  bytes: number;
}

export interface SelectedFile {
  path: string;
  relativePath: string;
  bytes: number;
  tokenStats: TokenStats;
}

// One record per scanned file node: lists built again after a selection change hand the files that
// stayed the same objects, so their memoised rows do not render again.
const selectedRecords = new WeakMap<IndexedFile, SelectedFile>();

export function toSelectedFile(file: IndexedFile): SelectedFile {
  let record = selectedRecords.get(file);
  if (!record) {
    record = {
      path: file.path,
      relativePath: file.relativePath,
      bytes: file.sizeBytes,
      tokenStats: { tokens: file.approxTokens, bytes: file.sizeBytes },
    };
    selectedRecords.set(file, record);
  }
  return record;
}

/** The index's files (tree order) that are selected; selected paths missing from the index are left out. */
export function selectedFilesOf(files: readonly IndexedFile[], selectedPaths: ReadonlySet<string>): SelectedFile[] {
  if (selectedPaths.size === 0) return [];
  return files.filter((file) => selectedPaths.has(file.path)).map(toSelectedFile);
}

export function selectedFileLookup(selectedFiles: readonly SelectedFile[]): Map<string, SelectedFile> {
  return new Map(selectedFiles.map((file) => [file.path, file]));
}

export function totalTokenStats(files: readonly SelectedFile[]): TokenStats {
  return files.reduce<TokenStats>(
    (total, file) => ({ tokens: total.tokens + file.tokenStats.tokens, bytes: total.bytes + file.tokenStats.bytes }),
    { tokens: 0, bytes: 0 },
  );
}

/** The order in which bundles carry their files. */
export function selectedFilesInPathOrder(selectedFiles: readonly SelectedFile[]): SelectedFile[] {
  return sortByRelativePath(selectedFiles);
}

export type SelectionSort = "path" | "tokens" | "size";

export const SELECTION_SORTS: ReadonlyArray<{ id: SelectionSort; label: string }> = [
  { id: "path", label: "Path A-Z" },
  { id: "tokens", label: "Tokens high-low" },
  { id: "size", label: "Size high-low" },
];

export function sortSelectedFiles(files: readonly SelectedFile[], sort: SelectionSort): SelectedFile[] {
  const sorted = [...files];
  switch (sort) {
    case "tokens":
      return sorted.sort((a, b) => b.tokenStats.tokens - a.tokenStats.tokens || compareByRelativePath(a, b));
    case "size":
      return sorted.sort((a, b) => b.bytes - a.bytes || compareByRelativePath(a, b));
    case "path":
      return sorted.sort(compareByRelativePath);
  }
}

export const SELECTED_ROW_LIMIT = 300;

export function hiddenSelectedText(selectedCount: number): string | null {
  if (selectedCount <= SELECTED_ROW_LIMIT) return null;
  return `Showing first ${formatNumber(SELECTED_ROW_LIMIT)} of ${formatNumber(selectedCount)} selected files. Change sorting or remove files to narrow the list.`;
}

/** Why a path is selected (the fields of `SelectionReason` the Context Set reads). */
export type SelectionReason =
  | { kind: "manual" }
  | { kind: "gitDiff"; baseRef: string; headRef: string }
  | { kind: "selectionList" }
  | { kind: "import"; importedBy: string; via: readonly string[]; depth: number };

export function selectionReasonText(reason: SelectionReason | null | undefined): string {
  switch (reason?.kind) {
    case undefined:
    case "manual":
      return "Manual";
    case "gitDiff":
      return `Git diff ${reason.baseRef} -> ${reason.headRef}`;
    case "selectionList":
      return "Path list";
    case "import":
      return importReasonText(reason);
  }
}
