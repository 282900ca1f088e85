// Fixture repositories built by the tests themselves: files written into a fresh temporary folder
// and committed with git under an isolated home, a fixed identity and fixed dates, so that the
// commit (and so its short hash) is the same on every run and every machine.
import { spawnSync } from "node:child_process";
import { mkdirSync, mkdtempSync, realpathSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";

import { removeQuietly } from "./util.mjs";

const FIXED_DATE = "2024-03-01T12:00:00+00:00";

export function gitEnvironment(home) {
  const env = { ...process.env };
  for (const name of Object.keys(env)) {
    if (name.startsWith("GIT_")) delete env[name];
  }
  return {
    ...env,
    HOME: home,
    XDG_CONFIG_HOME: join(home, ".config"),
    GIT_CONFIG_NOSYSTEM: "1",
    GIT_AUTHOR_NAME: "Lanternfold Fixture",
    GIT_AUTHOR_EMAIL: "fixture@lanternfold.invalid",
    GIT_AUTHOR_DATE: FIXED_DATE,
    GIT_COMMITTER_NAME: "Lanternfold Fixture",
    GIT_COMMITTER_EMAIL: "fixture@lanternfold.invalid",
    GIT_COMMITTER_DATE: FIXED_DATE,
    LC_ALL: "C",
  };
}

export function writeFiles(root, files) {
  for (const [relative, content] of Object.entries(files)) {
    const path = join(root, relative);
    mkdirSync(dirname(path), { recursive: true });
    writeFileSync(path, content);
  }
}

// Builds `name` inside a new temporary folder from `files` (relative path -> text or bytes) and,
// with `commit`, commits everything on branch main. `populate(root)` may write further files
// (large trees) before the commit. Answers { path, root, git(args), remove() }: `path` is the
// canonical path the application will report.
export function createFixtureRepository(files = {}, { name = "fixture-repo", commit = true, populate } = {}) {
  const folder = mkdtempSync(join(tmpdir(), "lanternfold-fixture-"));
  const home = join(folder, "home");
  const root = join(folder, name);
  mkdirSync(home);
  mkdirSync(root);
  const env = gitEnvironment(home);
  const git = (args, timeout = 120_000) => {
    const run = spawnSync("git", args, { cwd: root, env, encoding: "utf8", timeout, maxBuffer: 64 << 20 });
    if (run.error) throw new Error(`git ${args.join(" ")}: ${run.error.message}`);
    if (run.status !== 0) throw new Error(`git ${args.join(" ")} failed (${run.status}): ${run.stderr.trim()}`);
    return run.stdout.trim();
  };
  try {
    git(["init", "-q", "-b", "main"]);
    writeFiles(root, files);
    if (populate) populate(root);
    if (commit) {
      git(["add", "-A"]);
      git(["commit", "-q", "--no-gpg-sign", "-m", "Fixture"]);
    }
  } catch (error) {
    removeQuietly(folder);
    throw error;
  }
  return { path: realpathSync(root), root, git, remove: () => removeQuietly(folder) };
}
