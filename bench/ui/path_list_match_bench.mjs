// Times the page's path-list matching: 5,000 entries against 100,000 scanned files (target: under 100 ms).
// Run from the page's folder, no extra packages needed (Vite loads the TypeScript module):
//   cd ui && node ../bench/ui/path_list_match_bench.mjs [FILES [ENTRIES]]
import { loadPageModule } from "./page_modules.mjs";

const lib = await loadPageModule("src/lib/pathListMatch.ts");

const fileCount = Number(process.argv[2] ?? 100_000);
const entryCount = Number(process.argv[3] ?? 5_000);
const root = "/home/bench/work/monorepo";

// A tree shaped like a large monorepo: packages, nested folders, many repeated file names.
const files = [];
for (let i = 0; files.length < fileCount; i += 1) {
  const pkg = `packages/pkg-${i % 300}`;
  const dir = `${pkg}/src/area-${Math.floor(i / 300) % 40}/part-${i % 7}`;
  const name = i % 5 === 0 ? "index.ts" : `module-${i}.ts`;
  files.push({ path: `${root}/${dir}/${name}`, relativePath: `${dir}/${name}` });
}

// Every kind of entry the matcher handles: exact, ./, absolute, file URL, root name, suffix, ambiguous, missing.
const entries = [];
for (let i = 0; entries.length < entryCount; i += 1) {
  const target = files[(i * 7919) % files.length].relativePath;
  switch (i % 8) {
    case 0: entries.push(target); break;
    case 1: entries.push(`./${target}`); break;
    case 2: entries.push(`${root}/${target}`); break;
    case 3: entries.push(`file://${root}/${target}`); break;
    case 4: entries.push(`monorepo/${target}`); break;
    case 5: entries.push(target.split("/").slice(-3).join("/")); break;
    case 6: entries.push("index.ts"); break;
    default: entries.push(`missing/dir-${i}/file.ts`);
  }
}

// Files reach the page through JSON, as flat strings; template-built strings would hash slower.
const scanned = JSON.parse(JSON.stringify(files));
const list = { entries: JSON.parse(JSON.stringify(entries)), skippedLineCount: 0 };

function median(label, runs, run) {
  const times = [];
  let result;
  for (let i = 0; i < runs; i += 1) {
    const start = performance.now();
    result = run(i);
    times.push(performance.now() - start);
  }
  times.sort((a, b) => a - b);
  console.log(`${label}: ${times[Math.floor(times.length / 2)].toFixed(1)} ms (median of ${runs})`);
  return result;
}

const count = (n) => n.toLocaleString("en-US");
// Warm-up, so the figures show steady-state cost rather than first compilation.
lib.matchSelectionList(list, root, scanned);

const indexes = median(`build index of ${count(scanned.length)} files`, 5, () => lib.buildPathListIndex(scanned));
const fresh = Array.from({ length: 5 }, () => lib.buildPathListIndex(scanned));
median(`match ${count(entryCount)} entries, first import after a scan`, 5, (i) =>
  lib.matchSelectionList(list, root, fresh[i]),
);
const match = median(`match ${count(entryCount)} entries, later imports`, 5, () =>
  lib.matchSelectionList(list, root, indexes),
);
console.log(lib.selectionListSummaryText(match));
