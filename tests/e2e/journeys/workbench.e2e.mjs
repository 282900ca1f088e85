// The first-run journey through the real window: onboarding, opening a repository through the
// folder dialog, the file tree with its counts, ticking files and folders, resizing a pane by
// keyboard, and what a restart brings back (the pane's width and the repository).
// Usage (under a display, e.g. xvfb-run -a): node workbench.e2e.mjs PATH/TO/lanternfold
// Leaves build/e2e-workbench-1280.png and build/e2e-workbench-960.png beside the application.
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { isDeepStrictEqual } from "node:util";

import { assert, assertEqual, Keys, runJourney, waitFor } from "../lib/journey.mjs";

const app = process.argv[2] ?? "build/lanternfold";

// Small enough to read, big enough for the cases that matter: nested folders (indeterminate
// boxes), a binary file (skipped), an ignored folder (not listed), an empty folder (a disabled box).
const FILES = {
  ".gitignore": "dist/\n",
  "README.md": "# Fixture\n\nA small repository for the workbench journey.\n",
  "package.json": '{\n  "name": "fixture",\n  "version": "1.0.0",\n  "private": true\n}\n',
  "docs/guide.md": "# Guide\n\nOpen the repository, tick the files, copy the bundle.\n",
  "src/main.ts": 'import { formatTotal } from "./lib/format";\n\nconsole.log(formatTotal([1, 2, 3]));\n',
  "src/util.ts": "export const clamp = (n: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, n));\n",
  "src/lib/format.ts": "export function formatTotal(values: number[]): string {\n  return values.reduce((a, b) => a + b, 0).toString();\n}\n",
  "src/lib/parse.ts": "export const parse = (text: string) => text.split(/\\s+/).filter(Boolean);\n",
  "assets/logo.png": Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 0x0d, 0x49, 0x48, 0x44, 0x52]),
  "dist/bundle.js": "console.log('built');\n",
};

const LAYOUT_KEY = "lanternfold.ui.workbenchLayout.v1";
const DIALOG_OPTIONS = { directory: true, multiple: false, title: "Select Repository", canCreateDirectories: false };
const formatNumber = (n) => new Intl.NumberFormat("en-US").format(n);

// What the tree shows for the root's children, from the backend's own scan of the fixture.
function expectedTopLevelRows(scan) {
  const countFiles = (node) => (node.isDirectory ? node.children.reduce((sum, child) => sum + countFiles(child), 0) : 1);
  return scan.root.children.slice(0, 500).map((node) => ({
    name: node.name,
    meta: node.isDirectory
      ? `${formatNumber(countFiles(node))} files · ${formatNumber(node.approxTokens)} tok`
      : `${formatNumber(node.approxTokens)} tok`,
  }));
}

// Page-side helpers, prepended to the scripts below. A row is found by its name (the name's text
// without the file-type badge); the fixture's names are unique.
const PAGE = `
  const nameOf = (row) => {
    const name = row.querySelector(".tree-name");
    if (!name) return null;
    const copy = name.cloneNode(true);
    copy.querySelectorAll(".file-type-badge").forEach((badge) => badge.remove());
    return copy.textContent.trim();
  };
  const rowNamed = (wanted) => [...document.querySelectorAll(".file-tree .tree-row")].find((row) => nameOf(row) === wanted);
  const boxState = (box) => box && {
    checked: box.matches("input") ? box.checked : box.getAttribute("aria-checked") === "true",
    indeterminate: box.matches("input") ? box.indeterminate : box.getAttribute("aria-checked") === "mixed",
    disabled: box.matches("input, button") ? box.disabled : box.getAttribute("aria-disabled") === "true",
  };
  const buttonNamed = (scope, text) =>
    [...(document.querySelector(scope)?.querySelectorAll("button") ?? [])].find((b) => b.textContent.trim() === text);
`;

const readRows = (page) =>
  page.execute(`${PAGE}
    return [...document.querySelectorAll(".file-tree .tree-row")].map((row) => ({
      name: nameOf(row),
      meta: row.querySelector(".tree-meta")?.textContent.trim() ?? null,
    }));`);

const rowElement = (page, name, part) =>
  page.execute(`${PAGE} const row = rowNamed(arguments[0]); return row ? row.querySelector(arguments[1]) : null;`, [
    name,
    part,
  ]);

// Checkbox states of the named rows; a row that is not shown reads null.
const boxes = (page, names) =>
  page.execute(
    `${PAGE} return Object.fromEntries(arguments[0].map((name) => {
      const row = rowNamed(name);
      return [name, row ? boxState(row.querySelector(".tree-checkbox")) : null];
    }));`,
    [names],
  );

