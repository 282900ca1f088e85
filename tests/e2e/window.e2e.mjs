// End-to-end checks of the real window through WebKitWebDriver.
// Usage (under a display, e.g. xvfb-run -a): node window.e2e.mjs PATH/TO/lanternfold [SCREENSHOT.png]
// Starts the driver on a free local port, lets it start the application with automation allowed,
// runs the checks, and always stops the driver and the application. Every wait is bounded.
import { deepStrictEqual } from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";

// The webview's helper processes may still be writing caches for a moment after the application
// has gone; a leftover temporary folder is not a test failure.
function removeQuietly(dir) {
  try {
    rmSync(dir, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
  } catch {}
}

const app = resolve(process.argv[2] ?? "build/lanternfold");
const screenshotPath = process.argv[3];
const driverBinary = process.env.WEBKIT_WEBDRIVER ?? "/usr/bin/WebKitWebDriver";
const TOTAL_LIMIT_MS = 150_000;

const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

function freePort() {
  return new Promise((done, fail) => {
    const server = createServer();
    server.once("error", fail);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => done(port));
    });
  });
}

async function withTimeout(promise, ms, what) {
  let timer;
  const limit = new Promise((_, fail) => {
    timer = setTimeout(() => fail(new Error(`${what} took longer than ${ms} ms`)), ms);
  });
  try {
    return await Promise.race([promise, limit]);
  } finally {
    clearTimeout(timer);
  }
}

class WebDriver {
  constructor(port) {
    this.base = `http://127.0.0.1:${port}`;
    this.session = null;
  }
  async request(method, path, body) {
    const response = await withTimeout(
      fetch(this.base + path, {
        method,
        headers: body ? { "content-type": "application/json" } : {},
        body: body ? JSON.stringify(body) : undefined,
      }),
      30_000,
      `${method} ${path}`,
    );
    const payload = await response.json();
    if (!response.ok) {
      const { error, message } = payload.value ?? {};
      throw new Error(`${method} ${path}: ${error}: ${message}`);
    }
    return payload.value;
  }
  async waitReady() {
    const deadline = Date.now() + 20_000;
    while (Date.now() < deadline) {
      try {
        const status = await this.request("GET", "/status");
        if (status.ready) return;
      } catch {
        // Not listening yet.
      }
      await sleep(200);
    }
    throw new Error("WebKitWebDriver did not become ready");
  }
  async start(binary) {
    const value = await this.request("POST", "/session", {
      capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary, args: [] } } },
    });
    this.session = value.sessionId;
  }
  sessionPath(path) {
    return `/session/${this.session}${path}`;
  }
  execute(script, args = []) {
    return this.request("POST", this.sessionPath("/execute/sync"), { script, args });
  }
  executeAsync(script, args = []) {
    return this.request("POST", this.sessionPath("/execute/async"), { script, args });
  }
  url() {
    return this.request("GET", this.sessionPath("/url"));
  }
  title() {
    return this.request("GET", this.sessionPath("/title"));
  }
  windowRect() {
    return this.request("GET", this.sessionPath("/window/rect"));
  }
  screenshot() {
    return this.request("GET", this.sessionPath("/screenshot"));
  }
  async stop() {
    if (!this.session) return;
    const session = this.session;
    this.session = null;
    await this.request("DELETE", `/session/${session}`);
  }
}

// Calls the page's bridge and reports how the promise settled.
const INVOKE = `
  const [command, args, done] = arguments;
  window.__LANTERNFOLD__.invoke(command, args).then(
    (value) => done({ ok: true, value }),
    (error) => done({ ok: false, error }),
  );`;

async function waitFor(check, what, ms = 20_000) {
  const deadline = Date.now() + ms;
  let last;
  while (Date.now() < deadline) {
    try {
      last = await check();
      if (last) return last;
    } catch (error) {
      last = error;
    }
    await sleep(200);
  }
  throw new Error(`timed out waiting for ${what} (last: ${last})`);
}

const results = [];
async function check(name, body) {
  try {
    await body();
    results.push({ name, ok: true });
    console.log(`ok   ${name}`);
  } catch (error) {
    results.push({ name, ok: false });
    console.log(`FAIL ${name}: ${error.message}`);
  }
}

