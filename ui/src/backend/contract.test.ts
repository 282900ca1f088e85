// Sends every wrapper's argument object to the real backend through its command harness
// (lanternfold-ipc COMMAND JSON) and fails when the backend does not know the command or cannot
// decode the arguments. What the command then does (an answer or a CommandError) is not judged
// here. Runs only when LANTERNFOLD_IPC names the harness (CTest's ui_contract sets it).
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { createBackendClient } from "./client";
import { wrapperCases, type CasePaths } from "../test/wrapperCases";

interface NodeProcess {
  env: Record<string, string | undefined>;
}
interface ChildProcessModule {
  execFileSync(
    file: string,
    args: string[],
    options: { cwd?: string; env: Record<string, string>; encoding: "utf8"; stdio: string[]; timeout: number },
  ): string;
}
interface FsModule {
  mkdtempSync(prefix: string): string;
  mkdirSync(path: string, options: { recursive: boolean }): void;
  writeFileSync(path: string, data: string): void;
  realpathSync(path: string): string;
  rmSync(path: string, options: { recursive: boolean; force: boolean }): void;
}
interface OsModule {
  tmpdir(): string;
}

// The page's own type settings know no Node modules; the test reaches them by a runtime import.
const nodeModule = (name: string): Promise<unknown> => import(/* @vite-ignore */ name);

const processEnv = (globalThis as unknown as { process?: NodeProcess }).process?.env ?? {};
const harness = processEnv.LANTERNFOLD_IPC;

// Commands that would start a program (mail client, browser, editor, file manager) run where no
// program can be found, so that the test never opens anything on the machine.
const LAUNCHING = new Set(["open_support_email", "open_feedback_issues_url", "open_file_in_editor", "reveal_file_in_finder"]);

describe.skipIf(!harness)("backend contract", () => {
  let child: ChildProcessModule;
  let fs: FsModule;
  let scratch = "";
  let paths: CasePaths;
  let env: Record<string, string>;
  let launcherlessEnv: Record<string, string>;

  beforeAll(async () => {
    child = (await nodeModule("node:child_process")) as ChildProcessModule;
    fs = (await nodeModule("node:fs")) as FsModule;
    const os = (await nodeModule("node:os")) as OsModule;
    scratch = fs.realpathSync(fs.mkdtempSync(`${os.tmpdir()}/lanternfold-contract-`));
    for (const dir of ["home", "data", "no-programs", "repo/src"]) fs.mkdirSync(`${scratch}/${dir}`, { recursive: true });
    // Only what the harness needs: no update-server settings, no display, a private data folder.
    env = { PATH: processEnv.PATH ?? "/usr/bin:/bin", HOME: `${scratch}/home`, XDG_DATA_HOME: `${scratch}/data`, GIT_CONFIG_NOSYSTEM: "1" };
    launcherlessEnv = { ...env, PATH: `${scratch}/no-programs` };

    const repo = `${scratch}/repo`;
    const git = (...args: string[]) =>
      child.execFileSync("git", ["-c", "user.name=Contract", "-c", "user.email=contract@example.invalid", ...args], {
        cwd: repo,
        env,
        encoding: "utf8",
        stdio: ["ignore", "pipe", "pipe"],
        timeout: 20_000,
      });
    fs.writeFileSync(`${repo}/src/util.ts`, "export const one = 1;\n");
    fs.writeFileSync(`${repo}/src/main.ts`, 'import { one } from "./util";\nconsole.log(one);\n');
    git("-c", "init.defaultBranch=main", "init", "-q");
    git("add", ".");
    git("commit", "-q", "-m", "first");
    fs.writeFileSync(`${repo}/src/main.ts`, 'import { one } from "./util";\nconsole.log(one + 1);\n');
    git("commit", "-q", "-am", "second");
    fs.writeFileSync(`${scratch}/paths.txt`, "src/main.ts\n# a comment\nsrc/util.ts\n");

    paths = {
      repo,
      file: "src/main.ts",
      missingFile: "src/missing.ts",
      listFile: `${scratch}/paths.txt`,
      exportPath: `${scratch}/bundle.md`,
    };
  }, 60_000);

  afterAll(() => {
    if (scratch) fs.rmSync(scratch, { recursive: true, force: true });
  });

  // The table needs the fixture's paths, which exist only once beforeAll has run; the cases are
  // listed with placeholders and rebuilt with the real paths inside each test.
  const placeholder = { repo: "/r", file: "f", missingFile: "m", listFile: "/l", exportPath: "/e" };
  const own = wrapperCases(placeholder)
    .map((c, index) => ({ index, method: c.method, command: c.command }))
    .filter((c) => !c.command.startsWith("plugin:"));

  it.each(own)("$command ($method, case $index) is known and its arguments decode", async ({ index }) => {
    // The name and arguments exactly as the wrapper sends them.
    const sent: { command: string; args: Record<string, unknown> }[] = [];
    const client = createBackendClient(async (command, args) => {
      sent.push({ command, args });
      return null;
    });
    await wrapperCases(paths)[index]!.call(client);
    const { command, args } = sent[0]!;

    const output = child.execFileSync(harness!, [command, JSON.stringify(args)], {
      env: LAUNCHING.has(command) ? launcherlessEnv : env,
      encoding: "utf8",
      stdio: ["ignore", "pipe", "pipe"],
      timeout: 60_000,
    });
    const answer = JSON.parse(output.trim()) as { ok?: unknown; error?: unknown };
    expect("ok" in answer || "error" in answer).toBe(true);
    if (typeof answer.error === "string") {
      expect(answer.error, `${command} was refused`).not.toMatch(/^invalid args |^Command .* not found$/);
    }
  }, 70_000);
});
