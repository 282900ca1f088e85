import { describe, expect, it } from "vitest";

import { gitPillText, type GitPillFacts } from "./gitPill";

const repo: GitPillFacts = {
  gitAvailable: true,
  isGitRepo: true,
  branch: "main",
  shortCommitSha: "3f2a9c1",
  dirtyWorkingTree: false,
};

describe("gitPillText", () => {
  it.each([
    ["no metadata", null, "Git unknown"],
    ["git missing", { ...repo, gitAvailable: false, isGitRepo: false }, "Git unavailable"],
    ["outside a work tree", { ...repo, isGitRepo: false }, "No git repo"],
    ["a clean branch", repo, "main · 3f2a9c1 · clean"],
    ["a dirty detached head", { ...repo, branch: null, dirtyWorkingTree: true }, "detached · 3f2a9c1 · dirty"],
    ["no commit yet", { ...repo, shortCommitSha: null }, "main · no commit · clean"],
    ["a state git could not read", { ...repo, dirtyWorkingTreeKnown: false }, "main · 3f2a9c1 · unknown"],
    ["a known clean state", { ...repo, dirtyWorkingTreeKnown: true }, "main · 3f2a9c1 · clean"],
  ])("%s", (_name, git, text) => expect(gitPillText(git)).toBe(text));
});
