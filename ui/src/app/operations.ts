// Every operation one panel offers another. Panels reach each other only through this object.
import { areaContext, type FlowContext } from "./flowContext";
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
// Each area is given the slices it owns, and no slice has two owners: an area changes another's
// slice only through that area's operations.
export function installOperations(ctx: FlowContext): Operations {
  Object.assign(
    ctx.ops,
    createShellOps(areaContext(ctx, ["shell"])),
    createRepositoryOps(areaContext(ctx, ["repository"])),
    createSearchOps(areaContext(ctx, ["search"])),
    createSelectionOps(areaContext<never>(ctx, [])),
    createPathListOps(areaContext(ctx, ["pathList"])),
    createPreviewOps(areaContext(ctx, ["preview"])),
    createAssemblyOps(areaContext(ctx, ["assembly"])),
    createNotesOps(areaContext(ctx, ["notes"])),
    createBundleOps(areaContext(ctx, ["bundle"])),
    createDeliveryOps(areaContext(ctx, ["secrets"])),
    createGitDiffOps(areaContext(ctx, ["gitDiff"])),
    createWorkspaceOps(areaContext(ctx, ["workspaces"])),
    createHistoryOps(areaContext(ctx, ["history"])),
    createTemplateOps(areaContext(ctx, ["templates"])),
    createSettingsOps(areaContext(ctx, ["settings"])),
    createStartupOps(areaContext(ctx, ["startup"])),
    createPaletteOps(areaContext(ctx, ["palette"])),
    createFeedbackOps(areaContext(ctx, ["feedback"])),
  );
  return ctx.ops;
}
