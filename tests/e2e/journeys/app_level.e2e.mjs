// The application-level surfaces through the real window: a preference saved in the settings dialog
// lands in settings.json and comes back after a restart; Ctrl+K opens the command palette and
// "git mode" switches to git-diff mode; Escape closes overlays in their order; a sanitised feedback
// report is copied without the repository path; a refresh of a deleted repository shows an error
// notice that reaches the local error log and its view.
// Usage (under a display, e.g. xvfb-run -a): node app_level.e2e.mjs PATH/TO/lanternfold
// Leaves build/e2e-app-level-{settings,feedback,palette}-{1280,960}.png beside the application.
import { spawnSync } from "node:child_process";
import { existsSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import { assert, assertEqual, Keys, runJourney, waitFor } from "../lib/journey.mjs";

const app = process.argv[2] ?? "build/lanternfold";

const FILES = {
  "README.md": "# Fixture\n\nA repository for the app-level journey.\n",
  "src/main.ts": 'export const main = () => "main";\n',
};

const PAGE = `
  const buttonIn = (scope, text) =>
    [...(document.querySelector(scope)?.querySelectorAll("button") ?? [])].find((b) => b.textContent.trim() === text) ?? null;
  const labelled = (scope, text) =>
    [...(document.querySelector(scope)?.querySelectorAll("label") ?? [])]
      .find((label) => label.querySelector("span")?.textContent.trim() === text)
      ?.querySelector("input, select, textarea") ?? null;
`;

const button = (page, scope, text) => page.execute(`${PAGE} return buttonIn(arguments[0], arguments[1]);`, [scope, text]);
const field = (page, scope, caption) =>
  page.execute(`${PAGE} return labelled(arguments[0], arguments[1]);`, [scope, caption]);
const textOf = (page, selector) =>
  page.execute("return document.querySelector(arguments[0])?.textContent.trim() ?? null;", [selector]);
const present = async (page, selector) => (await page.findAll(selector)).length > 0;

async function clickButton(page, scope, text) {
  const target = await waitFor(
    async () => {
      const found = await button(page, scope, text);
      return found && !(await page.property(found, "disabled")) ? found : null;
    },
    `an enabled "${text}" button in ${scope}`,
  );
  // The dialogs scroll inside themselves; bring the button into their view first.
  await page.execute('arguments[0].scrollIntoView({ block: "center" });', [target]);
  await page.click(target);
}

// A select's value set the way the page hears a user's choice.
async function choose(page, select, value) {
  await page.execute(
    `const select = arguments[0];
     select.value = arguments[1];
     select.dispatchEvent(new Event("change", { bubbles: true }));`,
    [select, value],
  );
}

// Replaces a text field's content by typing, as a user would after selecting it all.
async function retype(page, input, text) {
  await page.focus(input);
  await page.execute("arguments[0].select();", [input]);
  await page.press(Keys.Backspace);
  await page.type(input, text);
}

function readClipboard() {
  const xclip = process.env.XCLIP || "xclip";
  const run = spawnSync(xclip, ["-selection", "clipboard", "-o"], { encoding: "utf8", timeout: 10_000 });
  if (run.error) throw new Error(`${xclip}: ${run.error.message} (scripts/setup.sh installs xclip)`);
  if (run.status !== 0) throw new Error(`${xclip} exited with ${run.status}: ${run.stderr}`);
  return run.stdout;
}

async function closeToasts(page) {
  for (const close of await page.findAll(".toast-header button")) {
    try {
      await page.click(close);
    } catch {}
  }
  await waitFor(async () => (await page.findAll(".toast")).length === 0, "the notifications to close");
}

async function saveScreenshot(page, path) {
  await page.executeAsync("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(null)));");
  writeFileSync(path, await page.screenshot());
  console.log(`note: screenshot ${path}`);
}

const escape = (page) => page.press(Keys.Escape);

await runJourney({ name: "app-level", app, limitMs: 150_000 }, async (journey) => {
  const page = journey.page;
  const fixture = journey.fixtureRepository(FILES);
  const appData = join(journey.dataHome, "dev.lanternfold.app");
  const settingsFile = join(appData, "settings.json");
  const feedbackFile = join(appData, "feedback-errors.json");
  const shot = (name) => join(journey.buildDir, `e2e-app-level-${name}.png`);
  journey.setDialogAnswers([fixture.path]);

  const openSettings = async () => {
    await clickButton(page, ".topbar-actions", "Settings");
    await page.waitForElement(".settings-modal");
  };

  await journey.step("a retention typed into a cleared field is kept as typed and saved to settings.json", async () => {
    await page.waitForElement(".onboarding-shell");
    await openSettings();
    const retention = await field(page, ".settings-modal", "History retention days");
    assert(retention, "no retention field");
    await retype(page, retention, "45");
    assertEqual(await page.property(retention, "value"), "45", "the field while typing");
    await page.press(Keys.Tab);
    await choose(page, await field(page, ".settings-modal", "Secret scanner"), "strict");
    await clickButton(page, ".settings-modal", "Save Settings");
    await waitFor(
      async () => (await textOf(page, ".settings-modal > .status-message")) === "Preferences saved locally.",
      "the save to be reported",
    );
    const stored = JSON.parse(readFileSync(settingsFile, "utf8"));
    assertEqual(
      [stored.historyRetentionDays, stored.secretScannerStrictness],
      [45, "strict"],
      "retention and scanner in settings.json",
    );
  });

  await journey.check("the settings dialog at 1280 x 820", () => saveScreenshot(page, shot("settings-1280")));

  await journey.step("Escape closes the settings dialog", async () => {
    await escape(page);
    await waitFor(async () => !(await present(page, ".settings-modal")), "the settings dialog to close");
  });

  await journey.step("after a restart the dialog shows the saved preferences", async () => {
    await journey.restart();
    await page.waitForElement(".onboarding-shell");
    await waitFor(async () => (await textOf(page, ".scanner-pill")) === "Scanner Strict", "the scanner pill");
    await openSettings();
    const retention = await field(page, ".settings-modal", "History retention days");
    assertEqual(await page.property(retention, "value"), "45", "retention after the restart");
    await clickButton(page, ".settings-modal", "Done");
    await waitFor(async () => !(await present(page, ".settings-modal")), "Done to close the dialog");
  });

  await journey.step("the fixture opens through the folder dialog", async () => {
    await clickButton(page, ".onboarding-shell", "Select Repository");
    await page.waitForElement(".file-tree .tree-row");
    await waitFor(async () => (await textOf(page, ".git-pill"))?.startsWith("main · "), "the git pill");
    await closeToasts(page);
  });

  await journey.step('Ctrl+K opens the palette; "git mode" and Enter switch to git-diff mode', async () => {
    await page.execute("document.activeElement?.blur();");
    await page.press(Keys.Control, "k");
    await page.waitForElement(".command-palette");
    const input = await page.find(".command-palette input");
    assert(await page.execute("return document.activeElement === arguments[0];", [input]), "palette input not focused");
    await page.type(input, "git mode");
    const rows = await page.execute(
      `return [...document.querySelectorAll(".command-row strong")].map((label) => label.textContent);`,
    );
    assertEqual(rows, ["Use Git Diff Mode"], "rows for git mode");
    await page.press(Keys.Enter);
    await waitFor(async () => !(await present(page, ".command-palette")), "the palette to close");
    await waitFor(
      async () => (await textOf(page, ".mode-panel .section-header .count")) === "Git Diff Mode",
      "git-diff mode",
    );
  });

  await journey.check("the palette at 1280 x 820", async () => {
    await clickButton(page, ".topbar-actions", "Cmd+K");
    await page.waitForElement(".command-palette");
    await saveScreenshot(page, shot("palette-1280"));
    await escape(page);
    await waitFor(async () => !(await present(page, ".command-palette")), "the palette to close");
  });

  await journey.step("Escape closes the palette before it empties the file search", async () => {
    await clickButton(page, ".mode-toggle", "Normal Mode");
    const search = await page.waitForElement(".search-input");
    await page.type(search, "main");
    await page.press(Keys.Control, "k");
    await page.waitForElement(".command-palette");
    await escape(page);
    await waitFor(async () => !(await present(page, ".command-palette")), "the first Escape to close the palette");
    assertEqual(await page.property(".search-input", "value"), "main", "search text after the first Escape");
    await escape(page);
    await waitFor(async () => (await page.property(".search-input", "value")) === "", "the second Escape to empty the search");
  });

  await journey.step("a report copied with the path switch off holds no repository path", async () => {
    await clickButton(page, ".topbar-actions", "Help");
    await page.waitForElement(".feedback-modal");
    const pathSwitch = await field(page, ".feedback-options", "Include selected repo path (explicit opt-in)");
    assert(pathSwitch, "no repository path switch");
    assertEqual(await page.property(pathSwitch, "checked"), false, "path switch");
    await page.type(await field(page, ".feedback-grid", "What happened?"), `Search in ${fixture.path} looked slow.`);
    await clickButton(page, ".feedback-modal", "Copy Sanitized Report");
    await waitFor(
      async () => (await textOf(page, ".feedback-modal > .status-message"))?.startsWith("Sanitized report copied to clipboard."),
      "the report to be copied",
    );
    const copied = await waitFor(() => readClipboard() || null, "the clipboard to hold the report");
    assert(copied.length > 0, "empty clipboard");
    assert(!copied.includes(fixture.path), "the clipboard's report holds the repository path");
    assertEqual(await textOf(page, ".feedback-report-preview pre"), copied.trim(), "preview and clipboard");
    await escape(page);
    await waitFor(async () => !(await present(page, ".feedback-modal")), "Escape to close the feedback dialog");
  });

  await journey.step("refreshing a deleted repository raises an error that reaches the log and its view", async () => {
    rmSync(fixture.path, { recursive: true, force: true });
    await clickButton(page, ".topbar-actions", "Refresh");
    await waitFor(
      async () => (await page.execute(`return [...document.querySelectorAll('.toast[data-type="error"] strong')].map((t) => t.textContent);`)).includes("Refresh failed"),
      "the Refresh failed notice",
    );
    const logged = await waitFor(() => {
      if (!existsSync(feedbackFile)) return null;
      // A bare array, newest first.
      const entries = JSON.parse(readFileSync(feedbackFile, "utf8"));
      return entries.find((entry) => entry.title === "Refresh failed") ?? null;
    }, "the notice in feedback-errors.json");
    assertEqual(logged.severity, "error", "logged severity");
    await closeToasts(page);
    await clickButton(page, ".topbar-actions", "Help");
    await page.waitForElement(".feedback-modal");
    await waitFor(
      async () => (await textOf(page, ".feedback-log-entry strong")) === "Refresh failed",
      "the entry in the error log view",
    );
  });

  await journey.check("the feedback dialog at 1280 x 820", () => saveScreenshot(page, shot("feedback-1280")));

  await journey.check("the dialogs at 960 x 640", async () => {
    await escape(page);
    await waitFor(async () => !(await present(page, ".feedback-modal")), "the feedback dialog to close");
    await page.setWindowRect({ width: 960, height: 640 });
    await waitFor(() => page.execute("return window.innerWidth <= 960"), "the page to follow the window");
    await openSettings();
    await saveScreenshot(page, shot("settings-960"));
    await escape(page);
    await clickButton(page, ".topbar-actions", "Help");
    await page.waitForElement(".feedback-modal");
    await saveScreenshot(page, shot("feedback-960"));
    await escape(page);
    await page.press(Keys.Control, "k");
    await page.waitForElement(".command-palette");
    const disabled = await page.execute(
      `return [...document.querySelectorAll(".command-row:disabled strong")].map((label) => label.textContent);`,
    );
    assertEqual(
      disabled,
      [
        "Refresh Repository",
        "Focus File Search",
        "Copy Context Bundle",
        "Export Markdown",
        "Preview Generated Bundle",
        "Import Selection List",
        "Add Local Dependencies",
        "Use Git Diff Mode",
        "Save Workspace",
        "Save Bundle Profile",
      ],
      "palette rows disabled without a repository",
    );
    await saveScreenshot(page, shot("palette-960"));
  });
});
