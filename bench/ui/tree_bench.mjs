// How fast the real window shows a large repository's file tree. Run by hand under a display:
//   xvfb-run -a -s "-screen 0 1400x900x24" node bench/ui/tree_bench.mjs [build/lanternfold]
//       [--folders 1000] [--files 100] [--no-git] [--runs 1] [--repository PATH]
// Builds a repository of folders x files small text files (100,000 by default) plus a few deep
// folders in a temporary folder, commits it (unless --no-git), or takes an existing repository with
// --repository (left as it is). Then, --runs times: times the backend's scan through
// build/lanternfold-ipc, starts the window afresh, opens the repository through the scripted folder
// dialog and prints:
//   - the time from the dialog's answer to the first tree row painted (and from the click),
//   - beside it, the scan's own time through the harness,
//   - how the page's part divides: from the dialog's answer to the scan's answer parsed, to the new
//     tree in the state, to the first row painted,
//   - the time from pressing "Expand all" to the expanded rows painted, measured in the page.
// With more than one run, the medians follow. The fixture and everything else the run makes are
// removed on every way out (failure, the time limit, Ctrl+C). Nothing is asserted: the figures are
// for reading.
import { mkdirSync, rmSync, statSync } from "node:fs";
import { join } from "node:path";
import { parseArgs } from "node:util";

import { writeFiles } from "../../tests/e2e/lib/fixture.mjs";
import { Journey } from "../../tests/e2e/lib/journey.mjs";
import { removeQuietly, waitFor } from "../../tests/e2e/lib/util.mjs";
import { runBench } from "./bench_cleanup.mjs";

const { values, positionals } = parseArgs({
  allowPositionals: true,
  options: {
    folders: { type: "string", default: "1000" },
    files: { type: "string", default: "100" },
    "no-git": { type: "boolean", default: false },
    runs: { type: "string", default: "1" },
    repository: { type: "string" },
  },
});
const app = positionals[0] ?? "build/lanternfold";
const folders = Number(values.folders);
const filesPerFolder = Number(values.files);
const runs = Math.max(1, Number(values.runs));
const DEEP_CHAINS = 4;
const DEEP_LEVELS = 40;
const LIMIT_MS = 20 * 60_000;
// How long the frames are watched after the first row is painted.
const SETTLE_MS = 3000;

const ms = (n) => `${n.toFixed(0)} ms`;
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const line = (label, value) => console.log(`${label.padEnd(48)} ${value}`);

function populate(root) {
  for (let folder = 0; folder < folders; folder += 1) {
    const name = `pkg${String(folder).padStart(4, "0")}`;
    const files = {};
    for (let file = 0; file < filesPerFolder; file += 1) {
      files[join(name, `module${String(file).padStart(3, "0")}.ts`)] =
        `export const value${file} = ${folder * filesPerFolder + file};\n`;
    }
    writeFiles(root, files);
  }
  for (let chain = 0; chain < DEEP_CHAINS; chain += 1) {
    const segments = Array.from({ length: DEEP_LEVELS }, (_, level) => `deep${chain}-${level}`);
    writeFiles(root, { [join(...segments, "leaf.md")]: `# Leaf ${chain}\n` });
  }
}

// Clicks the onboarding's "Select Repository" and answers when the first tree row has been
// painted: both times as milliseconds since the epoch, comparable with the dialog file's mtime.
const OPEN_REPOSITORY = `
  const SETTLE_MS = ${SETTLE_MS};
  const done = arguments[arguments.length - 1];
  const now = () => performance.timeOrigin + performance.now();
  const button = [...document.querySelectorAll(".onboarding-shell button")]
    .find((b) => b.textContent.trim() === "Select Repository");
  if (!button) return done({ error: "no Select Repository button on the onboarding screen" });
  const clicked = now();
  button.click();
  // The longest gap between frames from the click to the painted row: the longest time the window
  // could not answer the user (the scan's answer parsed, the index built and the tree rendered).
  let lastFrame = now();
  let longestGap = 0;
  const watch = () => {
    const frame = now();
    longestGap = Math.max(longestGap, frame - lastFrame);
    lastFrame = frame;
    if (document.querySelector(".file-tree .tree-row")) {
      requestAnimationFrame(() => {
        const mark = (name) => {
          const entries = performance.getEntriesByName(name, "mark");
          return entries.length > 0 ? performance.timeOrigin + entries[entries.length - 1].startTime : null;
        };
        const painted = now();
        const opened = {
          clicked,
          painted,
          rows: document.querySelectorAll(".tree-row").length,
          longestGap: Math.max(longestGap, painted - lastFrame),
          scanAnswered: mark("lanternfold:scan-answered"),
          treeSet: mark("lanternfold:tree-set"),
        };
        // Then the frames of the first seconds with the tree on screen, untouched: the longest gap
        // and how many gaps passed 50 ms (the window settling after the tree appears).
        let previous = painted;
        let gapAfter = 0;
        let slowFrames = 0;
        const settle = () => {
          const frame = now();
          gapAfter = Math.max(gapAfter, frame - previous);
          if (frame - previous > 50) slowFrames += 1;
          previous = frame;
          if (frame - painted < SETTLE_MS) requestAnimationFrame(settle);
          else done({ ...opened, gapAfter, slowFrames });
        };
        requestAnimationFrame(settle);
      });
    } else {
      requestAnimationFrame(watch);
    }
  };
  watch();`;

