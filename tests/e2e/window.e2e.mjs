// End-to-end checks of the real window through WebKitWebDriver.
// Usage (under a display, e.g. xvfb-run -a): node window.e2e.mjs PATH/TO/lanternfold [SCREENSHOT.png]
// The journey harness (lib/journey.mjs) starts the driver on a free local port, lets it start the
// application with automation allowed, and always stops both; every wait is bounded.
import { spawnSync } from "node:child_process";
import { writeFileSync } from "node:fs";

import { assertEqual, runJourney, sleep, waitFor } from "./lib/journey.mjs";

const app = process.argv[2] ?? "build/lanternfold";
const screenshotPath = process.argv[3];

// Calls the page's bridge and reports how the promise settled.
const INVOKE = `
  const [command, args, done] = arguments;
  window.__LANTERNFOLD__.invoke(command, args).then(
    (value) => done({ ok: true, value }),
    (error) => done({ ok: false, error }),
  );`;

// What another application would paste: the clipboard selection as xclip reads it from the
// application, which owns it.
function readClipboard() {
  const xclip = process.env.XCLIP || "xclip";
  const run = spawnSync(xclip, ["-selection", "clipboard", "-out"], { encoding: "utf8", timeout: 10_000 });
  if (run.error) throw new Error(`${xclip}: ${run.error.message} (scripts/setup.sh installs xclip)`);
  if (run.status !== 0) throw new Error(`${xclip} exited with ${run.status}: ${run.stderr}`);
  return run.stdout;
}

