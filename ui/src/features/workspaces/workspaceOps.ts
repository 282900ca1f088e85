// Workspace operations.
import type { FlowContext } from "../../app/flowContext";

export interface WorkspaceOps {
  // Fills the workspace-name field with a suggestion unless the user has written one.
  suggestWorkspaceName(name: string): void;
}

export function createWorkspaceOps(ctx: FlowContext): WorkspaceOps {
  return {
    suggestWorkspaceName(name) {
      ctx.patch("workspaces", (current) => (current.workspaceName === "" ? { workspaceName: name } : {}));
    },
  };
}
