// Git-diff mode through the real window: a fixture with a feature branch, the mode switched on,
// the branch's changed files loaded and compared with git's own list, one file's patch shown as
// text, and a diff-only export written through the save dialog that holds the branch's diff.
// Usage (under a display, e.g. xvfb-run -a): node git_diff.e2e.mjs PATH/TO/lanternfold
// Leaves build/e2e-git-diff-1280.png and build/e2e-git-diff-960.png beside the application.
import { existsSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import { writeFiles } from "../lib/fixture.mjs";
import { assert, assertEqual, runJourney, waitFor } from "../lib/journey.mjs";

const app = process.argv[2] ?? "build/lanternfold";

const MAIN_FILES = {
  "README.md": "# Fixture\n\nA repository with a feature branch.\n",
  "src/app.ts": 'import { greet } from "./greet";\n\nconsole.log(greet("world"));\n',
  "src/greet.ts": "export const greet = (name: string) => `Hello, ${name}`;\n",
  "docs/obsolete.md": "# Obsolete\n\nRemoved on the feature branch.\n",
};

// The feature branch: one file changed, one added, one deleted. The patch line is markup on purpose.
const FEATURE_CHANGES = {
  "src/app.ts": 'import { greet } from "./greet";\n\nconsole.log(greet("<b>feature</b>"));\n',
  "src/feature.ts": "export const featureFlag = true;\n",
};
const ADDED_LINE = '+console.log(greet("<b>feature</b>"));';

const STATUS_BY_LETTER = { A: "added", M: "modified", D: "deleted", R: "renamed" };

const PAGE = `
  const buttonIn = (scope, text) =>
    [...(document.querySelector(scope)?.querySelectorAll("button") ?? [])].find((b) => b.textContent.trim() === text) ?? null;
`;

const button = (page, scope, text) => page.execute(`${PAGE} return buttonIn(arguments[0], arguments[1]);`, [scope, text]);

async function clickButton(page, scope, text) {
  const target = await waitFor(
    async () => {
      const found = await button(page, scope, text);
      return found && !(await page.property(found, "disabled")) ? found : null;
    },
    `an enabled "${text}" button in ${scope}`,
  );
  await page.click(target);
}

const changedRows = (page) =>
  page.execute(`return [...document.querySelectorAll(".git-changed-row")].map((row) => ({
    status: row.dataset.status,
    path: row.querySelector("strong")?.textContent ?? null,
  }));`);

const textOf = (page, selector) =>
  page.execute("return document.querySelector(arguments[0])?.textContent ?? null;", [selector]);

async function saveScreenshot(page, path) {
  await page.executeAsync("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(null)));");
  writeFileSync(path, await page.screenshot());
  console.log(`note: screenshot ${path}`);
}

// Clears the notifications off the panel and scrolls the selection panel to `selector`.
async function showGitDiffPanel(page, selector) {
  for (const close of await page.findAll(".toast-header button")) await page.click(close);
  await waitFor(async () => (await page.findAll(".toast")).length === 0, "the notifications to close");
  await page.execute(`document.querySelector(arguments[0])?.scrollIntoView({ block: "start" });`, [selector]);
}

await runJourney({ name: "git-diff", app, limitMs: 120_000 }, async (journey) => {
  const page = journey.page;
  const fixture = journey.fixtureRepository(MAIN_FILES);
  fixture.git(["checkout", "-q", "-b", "feature"]);
  writeFiles(fixture.path, FEATURE_CHANGES);
  rmSync(join(fixture.path, "docs/obsolete.md"));
  fixture.git(["add", "-A"]);
  fixture.git(["commit", "-q", "--no-gpg-sign", "-m", "Feature work"]);
  const expectedRows = fixture
    .git(["diff", "--name-status", "main...HEAD"])
    .split("\n")
    .map((line) => {
      const [letter, path] = line.split("\t");
      return { status: STATUS_BY_LETTER[letter[0]], path };
    });
  const exportPath = join(journey.home, "diff-only.md");
  journey.setDialogAnswers([fixture.path, exportPath]);

  await journey.step("the fixture opens through the folder dialog", async () => {
    await clickButton(page, ".onboarding-shell", "Select Repository");
    await page.waitForElement(".file-tree .tree-row");
    await waitFor(async () => (await textOf(page, ".git-pill"))?.startsWith("feature · "), "the git pill on feature");
  });

  await journey.step('"Git Diff Mode" shows the panel with the repository\'s default references', async () => {
    await clickButton(page, ".mode-toggle", "Git Diff Mode");
    await page.waitForElement(".git-diff-panel");
    const refs = await page.execute(`return [...document.querySelectorAll(".git-diff-fields input")].map((input) => input.value);`);
    assertEqual(refs, ["main", "HEAD", ""], "base, head and scope");
    assertEqual(await textOf(page, ".mode-panel .section-header .count"), "Git Diff Mode", "mode count");
  });

  await journey.step('"Load changes" lists exactly the branch\'s changed files', async () => {
    await clickButton(page, ".git-diff-controls", "Load changes");
    await page.waitForElement(".git-diff-summary");
    assertEqual(await changedRows(page), expectedRows, "changed rows");
    const message = await textOf(page, ".git-diff-panel > .status-message");
    assert(message.startsWith(`Found ${expectedRows.length} changed files. Diff size `), `load message: ${message}`);
    const metrics = await page.execute(
      `return [...document.querySelectorAll(".git-diff-summary .health-metric")].map((m) => m.textContent);`,
    );
    assertEqual(metrics.slice(0, 3), ["StrategyBranch review", "Rangemain...HEAD", "Scoperepo root"], "summary");
  });

  await journey.step("a file's patch previews as plain text", async () => {
    const row = await page.execute(
      `return [...document.querySelectorAll(".git-changed-row")].find((r) => r.querySelector("strong")?.textContent === "src/app.ts") ?? null;`,
    );
    assert(row, "no row for src/app.ts");
    await page.click(await page.execute("return arguments[0].querySelector('button');", [row]));
    await page.waitForElement(".git-file-diff-preview pre");
    const patch = await textOf(page, ".git-file-diff-preview pre");
    assert(patch.includes("diff --git a/src/app.ts b/src/app.ts"), `patch header missing: ${patch}`);
    assert(patch.includes(ADDED_LINE), `added line missing: ${patch}`);
    assertEqual(await page.findAll(".git-file-diff-preview pre b"), [], "markup elements inside the patch");
  });

  await journey.check("the git-diff panel at 1280 x 820", async () => {
    const rect = await page.windowRect();
    assertEqual([rect.width, rect.height], [1280, 820], "window size");
    await showGitDiffPanel(page, ".mode-panel");
    await saveScreenshot(page, join(journey.buildDir, "e2e-git-diff-1280.png"));
  });

  await journey.step("a diff-only export holds the branch's diff", async () => {
    const include = await page.find(".git-diff-controls select");
    await page.click(include);
    const option = await page.execute(`return document.querySelector('.git-diff-controls option[value="diffOnly"]');`);
    await page.click(option);
    await waitFor(
      async () => (await page.property(include, "value")) === "diffOnly",
      "the include mode to read diff only",
    );
    await clickButton(page, ".topbar-actions", "Export .md");
    await clickButton(page, ".preflight-modal", "Continue");
    await waitFor(() => existsSync(exportPath), `the export at ${exportPath}`);
    const saveCall = journey.dialogCalls()[1];
    assertEqual(saveCall?.command, "plugin:dialog|save", "second dialog");
    const written = await waitFor(() => {
      const text = readFileSync(exportPath, "utf8");
      return text.includes(ADDED_LINE) && text;
    }, "the export to hold the added line");
    assert(written.includes("diff --git a/src/feature.ts b/src/feature.ts"), "the added file's diff is missing");
    assert(written.includes("diff --git a/docs/obsolete.md b/docs/obsolete.md"), "the deleted file's diff is missing");
    assert(!written.includes("export const greet"), "a diff-only export carries an unchanged file's contents");
  });

  await journey.check("the git-diff panel at 960 x 640", async () => {
    await page.setWindowRect({ width: 960, height: 640 });
    await waitFor(async () => {
      const now = await page.windowRect();
      return now.width === 960 && now.height === 640;
    }, "the window at 960 x 640");
    await waitFor(() => page.execute("return window.innerWidth <= 960"), "the page to follow the window");
    await showGitDiffPanel(page, ".git-diff-summary");
    await saveScreenshot(page, join(journey.buildDir, "e2e-git-diff-960.png"));
  });
});
