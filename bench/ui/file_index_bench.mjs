// Times the page's work on a freshly scanned tree, in Node: parsing the scan's JSON text, building
// the file index, the tree's first rows and the selection counts, and the first look-ups by path.
// Run from the page's folder (Vite loads the TypeScript modules):
//   cd ui && node ../bench/ui/file_index_bench.mjs [FILES]   (default: 100000)
// The tree has folders of 100 files and a few folders 40 levels deep, as tree_bench.mjs writes it.
// Each step runs five times; the median is printed. Nothing is asserted: the figures are for reading.
import { loadPageModule } from "./page_modules.mjs";

const { buildFileIndex, buildSelectionCounts, buildTreeRows } = await loadPageModule("src/lib/fileIndex.ts");

const total = Number(process.argv[2] ?? 100_000);
const FILES_PER_FOLDER = 100;
const root = "/tmp/lanternfold-fixture-bench/big-repo";

const node = (relativePath, isDirectory, children = []) => ({
  path: relativePath ? `${root}/${relativePath}` : root,
  relativePath,
  name: relativePath.slice(relativePath.lastIndexOf("/") + 1),
  extension: isDirectory ? null : "ts",
  sizeBytes: 40,
  modifiedTime: 1_700_000_000_000,
  isDirectory,
  children,
  approxTokens: 10,
  lineCount: 1,
  characterCount: 40,
  tokenCountEstimated: false,
});

function scanText() {
  const folders = [];
  for (let folder = 0; folder * FILES_PER_FOLDER < total; folder += 1) {
    const name = `pkg${String(folder).padStart(4, "0")}`;
    const files = [];
    for (let file = 0; file < FILES_PER_FOLDER && folder * FILES_PER_FOLDER + file < total; file += 1) {
      files.push(node(`${name}/module${String(file).padStart(3, "0")}.ts`, false));
    }
    folders.push(node(name, true, files));
  }
  for (let chain = 0; chain < 4; chain += 1) {
    let path = "";
    const top = [];
    let children = top;
    for (let level = 0; level < 40; level += 1) {
      path = path ? `${path}/deep${chain}-${level}` : `deep${chain}-${level}`;
      const next = [];
      children.push(node(path, true, next));
      children = next;
    }
    children.push(node(`${path}/leaf.md`, false));
    folders.push(...top);
  }
  return JSON.stringify({ ok: { root: node("", true, folders), errors: [], totalFiles: total + 4 } });
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
function time(label, run, times = 5) {
  const spent = [];
  let result;
  for (let round = 0; round < times; round += 1) {
    const start = performance.now();
    result = run();
    spent.push(performance.now() - start);
  }
  console.log(`${label.padEnd(44)} ${median(spent).toFixed(1)} ms`);
  return result;
}

const text = scanText();
console.log(`scan answer: ${(text.length / 1e6).toFixed(1)} MB, ${total.toLocaleString("en-US")} files`);
const scan = time("JSON.parse", () => JSON.parse(text)).ok;
const index = time("buildFileIndex", () => buildFileIndex(scan.root));
time("buildTreeRows (root expanded)", () => buildTreeRows(scan.root, new Set([""])));
time("buildSelectionCounts (nothing chosen)", () => buildSelectionCounts(index, new Set()));
const last = index.files[index.files.length - 1];
time("first look-up by path", () => buildFileIndex(scan.root).fileByPath.get(last.path));
time("first look-up by relative path", () => buildFileIndex(scan.root).fileByRelativePath.get(last.relativePath));
