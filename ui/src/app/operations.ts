// Every operation one panel offers another. Panels reach each other only through this object.
import type { FlowContext } from "./flowContext";
import { createShellOps, type ShellOps } from "./shellOps";
import { createAssemblyOps, type AssemblyOps } from "../features/assembly/assemblyOps";
import { createBundleOps, type BundleOps } from "../features/bundle/bundleOps";
import { createDeliveryOps, type DeliveryOps } from "../features/delivery/deliveryOps";
import { createFeedbackOps, type FeedbackOps } from "../features/feedback/feedbackOps";
import { createGitDiffOps, type GitDiffOps } from "../features/gitDiff/gitDiffOps";
import { createHistoryOps, type HistoryOps } from "../features/history/historyOps";
import { createNotesOps, type NotesOps } from "../features/notes/notesOps";
import { createPaletteOps, type PaletteOps } from "../features/palette/paletteOps";
import { createPathListOps, type PathListOps } from "../features/pathList/pathListOps";
import { createPreviewOps, type PreviewOps } from "../features/preview/previewOps";
import { createRepositoryOps, type RepositoryOps } from "../features/repository/repositoryOps";
import { createSearchOps, type SearchOps } from "../features/search/searchOps";
import { createSelectionOps, type SelectionOps } from "../features/selection/selectionOps";
import { createSettingsOps, type SettingsOps } from "../features/settings/settingsOps";
import { createStartupOps, type StartupOps } from "../features/startup/startupOps";
import { createTemplateOps, type TemplateOps } from "../features/templates/templateOps";
import { createWorkspaceOps, type WorkspaceOps } from "../features/workspaces/workspaceOps";

export interface Operations
  extends ShellOps,
    RepositoryOps,
    SearchOps,
    SelectionOps,
    PathListOps,
    PreviewOps,
    AssemblyOps,
    NotesOps,
    BundleOps,
    DeliveryOps,
    GitDiffOps,
    WorkspaceOps,
    HistoryOps,
    TemplateOps,
    SettingsOps,
    StartupOps,
    PaletteOps,
    FeedbackOps {}

// Fills ctx.ops; the factories may only call one another's operations at run time, not while built.
export function installOperations(ctx: FlowContext): Operations {
  Object.assign(
    ctx.ops,
    createShellOps(ctx),
    createRepositoryOps(ctx),
    createSearchOps(ctx),
    createSelectionOps(ctx),
    createPathListOps(ctx),
    createPreviewOps(ctx),
    createAssemblyOps(ctx),
    createNotesOps(ctx),
    createBundleOps(ctx),
    createDeliveryOps(ctx),
    createGitDiffOps(ctx),
    createWorkspaceOps(ctx),
    createHistoryOps(ctx),
    createTemplateOps(ctx),
    createSettingsOps(ctx),
    createStartupOps(ctx),
    createPaletteOps(ctx),
    createFeedbackOps(ctx),
  );
  return ctx.ops;
}