// Presses "Expand all" and answers after the frame that follows the expanded rows' appearance:
// the tree renders only the rows in view, so "expanded" means the rendered rows changed and an
// expander now reads "Collapse directory".
const EXPAND_ALL = `
  const done = arguments[arguments.length - 1];
  const button = [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === "Expand all");
  if (!button) return done({ error: "no Expand all button" });
  if (button.disabled) return done({ error: "Expand all is disabled" });
  const rendered = () => [...document.querySelectorAll(".tree-row")].map((row) => row.textContent).join("\\n");
  const before = rendered();
  const start = performance.now();
  button.click();
  const watch = () => {
    const expanded = document.querySelector('.tree-expander[aria-label="Collapse directory"]');
    if (expanded && rendered() !== before) {
      requestAnimationFrame(() => done({ ms: performance.now() - start, rows: document.querySelectorAll(".tree-row").length }));
    } else if (performance.now() - start > 300000) {
      done({ error: "the tree did not expand within five minutes" });
    } else {
      requestAnimationFrame(watch);
    }
  };
  watch();`;

const journey = new Journey({ name: "tree-bench", app, limitMs: LIMIT_MS });
const status = await runBench(journey, LIMIT_MS, async () => {
  let started = performance.now();
  let repository;
  if (values.repository) {
    repository = { path: values.repository };
    line("repository (given)", repository.path);
  } else {
    repository = journey.fixtureRepository({}, { name: "big-repo", commit: !values["no-git"], populate });
    const total = folders * filesPerFolder + DEEP_CHAINS;
    line("repository", `${repository.path}`);
    line("files written", `${total.toLocaleString("en-US")} in ${folders + DEEP_CHAINS * DEEP_LEVELS} folders (${ms(performance.now() - started)}${values["no-git"] ? "" : ", committed"})`);
  }

  const figures = { scan: [], painted: [], ratio: [], toPainted: [], gap: [], after: [], expand: [] };
  for (let run = 1; run <= runs; run += 1) {
    if (runs > 1) console.log(`run ${run} of ${runs}`);
    started = performance.now();
    const scan = journey.ipc("scan_repository", { path: repository.path, customExcludePatterns: [] });
    const scanMs = performance.now() - started;
    line("scan_repository through lanternfold-ipc", `${ms(scanMs)} (${scan.totalFiles.toLocaleString("en-US")} files; process start and JSON output included)`);

    // Each run starts a new window with no saved repository, so the onboarding screen shows.
    if (run > 1) await journey.stopApp();
    removeQuietly(journey.dataHome);
    mkdirSync(journey.dataHome);
    journey.setDialogAnswers([repository.path]);
    rmSync(`${journey.answersFile}.calls`, { force: true });
    const page = await journey.start();
    await page.setTimeouts({ script: LIMIT_MS, pageLoad: 30_000, implicit: 0 });
    await page.waitForElement(".onboarding-shell", 30_000);
    await waitFor(
      () => page.execute("return document.querySelector('.backend-pill')?.dataset.state === 'online'"),
      "the backend online",
    );

    const opened = await page.executeAsync(OPEN_REPOSITORY, [], LIMIT_MS);
    if (opened.error) throw new Error(opened.error);
    const answered = statSync(`${journey.answersFile}.calls`).mtimeMs;
    const painted = opened.painted - answered;
    line(
      "dialog answer -> first tree row painted",
      `${ms(painted)} (scan alone ${ms(scanMs)}, ${(painted / scanMs).toFixed(2)}x; click -> row ${ms(opened.painted - opened.clicked)}; ${opened.rows} rows rendered)`,
    );
    if (opened.scanAnswered !== null && opened.treeSet !== null) {
      line(
        "  of which: answer -> scan parsed / -> tree set / -> painted",
        `${ms(opened.scanAnswered - answered)} / ${ms(opened.treeSet - opened.scanAnswered)} / ${ms(opened.painted - opened.treeSet)}`,
      );
      figures.toPainted.push(opened.painted - opened.treeSet);
    }

    line("longest gap between frames while opening", ms(opened.longestGap));
    line(
      `longest gap in the ${SETTLE_MS / 1000} s after the first row`,
      `${ms(opened.gapAfter)} (${opened.slowFrames} frames over 50 ms)`,
    );

    const expanded = await page.executeAsync(EXPAND_ALL, [], LIMIT_MS);
    if (expanded.error) throw new Error(`${expanded.error} (${JSON.stringify(expanded)})`);
    line("Expand all -> rows painted", `${ms(expanded.ms)} (${expanded.rows} rows rendered)`);
    figures.scan.push(scanMs);
    figures.painted.push(painted);
    figures.ratio.push(painted / scanMs);
    figures.gap.push(opened.longestGap);
    figures.after.push(opened.gapAfter);
    figures.expand.push(expanded.ms);
  }
  if (runs > 1) {
    line(
      `medians of ${runs}: scan / painted / ratio / gap / gap after / Expand all`,
      `${ms(median(figures.scan))} / ${ms(median(figures.painted))} / ${median(figures.ratio).toFixed(2)}x / ${ms(median(figures.gap))} / ${ms(median(figures.after))} / ${ms(median(figures.expand))}`,
    );
    if (figures.toPainted.length > 0) line("median from the tree set to the first row painted", ms(median(figures.toPainted)));
  }
});
process.exit(status);
