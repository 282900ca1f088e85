// How the real window keeps up with a real repository and a large one, each figure beside the
// backend's own time for the same call (build/lanternfold-ipc). Run by hand under a display:
//   xvfb-run -a -s "-screen 0 1400x900x24" node bench/ui/window_bench.mjs REPOSITORY
//       [--app build/lanternfold] [--files 600] [--folders 1000] [--per-folder 100] [--limit 180]
//       [--scroll-frames 600]
// REPOSITORY (a checkout of a few thousand files, e.g. git's sources) is only read. The benchmark
// prints:
//   - REPOSITORY opened: dialog answer -> first tree row painted (and -> the scan's answer received);
//   - the frames of the idle window, for reference (a busy machine draws less often);
//   - Preview of the first N files (--files, chosen through a path list) and of all files (Select
//     visible): click -> bundle shown, beside click -> answer received by the window's bridge (the
//     page marks each answer) and the ratio of the two;
//   - the longest gap between animation frames while scrolling the all-files preview from its top
//     to its last line in --scroll-frames even steps, and whether the last line was then shown;
// then, on a generated tree of folders x files (100,000 by default, as tree_bench.mjs) with a 4 MB
// TypeScript file and a 10 MB one of 200,000 lines, in a temporary folder that is always removed:
//   - the tree as tree_bench.mjs measures it (dialog answer -> first row; Expand all -> rows);
//   - "Load full file" of the 4 MB file: click -> first screen of it painted (and -> answer); then
//     the frame of the jump to its end, and after it the longest gap between frames until its last
//     line is coloured, when it came and how many gaps were over 50 ms;
//   - "Load full file" of the 10 MB file, then the longest gap between frames while scrolling it
//     to its last line as above;
//   - for these two, also the CPU time of the web process's main thread a frame (from /proc), which
//     a busy machine stretches far less than the gaps between frames;
//   - a keystroke in the instructions with 50,000 files chosen (through a saved workspace): the
//     page's script work for the key, the time to the next task (which also holds WebKit's paint
//     when the window paints without compositing) and to the next frame, medians of several keys;
//     then the same change made by a script (input events, without the driver's key dispatch,
//     which holds a compositing window on every key): its work and the time until the frame after
//     it is drawn.
// The second window restores the first one's repository at its start; the benchmark waits for that
// before it selects the generated tree, and counts a repository as open only once the window shows
// its path and its scanned rows.
// Every wait is bounded by --limit seconds; a step that does not finish says so and the rest go on.
// Nothing is asserted: the figures are for reading.
import { readdirSync, readFileSync, realpathSync, statSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { parseArgs } from "node:util";

import { writeFiles } from "../../tests/e2e/lib/fixture.mjs";
import { runIpc } from "../../tests/e2e/lib/ipc.mjs";
import { Journey } from "../../tests/e2e/lib/journey.mjs";
import { waitFor } from "../../tests/e2e/lib/util.mjs";
import { runBench } from "./bench_cleanup.mjs";

const { values, positionals } = parseArgs({
  allowPositionals: true,
  options: {
    app: { type: "string", default: "build/lanternfold" },
    files: { type: "string", default: "600" },
    folders: { type: "string", default: "1000" },
    "per-folder": { type: "string", default: "100" },
    limit: { type: "string", default: "180" },
    "scroll-frames": { type: "string", default: "600" },
  },
});
if (positionals.length !== 1) {
  console.log("usage: node bench/ui/window_bench.mjs REPOSITORY [--app build/lanternfold] [--files 600] [--limit 180]");
  process.exit(2);
}
const repository = resolve(positionals[0]);
const previewCount = Number(values.files);
const folders = Number(values.folders);
const perFolder = Number(values["per-folder"]);
const stepLimitMs = Number(values.limit) * 1000;
const scrollFrames = Number(values["scroll-frames"]);
const CHOSEN = 50_000;
const BIG_FILE = "big/huge-module.ts";
// 200,000 lines, about 10 MB.
const LONG_FILE = "big/long-table.ts";
const LONG_LINES = 200_000;

const ms = (n) => `${n.toFixed(0)} ms`;
const line = (label, window, backend) =>
  console.log(`${label.padEnd(52)} ${String(window).padEnd(46)} ${backend === undefined ? "" : `backend ${backend}`}`);

// A step's time in the window beside the time its call took through the window's bridge (click ->
// answer received), and their ratio.
const withCall = (result) =>
  result.error ?? (result.call === null || result.call === undefined
    ? `${ms(result.ms)} (no answer marked)`
    : `${ms(result.ms)} (answer at ${ms(result.call)}: ${(result.ms / result.call).toFixed(2)}x)`);

const timed = (run) => {
  const started = performance.now();
  const result = run();
  return { result, ms: performance.now() - started };
};

// Page-side helpers: buttons by their text, a wait for a condition checked every frame, timed from
// a start stamp, ending after the frame that shows it.
const PAGE = `
  const now = () => performance.now();
  const buttonIn = (scope, text) =>
    [...(document.querySelector(scope)?.querySelectorAll("button") ?? [])].find((b) => b.textContent.trim() === text);
  const untilShown = (start, check, limit, done) => {
    const watch = () => {
      const found = check();
      if (found) requestAnimationFrame(() => done({ ms: now() - start, found }));
      else if (now() - start > limit) done({ error: "not shown within " + limit + " ms" });
      else requestAnimationFrame(watch);
    };
    watch();
  };
  // When the window's bridge got the latest answer to a command (the page marks each one), as an
  // offset from a start stamp; null when no answer came after it.
  const answeredAfter = (command, start) => {
    const marks = performance.getEntriesByName("lanternfold:answered:" + command, "mark");
    const at = marks.length > 0 ? marks[marks.length - 1].startTime : null;
    return at !== null && at >= start ? at - start : null;
  };
`;

// A window started again restores the repository it had open, and "Select Repository" stays
// disabled while it does: wait for the startup to settle before clicking, and count the repository
// as open once the path shown is the one asked for and its scan has painted rows.
const OPEN = `${PAGE}
  const [path, limit] = arguments; const done = arguments[arguments.length - 1];
  const readout = () => document.querySelector(".path-readout")?.textContent ?? null;
  const scanDone = () => document.querySelector(".tree-section > .status-message")?.classList.contains("loading") === false;
  const settled = () => !document.querySelector(".status-message.loading");
  const select = () =>
    [...document.querySelectorAll(".onboarding-shell button, .repo-card button")]
      .find((b) => b.textContent.trim() === "Select Repository" && !b.disabled);
  const waited = now();
  const ready = () => {
    const button = settled() ? select() : undefined;
    if (!button) {
      if (now() - waited > limit) return done({ error: "Select Repository never became enabled" });
      return requestAnimationFrame(ready);
    }
    const before = readout();
    const start = now(); const clicked = performance.timeOrigin + start;
    button.click();
    untilShown(start, () => readout() === path && readout() !== before && scanDone() ? document.querySelectorAll(".tree-row").length : 0,
      limit, (r) => {
        const scanned = answeredAfter("scan_repository", start);
        done({ ...r, painted: performance.timeOrigin + now(), clicked, shown: readout(), scanned: scanned === null ? null : clicked + scanned });
      });
  };
  ready();`;

const PREVIEW = `${PAGE}
  const [limit] = arguments; const done = arguments[arguments.length - 1];
  const button = buttonIn(".bundle-health-actions", "Preview");
  if (!button || button.disabled) return done({ error: "Preview is not enabled" });
  const start = now();
  button.click();
  untilShown(start, () => document.querySelector(".bundle-preview") !== null, limit,
    (r) => done({ ...r, call: answeredAfter("generate_context_bundle", start) }));`;

// Scrolls a scrolling element (the one at or above `selector`) from its top to its end in about
// `frames` even steps, one a frame, and keeps the longest gap between frames. At the end it waits a
// few frames for the last rows and answers whether one of the rows drawn (`rowSelector`) reads
// `lastLine`.
const SCROLL = `
  const [selector, rowSelector, lastLine, frames, limit] = arguments; const done = arguments[arguments.length - 1];
  const target = document.querySelector(selector);
  if (!target) return done({ error: "no " + selector });
  let scroller = target;
  while (scroller && scroller.scrollHeight <= scroller.clientHeight + 1) scroller = scroller.parentElement;
  if (!scroller) return done({ error: "nothing scrolls" });
  scroller.scrollTop = 0;
  const stride = Math.max(scroller.clientHeight, Math.ceil((scroller.scrollHeight - scroller.clientHeight) / frames));
  const lastShown = () => [...document.querySelectorAll(rowSelector)].some((row) => row.textContent.replace(/\\n$/, "") === lastLine);
  const atEnd = () => scroller.scrollTop + scroller.clientHeight >= scroller.scrollHeight - 2;
  const start = performance.now();
  let last = start, longest = 0, count = 0, endedAt = null;
  const step = () => {
    const t = performance.now();
    longest = Math.max(longest, t - last); last = t; count += 1;
    if (endedAt === null && atEnd()) endedAt = t;
    const finished = endedAt !== null && (lastShown() || t - endedAt > 1000);
    if (finished || t - start > limit) {
      return done({ longest, frames: count, reachedEnd: endedAt !== null, lastShown: lastShown(), ms: (endedAt ?? t) - start, height: scroller.scrollHeight });
    }
    if (endedAt === null) scroller.scrollTop = Math.min(scroller.scrollTop + stride, scroller.scrollHeight);
    requestAnimationFrame(step);
  };
  requestAnimationFrame(step);`;

const SELECT_ALL = `${PAGE}
  const button = buttonIn("body", "Select visible");
  if (!button || button.disabled) return "no enabled Select visible button";
  button.click();
  return null;`;

// Imports a path list through the "Import path list" chip (the scripted dialog answers with the
// list's file) and answers once the Context Set counts the files.
const IMPORT_LIST = `${PAGE}
  const [count, limit] = arguments; const done = arguments[arguments.length - 1];
  const chip = buttonIn(".selected-toolbar", "Import path list");
  if (!chip || chip.disabled) return done({ error: "no enabled Import path list chip" });
  const start = now();
  chip.click();
  const wanted = count.toLocaleString("en-US") + " files";
  untilShown(start, () => (document.querySelector(".stats-row")?.textContent ?? "").includes(wanted), limit, done);`;

const EXPAND_ALL = `${PAGE}
  const [limit] = arguments; const done = arguments[arguments.length - 1];
  const button = buttonIn("body", "Expand all");
  if (!button || button.disabled) return done({ error: "no enabled Expand all button" });
  const start = now();
  button.click();
  untilShown(start, () => document.querySelector('.tree-expander[aria-label="Collapse directory"]') !== null, limit, done);`;

// Finds the file through the search box, previews it, then presses "Load full file" and answers
// when its first screen is painted (click -> frame after the code view shows text).
const LOAD_FULL = `${PAGE}
  const [name, limit] = arguments; const done = arguments[arguments.length - 1];
  // The detail pane may have opened on another tab (the layout is kept across starts).
  [...document.querySelectorAll('button[role="tab"]')].find((b) => b.textContent.trim() === "File Preview")?.click();
  const search = document.querySelector(".search-input");
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(search, name);
  search.dispatchEvent(new Event("input", { bubbles: true }));
  const begin = now();
  let previewed = false;
  const wait = () => {
    if (!previewed) {
      const result = [...document.querySelectorAll(".file-result-main")].find((b) => b.textContent.includes(name));
      if (result) { result.click(); previewed = true; }
    }
    const button = buttonIn(".large-file-warning", "Load full file");
    if (button) {
      const start = now();
      button.click();
      untilShown(start, () => !document.querySelector(".large-file-warning") && document.querySelector(".preview-code")?.textContent.length > 0, limit,
        (r) => done({ ...r, call: answeredAfter("read_file_preview", start) }));
    } else if (now() - begin > limit) {
      const results = document.querySelectorAll(".file-result-main").length;
      const shown = document.querySelector(".preview-surface, .empty-title")?.textContent.slice(0, 80) ?? "nothing";
      done({ error: "no Load full file button (" + results + " results; preview: " + shown + ")" });
    }
    else requestAnimationFrame(wait);
  };
  wait();`;

// With a file just loaded whole: jumps to its end and keeps the longest gap between frames until
// its last line (`lastLine`) is drawn coloured, that is until the highlighter has gone through it.
// The first two frames after the jump draw the rows scrolled to and are counted apart (`jump`):
// the gaps after them are the colouring's.
const HIGHLIGHT_TO_END = `
  const [lastLine, limit] = arguments; const done = arguments[arguments.length - 1];
  const scroller = document.querySelector(".code-preview");
  if (!scroller) return done({ error: "no code view" });
  const lastColoured = () =>
    [...document.querySelectorAll(".preview-code .code-row")].some(
      (row) => row.textContent.replace(/\\n$/, "") === lastLine && row.querySelector("span") !== null);
  const start = performance.now();
  let last = start, jump = 0, longest = 0, longestAt = 0, over = 0, count = 0;
  const step = () => {
    const t = performance.now();
    if (count < 2) jump = Math.max(jump, t - last);
    else {
      if (t - last > longest) { longest = t - last; longestAt = t - start; }
      if (t - last > 50) over += 1;
    }
    last = t; count += 1;
    if (lastColoured()) return done({ ms: t - start, jump, longest, longestAt, over, frames: count });
    if (t - start > limit) return done({ error: "the last line not coloured within " + limit + " ms", jump, longest, frames: count });
    scroller.scrollTop = scroller.scrollHeight;
    requestAnimationFrame(step);
  };
  scroller.scrollTop = scroller.scrollHeight;
  requestAnimationFrame(step);`;

// The frames of a window with nothing to do for two seconds: what the figures above stand on (on
// a busy machine the window draws less often whatever the page does).
const IDLE = `
  const done = arguments[arguments.length - 1];
  const gaps = []; const start = performance.now(); let last = start;
  const step = () => {
    const t = performance.now(); gaps.push(t - last); last = t;
    if (t - start > 2000) return done(gaps);
    requestAnimationFrame(step);
  };
  requestAnimationFrame(step);`;

// Types keys into the instructions through the driver; the page notes, for each key, its script
// work (key down to the end of the input event's handlers and the updates they flush), the time
// until the next task (which also holds WebKit's paint when the window paints without
// compositing) and the time to the next frame.
const WATCH_KEYS = `
  const log = (window.__keys = []);
  const box = document.querySelector(".instructions-input");
  if (!box) return "no instructions field";
  box.addEventListener("keydown", (event) => {
    const down = performance.now();
    const entry = { down };
    log.push(entry);
    setTimeout(() => { entry.work = performance.now() - down; }, 0);
    requestAnimationFrame(() => { entry.frame = performance.now() - down; });
  }, { capture: true });
  // Listeners on the window run after the page's own; the page's updates are flushed in a
  // microtask queued before this one.
  window.addEventListener("input", () => {
    const entry = log[log.length - 1];
    if (entry && entry.script === undefined) queueMicrotask(() => { entry.script = performance.now() - entry.down; });
  });
  box.focus();
  return null;`;

// Appends a character to the instructions `count` times through the field's own setter and an
// input event, one a tenth of a second, and answers each one's work (until the event returns) and
// the time to the end of the frame after it (the second animation frame).
const INPUTS = `
  const [count] = arguments; const done = arguments[arguments.length - 1];
  const box = document.querySelector(".instructions-input");
  const setter = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value").set;
  const out = [];
  const one = () => {
    const start = performance.now();
    setter.call(box, box.value + "x");
    box.dispatchEvent(new Event("input", { bubbles: true }));
    const work = performance.now() - start;
    requestAnimationFrame(() => requestAnimationFrame(() => {
      out.push({ work, frame: performance.now() - start });
      if (out.length < count) setTimeout(one, 100); else done(out);
    }));
  };
  setTimeout(one, 200);`;

// The CPU time of the window's web process (its main thread, where the page's script, layout and
// painting run), read from /proc: a figure that a busy machine stretches far less than frame gaps.
function webProcessOf(journey) {
  for (const pid of readdirSync("/proc").filter((name) => /^\d+$/.test(name))) {
    try {
      if (!readFileSync(`/proc/${pid}/comm`, "utf8").startsWith("WebKitWebProc")) continue;
      if (readFileSync(`/proc/${pid}/environ`, "utf8").includes(journey.home)) return pid;
    } catch {}
  }
  return null;
}

function mainThreadCpuMs(pid) {
  if (!pid) return null;
  try {
    const stat = readFileSync(`/proc/${pid}/task/${pid}/stat`, "utf8");
    const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
    // utime and stime, in clock ticks of 10 ms.
    return (Number(fields[11]) + Number(fields[12])) * 10;
  } catch {
    return null;
  }
}

// Runs a page step and adds the web process's main-thread CPU time per frame to its figures.
async function withCpu(journey, frames, run) {
  const pid = webProcessOf(journey);
  const before = mainThreadCpuMs(pid);
  const result = await run();
  const after = mainThreadCpuMs(pid);
  const count = frames(result);
  const cpu = before === null || after === null || !count ? "" : `; main thread ${((after - before) / count).toFixed(0)} ms CPU a frame`;
  return { ...result, cpu };
}

function median(list) {
  const sorted = [...list].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

function populate(root) {
  for (let folder = 0; folder < folders; folder += 1) {
    const name = `pkg${String(folder).padStart(4, "0")}`;
    const files = {};
    for (let file = 0; file < perFolder; file += 1) {
      files[join(name, `module${String(file).padStart(3, "0")}.ts`)] =
        `export const value${file} = ${folder * perFolder + file};\n`;
    }
    writeFiles(root, files);
  }
  const lines = [];
  for (let n = 0, bytes = 0; bytes < 4 * 1024 * 1024; n += 1) {
    const text = `export function handler${n}(input: string): number { return input.length * ${n} + ${n % 7}; }\n`;
    lines.push(text);
    bytes += text.length;
  }
  const rows = [];
  for (let n = 0; n < LONG_LINES; n += 1) {
    rows.push(`export const row${String(n).padStart(6, "0")} = lookup("${(n * 7919).toString(36).padStart(8, "x")}", ${n});\n`);
  }
  writeFiles(root, { [BIG_FILE]: lines.join(""), [LONG_FILE]: rows.join("") });
}

// The last line of a text that is not empty.
function lastTextLine(text) {
  const lines = text.trimEnd().split("\n");
  return lines[lines.length - 1];
}

const scrollText = (scroll) =>
  scroll.error ??
  `${ms(scroll.longest)} (${scroll.frames} frames over ${ms(scroll.ms)}, ${
    scroll.reachedEnd ? (scroll.lastShown ? "last line shown" : "reached the end, last line NOT shown") : "stopped before the end"
  }${scroll.cpu ?? ""})`;

function bundleArgs(root, paths) {
  return {
    root,
    paths,
    userInstructions: "",
    format: "xml",
    metadata: { estimatedTokens: 0, selectedTokens: null },
    secretMode: "none",
    diffOptions: null,
    secretScannerStrictness: "disabled",
  };
}

function filesOf(node, out = []) {
  if (!node.isDirectory) out.push(node);
  for (const child of node.children) filesOf(child, out);
  return out;
}

// The scripted dialog answers a process's dialogs in order: the repository first, then `later`.
async function idleFrames(page) {
  const gaps = (await page.executeAsync(IDLE, [], 60_000)).sort((a, b) => a - b);
  line("frames of the idle window (for reference)", `median ${ms(median(gaps))}, longest ${ms(gaps[gaps.length - 1])}`, "-");
}

async function openRepository(journey, page, path, label, backendMs, later = []) {
  journey.setDialogAnswers([path, ...later]);
  const opened = await page.executeAsync(OPEN, [realpathSync(path), stepLimitMs], 2 * stepLimitMs + 30_000);
  if (opened.error) return line(label, `${opened.error} (showing ${opened.shown ?? "no repository"})`, ms(backendMs));
  const answered = statSync(`${journey.answersFile}.calls`).mtimeMs;
  // The answer is written when the dialog is answered; an older time means it was not this one's.
  const fromDialog = answered >= opened.clicked - 50;
  const fromAnswer = fromDialog ? `${ms(opened.painted - answered)} ` : "";
  const scanned = fromDialog && opened.scanned !== null ? `scan answered at ${ms(opened.scanned - answered)}; ` : "";
  line(label, `${fromAnswer}(${scanned}click -> row ${ms(opened.ms)})`, `scan ${ms(backendMs)}`);
}

const journey = new Journey({ name: "window-bench", app: values.app, limitMs: 60 * 60_000 });
const status = await runBench(journey, 60 * 60_000, async () => {
  const ipcHome = join(journey.home, "ipc-data");
  const ipc = (command, args) => timed(() => runIpc(join(journey.buildDir, "lanternfold-ipc"), command, args, { dataHome: ipcHome, timeoutMs: stepLimitMs * 2 }));
  console.log(`${"".padEnd(52)} ${"window".padEnd(46)} the same call through lanternfold-ipc`);

  // ---- The real repository ----
  // Each scan runs twice and the second is timed: the window's own scan meets warm caches too.
  ipc("scan_repository", { path: repository, customExcludePatterns: [] });
  const scan = ipc("scan_repository", { path: repository, customExcludePatterns: [] });
  const root = scan.result.root.path;
  const treeOrder = filesOf(scan.result.root);
  console.log(`${repository}: ${scan.result.totalFiles.toLocaleString("en-US")} files`);

  const page = await journey.start();
  await page.setTimeouts({ script: 2 * stepLimitMs + 60_000, pageLoad: 30_000, implicit: 0 });
  await waitFor(() => page.execute("return document.querySelector('.backend-pill')?.dataset.state === 'online'"), "the backend online", 60_000);
  // The first N files of the tree, chosen through a path list as a user would import one.
  const some = treeOrder.slice(0, previewCount).map((file) => file.path);
  const chosenCount = some.length;
  const listFile = join(journey.home, "bench-paths.txt");
  writeFileSync(listFile, `${treeOrder.slice(0, previewCount).map((file) => file.relativePath).join("\n")}\n`);
  await openRepository(journey, page, repository, "open the repository", scan.ms, [listFile]);
  await idleFrames(page);
  const imported = await page.executeAsync(IMPORT_LIST, [chosenCount, stepLimitMs], stepLimitMs + 30_000);
  if (imported.error) throw new Error(`importing the path list: ${imported.error}`);
  const someBundle = ipc("generate_context_bundle", bundleArgs(root, some));
  const previewSome = await page.executeAsync(PREVIEW, [stepLimitMs], stepLimitMs + 30_000);
  line(
    `Preview of ${chosenCount.toLocaleString("en-US")} files (${(someBundle.result.outputSizeBytes / 1e6).toFixed(1)} MB)`,
    withCall(previewSome),
    ms(someBundle.ms),
  );

  const selectError = await page.execute(SELECT_ALL);
  if (selectError) throw new Error(selectError);
  const all = treeOrder.map((file) => file.path);
  const allBundle = ipc("generate_context_bundle", bundleArgs(root, all));
  const allLabel = `Preview of all ${all.length.toLocaleString("en-US")} files (${(allBundle.result.outputSizeBytes / 1e6).toFixed(1)} MB)`;
  // A window that freezes cannot answer the driver: that is a figure too, and the run goes on
  // with a new application.
  let frozen = false;
  try {
    const previewAll = await page.executeAsync(PREVIEW, [stepLimitMs], stepLimitMs + 30_000);
    line(allLabel, withCall(previewAll), ms(allBundle.ms));
    if (!previewAll.error) {
      const scroll = await page.executeAsync(
        SCROLL,
        [".bundle-preview", ".bundle-preview .virtual-row", lastTextLine(allBundle.result.content), scrollFrames, stepLimitMs],
        stepLimitMs + 30_000,
      );
      line("scrolling that preview to its end: longest frame gap", scrollText(scroll), "-");
    }
  } catch (error) {
    frozen = true;
    line(allLabel, `no answer within ${ms(stepLimitMs + 30_000)} (${error.message.slice(0, 40)}...)`, ms(allBundle.ms));
  }
  if (frozen) {
    journey.killDriver("SIGKILL");
    journey.driverProcess = null;
    journey.page = null;
  } else {
    await journey.stopApp();
  }

  // ---- The generated tree ----
  let started = performance.now();
  const big = journey.fixtureRepository({}, { name: "big-repo", commit: true, populate });
  console.log(`generated ${(folders * perFolder + 1).toLocaleString("en-US")} files in ${ms(performance.now() - started)} (committed)`);
  ipc("scan_repository", { path: big.path, customExcludePatterns: [] });
  const bigScan = ipc("scan_repository", { path: big.path, customExcludePatterns: [] });
  const relative = filesOf(bigScan.result.root).map((file) => file.relativePath).filter((path) => path !== BIG_FILE && path !== LONG_FILE);
  const fifty = relative.slice(0, CHOSEN).sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
  runIpc(join(journey.buildDir, "lanternfold-ipc"), "create_workspace", {
    input: {
      name: "Fifty thousand",
      repoRoot: big.path,
      selectedRelativePaths: fifty,
      outputFormat: "xml",
      selectedTemplateId: null,
      userInstructions: "",
      contextBudget: 128000,
      customExcludePatterns: [],
    },
  }, { dataHome: journey.dataHome });

  const second = await journey.start();
  await second.setTimeouts({ script: 2 * stepLimitMs + 60_000, pageLoad: 30_000, implicit: 0 });
  await waitFor(() => second.execute("return document.querySelector('.backend-pill')?.dataset.state === 'online'"), "the backend online", 60_000);
  await openRepository(journey, second, big.path, `open the ${(folders * perFolder).toLocaleString("en-US")}-file tree`, bigScan.ms);
  const expanded = await second.executeAsync(EXPAND_ALL, [stepLimitMs], stepLimitMs + 30_000);
  line("Expand all -> rows painted", expanded.error ?? ms(expanded.ms), "-");
  await idleFrames(second);
  await second.execute(`const b = [...document.querySelectorAll("button")].find((x) => x.textContent.trim() === "Collapse all"); b?.click();`);

  const full = ipc("read_file_preview", { root: big.path, path: join(big.path, BIG_FILE), options: { loadFull: true, allowIgnored: false } });
  const loaded = await second.executeAsync(LOAD_FULL, ["huge-module", stepLimitMs], stepLimitMs + 30_000);
  line(
    `"Load full file" of ${(statSync(join(big.path, BIG_FILE)).size / 1e6).toFixed(1)} MB -> first screen`,
    withCall(loaded),
    ms(full.ms),
  );
  if (!loaded.error) {
    const coloured = await withCpu(journey, (result) => result.frames, () =>
      second.executeAsync(HIGHLIGHT_TO_END, [lastTextLine(full.result.content), stepLimitMs], stepLimitMs + 30_000),
    );
    line(
      "  jump to its end, then colour it to its last line",
      coloured.error
        ? `${coloured.error} (jump ${ms(coloured.jump)}, longest gap after ${ms(coloured.longest)})`
        : `jump frame ${ms(coloured.jump)}; colouring: longest frame gap ${ms(coloured.longest)} at ${ms(coloured.longestAt)} (${ms(coloured.ms)}, ${coloured.frames} frames, ${coloured.over} over 50 ms${coloured.cpu})`,
      "-",
    );
  }

  const longFull = ipc("read_file_preview", { root: big.path, path: join(big.path, LONG_FILE), options: { loadFull: true, allowIgnored: false } });
  const longLoaded = await second.executeAsync(LOAD_FULL, ["long-table", stepLimitMs], stepLimitMs + 30_000);
  const longLabel = `${(statSync(join(big.path, LONG_FILE)).size / 1e6).toFixed(1)} MB, ${LONG_LINES.toLocaleString("en-US")} lines`;
  line(`"Load full file" of ${longLabel} -> first screen`, withCall(longLoaded), ms(longFull.ms));
  if (!longLoaded.error) {
    const scroll = await withCpu(journey, (result) => result.frames, () =>
      second.executeAsync(
        SCROLL,
        [".code-preview", ".preview-code .code-row", lastTextLine(longFull.result.content), scrollFrames, stepLimitMs],
        stepLimitMs + 30_000,
      ),
    );
    line("  scrolling it to its end: longest frame gap", scrollText(scroll), "-");
  }

  // 50,000 files chosen through the saved workspace, then keys typed into the instructions.
  await second.execute(`
    const select = document.querySelector(".workspace-select");
    const option = [...select.options].find((o) => o.textContent === "Fifty thousand");
    Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, "value").set.call(select, option.value);
    select.dispatchEvent(new Event("change", { bubbles: true }));`);
  started = performance.now();
  await second.execute(`[...document.querySelectorAll(".workspace-actions button")].find((b) => b.textContent.trim() === "Load").click();`);
  await waitFor(
    () => second.execute(`return /50,000 files/.test(document.querySelector(".stats-row")?.textContent ?? "")`),
    "50,000 files chosen",
    stepLimitMs,
    250,
  );
  line("workspace with 50,000 files applied", ms(performance.now() - started), `scan ${ms(bigScan.ms)}`);
  await second.execute(`[...document.querySelectorAll("button, [role=tab]")].find((b) => b.textContent.trim() === "Instructions")?.click();`);
  const keyError = await second.execute(WATCH_KEYS);
  if (keyError) throw new Error(keyError);
  const box = await second.find(".instructions-input");
  for (const key of "review the parser") await second.type(box, key);
  await waitFor(() => second.execute("return window.__keys.every((k) => k.frame !== undefined && k.work !== undefined) && window.__keys.length"), "the keys handled", stepLimitMs);
  const keys = await second.execute("return window.__keys");
  line(
    `a keystroke in the instructions, ${CHOSEN.toLocaleString("en-US")} files chosen`,
    `script ${ms(median(keys.map((k) => k.script ?? NaN)))}, next task ${ms(median(keys.map((k) => k.work)))}, next frame ${ms(median(keys.map((k) => k.frame)))} (medians of ${keys.length})`,
    "-",
  );
  // The same kind of change made by a script, without the driver's key dispatch (which holds the
  // window for a while on every key): the page's work, and the time to the frame after it.
  const inputs = await second.executeAsync(INPUTS, [15], stepLimitMs);
  line(
    "  the same, each an input event sent by a script",
    `work ${ms(median(inputs.map((i) => i.work)))}, frame drawn ${ms(median(inputs.map((i) => i.frame)))} (medians of ${inputs.length})`,
    "-",
  );
});
process.exit(status);
