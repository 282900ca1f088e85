// A journey drives the real window the way a user would, across application restarts.
//
// Each journey gets its own temporary HOME, XDG_DATA_HOME, XDG_CONFIG_HOME and XDG_CACHE_HOME, a
// dialog-answers file (LANTERNFOLD_TEST_DIALOG_ANSWERS) and WebKitWebDriver on a free local port,
// which launches the application with automation allowed. A new session is a new application
// process with the same data home, so restart() shows what survives a restart. Every wait is
// bounded and so is the whole journey; when a step fails the window is saved as
// <build>/e2e-<name>-failure.png, and the driver and the application are always stopped.
import { deepStrictEqual } from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";

import { createFixtureRepository } from "./fixture.mjs";
import { runIpc } from "./ipc.mjs";
import { freePort, removeQuietly, sleep, waitFor, withTimeout } from "./util.mjs";
import { WebDriver } from "./webdriver.mjs";

export { Keys } from "./webdriver.mjs";
export { sleep, waitFor } from "./util.mjs";

export class StepFailure extends Error {}

export function assertEqual(actual, expected, what) {
  try {
    deepStrictEqual(actual, expected);
  } catch {
    throw new Error(`${what}: expected ${JSON.stringify(expected)}, got ${JSON.stringify(actual)}`);
  }
}

export function assert(condition, what) {
  if (!condition) throw new Error(what);
}

// Process ids of the direct children of `pid` (the driver's launched application).
function childProcesses(pid) {
  const children = [];
  try {
    for (const task of readdirSync(`/proc/${pid}/task`)) {
      const list = readFileSync(`/proc/${pid}/task/${task}/children`, "utf8").trim();
      if (list) children.push(...list.split(/\s+/).map(Number));
    }
  } catch {}
  return children;
}

function running(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    return !/^\d+ \(.*\) [ZX]/s.test(stat);
  } catch {
    return false;
  }
}

export class Journey {
  constructor({ name, app, limitMs = 180_000, dialogAnswers = [], driverBinary, screenshotDir } = {}) {
    this.name = name;
    this.app = resolve(app ?? "build/lanternfold");
    this.buildDir = dirname(this.app);
    this.limitMs = limitMs;
    this.driverBinary = driverBinary ?? process.env.WEBKIT_WEBDRIVER ?? "/usr/bin/WebKitWebDriver";
    this.failureScreenshot = join(screenshotDir ?? this.buildDir, `e2e-${name}-failure.png`);
    rmSync(this.failureScreenshot, { force: true });

    this.home = mkdtempSync(join(tmpdir(), `lanternfold-e2e-${name}-`));
    this.dataHome = join(this.home, "data");
    this.configHome = join(this.home, "config");
    this.cacheHome = join(this.home, "cache");
    for (const dir of [this.dataHome, this.configHome, this.cacheHome]) mkdirSync(dir);
    this.answersFile = join(this.home, "dialog-answers.json");
    this.setDialogAnswers(dialogAnswers);

    this.driverProcess = null;
    this.page = null;
    this.sessions = 0;
    this.results = [];
    this.cleanups = [];
    this.screenshotTaken = false;
  }

  // The application reads the file again at every dialog; each process starts at its first answer.
  setDialogAnswers(answers) {
    writeFileSync(this.answersFile, JSON.stringify(answers));
  }

  // The options each dialog was opened with, in order, for every process of this journey.
  dialogCalls() {
    const file = `${this.answersFile}.calls`;
    if (!existsSync(file)) return [];
    return readFileSync(file, "utf8").trim().split("\n").filter(Boolean).map((line) => JSON.parse(line));
  }

  fixtureRepository(files, options) {
    const fixture = createFixtureRepository(files, options);
    this.cleanups.push(() => fixture.remove());
    return fixture;
  }

  // One backend command through the harness, with a data home of its own so that it never
  // touches the application's settings.
  ipc(command, args) {
    return runIpc(join(this.buildDir, "lanternfold-ipc"), command, args, { dataHome: join(this.home, "ipc-data") });
  }

  get environment() {
    return {
      ...process.env,
      HOME: this.home,
      XDG_DATA_HOME: this.dataHome,
      XDG_CONFIG_HOME: this.configHome,
      XDG_CACHE_HOME: this.cacheHome,
      LANTERNFOLD_WEBVIEW_AUTOMATION: "1",
      LANTERNFOLD_TEST_DIALOG_ANSWERS: this.answersFile,
    };
  }