async function waitForBoxes(page, expected, what) {
  const names = Object.keys(expected);
  let last;
  try {
    await waitFor(
      async () => {
        last = await boxes(page, names);
        return isDeepStrictEqual(last, expected);
      },
      what,
      10_000,
    );
  } catch {
    assertEqual(last, expected, what);
  }
}

async function tick(page, name) {
  const box = await rowElement(page, name, ".tree-checkbox");
  assert(box, `no checkbox on the row ${name}`);
  await page.click(box);
}

// The sidebar's width as laid out (the grid's first column) and as stored.
const layoutState = (page) =>
  page.execute(
    `const grid = document.querySelector(".workspace-layout");
     const handle = document.querySelector('.pane-resize-handle[data-pane="sidebar"]');
     return {
       column: grid ? getComputedStyle(grid).gridTemplateColumns.split(" ")[0] : null,
       separator: handle ? handle.getAttribute("aria-valuenow") : null,
       stored: localStorage.getItem(arguments[0]),
     };`,
    [LAYOUT_KEY],
  );

const visible = (page, selector) =>
  page.execute(
    `const el = document.querySelector(arguments[0]);
     if (!el) return false;
     const box = el.getBoundingClientRect();
     return box.width > 0 && box.height > 0;`,
    [selector],
  );

// The element's text as the page wrote it (a one-line path may be cut short on screen).
const textOf = (page, selector) =>
  page.execute("return document.querySelector(arguments[0])?.textContent.trim() ?? null;", [selector]);

const onlineBackend = (page) =>
  waitFor(
    () =>
      page.execute(`const pill = document.querySelector(".backend-pill");
        return pill && pill.dataset.state === "online" ? pill.textContent.trim() : null;`),
    "the backend pill to read online",
  );

async function saveScreenshot(page, path) {
  // Two frames, so that a layout change just made is painted.
  await page.executeAsync("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(null)));");
  writeFileSync(path, await page.screenshot());
  console.log(`note: screenshot ${path}`);
}

