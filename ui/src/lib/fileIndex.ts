// The flat index of a scanned tree and the rows the tree list shows. Everything here is iterative:
// a repository may nest folders thousands of levels deep.

export interface IndexedNode {
  path: string;
  relativePath: string;
  name: string;
  extension: string | null;
  isDirectory: boolean;
  children: IndexedNode[];
}

export interface FileIndex<N extends IndexedNode = IndexedNode> {
  // Every file, depth-first in the order of each node's children.
  files: N[];
  // Every directory in the same walk, the root first.
  directories: N[];
  // A directory's files are one run of `files` (depth-first order): [start, end) by absolute path.
  descendantRanges: Map<string, readonly [number, number]>;
  fileByPath: Map<string, N>;
  fileByRelativePath: Map<string, N>;
}

export function emptyFileIndex<N extends IndexedNode>(): FileIndex<N> {
  return {
    files: [],
    directories: [],
    descendantRanges: new Map(),
    fileByPath: new FileLookup<N>([], "path"),
    fileByRelativePath: new FileLookup<N>([], "relativePath"),
  };
}

// Files by one of their paths, filled on first use: opening a repository of a hundred thousand
// files looks none up unless a selection is carried over or restored, and filling both maps would
// be a large part of the page's work on a new tree.
class FileLookup<N extends IndexedNode> extends Map<string, N> {
  #pending: readonly N[] | null;
  readonly #key: "path" | "relativePath";

  constructor(files: readonly N[], key: "path" | "relativePath") {
    super();
    this.#pending = files;
    this.#key = key;
  }

  #fill(): void {
    const files = this.#pending;
    if (files === null) return;
    this.#pending = null;
    const key = this.#key;
    for (let position = 0; position < files.length; position += 1) super.set(files[position][key], files[position]);
  }

  override get(key: string): N | undefined {
    this.#fill();
    return super.get(key);
  }
  override has(key: string): boolean {
    this.#fill();
    return super.has(key);
  }
  override get size(): number {
    this.#fill();
    return super.size;
  }
  override set(key: string, value: N): this {
    this.#fill();
    return super.set(key, value);
  }
  override delete(key: string): boolean {
    this.#fill();
    return super.delete(key);
  }
  override clear(): void {
    this.#pending = null;
    super.clear();
  }
  override forEach(callback: (value: N, key: string, map: Map<string, N>) => void, thisArg?: unknown): void {
    this.#fill();
    super.forEach(callback, thisArg);
  }
  override entries(): MapIterator<[string, N]> {
    this.#fill();
    return super.entries();
  }
  override keys(): MapIterator<string> {
    this.#fill();
    return super.keys();
  }
  override values(): MapIterator<N> {
    this.#fill();
    return super.values();
  }
  override [Symbol.iterator](): MapIterator<[string, N]> {
    return this.entries();
  }
}

export function buildFileIndex<N extends IndexedNode>(root: N | null): FileIndex<N> {
  if (!root) return emptyFileIndex<N>();
  const files: N[] = [];
  const directories: N[] = [root];
  const descendantRanges = new Map<string, readonly [number, number]>();
  // The open directories from the root down, with the next child to visit and the position of
  // each one's first file; files are taken in a plain loop, so only directories cost a step.
  const open: N[] = [root];
  const nextChild: number[] = [0];
  const firstFile: number[] = [0];
  while (open.length > 0) {
    const top = open.length - 1;
    const children = open[top].children as N[];
    let child = nextChild[top];
    let descended = false;
    while (child < children.length) {
      const node = children[child];
      child += 1;
      if (!node.isDirectory) {
        files.push(node);
        continue;
      }
      nextChild[top] = child;
      directories.push(node);
      open.push(node);
      nextChild.push(0);
      firstFile.push(files.length);
      descended = true;
      break;
    }
    if (descended) continue;
    descendantRanges.set(open[top].path, [firstFile[top], files.length]);
    open.pop();
    nextChild.pop();
    firstFile.pop();
  }
  return {
    files,
    directories,
    descendantRanges,
    fileByPath: new FileLookup(files, "path"),
    fileByRelativePath: new FileLookup(files, "relativePath"),
  };
}

/**
 * A saved selection (relative paths) matched against a scanned tree: every file found, ticked by hand,
 * and the paths that no longer name a file, in the order given. A path given twice counts once, so a
 * repeated entry is never reported missing twice.
 */
export function selectionFromRelativePaths(
  index: Pick<FileIndex, "fileByRelativePath">,
  relativePaths: Iterable<string>,
): { selectedPaths: Set<string>; selectionReasons: Map<string, { kind: "manual" }>; missing: string[] } {
  const selectedPaths = new Set<string>();
  const selectionReasons = new Map<string, { kind: "manual" }>();
  const missing: string[] = [];
  const seen = new Set<string>();
  for (const relativePath of relativePaths) {
    if (seen.has(relativePath)) continue;
    seen.add(relativePath);
    const file = index.fileByRelativePath.get(relativePath);
    if (!file) {
      missing.push(relativePath);
      continue;
    }
    selectedPaths.add(file.path);
    selectionReasons.set(file.path, { kind: "manual" });
  }
  return { selectedPaths, selectionReasons, missing };
}

export function descendantFilePaths(index: FileIndex, directoryPath: string): string[] {
  const range = index.descendantRanges.get(directoryPath);
  if (!range) return [];
  const paths: string[] = [];
  for (let position = range[0]; position < range[1]; position += 1) paths.push(index.files[position].path);
  return paths;
}

