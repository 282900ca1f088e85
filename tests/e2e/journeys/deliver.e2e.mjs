// The main road through the real window: two files ticked, "Copy All Selected", the preflight and
// Continue put exactly the bundle on the clipboard and one prompt-history entry on disk; "Export
// .md" writes the file chosen in the save dialog; a bundle over 8 MiB asks first, and declining
// writes nothing; the preview of that bundle holds only the rows in view and scrolls to its last
// line. Leaves build/e2e-deliver-1280.png and build/e2e-deliver-960.png (a previewed bundle).
// Usage (under a display, e.g. xvfb-run -a): node deliver.e2e.mjs PATH/TO/lanternfold
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";

import {
  answerConfirm,
  buttonEnabled,
  dismissToasts,
  historyEntries,
  pressButton,
  readClipboard,
  resizeWindow,
  saveScreenshot,
  sha256,
  textOf,
  tick,
  waitForToast,
} from "../lib/bundle_page.mjs";
import { assert, assertEqual, runJourney, waitFor } from "../lib/journey.mjs";

const app = process.argv[2] ?? "build/lanternfold";

const ALPHA = 'export const alpha = (n: number) => n * 2;\n';
const BETA = 'import { alpha } from "./alpha";\n\nexport const beta = alpha(21);\n';
// Over 8 MiB of text in one file: its bundle needs the large-bundle confirmation.
const BIG = `${"lorem ipsum dolor sit amet ".repeat(330_000)}\n`;
// The file that comes last in the bundle, ticked with the large one.
const LAST = "the last file of the bundle ends here\n";

