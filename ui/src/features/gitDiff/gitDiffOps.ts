// Git-diff mode's operations.
import type { FlowContext } from "../../app/flowContext";
import { INITIAL_GIT_DIFF_STATE, statusLine } from "../../app/state";

export interface GitDiffOps {
  // Defaults again and normal mode; the include mode is the user's and survives repository changes.
  resetGitDiffMode(): void;
  applyGitDiffDefaults(baseRef: string, headRef: string): void;
  failGitDiffDefaults(message: string): void;
}

export function createGitDiffOps(ctx: FlowContext): GitDiffOps {
  const idleLoad = {
    changedFiles: INITIAL_GIT_DIFF_STATE.changedFiles,
    changedFileFilter: INITIAL_GIT_DIFF_STATE.changedFileFilter,
    gitDiffState: INITIAL_GIT_DIFF_STATE.gitDiffState,
    fileDiffPreview: INITIAL_GIT_DIFF_STATE.fileDiffPreview,
    largeDiffSelectionArmed: false,
  };
  return {
    resetGitDiffMode() {
      ctx.patch("gitDiff", (current) => ({ ...INITIAL_GIT_DIFF_STATE, gitDiffIncludeMode: current.gitDiffIncludeMode }));
    },
    applyGitDiffDefaults(baseRef, headRef) {
      ctx.patch("gitDiff", {
        ...idleLoad,
        gitDiffBaseRef: baseRef,
        gitDiffHeadRef: headRef,
        gitDiffComparisonMode: "branchReview",
        gitDiffScopePath: "",
      });
    },
    failGitDiffDefaults(message) {
      ctx.patch("gitDiff", { gitDiffState: statusLine("error", message), changedFiles: [] });
    },
  };
}
