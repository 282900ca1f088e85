// Every dialog by keyboard through the real window: settings, feedback and the palette from the top
// bar, the preflight from "Copy All Selected" and the secret review from the preflight's Continue.
// Each opens with Enter on the focused control, keeps Tab and Shift+Tab inside as they go past
// either end, closes on Escape and gives the focus back to that control.
// Leaves build/e2e-dialog-keys-preflight-{1280,960}.png (the preflight with a focused control).
// Usage (under a display, e.g. xvfb-run -a): node dialog_keys.e2e.mjs PATH/TO/lanternfold
import { join } from "node:path";

import { resizeWindow, saveScreenshot, textOf, tick, writeSettings } from "../lib/bundle_page.mjs";
import { assert, assertEqual, Keys, runJourney, waitFor } from "../lib/journey.mjs";

const app = process.argv[2] ?? "build/lanternfold";

// Built here so that no token-shaped text sits in the source tree.
const TOKEN = `ghp_${"Yb3Kd8Wq1Lm6Tz9Rx4Nc7Pv2Hs5Jf0Ga"}Qe7U`;
const FILES = {
  "app.ts": "export const answer = 42;\n",
  "config.ts": `export const config = { token: "${TOKEN}" };\n`,
};

// Page-side helpers: the dialog's box, the controls Tab can reach in it (in document order) and
// where the focus is, as the index of one of those controls, "box", "inside" or "outside".
const PAGE = `
  const box = (selector) => document.querySelector(selector);
  const controls = (selector) =>
    [...box(selector).querySelectorAll("a[href], button, input, select, textarea, summary")].filter((element) => {
      if (element.matches(":disabled")) return false;
      const details = element.closest("details");
      return !details || details.open || (element.tagName === "SUMMARY" && element.parentElement === details);
    });
  // A control reached by Tab must show that it has the keyboard focus.
  const focusAt = (selector) => {
    const active = document.activeElement;
    const index = controls(selector).indexOf(active);
    if (index >= 0) return active.matches(":focus-visible") ? index : \`\${index} without a focus ring\`;
    if (active === box(selector)) return "box";
    return box(selector).closest(".modal-backdrop").contains(active) ? "inside" : "outside";
  };
`;

const buttonIn = (page, scope, text) =>
  page.execute(
    `return [...(document.querySelector(arguments[0])?.querySelectorAll("button") ?? [])]
       .find((b) => b.textContent.trim() === arguments[1] && !b.disabled) ?? null;`,
    [scope, text],
  );
const focusAt = (page, selector) => page.execute(`${PAGE} return focusAt(arguments[0]);`, [selector]);
const controlCount = (page, selector) => page.execute(`${PAGE} return controls(arguments[0]).length;`, [selector]);
const focusControl = (page, selector, index) =>
  page.execute(`${PAGE} controls(arguments[0]).at(arguments[1]).focus();`, [selector, index]);
// The element has the focus and shows it as keyboard focus.
const hasFocus = (page, element) =>
  page.execute('return document.activeElement === arguments[0] && arguments[0].matches(":focus-visible");', [element]);
const present = async (page, selector) => (await page.findAll(selector)).length > 0;

// Tab to the control that opens the dialog (from the control before it), then Enter; returns
// that control.
async function openByKeyboard(page, scope, text, dialog) {
  const opener = await waitFor(() => buttonIn(page, scope, text), `an enabled "${text}" button in ${scope}`);
  await page.execute(
    `const all = [...document.querySelectorAll("button, input, select, textarea")].filter((e) => !e.disabled);
     all[all.indexOf(arguments[0]) - 1].focus();`,
    [opener],
  );
  for (let press = 0; press < 5 && !(await hasFocus(page, opener)); press += 1) await page.press(Keys.Tab);
  assert(await hasFocus(page, opener), `Tab did not reach "${text}"`);
  await page.press(Keys.Enter);
  await page.waitForElement(dialog);
  return opener;
}

// Tab once round every control and past the last one back to the first, then Shift+Tab from the
// first back to the last: the focus never leaves the dialog.
async function tabRound(page, dialog) {
  const count = await controlCount(page, dialog);
  assert(count > 1, `only ${count} controls in ${dialog}`);
  await focusControl(page, dialog, 0);
  const visited = [];
  for (let press = 0; press < count; press += 1) {
    await page.press(Keys.Tab);
    visited.push(await focusAt(page, dialog));
  }
  assertEqual(visited, [...Array.from({ length: count - 1 }, (_, index) => index + 1), 0], `Tab through ${dialog}`);
  await page.press(Keys.Shift, Keys.Tab);
  assertEqual(await focusAt(page, dialog), count - 1, "Shift+Tab from the first control");
  await page.press(Keys.Tab);
  assertEqual(await focusAt(page, dialog), 0, "Tab from the last control");
}