function assertEqual(actual, expected, what) {
  try {
    deepStrictEqual(actual, expected);
  } catch {
    throw new Error(`${what}: expected ${JSON.stringify(expected)}, got ${JSON.stringify(actual)}`);
  }
}

async function main() {
  const home = mkdtempSync(join(tmpdir(), "lanternfold-e2e-"));
  const answers = join(home, "dialog-answers.json");
  writeFileSync(answers, JSON.stringify(["/tmp/chosen-repository", null]));
  const port = await freePort();
  const driverProcess = spawn(driverBinary, [`--port=${port}`], {
    env: {
      ...process.env,
      HOME: home,
      XDG_DATA_HOME: join(home, "data"),
      XDG_CONFIG_HOME: join(home, "config"),
      XDG_CACHE_HOME: join(home, "cache"),
      LANTERNFOLD_WEBVIEW_AUTOMATION: "1",
      LANTERNFOLD_TEST_DIALOG_ANSWERS: answers,
    },
    stdio: ["ignore", "inherit", "inherit"],
    detached: true,
  });
  const driver = new WebDriver(port);
  const overall = setTimeout(() => {
    console.log("FAIL the end-to-end run exceeded its time limit");
    try {
      process.kill(-driverProcess.pid, "SIGKILL");
    } catch {}
    process.exit(1);
  }, TOTAL_LIMIT_MS);

  try {
    await driver.waitReady();
    await driver.start(app);

    await check("the window opens on the embedded page", async () => {
      await waitFor(async () => (await driver.execute("return document.readyState")) === "complete", "page load");
      const url = await driver.url();
      if (!url.startsWith("lanternfold://app/")) throw new Error(`unexpected page ${url}`);
      assertEqual(await driver.title(), "Lanternfold", "title");
      const rect = await driver.windowRect();
      assertEqual([rect.width, rect.height], [1280, 820], "initial window size");
    });

    await check("the page shows the backend's answer", async () => {
      const text = await waitFor(
        async () => {
          const shown = await driver.execute(
            "const el = document.querySelector('[data-testid=backend-status]'); return el && el.dataset.status === 'online' ? el.textContent : null;",
          );
          return shown;
        },
        "the backend status",
      );
      assertEqual(text, "Lanternfold backend online", "status text");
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
      const calls = readFileSync(`${answers}.calls`, "utf8").trim().split("\n").map((line) => JSON.parse(line));
      assertEqual(calls, [
        { command: "plugin:dialog|open", options },
        { command: "plugin:dialog|save", options: save },
      ], "recorded calls");
    });

    await check("the clipboard plugin writes text", async () => {
      assertEqual(await driver.executeAsync(INVOKE, ["plugin:clipboard-manager|write_text", { text: "bundle" }]), {
        ok: true,
        value: null,
      }, "answer");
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
      await driver.request("POST", driver.sessionPath("/window/rect"), { width: 500, height: 300 });
      const small = await driver.windowRect();
      if (small.width < 960 || small.height < 640) throw new Error(`window shrank to ${JSON.stringify(small)}`);
      await driver.request("POST", driver.sessionPath("/window/rect"), { width: 1300, height: 860 });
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

    if (screenshotPath) {
      writeFileSync(screenshotPath, Buffer.from(await driver.screenshot(), "base64"));
    }
  } catch (error) {
    results.push({ name: "driver session", ok: false });
    console.log(`FAIL driver session: ${error.message}`);
  } finally {
    try {
      await withTimeout(driver.stop(), 15_000, "closing the session");
    } catch (error) {
      console.log(`note: ${error.message}`);
    }
    try {
      process.kill(-driverProcess.pid, "SIGTERM");
    } catch {}
    await sleep(300);
    try {
      process.kill(-driverProcess.pid, "SIGKILL");
    } catch {}
    clearTimeout(overall);
    removeQuietly(home);
  }

  const passed = results.filter((r) => r.ok).length;
  const failed = results.length - passed;
  console.log(`${passed} passed, ${failed} failed`);
  process.exit(failed === 0 && passed > 0 ? 0 : 1);
}

main();
