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

// The same, with a result written as JSON text by the page itself.
const INVOKE_TEXT = `
  const [command, args, done] = arguments;
  window.__LANTERNFOLD__.invoke(command, args).then(
    (value) => done({ ok: true, text: JSON.stringify(value) }),
    (error) => done({ ok: false, error }),
  );`;

// Compares two long texts and names only where they first differ.
function sameText(actual, expected, what) {
  if (actual === expected) return;
  let at = 0;
  while (at < actual.length && actual[at] === expected[at]) at += 1;
  throw new Error(
    `${what}: ${actual.length} characters where ${expected.length} were expected, first differing at ${at}: ` +
      `${JSON.stringify(actual.slice(at, at + 60))} instead of ${JSON.stringify(expected.slice(at, at + 60))}`,
  );
}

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

    await check("long texts arrive whole and unchanged, beside the rest of the answer", async () => {
      // Every kind of character a JSON text escapes or carries as it is, repeated well past the
      // length at which the shell hands a string value over on its own.
      const piece = 'line "quoted" \\ back\\slash /\ttab \u0001 caf\u00e9 \u4e2d\u6587 \ud83d\ude00 \u2028 \u2029 end\n';
      const text = piece.repeat(Math.ceil(300_000 / piece.length));
      // Long stretches of ASCII lines between lines with other characters: the shell hands such a
      // value over in pieces, and the page joins them.
      const mixed = `${"an ascii line\n".repeat(700)}${piece}`.repeat(40);
      // More than the shell hands the page in one piece of a bundle it streams.
      const large = "a line of a long file\n".repeat(120_000);
      const fixture = journey.fixtureRepository(
        { "notes.txt": text, "mixed.txt": mixed, "plain.txt": "short\n", "large.txt": large },
        { commit: false },
      );
      // Written as text in the page, so that the order of every object's keys is compared too.
      const answerText = async (command, args) => {
        const answer = await driver.executeAsync(INVOKE_TEXT, [command, args]);
        if (!answer.ok) throw new Error(`${command}: ${JSON.stringify(answer.error)}`);
        return answer.text;
      };
      const previewArgs = {
        root: fixture.path,
        path: `${fixture.path}/notes.txt`,
        options: { loadFull: true, allowIgnored: false },
      };
      const preview = await answerText("read_file_preview", previewArgs);
      sameText(preview, JSON.stringify(journey.ipc("read_file_preview", previewArgs)), "the preview as the harness answers it");
      sameText(JSON.parse(preview).content, text, "the file's text");
      const mixedArgs = { ...previewArgs, path: `${fixture.path}/mixed.txt` };
      const mixedPreview = await answerText("read_file_preview", mixedArgs);
      sameText(mixedPreview, JSON.stringify(journey.ipc("read_file_preview", mixedArgs)), "the mixed preview as the harness answers it");
      sameText(JSON.parse(mixedPreview).content, mixed, "the mixed file's text");

      const bundleArgs = {
        root: fixture.path,
        paths: [
          `${fixture.path}/notes.txt`,
          `${fixture.path}/large.txt`,
          `${fixture.path}/mixed.txt`,
          `${fixture.path}/plain.txt`,
        ],
        // NUL characters cannot cross inside a streamed piece: the page puts them back.
        userInstructions: `${piece.repeat(2000)}\u0000 after a NUL \u0000\u0000`,
        format: "markdown",
        metadata: { estimatedTokens: 1, selectedTokens: null },
        secretMode: "none",
        diffOptions: null,
        secretScannerStrictness: "disabled",
      };
      // The two are generated a moment apart: only their time stamps may differ.
      const stamped = (json) => json.replace(/\\nGenerated at: \d+\\n/, "\\nGenerated at: T\\n");
      const bundle = await answerText("generate_context_bundle", bundleArgs);
      const expected = JSON.stringify(journey.ipc("generate_context_bundle", bundleArgs));
      sameText(stamped(bundle), stamped(expected), "the bundle as the harness answers it");
      const content = JSON.parse(bundle).content;
      if (!content.includes(text) || !content.includes(mixed) || !content.includes(large)) {
        throw new Error("the bundle does not hold the files' texts");
      }
      if (!content.includes("\u0000 after a NUL \u0000\u0000")) throw new Error("the bundle lost the instructions' NULs");
    });

    await check("a large answer arrives in pieces as the harness answers it", async () => {
      // Enough files for the scan's answer to pass a megabyte, in folders of a few depths, with names
      // of several-byte characters so that the pieces it crosses in are cut between characters.
      const files = {};
      for (let folder = 0; folder < 40; folder += 1) {
        for (let file = 0; file < 100; file += 1) {
          const deep = folder % 4 === 0 ? "deeper/still/" : "";
          files[`pkg${folder}/${deep}módulo ${file} "q" 漢字.ts`] = `export const v${file} = ${folder};\n`;
        }
      }
      const fixture = journey.fixtureRepository(files, { commit: false });
      const args = { path: fixture.path, customExcludePatterns: [] };
      const answer = await driver.executeAsync(INVOKE_TEXT, ["scan_repository", args]);
      if (!answer.ok) throw new Error(`scan_repository: ${JSON.stringify(answer.error)}`);
      const expected = JSON.stringify(journey.ipc("scan_repository", args));
      if (expected.length < 1024 * 1024) throw new Error(`the scan's answer is only ${expected.length} characters`);
      sameText(answer.text, expected, "the scan as the harness answers it");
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
