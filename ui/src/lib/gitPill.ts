// The top bar's one-line summary of the open repository's git state, and the working tree's state
// in the words every panel uses.
import type { GitMetadata } from "../backend/types";

/** The fields of `GitMetadata` the working tree's state reads. */
export type WorkingTreeFacts = Pick<GitMetadata, "dirtyWorkingTree" | "dirtyWorkingTreeKnown">;

// A state git could not read is "unknown", never "clean"; records stored before the flag existed
// carry a known state.
export function workingTreeState(git: WorkingTreeFacts): "dirty" | "clean" | "unknown" {
  if (git.dirtyWorkingTreeKnown === false) return "unknown";
  return git.dirtyWorkingTree ? "dirty" : "clean";
}

/** The fields of `GitMetadata` the top bar's summary reads. */
export type GitPillFacts = Pick<GitMetadata, "gitAvailable" | "isGitRepo" | "branch" | "shortCommitSha"> & WorkingTreeFacts;

export function gitPillText(git: GitPillFacts | null): string {
  if (!git) return "Git unknown";
  if (!git.gitAvailable) return "Git unavailable";
  if (!git.isGitRepo) return "No git repo";
  return [git.branch ?? "detached", git.shortCommitSha ?? "no commit", workingTreeState(git)].join(" · ");
}