await runJourney(
  { name: "window", app, limitMs: 150_000, dialogAnswers: ["/tmp/chosen-repository", null] },
  async (journey) => {
    const driver = journey.page;
    const check = (name, body) => journey.check(name, body);

    await check("the window opens on the embedded page", async () => {
      await waitFor(async () => (await driver.execute("return document.readyState")) === "complete", "page load");
      const url = await driver.url();
      if (!url.startsWith("lanternfold://app/")) throw new Error(`unexpected page ${url}`);
      assertEqual(await driver.title(), "Lanternfold", "title");
      const rect = await driver.windowRect();
      assertEqual([rect.width, rect.height], [1280, 820], "initial window size");
    });

    await check("the top bar's backend pill shows the backend's answer", async () => {
      const text = await waitFor(
        () =>
          driver.execute(`const pill = document.querySelector(".backend-pill");
            return pill && pill.dataset.state === "online" ? pill.textContent : null;`),
        "the backend pill to read online",
      );
      assertEqual(text, "Lanternfold backend online", "pill text");
    });

    await check("ping_backend answers through the bridge", async () => {
      assertEqual(await driver.executeAsync(INVOKE, ["ping_backend", { any: 1 }]), {
        ok: true,
        value: "Lanternfold backend online",
      }, "answer");
    });

    await check("an unknown command is refused", async () => {
      assertEqual(await driver.executeAsync(INVOKE, ["Ping_backend", {}]), {
        ok: false,
        error: "Command Ping_backend not found",
      }, "answer");
    });

    await check("a command error arrives as an object and a refusal as text", async () => {
      const refused = await driver.executeAsync(INVOKE, ["refresh_repository", {}]);
      assertEqual(refused, {
        ok: false,
        error:
          "invalid args `path` for command `refresh_repository`: command refresh_repository missing required key path",
      }, "refusal");
      const pooled = await driver.executeAsync(INVOKE, ["read_file_preview", { root: "/", path: "x" }]);
      if (pooled.ok || typeof pooled.error !== "string") throw new Error(`pool refusal: ${JSON.stringify(pooled)}`);
    });

    await check("a plugin command outside the four is refused", async () => {
      const answer = await driver.executeAsync(INVOKE, ["plugin:dialog|message", { message: "hi" }]);
      assertEqual(answer, { ok: false, error: "plugin:dialog|message not allowed" }, "answer");
      const exit = await driver.executeAsync(INVOKE, ["plugin:process|exit", { code: 3 }]);
      assertEqual(exit, { ok: false, error: "plugin:process|exit not allowed" }, "answer");
    });

    await check("dialogs take scripted answers and record their options", async () => {
      const options = { directory: true, multiple: false, title: "Select Repository", canCreateDirectories: false };
      assertEqual(await driver.executeAsync(INVOKE, ["plugin:dialog|open", { options }]), {
        ok: true,
        value: "/tmp/chosen-repository",
      }, "first answer");
      const save = { title: "Export Context Bundle", defaultPath: "bundle.md", filters: [{ name: "Markdown", extensions: ["md"] }] };
      assertEqual(await driver.executeAsync(INVOKE, ["plugin:dialog|save", { options: save }]), {
        ok: true,
        value: null,
      }, "second answer");
      const calls = journey.dialogCalls();
      assertEqual(calls, [
        { command: "plugin:dialog|open", options },
        { command: "plugin:dialog|save", options: save },
      ], "recorded calls");
    });

    await check("the clipboard plugin writes text to the desktop's clipboard", async () => {
      const text = "bundle \u00b7 <file path=\"a.ts\">\nline two";
      assertEqual(await driver.executeAsync(INVOKE, ["plugin:clipboard-manager|write_text", { text }]), {
        ok: true,
        value: null,
      }, "answer");
      assertEqual(readClipboard(), text, "clipboard contents read back by another X client");
    });

    await check("an inline script is blocked by the content-security policy", async () => {
      const outcome = await driver.executeAsync(`
        const done = arguments[0];
        let violation = null;
        document.addEventListener("securitypolicyviolation", (event) => { violation = event.violatedDirective; });
        const script = document.createElement("script");
        script.textContent = "window.__inlineRan = true;";
        document.body.appendChild(script);
        setTimeout(() => done({ ran: window.__inlineRan === true, violation }), 300);`);
      if (outcome.ran) throw new Error("the inline script ran");
      if (!outcome.violation || !outcome.violation.startsWith("script-src")) {
        throw new Error(`no script-src violation reported: ${JSON.stringify(outcome)}`);
      }
    });

    await check("navigation to another origin and new windows are refused", async () => {
      const before = await driver.url();
      await driver.execute("window.location.href = 'https://example.invalid/'; return null;");
      await sleep(800);
      assertEqual(await driver.url(), before, "url after navigation attempt");
      assertEqual(await driver.execute("return window.open('https://example.invalid/') === null"), true, "window.open");
      const pong = await driver.executeAsync(INVOKE, ["ping_backend", {}]);
      assertEqual(pong.ok, true, "bridge still answers");
    });

    await check("the window cannot be made smaller than 960 x 640", async () => {
      await driver.setWindowRect({ width: 500, height: 300 });
      const small = await driver.windowRect();
      if (small.width < 960 || small.height < 640) throw new Error(`window shrank to ${JSON.stringify(small)}`);
      await driver.setWindowRect({ width: 1300, height: 860 });
      const large = await driver.windowRect();
      assertEqual([large.width, large.height], [1300, 860], "larger size");
    });

    await check("only the embedded files are served", async () => {
      const outcome = await driver.executeAsync(`
        const done = arguments[0];
        const load = (href) => new Promise((settle) => {
          const link = document.createElement("link");
          link.rel = "stylesheet";
          link.href = href;
          link.onload = () => settle("loaded");
          link.onerror = () => settle("error");
          document.head.appendChild(link);
        });
        const own = document.querySelector("link[rel=stylesheet]").getAttribute("href");
        Promise.all([load(own), load("/assets/missing.css"), load("/src/styles.css")]).then(done);`);
      assertEqual(outcome, ["loaded", "error", "error"], "stylesheet loads");
    });

    if (screenshotPath) writeFileSync(screenshotPath, await driver.screenshot());
  },
);