async function closeByEscape(page, dialog, opener, what) {
  await page.press(Keys.Escape);
  await waitFor(async () => !(await present(page, dialog)), `Escape to close ${dialog}`);
  await waitFor(() => hasFocus(page, opener), `the focus back on ${what}`, 5_000);
}

await runJourney({ name: "dialog-keys", app, limitMs: 240_000 }, async (journey) => {
  let page = journey.page;
  const fixture = journey.fixtureRepository(FILES);

  await journey.step("the fixture is reopened at start with the scanner on and both files ticked", async () => {
    writeSettings(journey.dataHome, { selectedRepositoryPath: fixture.path, secretScannerStrictness: "balanced" });
    page = await journey.restart();
    await page.waitForElement(".file-tree .tree-row");
    await tick(page, "app.ts");
    await tick(page, "config.ts");
  });

  const SIMPLE = [
    { what: "the settings dialog", opener: "Settings", dialog: ".settings-modal", first: 0 },
    { what: "the feedback dialog", opener: "Help", dialog: ".feedback-modal", first: 0 },
    { what: "the command palette", opener: "Cmd+K", dialog: ".command-palette", first: 0 },
  ];
  for (const { what, opener: text, dialog, first } of SIMPLE) {
    await journey.step(`${what}: Enter opens it, Tab stays inside, Escape gives the focus back`, async () => {
      const opener = await openByKeyboard(page, ".topbar-actions", text, dialog);
      assertEqual(await focusAt(page, dialog), first, `the first focus in ${dialog}`);
      await tabRound(page, dialog);
      await closeByEscape(page, dialog, opener, `"${text}"`);
    });
  }

  await journey.check("a dialog opened by a click shows the focus that Tab moves", async () => {
    await page.click(await buttonIn(page, ".topbar-actions", "Settings"));
    await page.waitForElement(".settings-modal");
    await page.press(Keys.Tab);
    assertEqual(await focusAt(page, ".settings-modal"), 1, "the control after Close");
    await page.press(Keys.Escape);
    await waitFor(async () => !(await present(page, ".settings-modal")), "Escape to close the settings");
  });

  await journey.step("the preflight: Enter opens it, Tab stays inside, Escape gives the focus back", async () => {
    const opener = await openByKeyboard(page, ".topbar", "Copy All Selected", ".preflight-modal");
    assertEqual(await focusAt(page, ".preflight-modal"), "box", "the first focus in the preflight");
    await tabRound(page, ".preflight-modal");
    await closeByEscape(page, ".preflight-modal", opener, '"Copy All Selected"');
  });

  await journey.check("the preflight with a focused control at 1280 x 820 and 960 x 640", async () => {
    for (const [width, height] of [
      [1280, 820],
      [960, 640],
    ]) {
      await resizeWindow(page, width, height);
      await openByKeyboard(page, ".topbar", "Copy All Selected", ".preflight-modal");
      await page.press(Keys.Tab);
      await saveScreenshot(page, join(journey.buildDir, `e2e-dialog-keys-preflight-${width}.png`));
      await page.press(Keys.Escape);
      await waitFor(async () => !(await present(page, ".preflight-modal")), "the preflight to close");
    }
    await resizeWindow(page, 1280, 820);
  });

  await journey.step("the secret review, reached by keyboard from the preflight, gives the focus back to Copy", async () => {
    const opener = await openByKeyboard(page, ".topbar", "Copy All Selected", ".preflight-modal");
    // From the box, Shift+Tab goes round to the last control, Continue.
    await page.press(Keys.Shift, Keys.Tab);
    assertEqual(await page.execute("return document.activeElement.textContent.trim();"), "Continue", "the last control");
    await page.press(Keys.Enter);
    const review = ".secret-modal:not(.preflight-modal)";
    await page.waitForElement(review, 30_000);
    assertEqual(await textOf(page, ".secret-finding-path"), "config.ts:1", "the finding's place");
    assertEqual(await page.execute("return document.activeElement.textContent.trim();"), "Cancel", "the first focus in the review");
    await tabRound(page, review);
    await closeByEscape(page, review, opener, '"Copy All Selected"');
  });
});
