// Reusing earlier work through the real window: a bundle copied (one prompt-history entry), a
// workspace saved with its selection and instructions, a file deleted meanwhile; after a restart
// the onboarding screen offers the workspace, which reopens its repository and selection and
// reports the missing file; the history entry restores its own selection and instructions; a
// custom template exported and imported back is listed once more under its name.
// Usage (under a display, e.g. xvfb-run -a): node reuse.e2e.mjs PATH/TO/lanternfold
// Leaves build/e2e-reuse-{instructions,history}-{1280,960}.png beside the application.
import { rmSync } from "node:fs";
import { join } from "node:path";
import { isDeepStrictEqual } from "node:util";

import {
  historyEntries,
  pressButton,
  readClipboard,
  resizeWindow,
  saveScreenshot,
  textOf,
  tick,
  waitForText,
  waitForToast,
} from "../lib/bundle_page.mjs";
import { assert, assertEqual, runJourney, waitFor } from "../lib/journey.mjs";

const app = process.argv[2] ?? "build/lanternfold";

const FILES = {
  "README.md": "# Reuse\n\nA fixture for saved work.\n",
  "docs/guide.md": "# Guide\n\nRestore what you saved.\n",
  "src/a.ts": "export const a = 1;\n",
  "src/b.ts": "export const b = 2;\n",
};

const HISTORY_WORDS = "Restore these instructions.";
const WORKSPACE_WORDS = "Workspace words.";
const TEMPLATE_NAME = "Reuse Template";

// Page-side helpers, prepended to the scripts below.
const PAGE = `
  const nameOf = (row) => {
    const name = row.querySelector(".tree-name");
    if (!name) return null;
    const copy = name.cloneNode(true);
    copy.querySelectorAll(".file-type-badge").forEach((badge) => badge.remove());
    return copy.textContent.trim();
  };
  const rowNamed = (wanted) => [...document.querySelectorAll(".file-tree .tree-row")].find((row) => nameOf(row) === wanted);
  const ticked = (name) => {
    const box = rowNamed(name)?.querySelector(".tree-checkbox");
    if (!box) return null;
    return box.matches("input") ? box.checked : box.getAttribute("aria-checked") === "true";
  };
`;

// Sets a field's value as typing would end, through the element's own setter so that the page's
// change handler sees it.
const setField = (page, selector, value) =>
  page.execute(
    `const field = document.querySelector(arguments[0]);
     if (!field) return false;
     const proto = Object.getPrototypeOf(field);
     Object.getOwnPropertyDescriptor(proto, "value").set.call(field, arguments[1]);
     field.dispatchEvent(new Event(field.tagName === "SELECT" ? "change" : "input", { bubbles: true }));
     return true;`,
    [selector, value],
  );

const fieldValue = (page, selector) =>
  page.execute("return document.querySelector(arguments[0])?.value ?? null;", [selector]);

// The tick state of the named rows (null: not shown), once it equals what is expected.
async function waitForTicks(page, expected, what) {
  let last;
  try {
    await waitFor(
      async () => {
        last = await page.execute(
          `${PAGE} return Object.fromEntries(arguments[0].map((name) => [name, ticked(name)]));`,
          [Object.keys(expected)],
        );
        return isDeepStrictEqual(last, expected);
      },
      what,
      20_000,
    );
  } catch {
    assertEqual(last, expected, what);
  }
}

async function expand(page, name) {
  const expander = await waitFor(
    () => page.execute(`${PAGE} return rowNamed(arguments[0])?.querySelector(".tree-expander") ?? null;`, [name]),
    `the expander of ${name}`,
  );
  if ((await page.attribute(expander, "aria-expanded")) !== "true") await page.click(expander);
}

const openTab = (page, label) => pressButton(page, ".panel-tabs", label);

// Scrolls the detail pane so that the element starts at its top, as a user would to look at it.
const scrollTo = (page, selector) =>
  page.execute('document.querySelector(arguments[0])?.scrollIntoView({ block: "start" });', [selector]);

