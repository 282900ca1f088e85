// Matching an imported path list against the scanned files, and the texts of the two bulk additions
// (path-list import and local-dependency expansion).
import type { DependencyResolution, SelectionListImport as WireSelectionListImport } from "../backend/types";
import { formatNumber } from "./format";

/** The fields of an imported path list the matching reads. */
export type SelectionListImport = Pick<WireSelectionListImport, "entries" | "skippedLineCount">;

export interface PathListFile {
  path: string;
  relativePath: string;
}

export interface SelectionListMatch {
  entryCount: number;
  skippedLineCount: number;
  matchedPaths: string[];
  unmatchedEntries: string[];
  ambiguousEntries: string[];
  duplicateMatchCount: number;
}

// The path-list line before any import.
export const PATH_LIST_IDLE_MESSAGE = "Import a plain text path list to select matching scanned files.";

const DETAIL_ENTRY_LIMIT = 12;
const DEPENDENCY_DETAIL_LIMIT = 20;

// Trims, unifies separators, turns a file URL into its path and collapses repeated slashes.
// Null when a file URL carries a percent escape that does not decode: such an entry names no file.
export function normalizePathText(text: string): string | null {
  let value = text.trim().replace(/\\/g, "/");
  if (value.startsWith("file://")) {
    let pathname: string | null = null;
    try {
      pathname = new URL(value).pathname;
    } catch {
      pathname = null;
    }
    if (pathname === null) {
      value = value.replace(/^file:\/*/, "/");
    } else {
      try {
        value = decodeURIComponent(pathname);
      } catch {
        return null;
      }
    }
  }
  return value.replace(/\/{2,}/g, "/");
}

// Null when ".." climbs above the start of the path.
export function resolveDotSegments(path: string): string | null {
  const segments: string[] = [];
  for (const segment of path.split("/")) {
    if (segment === "" || segment === ".") continue;
    if (segment === "..") {
      if (segments.length === 0) return null;
      segments.pop();
      continue;
    }
    segments.push(segment);
  }
  const joined = segments.join("/");
  return path.startsWith("/") ? `/${joined}` : joined;
}

// A resolved path never holds a ".." segment, so the only refusals left are empty and absolute texts.
function relativeFormOfResolved(resolved: string | null): string | null {
  if (resolved === null || resolved === "" || resolved.startsWith("/")) return null;
  return resolved;
}

// Scanned paths are nearly always clean already; checking costs far less than rebuilding them.
const UNCLEAN_RELATIVE_PATH = /^\s|\s$|^\/|\/$|\\|\/\/|(?:^|\/)\.{1,2}(?:\/|$)|^file:/;

export function relativePathForm(text: string): string | null {
  if (text !== "" && !UNCLEAN_RELATIVE_PATH.test(text)) return text;
  const normalized = normalizePathText(text);
  return normalized === null ? null : relativeFormOfResolved(resolveDotSegments(normalized));
}

const QUOTE_CHARACTERS = new Set(['"', "'", "`"]);

function stripSurroundingQuotes(entry: string): string {
  const trimmed = entry.trim();
  if (trimmed.length >= 2 && QUOTE_CHARACTERS.has(trimmed[0]) && trimmed[trimmed.length - 1] === trimmed[0]) {
    return trimmed.slice(1, -1).trim();
  }
  return trimmed;
}

interface RootPrefixes {
  root: string;
  rootName: string;
}

function rootPrefixes(rootPath: string): RootPrefixes {
  let root = normalizePathText(rootPath) ?? "";
  if (root.length > 1 && root.endsWith("/")) root = root.slice(0, -1);
  const segments = root.split("/").filter((segment) => segment !== "");
  return { root, rootName: segments.length > 0 ? segments[segments.length - 1] : "" };
}

export function selectionListEntryCandidates(entry: string, rootPath: string): string[] {
  return entryCandidates(entry, rootPrefixes(rootPath));
}

function entryCandidates(entry: string, { root, rootName }: RootPrefixes): string[] {
  const normalized = normalizePathText(stripSurroundingQuotes(entry));
  if (normalized === null) return [];
  const resolved = resolveDotSegments(normalized);
  if (resolved === null || resolved === "") return [];
  const candidates: string[] = [];
  const add = (candidate: string | null) => {
    if (candidate !== null && !candidates.includes(candidate)) candidates.push(candidate);
  };
  add(relativeFormOfResolved(resolved));
  // An empty root or root name would turn every absolute entry into a relative one.
  if (root !== "" && root !== "/" && resolved.startsWith(`${root}/`)) {
    add(relativeFormOfResolved(resolved.slice(root.length + 1)));
  }
  if (rootName !== "" && resolved.startsWith(`${rootName}/`)) {
    add(relativeFormOfResolved(resolved.slice(rootName.length + 1)));
  }
  return candidates;
}

// Built once per file index. Files are grouped by their keys read from the end, one whole segment
// at a time: the first level (by file name) is built here, deeper levels on the first lookup that
// reaches them and are kept. A lookup costs a few map hits however many files share a name, and the
// build stays one pass over the files (a map of every tail of every key cost ten times more).
export interface PathListIndex {
  readonly root: SuffixNode;
  // Keys that are not clean relative paths (never produced by a scan) are checked one by one.
  readonly irregular: readonly KeyedFile[];
}

interface KeyedFile {
  readonly file: PathListFile;
  readonly key: string;
}

class SuffixNode {
  // Per preceding segment: the files, turned into a node when a lookup first walks there.
  private children: Map<string, SuffixNode | KeyedFile[]> | undefined;
  private endingHere: KeyedFile[] = [];

  // `files` hold every file whose key is `suffix` or ends with "/" and `suffix`.
  constructor(
    readonly suffix: string,
    readonly files: readonly KeyedFile[],
  ) {}

  private group() {
    const children = new Map<string, SuffixNode | KeyedFile[]>();
    const length = this.suffix.length;
    for (const keyed of this.files) {
      const { key } = keyed;
      if (key.length === length) {
        this.endingHere.push(keyed);
        continue;
      }
      const end = length === 0 ? key.length : key.length - length - 1;
      const segment = key.slice(key.lastIndexOf("/", end - 1) + 1, end);
      const list = children.get(segment) as KeyedFile[] | undefined;
      if (list === undefined) children.set(segment, [keyed]);
      else list.push(keyed);
    }
    this.children = children;
    return children;
  }

  child(segment: string): SuffixNode | undefined {
    const children = this.children ?? this.group();
    const child = children.get(segment);
    if (child === undefined || child instanceof SuffixNode) return child;
    const node = new SuffixNode(this.suffix === "" ? segment : `${segment}/${this.suffix}`, child);
    children.set(segment, node);
    return node;
  }

  // Files whose key equals the suffix.
  ending(): readonly KeyedFile[] {
    if (this.children === undefined) this.group();
    return this.endingHere;
  }
}

export function buildPathListIndex(files: readonly PathListFile[]): PathListIndex {
  const regular: KeyedFile[] = [];
  const irregular: KeyedFile[] = [];
  for (const file of files) {
    const key = relativePathForm(file.relativePath);
    if (key === null) irregular.push({ file, key: file.relativePath });
    else regular.push({ file, key });
  }
  const root = new SuffixNode("", regular);
  root.ending(); // groups the first level now, so the first import pays only for its own lookups
  return { root, irregular };
}

// Collects distinct files but stops at two: the caller only tells one match from many.
class FewFiles {
  readonly files: PathListFile[] = [];
  get full() {
    return this.files.length >= 2;
  }
  add(file: PathListFile) {
    if (!this.full && !this.files.includes(file)) this.files.push(file);
  }
}

// Groups this small are compared directly: grouping them further would cost more than it saves.
const SMALL_GROUP = 8;

function compareDirectly(files: readonly KeyedFile[], candidate: string, exact: FewFiles, bySuffix: FewFiles) {
  for (const { file, key } of files) {
    if (key === candidate) exact.add(file);
    else if (key.endsWith(`/${candidate}`) || candidate.endsWith(`/${key}`)) bySuffix.add(file);
  }
}

function findFiles(candidates: readonly string[], index: PathListIndex): PathListFile[] {
  const exact = new FewFiles();
  const bySuffix = new FewFiles();
  for (const candidate of candidates) {
    const segments = candidate.split("/");
    let node: SuffixNode | undefined = index.root;
    let depth = 0;
    while (node !== undefined && depth < segments.length && node.files.length > SMALL_GROUP) {
      // The candidate ends with "/" and a key of `depth` segments.
      if (depth > 0) for (const keyed of node.ending()) bySuffix.add(keyed.file);
      node = node.child(segments[segments.length - 1 - depth]);
      depth += 1;
    }
    if (node === undefined) continue;
    if (node.files.length <= SMALL_GROUP) {
      compareDirectly(node.files, candidate, exact, bySuffix);
      continue;
    }
    for (const keyed of node.ending()) exact.add(keyed.file);
    // The key ends with "/" and the candidate.
    for (const keyed of node.files) {
      if (bySuffix.full) break;
      if (keyed.key.length !== candidate.length) bySuffix.add(keyed.file);
    }
  }
  for (const candidate of candidates) compareDirectly(index.irregular, candidate, exact, bySuffix);
  return exact.files.length > 0 ? exact.files : bySuffix.files;
}

export function matchSelectionList(
  listImport: SelectionListImport,
  rootPath: string,
  filesOrIndex: readonly PathListFile[] | PathListIndex,
): SelectionListMatch {
  const index = Array.isArray(filesOrIndex)
    ? buildPathListIndex(filesOrIndex as readonly PathListFile[])
    : (filesOrIndex as PathListIndex);
  const prefixes = rootPrefixes(rootPath);
  const matchedPaths: string[] = [];
  const matchedSet = new Set<string>();
  const unmatchedEntries: string[] = [];
  const ambiguousEntries: string[] = [];
  let duplicateMatchCount = 0;
  for (const entry of listImport.entries) {
    const found = findFiles(entryCandidates(entry, prefixes), index);
    if (found.length === 0) {
      unmatchedEntries.push(entry);
    } else if (found.length > 1) {
      ambiguousEntries.push(entry);
    } else if (matchedSet.has(found[0].path)) {
      duplicateMatchCount += 1;
    } else {
      matchedSet.add(found[0].path);
      matchedPaths.push(found[0].path);
    }
  }
  return {
    entryCount: listImport.entries.length,
    skippedLineCount: listImport.skippedLineCount,
    matchedPaths,
    unmatchedEntries,
    ambiguousEntries,
    duplicateMatchCount,
  };
}

export function selectionListSummaryText(match: SelectionListMatch): string {
  const pieces = [
    `Read ${formatNumber(match.entryCount)} path entries`,
    `selected ${formatNumber(match.matchedPaths.length)} files`,
  ];
  if (match.unmatchedEntries.length > 0) {
    pieces.push(`${formatNumber(match.unmatchedEntries.length)} missing, ignored, or skipped`);
  }
  if (match.ambiguousEntries.length > 0) pieces.push(`${formatNumber(match.ambiguousEntries.length)} ambiguous`);
  const duplicateOrSkipped = match.duplicateMatchCount + match.skippedLineCount;
  if (duplicateOrSkipped > 0) pieces.push(`${formatNumber(duplicateOrSkipped)} duplicate or skipped`);
  return `${pieces.join("; ")}.`;
}

function detailBlocks(blocks: ReadonlyArray<readonly [string, readonly string[]]>): string | undefined {
  const written = blocks.filter(([, lines]) => lines.length > 0).map(([title, lines]) => [title, ...lines].join("\n"));
  return written.length > 0 ? written.join("\n\n") : undefined;
}

export function selectionListDetailsText(match: SelectionListMatch): string | undefined {
  return detailBlocks([
    ["Missing or unavailable:", match.unmatchedEntries.slice(0, DETAIL_ENTRY_LIMIT)],
    ["Ambiguous entries:", match.ambiguousEntries.slice(0, DETAIL_ENTRY_LIMIT)],
  ]);
}

export function selectionListToastType(match: SelectionListMatch): "success" | "warning" {
  return match.unmatchedEntries.length > 0 || match.ambiguousEntries.length > 0 ? "warning" : "success";
}

export function dependencySummaryText(resolution: DependencyResolution): string {
  const scanned = formatNumber(resolution.scannedFileCount);
  const added = resolution.addedFiles.length;
  const unresolved = resolution.unresolved.length;
  if (added === 0 && unresolved === 0) return `No new local dependencies found after scanning ${scanned} files.`;
  const text = `Added ${formatNumber(added)} local dependencies after scanning ${scanned} files.`;
  return unresolved > 0 ? `${text} ${formatNumber(unresolved)} imports were unresolved or skipped.` : text;
}

export function dependencyDetailsText(resolution: DependencyResolution): string | undefined {
  return detailBlocks([
    [
      "Added files:",
      resolution.addedFiles
        .slice(0, DEPENDENCY_DETAIL_LIMIT)
        .map((file) => `${file.relativePath} (from ${file.importedBy})`),
    ],
    [
      "Unresolved imports:",
      resolution.unresolved
        .slice(0, DEPENDENCY_DETAIL_LIMIT)
        .map((item) => `${item.importedBy} -> ${item.specifier}: ${item.reason}`),
    ],
  ]);
}

export function importReasonText(reason: { importedBy: string; via: readonly string[]; depth: number }): string {
  return reason.depth <= 1 ? `Imported by ${reason.importedBy}` : `Via ${reason.via.join(" -> ")}`;
}
