// The top bar's one-line summary of the open repository's git state, and the working tree's state
// in the words every panel uses.

export interface WorkingTreeFacts {
  dirtyWorkingTree: boolean;
  dirtyWorkingTreeKnown?: boolean;
}

// A state git could not read is "unknown", never "clean"; records stored before the flag existed
// carry a known state.
export function workingTreeState(git: WorkingTreeFacts): "dirty" | "clean" | "unknown" {
  if (git.dirtyWorkingTreeKnown === false) return "unknown";
  return git.dirtyWorkingTree ? "dirty" : "clean";
}

export interface GitPillFacts extends WorkingTreeFacts {
  gitAvailable: boolean;
  isGitRepo: boolean;
  branch: string | null;
  shortCommitSha: string | null;
}

export function gitPillText(git: GitPillFacts | null): string {
  if (!git) return "Git unknown";
  if (!git.gitAvailable) return "Git unavailable";
  if (!git.isGitRepo) return "No git repo";
  return [git.branch ?? "detached", git.shortCommitSha ?? "no commit", workingTreeState(git)].join(" · ");
}
