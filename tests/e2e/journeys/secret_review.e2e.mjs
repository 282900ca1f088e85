// The secret gate through the real window: with the scanner at "balanced", copying a file that
// holds a GitHub token opens the review instead of delivering; nothing is recorded until it is
// answered, and "Redact and continue" puts a bundle without the token on the clipboard, with one
// history entry that says so. Leaves build/e2e-secret-review-1280.png and -960.png.
// Usage (under a display, e.g. xvfb-run -a): node secret_review.e2e.mjs PATH/TO/lanternfold
import { join } from "node:path";

import {
  historyEntries,
  pressButton,
  readClipboard,
  resizeWindow,
  saveScreenshot,
  sha256,
  textOf,
  tick,
  waitForToast,
  writeSettings,
} from "../lib/bundle_page.mjs";
import { assert, assertEqual, runJourney, waitFor } from "../lib/journey.mjs";

const app = process.argv[2] ?? "build/lanternfold";

// Built here so that no token-shaped text sits in the source tree.
const TOKEN = `ghp_${"Zq7Lm2Xv9Rt4Kp8Wn3Bc6Hd1Fs5Gj0Ya"}Ue4T`;
const FILES = {
  "app.ts": 'export const greet = (name: string) => `hello ${name}`;\n',
  "config.ts": `export const config = {\n  region: "eu",\n  githubToken: "${TOKEN}",\n};\n`,
};

await runJourney({ name: "secret_review", app, limitMs: 180_000 }, async (journey) => {
  let page = journey.page;
  const fixture = journey.fixtureRepository(FILES);

  await journey.step("the scanner is balanced and the fixture is reopened at start", async () => {
    writeSettings(journey.dataHome, { selectedRepositoryPath: fixture.path, secretScannerStrictness: "balanced" });
    page = await journey.restart();
    await page.waitForElement(".file-tree .tree-row");
    await waitFor(async () => (await textOf(page, ".topbar .scanner-pill")) === "Scanner Balanced", "the scanner pill");
  });

  await journey.step("copying the token opens the review and records nothing", async () => {
    await tick(page, "app.ts");
    await tick(page, "config.ts");
    await pressButton(page, ".topbar", "Copy All Selected");
    await page.waitForElement(".preflight-modal");
    assertEqual(await page.findAll(".preflight-modal .large-file-warning"), [], "the disabled-scanner strip");
    await pressButton(page, ".preflight-modal", "Continue");
    await page.waitForElement(".secret-modal:not(.preflight-modal)");
    await waitForToast(page, "Scanner warning");
    const summary = await textOf(page, ".secret-modal-summary");
    assert(/^\d+ findings across 1 files\. \d+ critical\. Findings are redacted and are not saved\.$/.test(summary), `summary: ${summary}`);
    assertEqual(await textOf(page, ".secret-finding-path"), "config.ts:3", "the finding's place");
    const shown = await page.execute('return document.querySelector(".secret-modal").textContent;');
    assert(!shown.includes(TOKEN), "the review shows the token itself");
    assertEqual(historyEntries(journey.dataHome), [], "history while the review is open");
  });

  await journey.check("the review at 1280 x 820 and 960 x 640", async () => {
    await resizeWindow(page, 1280, 820);
    await saveScreenshot(page, join(journey.buildDir, "e2e-secret-review-1280.png"));
    await resizeWindow(page, 960, 640);
    await saveScreenshot(page, join(journey.buildDir, "e2e-secret-review-960.png"));
    await resizeWindow(page, 1280, 820);
  });

  await journey.step("Redact and continue delivers a bundle without the token", async () => {
    await pressButton(page, ".secret-modal-actions", "Redact and continue");
    await waitForToast(page, "Secrets redacted");
    assertEqual(await page.findAll(".secret-modal"), [], "the review after redacting");
    const clipboard = readClipboard();
    assert(clipboard.includes("export const greet"), "the clipboard lacks the clean file");
    assert(clipboard.includes("githubToken"), "the clipboard lacks the redacted file");
    assert(!clipboard.includes(TOKEN), "the clipboard holds the token");
    const entries = await waitFor(() => historyEntries(journey.dataHome).length === 1 && historyEntries(journey.dataHome), "one history entry");
    assertEqual(entries[0].outputHashSha256, sha256(clipboard), "the history entry's digest of the clipboard text");
    assertEqual(entries[0].secretScanSummary.action, "redacted", "the history entry's scan action");
    assertEqual(entries[0].secretScanSummary.affectedFilesCount, 1, "affected files");
  });
});