await runJourney({ name: "deliver", app, limitMs: 180_000 }, async (journey) => {
  const page = journey.page;
  const fixture = journey.fixtureRepository({ "alpha.ts": ALPHA, "beta.ts": BETA, "big.txt": BIG, "zeta.txt": LAST });
  const exportPath = join(journey.home, "exported-bundle.md");
  journey.setDialogAnswers([fixture.path, exportPath]);
  let copyEntryId = null;

  await journey.step("the fixture opens through the folder dialog", async () => {
    await pressButton(page, ".onboarding-shell", "Select Repository");
    await page.waitForElement(".file-tree .tree-row");
    assertEqual(await buttonEnabled(page, ".topbar", "Copy All Selected"), false, "Copy All Selected with nothing ticked");
  });

  await journey.step("Copy All Selected, the preflight and Continue put exactly the bundle on the clipboard", async () => {
    await tick(page, "alpha.ts");
    await tick(page, "beta.ts");
    await pressButton(page, ".topbar", "Copy All Selected");
    await page.waitForElement(".preflight-modal");
    assertEqual(await textOf(page, ".preflight-modal h2"), "Copy context bundle", "preflight title");
    assertEqual(
      await textOf(page, ".preflight-modal .large-file-warning"),
      "Secret scanner is disabled. Lanternfold will not block or redact secrets before this copy.",
      "disabled-scanner strip",
    );
    await pressButton(page, ".preflight-modal", "Continue");
    await waitForToast(page, "Copied context");
    const clipboard = readClipboard();
    assert(clipboard.includes(ALPHA.trim()) && clipboard.includes(BETA.trim()), "the clipboard lacks a ticked file");
    assert(!clipboard.includes("lorem ipsum"), "the clipboard holds an unticked file");
    const entries = await waitFor(() => historyEntries(journey.dataHome).length === 1 && historyEntries(journey.dataHome), "one history entry");
    assertEqual(entries[0].outputHashSha256, sha256(clipboard), "the history entry's digest of the clipboard text");
    copyEntryId = entries[0].id;
    assertEqual(entries[0].selectedRelativePaths, ["alpha.ts", "beta.ts"], "the history entry's paths");
    assertEqual(entries[0].secretScanSummary.action, "disabled", "the history entry's scan action");
    assert((await textOf(page, ".copy-confirmation")).startsWith("Copied 2 files · "), "the copy notice");
  });

  await journey.step("Export .md writes the file chosen in the save dialog", async () => {
    await pressButton(page, ".topbar", "Export .md");
    await page.waitForElement(".preflight-modal");
    assertEqual(await textOf(page, ".preflight-modal h2"), "Export Markdown bundle", "preflight title");
    await pressButton(page, ".preflight-modal", "Continue");
    await waitForToast(page, "Exported Markdown");
    assert(existsSync(exportPath), `no file at ${exportPath}`);
    const written = readFileSync(exportPath, "utf8");
    const entries = await waitFor(() => historyEntries(journey.dataHome).length === 2 && historyEntries(journey.dataHome), "two history entries");
    // Newest first by whole seconds: a copy and an export within one second are ordered by id.
    const exported = entries.find((entry) => entry.id !== copyEntryId);
    assertEqual(exported?.outputHashSha256, sha256(written), "the export's digest");
    assertEqual(exported?.bundleSavedPath, exportPath, "the export's path in history");
    assertEqual(exported?.outputFormat, "markdown", "the export's format");
    const save = journey.dialogCalls().find((call) => call.command === "plugin:dialog|save");
    assert(/^lanternfold-.*-\d{4}-\d\d-\d\d-\d{4}\.md$/.test(save?.options?.defaultPath ?? ""), `save dialog name ${save?.options?.defaultPath}`);
    assertEqual(await textOf(page, ".format-toggle .active"), "Markdown", "format after export");
  });

  await journey.check("a previewed bundle at 1280 x 820 and 960 x 640", async () => {
    await pressButton(page, ".bundle-health-panel", "Preview");
    await page.waitForElement(".bundle-preview");
    const preview = await textOf(page, ".bundle-preview");
    assert(preview.includes("alpha.ts") && preview.includes("beta.ts"), "the preview lacks a ticked file");
    await dismissToasts(page);
    const showPreview = () => page.execute('document.querySelector(".bundle-preview").scrollIntoView({ block: "end" });');
    await resizeWindow(page, 1280, 820);
    await showPreview();
    await saveScreenshot(page, join(journey.buildDir, "e2e-deliver-1280.png"));
    await resizeWindow(page, 960, 640);
    await showPreview();
    await saveScreenshot(page, join(journey.buildDir, "e2e-deliver-960.png"));
    await resizeWindow(page, 1280, 820);
  });

  await journey.step("a bundle over 8 MiB asks first, and declining writes nothing", async () => {
    const clipboardBefore = readClipboard();
    await tick(page, "big.txt");
    await pressButton(page, ".topbar", "Copy All Selected");
    await page.waitForElement(".preflight-modal");
    await pressButton(page, ".preflight-modal", "Continue");
    const question = await answerConfirm(page, false);
    assert(/^This context bundle is 8(\.\d)? MB\. Large clipboard\/export operations/.test(question), `question: ${question}`);
    await waitFor(
      async () => (await textOf(page, ".copy-confirmation")) === "Copy cancelled because the generated bundle is large.",
      "the declined notice",
    );
    await waitForToast(page, "Copy cancelled");
    assertEqual(historyEntries(journey.dataHome).length, 2, "history entries after declining");
    assertEqual(readClipboard() === clipboardBefore, true, "the clipboard is unchanged");
    await waitFor(() => buttonEnabled(page, ".topbar", "Copy All Selected"), "the entry points enabled again");
  });

  await journey.step("the preview of a bundle over 5 MB scrolls to its last line and shows the last file", async () => {
    await tick(page, "zeta.txt");
    await pressButton(page, ".bundle-health-panel", "Preview");
    await waitFor(
      () => page.execute('return document.querySelector(".bundle-preview")?.textContent.includes("alpha.ts") ?? false;'),
      "the large bundle's preview",
      60_000,
    );
    const held = await page.execute('return document.querySelector(".bundle-preview").textContent.length;');
    assert(held < 1_000_000, `the preview holds ${held} characters of the bundle in the document`);
    await page.execute('const pre = document.querySelector(".bundle-preview"); pre.scrollTop = pre.scrollHeight;');
    const end = await waitFor(
      () =>
        page.execute(`const pre = document.querySelector(".bundle-preview");
          const text = pre.textContent;
          return text.includes(arguments[0]) && pre.scrollTop + pre.clientHeight >= pre.scrollHeight - 1
            ? { text: text.slice(-300), rows: pre.querySelectorAll(".virtual-row").length }
            : null;`, [LAST.trim()]),
      "the last file's text at the end of the preview",
    );
    assert(end.rows < 400, `${end.rows} rows in the document`);
    const output = await page.execute(`const label = [...document.querySelectorAll(".bundle-health-panel *")]
        .find((node) => node.children.length === 0 && node.textContent === "Output");
      return label?.nextElementSibling?.textContent ?? null;`);
    assert(/ MB$/.test(output ?? "") && Number.parseFloat(output) > 5, `bundle size ${output}`);
  });
});