export function descendantFileCount(index: FileIndex, directoryPath: string): number {
  const range = index.descendantRanges.get(directoryPath);
  return range ? range[1] - range[0] : 0;
}

// The paths a node's checkbox stands for: the file itself, or every file below the directory.
export function nodeFilePaths(index: FileIndex, node: IndexedNode): string[] {
  return node.isDirectory ? descendantFilePaths(index, node.path) : [node.path];
}

// Counts of selected files, answered per node in constant time; built once per selection change.
export interface SelectionCounts {
  total(node: IndexedNode): number;
  selected(node: IndexedNode): number;
}

export function buildSelectionCounts(index: FileIndex, selectedPaths: ReadonlySet<string>): SelectionCounts {
  const total = (node: IndexedNode) => (node.isDirectory ? descendantFileCount(index, node.path) : 1);
  // A new tree usually opens with nothing chosen: no walk over every file for counts that are all zero.
  if (selectedPaths.size === 0) return { total, selected: () => 0 };
  const prefix = new Uint32Array(index.files.length + 1);
  for (let position = 0; position < index.files.length; position += 1) {
    prefix[position + 1] = prefix[position] + (selectedPaths.has(index.files[position].path) ? 1 : 0);
  }
  return {
    total,
    selected: (node) => {
      if (!node.isDirectory) return selectedPaths.has(node.path) ? 1 : 0;
      const range = index.descendantRanges.get(node.path);
      return range ? prefix[range[1]] - prefix[range[0]] : 0;
    },
  };
}

export type CheckState = "checked" | "mixed" | "unchecked" | "disabled";

export function checkState(total: number, selected: number): CheckState {
  if (total === 0) return "disabled";
  if (selected === total) return "checked";
  return selected > 0 ? "mixed" : "unchecked";
}

export const TREE_CHILD_LIMIT = 500;

export type TreeRow<N extends IndexedNode = IndexedNode> =
  | { kind: "node"; node: N; depth: number }
  | { kind: "overflow"; depth: number; hidden: number; key: string };

export interface TreeRows<N extends IndexedNode = IndexedNode> {
  rows: TreeRow<N>[];
  // Root entries beyond the limit, told below the list rather than as a row.
  hiddenRootEntries: number;
}

// The rows of the tree list in display order: the root's first 500 children at depth 0, and under
// every expanded directory its first 500 children one level deeper, then a row for the rest.
export function buildTreeRows<N extends IndexedNode>(root: N | null, expandedPaths: ReadonlySet<string>): TreeRows<N> {
  const rows: TreeRow<N>[] = [];
  if (!root) return { rows, hiddenRootEntries: 0 };
  type Step = { node: N; depth: number } | { overflowOf: N; depth: number; hidden: number };
  const stack: Step[] = [];
  const pushChildren = (parent: N, depth: number) => {
    const shown = Math.min(parent.children.length, TREE_CHILD_LIMIT);
    const hidden = parent.children.length - shown;
    if (hidden > 0 && parent !== root) stack.push({ overflowOf: parent, depth, hidden });
    for (let child = shown - 1; child >= 0; child -= 1) stack.push({ node: parent.children[child] as N, depth });
  };
  pushChildren(root, 0);
  while (stack.length > 0) {
    const step = stack.pop()!;
    if ("overflowOf" in step) {
      rows.push({ kind: "overflow", depth: step.depth, hidden: step.hidden, key: `${step.overflowOf.path}\u0000more` });
      continue;
    }
    rows.push({ kind: "node", node: step.node, depth: step.depth });
    if (step.node.isDirectory && expandedPaths.has(step.node.relativePath)) pushChildren(step.node, step.depth + 1);
  }
  return { rows, hiddenRootEntries: Math.max(0, root.children.length - TREE_CHILD_LIMIT) };
}

export type FileTypeKind = "dir" | "sol" | "js" | "doc" | "cfg" | "rs" | "file";

const KIND_BY_EXTENSION: Record<string, FileTypeKind> = {
  sol: "sol",
  ts: "js",
  tsx: "js",
  js: "js",
  jsx: "js",
  md: "doc",
  mdx: "doc",
  txt: "doc",
  json: "cfg",
  toml: "cfg",
  yaml: "cfg",
  yml: "cfg",
  rs: "rs",
};

function extensionOf(node: { extension: string | null; relativePath: string; path: string }): string | null {
  if (node.extension) return node.extension;
  const path = node.relativePath || node.path;
  const segment = path.slice(path.lastIndexOf("/") + 1);
  const dot = segment.lastIndexOf(".");
  if (dot <= 0 || dot === segment.length - 1) return null;
  return segment.slice(dot + 1).toLowerCase();
}

export function fileTypeBadge(node: {
  isDirectory: boolean;
  extension: string | null;
  relativePath: string;
  path: string;
}): { kind: FileTypeKind; label: string } {
  if (node.isDirectory) return { kind: "dir", label: "DIR" };
  const extension = extensionOf(node);
  if (!extension) return { kind: "file", label: "FILE" };
  return {
    kind: Object.prototype.hasOwnProperty.call(KIND_BY_EXTENSION, extension) ? KIND_BY_EXTENSION[extension] : "file",
    label: extension.slice(0, 3).toUpperCase(),
  };
}
