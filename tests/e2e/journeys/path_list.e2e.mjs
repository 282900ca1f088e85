// Bulk additions through the real window: a plain-text path list chooses its files (reason "Path
// list") and reports the entry that names no file; "Add Imports" then follows the chosen file's local
// imports and adds the imported file with the reason "Imported by src/app.ts".
// Usage (under a display, e.g. xvfb-run -a): node path_list.e2e.mjs PATH/TO/lanternfold
import { writeFileSync } from "node:fs";
import { join } from "node:path";

import { assert, assertEqual, runJourney, waitFor } from "../lib/journey.mjs";

const app = process.argv[2] ?? "build/lanternfold";

const FILES = {
  "README.md": "# Fixture\n\nPath lists and local imports.\n",
  "src/app.ts": 'import { greet } from "./greet";\n\nconsole.log(greet("world"));\n',
  "src/greet.ts": "export const greet = (name: string) => `Hello, ${name}`;\n",
  "docs/guide.md": "# Guide\n",
};

const PAGE = `
  const buttonIn = (scope, text) =>
    [...(document.querySelector(scope)?.querySelectorAll("button") ?? [])].find((b) => b.textContent.trim() === text) ?? null;
`;

async function clickButton(page, scope, text) {
  const target = await waitFor(
    async () => {
      const found = await page.execute(`${PAGE} return buttonIn(arguments[0], arguments[1]);`, [scope, text]);
      return found && !(await page.property(found, "disabled")) ? found : null;
    },
    `an enabled "${text}" button in ${scope}`,
  );
  await page.click(target);
}

// The Context Set's rows: relative path -> the reason shown.
const selectedRows = (page) =>
  page.execute(`return Object.fromEntries([...document.querySelectorAll(".selected-row")].map((row) => [
    row.dataset.path,
    row.querySelector(".selection-reason")?.textContent.trim() ?? null,
  ]));`);

const toastTexts = (page) =>
  page.execute(`return [...document.querySelectorAll(".toast")].map((toast) => toast.textContent);`);

await runJourney({ name: "path-list", app, limitMs: 90_000 }, async (journey) => {
  const page = journey.page;
  const fixture = journey.fixtureRepository(FILES);
  const listFile = join(journey.home, "paths.txt");
  // A relative path, an absolute one inside the repository, and one that names no file.
  writeFileSync(listFile, `./src/app.ts\n${fixture.path}/docs/guide.md\nsrc/missing.ts\n`);
  journey.setDialogAnswers([fixture.path, listFile]);

  await journey.step("the fixture opens through the folder dialog", async () => {
    await clickButton(page, ".onboarding-shell", "Select Repository");
    await page.waitForElement(".file-tree .tree-row");
  });

  await journey.step('"Import Paths" chooses the listed files and reports the missing entry', async () => {
    await clickButton(page, ".topbar-actions", "Import Paths");
    const summary = "Read 3 path entries; selected 2 files; 1 missing, ignored, or skipped.";
    await waitFor(
      async () => (await page.execute(`return document.querySelector(".selected-toolbar + .status-message")?.textContent;`)) === summary,
      "the path-list status line",
    );
    assertEqual(
      await page.execute(`return document.querySelector(".selected-toolbar + .status-message").className;`),
      "status-message ready",
      "status line class",
    );
    assertEqual(journey.dialogCalls()[1], {
      command: "plugin:dialog|open",
      options: { directory: false, multiple: false, title: "Import Selection List", canCreateDirectories: false },
    }, "the list dialog");
    assertEqual(await selectedRows(page), { "docs/guide.md": "Path list", "src/app.ts": "Path list" }, "selected rows");
    const toasts = await toastTexts(page);
    assert(
      toasts.some((text) => text.includes("Selection list imported") && text.includes("src/missing.ts")),
      `no warning naming the missing entry among: ${JSON.stringify(toasts)}`,
    );
  });

  await journey.step('"Add Imports" adds the imported file with its importer', async () => {
    await clickButton(page, ".topbar-actions", "Add Imports");
    await waitFor(async () => (await selectedRows(page))["src/greet.ts"] !== undefined, "src/greet.ts in the Context Set");
    assertEqual(
      await selectedRows(page),
      { "docs/guide.md": "Path list", "src/app.ts": "Path list", "src/greet.ts": "Imported by src/app.ts" },
      "selected rows after Add Imports",
    );
    const status = await page.execute(`return document.querySelector(".selected-toolbar + .status-message")?.textContent;`);
    assert(/^Added 1 local dependencies after scanning \d+ files\.$/.test(status), `status line: ${status}`);
  });
});
