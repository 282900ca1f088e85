// Answers that come late, through the real window: the page's messages to the backend are held
// back in the page (the bridge's message handler is wrapped) and released in the order that once
// left the sidebar busy, swallowed a copy, or let an older load's failure cancel a newer one.
// Usage (under a display, e.g. xvfb-run -a): node late_answers.e2e.mjs PATH/TO/lanternfold
// Leaves build/e2e-late-answers-{refresh,copy}.png beside the application.
import { join } from "node:path";

import { buttonEnabled, pressButton, readClipboard, saveScreenshot, textOf, tick, toastTitles, waitForText, waitForToast } from "../lib/bundle_page.mjs";
import { assert, assertEqual, runJourney, waitFor } from "../lib/journey.mjs";

const app = process.argv[2] ?? "build/lanternfold";

const FILES = {
  "README.md": "# Late answers\n",
  "src/a.ts": "export const lateAnswer = 42;\n",
};

const GONE = { code: "pathMissing", message: "Unable to access selected path: No such file or directory (os error 2)" };

// Wraps the bridge's message handler once per page: commands with a rule "hold" wait in a queue
// until released; commands with a rule { fail } are refused with that error.
const INSTALL_HOLD = `
  if (!window.__hold) {
    const handler = window.webkit.messageHandlers.lanternfold;
    const real = handler.postMessage.bind(handler);
    const hold = { rules: {}, queue: [] };
    const wrapped = (text) => {
      const { cmd } = JSON.parse(text);
      const rule = hold.rules[cmd];
      if (rule === "hold") {
        return new Promise((resolve) => {
          hold.queue.push({
            cmd,
            release: () => real(text).then(resolve),
            fail: (error) => resolve(["error", JSON.stringify(error)]),
          });
        });
      }
      if (rule && rule.fail) return Promise.resolve(["error", JSON.stringify(rule.fail)]);
      return real(text);
    };
    try {
      handler.postMessage = wrapped;
    } catch {
      return false;
    }
    if (handler.postMessage !== wrapped) return false;
    window.__hold = hold;
  }
  return true;
`;

// Sets a field's value as a user's choice would, through the element's own setter.
const setField = (page, selector, value) =>
  page.execute(
    `const field = document.querySelector(arguments[0]);
     if (!field) return false;
     Object.getOwnPropertyDescriptor(Object.getPrototypeOf(field), "value").set.call(field, arguments[1]);
     field.dispatchEvent(new Event(field.tagName === "SELECT" ? "change" : "input", { bubbles: true }));
     return true;`,
    [selector, value],
  );

const setRules = (page, rules) => page.execute("window.__hold.rules = arguments[0]; return true;", [rules]);
const heldCommands = (page) => page.execute("return window.__hold.queue.map((call) => call.cmd);");
// Settles the held call at that place in the queue: released to the backend, or refused.
const settleHeld = (page, index, error = null) =>
  page.execute(
    `const [call] = window.__hold.queue.splice(arguments[0], 1);
     if (!call) return false;
     if (arguments[1]) call.fail(arguments[1]); else call.release();
     return true;`,
    [index, error],
  );
const waitForHeld = (page, expected, what) =>
  waitFor(async () => JSON.stringify(await heldCommands(page)) === JSON.stringify(expected), what, 30_000);

