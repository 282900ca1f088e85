// Finding, choosing and inspecting files in the real window: the search narrows and ranks, a
// TypeScript file previews highlighted with one line button per line, a line button hands the file
// and line to the editor's launcher, a file holding markup and a script shows as text and runs
// nothing, and a file's note reaches the generated bundle's instructions.
// Usage (under a display, e.g. xvfb-run -a): node find_and_preview.e2e.mjs PATH/TO/lanternfold
// Leaves build/e2e-find_and_preview-1280.png and build/e2e-find_and_preview-960.png beside the application.
import { chmodSync, existsSync, mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { pressButton, resizeWindow, saveScreenshot } from "../lib/bundle_page.mjs";
import { assert, assertEqual, Keys, runJourney, waitFor } from "../lib/journey.mjs";
import { removeQuietly } from "../lib/util.mjs";

const app = process.argv[2] ?? "build/lanternfold";

const APP_TS = [
  'import { readFile } from "node:fs/promises";',
  "",
  "// Reads the settings file and answers its keys.",
  "export async function loadKeys(path: string): Promise<string[]> {",
  '  const text = await readFile(path, "utf8");',
  "  const parsed = JSON.parse(text) as Record<string, unknown>;",
  "  return Object.keys(parsed).sort();",
  "}",
  "",
  "export const DEFAULT_LIMIT = 42;",
  "",
].join("\n");

const HOSTILE_HTML = [
  '<h1 id="lanternfold-injected">Injected heading</h1>',
  '<script>window.__lanternfoldRan = true; document.title = "ran";</script>',
  '<img src="missing.png" onerror="window.__lanternfoldRan = true">',
  "",
].join("\n");

// Scores for the query "app" (a name equal to the word 20, a name holding it 12, a path holding it
// 8, a path holding its letters in order 3; equal scores by path).
const FILES = {
  "tools/app": "#!/bin/sh\necho app\n",
  "src/app.ts": APP_TS,
  "src/mapper.ts": "export const mapper = (n: number) => n + 1;\n",
  "apps/notes.md": "# Notes\n",
  "docs/a-plan-page.md": "# A plan\n",
  "README.md": "# Fixture\n",
  "page.html": HOSTILE_HTML,
  "Cargo.toml": '[package]\nname = "fixture"\nversion = "0.1.0"\n',
};
const RANKED_FOR_APP = ["tools/app", "src/app.ts", "src/mapper.ts", "apps/notes.md", "docs/a-plan-page.md"];

const NOTE = "Check the sort before the limit.";

// A stand-in for the VS Code launcher, first on the application's PATH: it answers the version
// probe and records every other call's arguments, one per line, then a blank line.
const launcherDir = mkdtempSync(join(tmpdir(), "lanternfold-fake-code-"));
const launcherLog = join(launcherDir, "calls.log");
writeFileSync(
  join(launcherDir, "code"),
  `#!/bin/sh\nif [ "$1" = "--version" ]; then echo 1.99.0; exit 0; fi\nfor arg in "$@"; do printf '%s\\n' "$arg" >> '${launcherLog}'; done\necho >> '${launcherLog}'\n`,
);
chmodSync(join(launcherDir, "code"), 0o755);
process.env.PATH = `${launcherDir}:${process.env.PATH}`;
process.on("exit", () => removeQuietly(launcherDir));

const launcherCalls = () =>
  existsSync(launcherLog)
    ? readFileSync(launcherLog, "utf8")
        .split("\n\n")
        .map((block) => block.trim())
        .filter(Boolean)
        .map((block) => block.split("\n"))
    : [];

const countLines = (text) => (text === "" ? 1 : text.split("\n").length);

const PAGE = `
  const resultRow = (path) => document.querySelector('.file-result-row[data-path="' + path + '"]');
`;

const textOf = (page, selector) =>
  page.execute("return document.querySelector(arguments[0])?.textContent ?? null;", [selector]);

const resultPaths = (page) =>
  page.execute(`return [...document.querySelectorAll(".file-results .file-result-row")].map((row) => row.dataset.path);`);

async function search(page, query) {
  const box = await page.waitForElement(".search-input");
  // Emptied by keys as a user would: the driver's own clear does not fire the input event React reads.
  await page.focus(box);
  await page.press(Keys.Control, "a");
  await page.press(Keys.Backspace);
  if (query !== "") await page.type(box, query);
  await waitFor(
    async () => (await page.property(box, "value")) === query && (await textOf(page, ".tree-summary > span")) !== "Updating search...",
    `the search for "${query}" to settle`,
  );
}

async function previewFromResults(page, relativePath) {
  const main = await waitFor(
    () => page.execute(`${PAGE} return resultRow(arguments[0])?.querySelector(".file-result-main") ?? null;`, [relativePath]),
    `the search result ${relativePath}`,
  );
  await page.click(main);
  await waitFor(
    () =>
      page.execute(
        `const lines = [...document.querySelectorAll(".preview-metadata .preview-line")];
         const rel = lines.find((line) => line.firstElementChild?.textContent === "Relative path");
         return rel?.querySelector("strong")?.textContent === arguments[0] && !!document.querySelector(".code-preview");`,
        [relativePath],
      ),
    `the preview of ${relativePath}`,
  );
}

await runJourney({ name: "find_and_preview", app, limitMs: 150_000 }, async (journey) => {
  const page = journey.page;
  const fixture = journey.fixtureRepository(FILES);
  journey.setDialogAnswers([fixture.path]);

  await journey.step("the fixture opens through the folder dialog", async () => {
    await pressButton(page, ".onboarding-shell", "Select Repository");
    await page.waitForElement(".file-tree .tree-row");
  });

  await journey.step("the search narrows the results and ranks them by score", async () => {
    await search(page, "app");
    assertEqual(await resultPaths(page), RANKED_FOR_APP, "results for app");
    assertEqual(await textOf(page, ".tree-summary > span"), "5 matches", "summary line");
    assertEqual(await page.findAll(".file-tree"), [], "the tree list shown beside the results");
    await search(page, "zzz");
    assertEqual(await textOf(page, ".file-tree-shell .empty-title"), "No matches", "empty results");
    await search(page, "");
    await page.waitForElement(".file-tree .tree-row");
  });

  await journey.step("a TypeScript file previews highlighted, one line button per line", async () => {
    await search(page, "app");
    await previewFromResults(page, "src/app.ts");
    const view = await page.execute(`const pre = document.querySelector(".code-preview pre");
      return {
        className: pre.className,
        keywords: [...pre.querySelectorAll(".hljs-keyword")].map((k) => k.textContent),
        text: pre.textContent,
        buttons: [...document.querySelectorAll(".line-number-gutter .line-number-button")].map((b) => b.textContent),
        title: document.querySelector(".line-number-button")?.title,
      };`);
    assertEqual(view.className, "preview-code language-typescript", "code block class");
    assert(view.keywords.includes("export") && view.keywords.includes("async"), `keywords: ${view.keywords}`);
    assertEqual(view.text, APP_TS, "code text");
    const lines = countLines(APP_TS);
    assertEqual(view.buttons, Array.from({ length: lines }, (_, i) => String(i + 1)), "line buttons");
    assertEqual(view.title, "Open line 1 in editor", "line button title");
  });

  await journey.step("a line button hands the file and line to the VS Code launcher", async () => {
    const select = await page.find(".editor-select-label select");
    const option = await page.execute(
      `return [...arguments[0].options].find((o) => o.value === "VS Code") ?? null;`,
      [select],
    );
    await page.click(select);
    await page.click(option);
    await waitFor(
      async () => (await textOf(page, ".editor-status")) === "Preferred editor set to VS Code.",
      "the editor choice to be saved",
    );
    const line = await page.execute(`return [...document.querySelectorAll(".line-number-button")][5];`);
    await page.click(line);
    await waitFor(
      async () => (await textOf(page, ".editor-status")) === "Opened src/app.ts:6 with VS Code.",
      "the editor status to name the file and line",
    );
    assertEqual(launcherCalls(), [["-g", `${fixture.path}/src/app.ts:6`]], "launcher calls");
    assertEqual(await page.attribute(".editor-status", "class"), "editor-status ready", "editor status class");
  });

  await journey.step("a file holding markup and a script shows as text and runs nothing", async () => {
    await search(page, "page.html");
    await previewFromResults(page, "page.html");
    const seen = await page.execute(`const code = document.querySelector(".code-preview code");
      return {
        text: code.textContent,
        elements: code.querySelectorAll("h1, script, img").length,
        injected: document.getElementById("lanternfold-injected") !== null,
        ran: window.__lanternfoldRan === true,
        title: document.title,
        className: code.parentElement.className,
      };`);
    assertEqual(seen.text, HOSTILE_HTML, "shown text");
    assertEqual(seen.elements, 0, "elements made from the file");
    assertEqual(seen.injected, false, "the file's heading in the page");
    assertEqual(seen.ran, false, "the file's script ran");
    assert(seen.title !== "ran", "the file's script changed the title");
    assertEqual(seen.className, "preview-code language-plaintext", "code block class");
  });

  await journey.step("a note written for a selected file appears in the bundle's instructions", async () => {
    await search(page, "app");
    await previewFromResults(page, "src/app.ts");
    const note = await page.waitForElement(".file-note-editor textarea");
    await page.type(note, NOTE);
    const box = await page.execute(`${PAGE} return resultRow("src/app.ts").querySelector(".tree-checkbox");`);
    await page.click(box);
    await waitFor(
      async () => (await textOf(page, '.selected-row[data-path="src/app.ts"] .note-dot')) === "Note",
      "the Note marker in the Context Set",
    );
    const tab = await page.execute(
      `return [...document.querySelectorAll(".panel-tabs .tab")].find((t) => t.textContent === "Generated Bundle") ?? null;`,
    );
    await page.click(tab);
    await pressButton(page, ".bundle-panel", "Preview Bundle");
    await waitFor(() => textOf(page, ".bundle-preview"), "the generated bundle", 30_000);
    // The preview holds the rows in view: the instructions close the bundle, so scroll to its end.
    await page.execute('const pre = document.querySelector(".bundle-preview"); pre.scrollTop = pre.scrollHeight;');
    const notes = `File notes:\n- src/app.ts: ${NOTE}`;
    try {
      await waitFor(async () => (await textOf(page, ".bundle-preview")).includes(notes), "the notes block at the bundle's end");
    } catch (error) {
      throw new Error(`${error.message}; the end of the bundle:\n${(await textOf(page, ".bundle-preview")).slice(-2000)}`);
    }
  });

  await journey.check("the preview with highlighted code at 1280 x 820 and 960 x 640", async () => {
    const tab = await page.execute(
      `return [...document.querySelectorAll(".panel-tabs .tab")].find((t) => t.textContent === "File Preview") ?? null;`,
    );
    await page.click(tab);
    await page.waitForElement(".code-preview .hljs-keyword");
    // The detail pane scrolls as a whole: bring the note and the code into view.
    const showCode = () =>
      page.execute(`document.querySelector(".preview-metadata").scrollIntoView({ block: "start" });
        const code = document.querySelector(".code-preview").getBoundingClientRect();
        return code.top < window.innerHeight;`);
    await resizeWindow(page, 1280, 820);
    assert(await showCode(), "the code is out of view at 1280 x 820");
    await saveScreenshot(page, join(journey.buildDir, "e2e-find_and_preview-1280.png"));
    await resizeWindow(page, 960, 640);
    assert(await showCode(), "the code is out of view at 960 x 640");
    await saveScreenshot(page, join(journey.buildDir, "e2e-find_and_preview-960.png"));
  });
});