await runJourney({ name: "workbench", app, limitMs: 240_000 }, async (journey) => {
  const page = journey.page;
  const fixture = journey.fixtureRepository(FILES, { populate: (root) => mkdirSync(join(root, "empty")) });
  const scan = journey.ipc("scan_repository", { path: fixture.path, customExcludePatterns: [] });
  const expectedRows = expectedTopLevelRows(scan);
  const shortCommit = fixture.git(["rev-parse", "--short", "HEAD"]);
  journey.setDialogAnswers([fixture.path]);

  await journey.step("the first start shows the onboarding screen, the checklist and the backend online", async () => {
    await page.waitForElement(".onboarding-shell");
    assertEqual(await onlineBackend(page), "Lanternfold backend online", "backend pill");
    const checklist = await page.waitForElement(".first-run-checklist");
    const items = await page.execute(
      "return [...arguments[0].querySelectorAll('li')].map((item) => item.textContent.trim());",
      [checklist],
    );
    assertEqual(
      items,
      [
        "Select a local repository.",
        "Search and choose files or folders.",
        "Pick a prompt template and adjust instructions.",
        "Preview the bundle and scanner status.",
        "Copy or export the final context.",
      ],
      "checklist items",
    );
    const onboarding = await textOf(page, ".onboarding-shell");
    assert(onboarding.includes("Select a repository to begin."), `no idle repository status in: ${onboarding}`);
    assert((await textOf(page, ".repo-heading"))?.includes("No repository selected"), "repository heading");
    assertEqual(await page.findAll(".workspace-layout"), [], "workbench shown before a repository is open");
  });

  await journey.step("Select Repository opens the fixture through the folder dialog", async () => {
    const button = await page.execute(`${PAGE} return buttonNamed(".onboarding-shell", "Select Repository") ?? null;`);
    assert(button, "no Select Repository button on the onboarding screen");
    await page.click(button);
    await page.waitForElement(".file-tree .tree-row");
    assertEqual(journey.dialogCalls(), [{ command: "plugin:dialog|open", options: DIALOG_OPTIONS }], "dialog calls");
    assertEqual(await page.findAll(".onboarding-shell"), [], "onboarding still shown");
    await waitFor(
      async () => (await textOf(page, ".repo-heading"))?.includes(fixture.path),
      `the repository heading to show ${fixture.path}`,
    );
    await waitFor(async () => (await textOf(page, ".git-pill")) === `main · ${shortCommit} · clean`, "the git pill");
    assertEqual(await page.attribute(".git-pill", "data-dirty"), "false", "git pill dirty flag");
  });

  await journey.step("the tree lists the top-level entries with their file and token counts", async () => {
    assertEqual(await readRows(page), expectedRows, "tree rows");
    assert(!expectedRows.some((row) => row.name === "dist"), "the ignored folder is listed");
    assertEqual((await boxes(page, ["empty"])).empty?.disabled, true, "the empty folder's checkbox is disabled");
  });

  await journey.step("ticking a file and then its folder updates the checkboxes", async () => {
    await page.click(await rowElement(page, "src", ".tree-expander"));
    await waitFor(() => page.execute(`${PAGE} return Boolean(rowNamed("main.ts"))`), "the rows of src");
    const none = { checked: false, indeterminate: false, disabled: false };
    const ticked = { checked: true, indeterminate: false, disabled: false };
    const partly = { checked: false, indeterminate: true, disabled: false };
    await waitForBoxes(page, { src: none, lib: none, "main.ts": none, "util.ts": none }, "before ticking");

    await tick(page, "main.ts");
    await waitForBoxes(page, { src: partly, lib: none, "main.ts": ticked, "util.ts": none }, "after ticking main.ts");

    await tick(page, "src");
    await waitForBoxes(page, { src: ticked, lib: ticked, "main.ts": ticked, "util.ts": ticked }, "after ticking src");

    await tick(page, "src");
    await waitForBoxes(page, { src: none, lib: none, "main.ts": none, "util.ts": none }, "after unticking src");
  });

  const widened = {
    column: "312px",
    separator: "312",
    stored: '{"sidebarWidth":312,"detailWidth":340,"sidebarCollapsed":false,"detailCollapsed":false}',
  };

  await journey.step("the sidebar widens by 16 pixels per ArrowRight on its handle", async () => {
    await waitFor(async () => (await layoutState(page)).column === "280px", "the sidebar at its default 280 px");
    await page.focus('.pane-resize-handle[data-pane="sidebar"]');
    await page.press(Keys.ArrowRight);
    await page.press(Keys.ArrowRight);
    let last;
    try {
      await waitFor(async () => isDeepStrictEqual((last = await layoutState(page)), widened), "312 px");
    } catch {
      assertEqual(last, widened, "layout after two ArrowRight presses");
    }
  });

  await journey.step("after a restart the sidebar keeps its width and the repository reopens", async () => {
    await journey.restart();
    await waitFor(
      async () => (await textOf(page, ".repo-heading"))?.includes(fixture.path),
      `the repository heading to show ${fixture.path} again`,
    );
    await page.waitForElement(".file-tree .tree-row");
    assertEqual(await readRows(page), expectedRows, "tree rows after the restart (folders collapsed again)");
    assertEqual(await layoutState(page), widened, "layout after the restart");
    assertEqual(journey.dialogCalls().length, 1, "dialogs opened in all");
    assertEqual(await page.findAll(".onboarding-shell"), [], "onboarding shown over a restored repository");
    assertEqual(await onlineBackend(page), "Lanternfold backend online", "backend pill");
  });

  await journey.check("the window at its default size, 1280 x 820", async () => {
    const rect = await page.windowRect();
    assertEqual([rect.width, rect.height], [1280, 820], "window size");
    await saveScreenshot(page, join(journey.buildDir, "e2e-workbench-1280.png"));
  });

  await journey.check("the window at its minimum size, 960 x 640", async () => {
    await page.setWindowRect({ width: 960, height: 640 });
    const rect = await waitFor(async () => {
      const now = await page.windowRect();
      return now.width === 960 && now.height === 640 && now;
    }, "the window at 960 x 640");
    assertEqual([rect.width, rect.height], [960, 640], "window size");
    await waitFor(() => page.execute("return window.innerWidth <= 960"), "the page to follow the window");
    for (const selector of [".topbar", ".workspace-layout", ".file-tree"]) {
      assert(await visible(page, selector), `${selector} is not shown at 960 x 640`);
    }
    // The widened sidebar needs 312 + 8 + 320 + 8 + 340 = 988 px; the default layout (956 px) fits.
    const reset = await page.execute(`${PAGE} return buttonNamed(".workspace-layout", "Reset layout") ?? null;`);
    assert(reset, "no Reset layout button");
    await page.click(reset);
    await waitFor(async () => (await layoutState(page)).column === "280px", "the sidebar back at 280 px");
    const edges = await page.execute(`const detail = document.querySelector(".detail-panel");
      return { right: detail ? Math.round(detail.getBoundingClientRect().right) : null, width: document.documentElement.clientWidth };`);
    assert(edges.right !== null && edges.right <= edges.width, `the detail pane ends beyond the window: ${JSON.stringify(edges)}`);
    await saveScreenshot(page, join(journey.buildDir, "e2e-workbench-960.png"));
  });
});
