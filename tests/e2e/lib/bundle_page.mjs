// What the bundle journeys share: ticking files, pressing buttons by their text, the clipboard as
// another application reads it, the prompt-history store on disk, and the webview's own prompts.
import { spawnSync } from "node:child_process";
import { createHash } from "node:crypto";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import { assertEqual } from "./journey.mjs";
import { waitFor } from "./util.mjs";

export const APP_DIR = "dev.lanternfold.app";

export const sha256 = (text) => createHash("sha256").update(text, "utf8").digest("hex");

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
  const buttonIn = (scope, text) =>
    [...(document.querySelector(scope)?.querySelectorAll("button") ?? [])].find((b) => b.textContent.trim() === text);
`;

export async function tick(page, name) {
  const box = await waitFor(
    () => page.execute(`${PAGE} return rowNamed(arguments[0])?.querySelector(".tree-checkbox") ?? null;`, [name]),
    `the checkbox of ${name}`,
  );
  await page.click(box);
}

// The button of that text inside the first element matching the scope, once it is enabled.
export async function pressButton(page, scope, text) {
  const button = await waitFor(
    () => page.execute(`${PAGE} const b = buttonIn(arguments[0], arguments[1]); return b && !b.disabled ? b : null;`, [scope, text]),
    `an enabled "${text}" button in ${scope}`,
  );
  await page.click(button);
}

export const buttonEnabled = (page, scope, text) =>
  page.execute(`${PAGE} const b = buttonIn(arguments[0], arguments[1]); return b ? !b.disabled : null;`, [scope, text]);

export const textOf = (page, selector) =>
  page.execute("return document.querySelector(arguments[0])?.textContent.trim() ?? null;", [selector]);

// Waits for the element's text to read `expected`; on time-out fails showing the last text read.
export async function waitForText(page, selector, expected, what) {
  let last;
  try {
    await waitFor(async () => (last = await textOf(page, selector)) === expected, what, 30_000);
  } catch {
    assertEqual(last, expected, what);
  }
}

export const toastTitles = (page) =>
  page.execute('return [...document.querySelectorAll(".toast-header strong")].map((n) => n.textContent.trim());');

export const waitForToast = (page, title) =>
  waitFor(async () => (await toastTitles(page)).includes(title), `the "${title}" notice`, 30_000);

// What another application would paste.
export function readClipboard() {
  const xclip = process.env.XCLIP || "xclip";
  const run = spawnSync(xclip, ["-selection", "clipboard", "-o"], { encoding: "utf8", timeout: 10_000, maxBuffer: 64 << 20 });
  if (run.error) throw new Error(`${xclip}: ${run.error.message}`);
  if (run.status !== 0) throw new Error(`${xclip} exited with ${run.status}: ${run.stderr}`);
  return run.stdout;
}

export function historyEntries(dataHome) {
  const file = join(dataHome, APP_DIR, "prompt_history.json");
  if (!existsSync(file)) return [];
  return JSON.parse(readFileSync(file, "utf8")).entries ?? [];
}

// The backend's settings file, as it writes it, with the given fields changed.
export function writeSettings(dataHome, fields) {
  const settings = {
    schemaVersion: 1,
    selectedRepositoryPath: null,
    preferredEditor: "System Default",
    defaultOutputFormat: "xml",
    defaultContextBudget: 128000,
    defaultPromptTemplateId: null,
    secretScannerStrictness: "disabled",
    historyRetentionDays: 90,
    updateChannel: "current",
    autoCheckUpdates: false,
    ...fields,
  };
  mkdirSync(join(dataHome, APP_DIR), { recursive: true });
  writeFileSync(join(dataHome, APP_DIR, "settings.json"), `${JSON.stringify(settings, null, 2)}\n`);
}

// The webview's native confirmation, answered through WebDriver's user-prompt endpoints.
export async function answerConfirm(page, accept) {
  const text = await waitFor(async () => {
    try {
      return await page.request("GET", page.sessionPath("/alert/text"));
    } catch {
      return null;
    }
  }, "the confirmation dialog", 30_000);
  await page.request("POST", page.sessionPath(accept ? "/alert/accept" : "/alert/dismiss"), {});
  return text;
}

// Notices fade by themselves after a few seconds; a screenshot wants the panels under them.
export async function dismissToasts(page) {
  await page.execute('document.querySelectorAll(".toast-header button").forEach((button) => button.click());');
  await waitFor(async () => (await page.findAll(".toast")).length === 0, "the notices dismissed");
}

export async function saveScreenshot(page, path) {
  await page.executeAsync("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(null)));");
  writeFileSync(path, await page.screenshot());
  console.log(`note: screenshot ${path}`);
}

export async function resizeWindow(page, width, height) {
  await page.setWindowRect({ width, height });
  await waitFor(async () => {
    const now = await page.windowRect();
    return now.width === width && now.height === height;
  }, `the window at ${width} x ${height}`);
  await waitFor(() => page.execute("return window.innerWidth <= arguments[0]", [width]), "the page to follow the window");
}
