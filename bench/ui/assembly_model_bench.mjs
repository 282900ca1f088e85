// Times the page's assembly model (the live bundle estimate, key and delta) in Node: what one
// keystroke in the instructions or in a file note costs with many files chosen, beside what a change
// of the selection costs. Run from the page's folder (Vite loads the TypeScript modules):
//   cd ui && node ../bench/ui/assembly_model_bench.mjs [SELECTED...]   (default: 20000 50000)
// The tree has 100,000 files; the chosen files enter the selection in a scattered order, as a path
// list would add them, and a bundle of the same selection counts as delivered and previewed, so the
// delta to it and the preview's freshness are worked out too. Nothing is asserted: the figures are for reading.
import { loadPageModule } from "./page_modules.mjs";

const model = await loadPageModule("src/features/assembly/assemblyModel.ts");
const { createInitialState } = await loadPageModule("src/app/state.ts");
const { buildFileIndex } = await loadPageModule("src/lib/fileIndex.ts");

const counts = process.argv.slice(2).map(Number);
const selections = counts.length > 0 ? counts : [20_000, 50_000];
const FOLDERS = 1000;
const FILES_PER_FOLDER = 100;
const root = "/home/bench/work/big-repo";

function file(relativePath, tokens) {
  const name = relativePath.slice(relativePath.lastIndexOf("/") + 1);
  return {
    path: `${root}/${relativePath}`,
    relativePath,
    name,
    extension: "ts",
    sizeBytes: tokens * 4,
    modifiedTime: 1_700_000_000_000,
    isDirectory: false,
    children: [],
    approxTokens: tokens,
    lineCount: 1,
    characterCount: tokens * 4,
    tokenCountEstimated: false,
  };
}

function folder(relativePath, children) {
  return {
    ...file(relativePath, 0),
    path: relativePath === "" ? root : `${root}/${relativePath}`,
    extension: null,
    isDirectory: true,
    children,
  };
}

// The scan's tree as the page receives it: parsed from JSON, so every text is a flat string.
const pkgs = [];
for (let p = 0; p < FOLDERS; p += 1) {
  const name = `Pkg-${String(p).padStart(4, "0")}`;
  const files = [];
  for (let f = 0; f < FILES_PER_FOLDER; f += 1) files.push(file(`${name}/module_${f}.ts`, 10 + ((p * 31 + f) % 900)));
  pkgs.push(folder(name, files));
}
const tree = JSON.parse(JSON.stringify(folder("", pkgs)));
const fileIndex = buildFileIndex(tree);

// A scattered order (a fixed permutation), so sorting has real work to do.
function scattered(count) {
  const order = fileIndex.files.slice(0, count).map((node) => node.path);
  let seed = 12345;
  for (let i = order.length - 1; i > 0; i -= 1) {
    seed = (seed * 1103515245 + 12345) & 0x7fffffff;
    const j = seed % (i + 1);
    [order[i], order[j]] = [order[j], order[i]];
  }
  return order;
}

function median(runs, run) {
  const times = [];
  for (let i = 0; i < runs; i += 1) {
    const start = performance.now();
    run(i);
    times.push(performance.now() - start);
  }
  times.sort((a, b) => a - b);
  return times[Math.floor(times.length / 2)];
}

const line = (label, value) => console.log(`${label.padEnd(58)} ${value}`);
const ms = (n) => `${n.toFixed(2)} ms`;

for (const count of selections) {
  const base = createInitialState({
    workbenchLayout: undefined,
    firstRunDismissed: true,
    lastBundleSnapshot: null,
    profiles: [],
  });
  let state = {
    ...base,
    repository: {
      ...base.repository,
      activeRepository: { rootPath: root, name: "big-repo" },
      fileTree: tree,
      fileIndex,
      selectedPaths: new Set(scattered(count)),
    },
    notes: { ...base.notes, fileNotes: { [fileIndex.files[3].relativePath]: "check the edge case" } },
  };
  // Warm-up, a delivered bundle and a preview of the same selection: the delta and the preview's
  // freshness are worked out on every change.
  const first = model.assemblyModelOfState(state);
  const preview = { content: "", fileCount: count, estimatedTokens: first.total, outputSizeBytes: 1, includedFiles: [] };
  state = {
    ...state,
    bundle: {
      ...state.bundle,
      lastBundleSnapshot: first.currentSnapshot,
      bundleState: { status: "ready", bundle: preview, key: first.currentKey },
    },
  };
  if (model.assemblyModelOfState(state).freshBundle === null) throw new Error("the preview should be fresh");

  const selectionChange = median(5, (i) => {
    const selectedPaths = new Set(state.repository.selectedPaths);
    selectedPaths.delete(fileIndex.files[i].path);
    state = { ...state, repository: { ...state.repository, selectedPaths } };
    model.assemblyModelOfState(state);
  });
  const keystroke = median(21, (i) => {
    const userInstructions = `${state.assembly.userInstructions}${"abcdefghij"[i % 10]}`;
    state = { ...state, assembly: { ...state.assembly, userInstructions } };
    model.assemblyModelOfState(state);
  });
  const noteKeystroke = median(21, (i) => {
    const path = fileIndex.files[3].relativePath;
    const fileNotes = { ...state.notes.fileNotes, [path]: `${state.notes.fileNotes[path]}${"klmnop"[i % 6]}` };
    state = { ...state, notes: { ...state.notes, fileNotes } };
    model.assemblyModelOfState(state);
  });
  const built = model.assemblyModelOfState(state);
  const label = `${count.toLocaleString("en-US")} files chosen of ${fileIndex.files.length.toLocaleString("en-US")}`;
  line(`${label}: a keystroke in the instructions`, `${ms(keystroke)} (median of 21)`);
  line(`${label}: a keystroke in a file note`, `${ms(noteKeystroke)} (median of 21)`);
  line(`${label}: one file taken out of the selection`, `${ms(selectionChange)} (median of 5)`);
  line(`  (total estimate ${built.total.toLocaleString("en-US")} tokens, delta: ${built.deltaText})`, "");
}
