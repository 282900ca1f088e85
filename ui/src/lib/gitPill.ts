// The top bar's one-line summary of the open repository's git state.

export interface GitPillFacts {
  gitAvailable: boolean;
  isGitRepo: boolean;
  branch: string | null;
  shortCommitSha: string | null;
  dirtyWorkingTree: boolean;
}

export function gitPillText(git: GitPillFacts | null): string {
  if (!git) return "Git unknown";
  if (!git.gitAvailable) return "Git unavailable";
  if (!git.isGitRepo) return "No git repo";
  return [git.branch ?? "detached", git.shortCommitSha ?? "no commit", git.dirtyWorkingTree ? "dirty" : "clean"].join(
    " · ",
  );
}
