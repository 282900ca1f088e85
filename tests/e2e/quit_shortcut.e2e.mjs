// Ctrl+Q and Meta (Super) +Q quit the application with status 0. Runs the application directly
// under a display (e.g. xvfb-run -a) and types the shortcut with xdotool through XTEST, as a user
// would. Usage: node quit_shortcut.e2e.mjs PATH/TO/lanternfold
import { spawn, spawnSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

// The webview's helper processes may still be writing caches for a moment after the application
// has gone; a leftover temporary folder is not a test failure. The child runs with Mesa's shader
// cache off, so those late writers have nothing to put back into the removed folder.
function removeQuietly(dir) {
  try {
    rmSync(dir, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
  } catch {}
}

const app = process.argv[2];
const xdotool = process.env.XDOTOOL ?? "xdotool";

function xdo(args, timeout = 15_000) {
  return spawnSync(xdotool, args, { encoding: "utf8", timeout });
}

function quitWith(keys) {
  return new Promise((done) => {
    const home = mkdtempSync(join(tmpdir(), "lanternfold-quit-"));
    const child = spawn(app, [], {
      env: { ...process.env, HOME: home, XDG_DATA_HOME: join(home, "data"), XDG_CACHE_HOME: join(home, "cache"), MESA_SHADER_CACHE_DISABLE: "true" },
      stdio: ["ignore", "ignore", "pipe"],
    });
    let stderr = "";
    child.stderr.on("data", (chunk) => (stderr += chunk));
    const finish = (outcome) => {
      clearTimeout(limit);
      try {
        child.kill("SIGKILL");
      } catch {}
      removeQuietly(home);
      done(outcome);
    };
    const limit = setTimeout(() => finish({ ok: false, why: "the application did not quit in time" }), 30_000);
    child.on("exit", (status, signal) => {
      clearTimeout(limit);
      removeQuietly(home);
      done(status === 0 ? { ok: true } : { ok: false, why: `exit status ${status} signal ${signal}: ${stderr}` });
    });

    const search = xdo(["search", "--sync", "--onlyvisible", "--name", "^Lanternfold$"], 20_000);
    const window = search.stdout.trim().split("\n")[0];
    if (!window) {
      finish({ ok: false, why: `window not found: ${search.stderr}` });
      return;
    }
    // A slow start may not be ready for the first key press yet: press again until it quits
    // (a few tries, then the time limit above decides).
    let tries = 0;
    const press = () => {
      if (child.exitCode !== null || tries >= 5) return;
      tries += 1;
      xdo(["windowfocus", "--sync", window], 5_000);
      xdo(["key", "--clearmodifiers", keys], 5_000);
      setTimeout(press, 4_000);
    };
    setTimeout(press, 1_000);
  });
}

let failed = 0;
for (const keys of ["ctrl+q", "super+q"]) {
  const outcome = await quitWith(keys);
  console.log(`${outcome.ok ? "ok  " : "FAIL"} ${keys} quits with status 0${outcome.ok ? "" : `: ${outcome.why}`}`);
  if (!outcome.ok) failed += 1;
}
console.log(`${2 - failed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
