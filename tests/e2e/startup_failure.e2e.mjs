// Without a display the application cannot open its window: it must stop with status 101 and
// the start-up failure message on standard error, and ignore its command-line arguments.
// Usage: node startup_failure.e2e.mjs PATH/TO/lanternfold
import { spawnSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

// The webview's helper processes may still be writing caches for a moment after the application
// has gone; a leftover temporary folder is not a test failure.
function removeQuietly(dir) {
  try {
    rmSync(dir, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
  } catch {}
}

const app = process.argv[2];
const home = mkdtempSync(join(tmpdir(), "lanternfold-nodisplay-"));
const env = { ...process.env, HOME: home, XDG_DATA_HOME: join(home, "data") };
delete env.DISPLAY;
delete env.WAYLAND_DISPLAY;

let failed = 0;
for (const args of [[], ["--help"], ["some/path", "--automation"]]) {
  const run = spawnSync(app, args, { env, encoding: "utf8", timeout: 30_000 });
  const ok = run.status === 101 && run.stderr.startsWith("error while running Lanternfold: ") && run.stdout === "";
  console.log(`${ok ? "ok  " : "FAIL"} ${JSON.stringify(args)}: status ${run.status}, stderr ${JSON.stringify(run.stderr)}`);
  if (!ok) failed += 1;
}
removeQuietly(home);
console.log(`${3 - failed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