  async startDriver() {
    const port = await freePort();
    this.driverProcess = spawn(this.driverBinary, [`--port=${port}`], {
      env: this.environment,
      stdio: ["ignore", "inherit", "inherit"],
      detached: true,
    });
    this.driverProcess.on("error", (error) => console.log(`FAIL starting ${this.driverBinary}: ${error.message}`));
    this.page = new WebDriver(port);
    await this.page.waitReady();
  }

  // Starts the application (a new WebDriver session) and waits for the page to load.
  async start() {
    if (!this.driverProcess) await this.startDriver();
    await this.page.start(this.app);
    this.sessions += 1;
    await this.page.setTimeouts({ script: 30_000, pageLoad: 30_000, implicit: 0 });
    await waitFor(async () => (await this.page.execute("return document.readyState")) === "complete", "page load");
    return this.page;
  }

  // Ends the session and waits until the application process has gone, so that whatever it
  // stores on the way out is on disk before the next start.
  async stopApp() {
    if (!this.page?.session) return;
    const apps = childProcesses(this.driverProcess.pid);
    await withTimeout(this.page.stop(), 20_000, "closing the session");
    await waitFor(() => apps.every((pid) => !running(pid)), "the application to exit", 20_000);
  }

  async restart() {
    await this.stopApp();
    return this.start();
  }

  async saveFailureScreenshot() {
    if (this.screenshotTaken || !this.page?.session) return;
    this.screenshotTaken = true;
    try {
      writeFileSync(this.failureScreenshot, await withTimeout(this.page.screenshot(), 15_000, "screenshot"));
      console.log(`note: the window at the failure is in ${this.failureScreenshot}`);
    } catch (error) {
      console.log(`note: no failure screenshot: ${error.message}`);
    }
  }

  async record(name, body) {
    try {
      await body();
      this.results.push({ name, ok: true });
      console.log(`ok   ${name}`);
      return true;
    } catch (error) {
      this.results.push({ name, ok: false });
      console.log(`FAIL ${name}: ${error.message}`);
      await this.saveFailureScreenshot();
      return false;
    }
  }

  // A check that the following ones do not depend on: a failure is reported and the run goes on.
  check(name, body) {
    return this.record(name, body);
  }

  // A step of the journey: the following steps build on it, so a failure ends the journey.
  async step(name, body) {
    if (!(await this.record(name, body))) throw new StepFailure(name);
  }

  killDriver(signal) {
    if (!this.driverProcess) return;
    try {
      process.kill(-this.driverProcess.pid, signal);
    } catch {}
  }

  async cleanup() {
    if (this.page?.session) {
      try {
        await withTimeout(this.page.stop(), 15_000, "closing the session");
      } catch (error) {
        console.log(`note: ${error.message}`);
      }
    }
    this.killDriver("SIGTERM");
    await sleep(300);
    this.killDriver("SIGKILL");
    for (const cleanup of this.cleanups) cleanup();
    removeQuietly(this.home);
  }
}

// Runs `body(journey)` within the journey's time limit, reports every check and exits the
// process: status 0 only when at least one check ran and none failed.
export async function runJourney(options, body) {
  const journey = new Journey(options);
  const overall = setTimeout(() => {
    console.log(`FAIL the ${journey.name} journey exceeded its time limit of ${journey.limitMs} ms`);
    journey.killDriver("SIGKILL");
    for (const cleanup of journey.cleanups) cleanup();
    removeQuietly(journey.home);
    process.exit(1);
  }, journey.limitMs);

  try {
    await journey.start();
    await body(journey);
  } catch (error) {
    if (!(error instanceof StepFailure)) {
      journey.results.push({ name: "journey", ok: false });
      console.log(`FAIL ${journey.name} journey: ${error.stack ?? error.message}`);
      await journey.saveFailureScreenshot();
    }
  } finally {
    await journey.cleanup();
    clearTimeout(overall);
  }

  const passed = journey.results.filter((r) => r.ok).length;
  const failed = journey.results.length - passed;
  console.log(`${journey.name}: ${passed} passed, ${failed} failed`);
  process.exit(failed === 0 && passed > 0 ? 0 : 1);
}
