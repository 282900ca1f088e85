// Every operation one panel offers another. Panels reach each other only through this object.
import type { FlowContext } from "./flowContext";
import { createShellOps, type ShellOps } from "./shellOps";
import { createAssemblyOps, type AssemblyOps } from "../features/assembly/assemblyOps";
import { createGitDiffOps, type GitDiffOps } from "../features/gitDiff/gitDiffOps";
import { createPreviewOps, type PreviewOps } from "../features/preview/previewOps";
import { createRepositoryOps, type RepositoryOps } from "../features/repository/repositoryOps";
import { createSearchOps, type SearchOps } from "../features/search/searchOps";
import { createSettingsOps, type SettingsOps } from "../features/settings/settingsOps";
import { createStartupOps, type StartupOps } from "../features/startup/startupOps";
import { createWorkspaceOps, type WorkspaceOps } from "../features/workspaces/workspaceOps";

export interface Operations
  extends ShellOps,
    RepositoryOps,
    PreviewOps,
    SearchOps,
    GitDiffOps,
    WorkspaceOps,
    StartupOps,
    SettingsOps,
    AssemblyOps {}

// Fills ctx.ops; the factories may only call one another's operations at run time, not while built.
export function installOperations(ctx: FlowContext): Operations {
  Object.assign(
    ctx.ops,
    createShellOps(ctx),
    createRepositoryOps(ctx),
    createPreviewOps(ctx),
    createSearchOps(ctx),
    createGitDiffOps(ctx),
    createWorkspaceOps(ctx),
    createStartupOps(ctx),
    createSettingsOps(ctx),
    createAssemblyOps(ctx),
  );
  return ctx.ops;
}
