// What the window benchmarks share: whatever they make (fixtures, the journey's home, the driver and
// the application) is removed on every way out: success, failure, the time limit, Ctrl+C or kill.
import { removeQuietly } from "../../tests/e2e/lib/util.mjs";

// Runs body(journey) and always cleans up; answers the exit status (0 when body returned).
export async function runBench(journey, limitMs, body) {
  let cleaned = false;
  const cleanNow = () => {
    if (cleaned) return;
    cleaned = true;
    journey.killDriver("SIGKILL");
    for (const cleanup of journey.cleanups) cleanup();
    removeQuietly(journey.home);
  };
  const onSignal = (signal) => {
    console.log(`stopped by ${signal}; removing what the benchmark made`);
    cleanNow();
    process.exit(130);
  };
  process.once("SIGINT", onSignal);
  process.once("SIGTERM", onSignal);
  process.once("SIGHUP", onSignal);
  const overall = setTimeout(() => {
    console.log(`the benchmark exceeded ${limitMs} ms`);
    cleanNow();
    process.exit(1);
  }, limitMs);

  let status = 0;
  try {
    await body(journey);
  } catch (error) {
    console.log(`benchmark failed: ${error.stack ?? error.message}`);
    status = 1;
  } finally {
    clearTimeout(overall);
    try {
      await journey.cleanup();
    } catch {}
    cleanNow();
  }
  return status;
}