await runJourney({ name: "late-answers", app, limitMs: 240_000 }, async (journey) => {
  const page = journey.page;
  const fixture = journey.fixtureRepository(FILES, { name: "late-repo" });
  const other = journey.fixtureRepository({ "other.txt": "other\n" }, { name: "other-repo" });
  journey.setDialogAnswers([fixture.path, other.path]);

  await journey.step("a repository is open and saved as a workspace", async () => {
    await pressButton(page, ".onboarding-shell", "Select Repository");
    await page.waitForElement(".file-tree .tree-row");
    await pressButton(page, ".workspace-card", "Save New");
    await waitForText(page, ".workspace-card .status-message", "Saved new workspace late-repo Audit.", "workspace status");
    assert(await page.execute(INSTALL_HOLD), "the bridge's message handler could not be wrapped");
  });

  await journey.step("a workspace load whose saved path fails while a refresh scans leaves the refresh to finish", async () => {
    await setRules(page, { scan_repository: "hold", set_selected_repository: { fail: GONE } });
    await pressButton(page, ".topbar", "Refresh");
    await waitForHeld(page, ["scan_repository"], "the refresh's scan held");
    await pressButton(page, ".workspace-card", "Load");
    await waitForText(page, ".workspace-card .status-message", "Workspace repository no longer exists.", "workspace status");
    await setRules(page, {});
    assert(await settleHeld(page, 0), "no held scan");
    await waitForText(page, ".repo-card .status-message", "Repository refreshed", "repository status");
    for (const name of ["Select Repository", "Clear Repository"]) {
      assertEqual(await buttonEnabled(page, ".repo-card", name), true, `${name} enabled`);
    }
    assertEqual(await buttonEnabled(page, ".topbar", "Refresh"), true, "Refresh enabled");
    await page.waitForElement(".file-tree .tree-row");
    await saveScreenshot(page, join(journey.buildDir, "e2e-late-answers-refresh.png"));
  });

  await journey.step("a copy that is generating when the same repository is refreshed still copies", async () => {
    await tick(page, "README.md");
    await setRules(page, { generate_context_bundle: "hold" });
    await pressButton(page, ".topbar", "Copy All Selected");
    await page.waitForElement(".preflight-modal");
    await pressButton(page, ".preflight-modal", "Continue");
    await waitForHeld(page, ["generate_context_bundle"], "the copy's generation held");
    await setRules(page, {});
    // The refresh runs to its end while the generation waits.
    await pressButton(page, ".topbar", "Refresh");
    await waitForToast(page, "Repository refreshed");
    assert(await settleHeld(page, 0), "no held generation");
    await waitForToast(page, "Copied context");
    assert(readClipboard().includes("# Late answers"), "the clipboard holds the bundle");
    await saveScreenshot(page, join(journey.buildDir, "e2e-late-answers-copy.png"));
  });

  await journey.step("an older load's failure neither resets nor cancels a newer one", async () => {
    await setRules(page, { refresh_repository: "hold" });
    // The older load: another repository through the picker.
    await pressButton(page, ".repo-card", "Select Repository");
    await waitForHeld(page, ["refresh_repository"], "the picker's load held");
    // The newer load: the saved workspace (its repository, the first fixture).
    await pressButton(page, ".workspace-card", "Load");
    await waitForHeld(page, ["refresh_repository", "refresh_repository"], "both loads held");
    await setRules(page, {});
    assert(await settleHeld(page, 0, GONE), "no older load");
    assert(await settleHeld(page, 0), "no newer load");
    await waitForText(page, ".repo-card .status-message", "Workspace loaded: late-repo Audit", "repository status");
    assertEqual(await textOf(page, ".path-readout"), fixture.path, "the open repository");
    assert(!(await toastTitles(page)).includes("Repository error"), "no repository error notice");
  });

  await journey.step("a profile that changes the diff strategy while changes load leaves no load hanging", async () => {
    await pressButton(page, ".mode-toggle", "Git Diff Mode");
    await page.waitForElement(".git-diff-strategy select");
    assert(await setField(page, ".git-diff-strategy select", "staged"), "no strategy list");
    await pressButton(page, ".bundle-profile-panel", "Save");
    await waitForToast(page, "Saved bundle profile");
    assert(await setField(page, ".git-diff-strategy select", "branchReview"), "no strategy list");
    await setRules(page, { list_git_changed_files: "hold" });
    await pressButton(page, ".git-diff-controls", "Load changes");
    await waitForHeld(page, ["list_git_changed_files"], "the changes load held");
    await pressButton(page, ".bundle-profile-panel", "Load");
    await setRules(page, {});
    assert(await settleHeld(page, 0), "no held load");
    await waitFor(async () => await buttonEnabled(page, ".git-diff-controls", "Load changes"), "Load changes enabled again", 30_000);
    const line = await textOf(page, ".git-diff-panel .status-message");
    assert(!String(line).startsWith("Loading"), `the diff line still loading: ${line}`);
    assertEqual(await page.execute('return document.querySelector(".git-diff-strategy select").value;'), "staged", "the profile's strategy");
  });
});
