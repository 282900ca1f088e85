// The headless harness (build/lanternfold-ipc): one backend command through the window's
// dispatcher, for the figures a journey expects the page to show.
import { spawnSync } from "node:child_process";

export function runIpc(ipc, command, args, { dataHome, timeoutMs = 120_000 } = {}) {
  const env = { ...process.env };
  if (dataHome) env.XDG_DATA_HOME = dataHome;
  // Arguments go through standard input: a long path list would pass the command-line limit.
  const run = spawnSync(ipc, [command, "-"], {
    input: JSON.stringify(args ?? {}),
    env,
    encoding: "utf8",
    timeout: timeoutMs,
    maxBuffer: 1 << 30,
  });
  if (run.error) throw new Error(`${ipc} ${command}: ${run.error.message}`);
  if (run.status !== 0) throw new Error(`${ipc} ${command} exited with ${run.status}: ${run.stderr}`);
  const answer = JSON.parse(run.stdout);
  if (!("ok" in answer)) throw new Error(`${ipc} ${command} answered an error: ${JSON.stringify(answer.error)}`);
  return answer.ok;
}