// Notices stand over the detail pane's lower corner; a user closes them to reach what is below.
const dismissNotices = (page) =>
  page.execute('document.querySelectorAll(".toast-header button").forEach((button) => button.click());');

await runJourney({ name: "reuse", app, limitMs: 180_000 }, async (journey) => {
  const page = journey.page;
  const fixture = journey.fixtureRepository(FILES, { name: "reuse-repo" });
  journey.setDialogAnswers([fixture.path]);

  await journey.step("a copied bundle leaves one prompt-history entry with its paths and instructions", async () => {
    await pressButton(page, ".onboarding-shell", "Select Repository");
    await page.waitForElement(".file-tree .tree-row");
    await tick(page, "README.md");
    await expand(page, "docs");
    await tick(page, "guide.md");
    await openTab(page, "Instructions");
    await page.type(await page.waitForElement(".instructions-input"), HISTORY_WORDS);
    await pressButton(page, ".topbar", "Copy All Selected");
    await page.waitForElement(".preflight-modal");
    await pressButton(page, ".preflight-modal", "Continue");
    await waitForToast(page, "Copied context");
    const entries = await waitFor(() => historyEntries(journey.dataHome).length === 1 && historyEntries(journey.dataHome), "one history entry");
    assertEqual([...entries[0].selectedRelativePaths].sort(), ["README.md", "docs/guide.md"], "the entry's paths");
    assertEqual(entries[0].userInstructions, HISTORY_WORDS, "the entry's instructions");
  });

  await journey.step("a workspace is saved with a wider selection and other instructions", async () => {
    await tick(page, "src");
    await openTab(page, "Instructions");
    await page.waitForElement(".instructions-input");
    assert(await setField(page, ".instructions-input", WORKSPACE_WORDS), "no instructions field");
    assertEqual(await fieldValue(page, ".workspace-name-input"), "reuse-repo Audit", "the suggested workspace name");
    assert(await setField(page, ".workspace-name-input", "Reuse Audit"), "no workspace name field");
    await pressButton(page, ".workspace-card", "Save New");
    await waitForText(page, ".workspace-card .status-message", "Saved new workspace Reuse Audit.", "workspace status");
    const options = await page.execute(
      'return [...document.querySelectorAll(".workspace-select option")].map((o) => o.textContent);',
    );
    assertEqual(options, ["No saved workspace", "Reuse Audit"], "workspace list");
  });

  await journey.step("after a file is deleted and a restart, the onboarding screen offers the workspace and the bundle", async () => {
    rmSync(join(fixture.path, "src/b.ts"));
    await pressButton(page, ".repo-card", "Clear Repository");
    await page.waitForElement(".onboarding-shell");
    await journey.restart();
    await page.waitForElement(".onboarding-shell .recent-dashboard-row");
    const rows = await page.execute(
      `return [...document.querySelectorAll(".onboarding-shell .recent-dashboard")].map((panel) => ({
         title: panel.querySelector(".section-label")?.textContent.trim(),
         count: panel.querySelector(".count")?.textContent.trim(),
         rows: [...panel.querySelectorAll(".recent-dashboard-row strong")].map((row) => row.textContent.trim()),
       }));`,
    );
    assertEqual(
      rows,
      [
        { title: "Recent Workspaces", count: "1", rows: ["Reuse Audit"] },
        { title: "Recent Context", count: "1", rows: ["reuse-repo"] },
      ],
      "recent rows",
    );
    const line = await textOf(page, ".onboarding-copy .recent-dashboard-row span");
    assertEqual(line, `${fixture.path} · 4 files`, "the workspace row's line");
  });

  await journey.step("the workspace reopens its repository and selection and reports the deleted file", async () => {
    const row = await page.waitForElement(".onboarding-copy .recent-dashboard-row");
    await page.click(row);
    await page.waitForElement(".file-tree .tree-row");
    await waitForText(page, ".workspace-card .status-message", "Loaded with 1 missing saved files.", "workspace status");
    await expand(page, "src");
    await expand(page, "docs");
    await waitForTicks(
      page,
      { "README.md": true, "guide.md": true, "a.ts": true, "b.ts": null },
      "the restored selection",
    );
    assertEqual(await fieldValue(page, ".workspace-name-input"), "Reuse Audit", "workspace name");
    await openTab(page, "Instructions");
    assertEqual(await fieldValue(page, ".instructions-input"), WORKSPACE_WORDS, "the workspace's instructions");
  });

  await journey.step("the history entry restores its selection and instructions", async () => {
    await openTab(page, "History");
    await page.waitForElement(".history-entry-button");
    await pressButton(page, ".history-detail-actions", "Restore");
    await waitForText(
      page,
      ".history-panel > .status-message",
      "Restored selection and instructions from prompt history.",
      "history status",
    );
    await expand(page, "src");
    await expand(page, "docs");
    await waitForTicks(page, { "README.md": true, "guide.md": true, "a.ts": false }, "the entry's selection");
    await openTab(page, "Instructions");
    assertEqual(await fieldValue(page, ".instructions-input"), HISTORY_WORDS, "the entry's instructions");
  });

  await journey.step("a custom template exported and imported back is listed once more under its name", async () => {
    await dismissNotices(page);
    const options = () =>
      page.execute(
        'return [...document.querySelectorAll(".template-select option")].map((o) => o.textContent).filter((t) => t === arguments[0]).length;',
        [`Custom · ${TEMPLATE_NAME}`],
      );
    await page.type(await page.waitForElement(".template-name-input"), TEMPLATE_NAME);
    await pressButton(page, ".template-actions", "Save Current");
    await waitForText(page, ".template-panel .status-message", `Saved custom template ${TEMPLATE_NAME}.`, "save status");
    assertEqual(await options(), 1, "custom templates of that name after saving");

    await pressButton(page, ".template-json-actions", "Export JSON");
    await waitForText(
      page,
      ".template-panel .status-message",
      "Exported custom templates JSON and copied it to the clipboard.",
      "export status",
    );
    const exported = await fieldValue(page, ".template-json-input");
    const parsed = JSON.parse(exported);
    assertEqual(parsed.templates.map((t) => t.name), [TEMPLATE_NAME], "exported templates");
    assertEqual(parsed.templates[0].body, HISTORY_WORDS, "exported body");
    assertEqual(readClipboard(), exported, "the clipboard holds the export");

    await pressButton(page, ".template-json-actions", "Import JSON");
    await waitForText(page, ".template-panel .status-message", "Imported prompt templates.", "import status");
    assertEqual(await options(), 2, "custom templates of that name after importing");
  });

  const shots = async (width) => {
    await dismissNotices(page);
    await openTab(page, "Instructions");
    await page.waitForElement(".template-panel");
    await scrollTo(page, ".template-panel");
    await saveScreenshot(page, join(journey.buildDir, `e2e-reuse-instructions-${width}.png`));
    await openTab(page, "History");
    await page.waitForElement(".history-detail");
    await scrollTo(page, ".history-panel");
    const detail = await page.execute(
      'const box = document.querySelector(".history-detail").getBoundingClientRect(); return { width: box.width, height: box.height };',
    );
    assert(detail.width > 200 && detail.height >= 180, `the history detail is squeezed: ${JSON.stringify(detail)}`);
    await saveScreenshot(page, join(journey.buildDir, `e2e-reuse-history-${width}.png`));
  };

  await journey.check("the Instructions and History tabs at 1280 x 820", async () => {
    const rect = await page.windowRect();
    assertEqual([rect.width, rect.height], [1280, 820], "window size");
    await shots(1280);
  });

  await journey.check("the Instructions and History tabs at 960 x 640", async () => {
    await resizeWindow(page, 960, 640);
    await shots(960);
    const edges = await page.execute(`const detail = document.querySelector(".detail-panel");
      return { right: detail ? Math.round(detail.getBoundingClientRect().right) : null, width: document.documentElement.clientWidth };`);
    assert(edges.right !== null && edges.right <= edges.width, `the detail pane ends beyond the window: ${JSON.stringify(edges)}`);
  });
});
