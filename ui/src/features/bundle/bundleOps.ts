// Bundle generation and delivery: preview, the copy and export flows, and what every delivery
// records (prompt history and the last-bundle snapshot). A flow works with the state as it stood
// when it started (its "frame": states are immutable values, so keeping one is enough).
import type { AreaContext } from "../../app/flowContext";
import type { AppState } from "../../app/state";
import type {
  ContextBundle,
  ContextBundleDiffOptions,
  ContextBundleFormat,
  ContextBundleSecretMode,
  PromptHistoryEntryInput,
  PromptHistorySecretScanSummary,
} from "../../backend/types";
import { lookupRequestFiles } from "../../lib/budget";
import {
  bundleTokenCount,
  deliveredFileCount,
  deliveredSnapshot,
  deliveryFiguresText,
  exportFileName,
  exportSaveDialogOptions,
  historySelectedRelativePaths,
  largeBundleDeclined,
  largeBundleQuestion,
  needsLargeBundleConfirmation,
  type DeliveryAction,
} from "../../lib/bundleKey";
import { describeBundleError, describeError } from "../../lib/errorText";
import { instructionsAsSent } from "../../lib/fileNotes";
import { currentGitDiffRequest, gitRangeLabel, normalizeScopePath } from "../../lib/gitDiff";
import { buildSecretScanSummary } from "../../lib/secretReview";

export const GENERATED_FOR_ACTION_MESSAGE =
  "Bundle generated for this action. Raw output is hidden unless you click Preview Bundle.";

// How a delivery ended: the bundle left the application, the user said no on the way (large
// bundle, cancelled save dialog), or something failed. Only "delivered" is followed by history,
// a snapshot and the notices that say something was delivered.
export type DeliveryOutcome = "delivered" | "declined" | "failed";
// How a copy or export flow ended: as its delivery did, stopped before delivering (check failed,
// generation failed or superseded, repository changed), or handed over to the secret review.
export type FlowOutcome = DeliveryOutcome | "stopped" | "review";

export interface GenerateRequest {
  frame: AppState;
  format: ContextBundleFormat;
  paths: string[];
  secretMode: ContextBundleSecretMode;
  key: string;
  loadingMessage: string;
  show: boolean;
}

// What every generation and scan of a request sends besides its paths.
export interface BundleRequestInputs {
  root: string;
  userInstructions: string;
  diffOptions: ContextBundleDiffOptions | null;
  secretScannerStrictness: AppState["settings"]["secretScannerStrictness"];
}

export interface DeliveryRequest {
  frame: AppState;
  action: DeliveryAction;
  bundle: ContextBundle;
  summary: PromptHistorySecretScanSummary;
  format: ContextBundleFormat;
  key: string;
}

export interface BundleOps {
  // validateBundleRequest with its consequence: a failing check shows its message in the bundle tab.
  checkBundleRequest(): boolean;
  bundleRequestInputs(frame: AppState, paths: readonly string[]): BundleRequestInputs | null;
  // The bundle, or null when there is none (no repository, failed, or superseded by a newer one).
  generateBundle(request: GenerateRequest): Promise<ContextBundle | null>;
  previewBundle(): Promise<void>;
  runCopyFlow(): Promise<FlowOutcome>;
  runExportFlow(): Promise<FlowOutcome>;
  deliverBundle(request: DeliveryRequest): Promise<DeliveryOutcome>;
  // Marks the start of a copy or export; false when one is already on its way.
  beginDelivery(): boolean;
  endDelivery(): void;
  setSaveGeneratedBundle(save: boolean): void;
  // A failure of the gate or the review, shown in the bundle tab.
  showBundleError(message: string): void;
}

export function createBundleOps(ctx: AreaContext<"bundle">): BundleOps {
  const { client } = ctx;
  const modelOf = (frame: AppState) => ctx.ops.assemblyModel(frame);

  const bundleRequestInputs: BundleOps["bundleRequestInputs"] = (frame, paths) => {
    const root = frame.repository.activeRepository?.rootPath;
    if (!root) return null;
    const files = lookupRequestFiles(paths, modelOf(frame).selectedByPath);
    const diff = frame.gitDiff;
    const diffOptions: ContextBundleDiffOptions | null =
      diff.appMode === "gitDiff"
        ? {
            ...currentGitDiffRequest(diff),
            includeMode: diff.gitDiffIncludeMode,
          }
        : null;
    return {
      root,
      userInstructions: instructionsAsSent(frame.assembly.userInstructions, files, frame.notes.fileNotes),
      diffOptions,
      secretScannerStrictness: frame.settings.secretScannerStrictness,
    };
  };

  const checkBundleRequest = () => {
    const message = ctx.ops.validateBundleRequest();
    if (message === null) return true;
    ctx.patch("bundle", { bundleState: { status: "error", message } });
    ctx.ops.setDetailTab("bundlePreview");
    return false;
  };

  // Only the latest generation's answer paints, and only while the repository it read is open (a
  // refresh of the same root keeps it).
  const generateBundle: BundleOps["generateBundle"] = async (request) => {
    const inputs = bundleRequestInputs(request.frame, request.paths);
    if (!inputs) return null;
    return ctx.request("bundleGeneration", { binding: "repository" }, async (ticket) => {
      ctx.ops.setDetailTab("bundlePreview");
      ticket.mark("bundle", { copyConfirmation: null, bundleState: { status: "loading", message: request.loadingMessage } });
      const estimate = modelOf(request.frame).estimateFor(request.format, request.paths);
      try {
        const bundle = await client.generateContextBundle(
          inputs.root,
          request.paths,
          inputs.userInstructions,
          request.format,
          { estimatedTokens: estimate.estimatedTokens, selectedTokens: estimate.selectedTokens },
          request.secretMode,
          inputs.diffOptions,
          inputs.secretScannerStrictness,
        );
        if (!ticket.wanted()) return null;
        ctx.patch("bundle", {
          bundleState: request.show
            ? { status: "ready", bundle, key: request.key }
            : { status: "idle", message: GENERATED_FOR_ACTION_MESSAGE },
        });
        return bundle;
      } catch (error) {
        if (ticket.wanted()) ctx.patch("bundle", { bundleState: { status: "error", message: describeBundleError(error) } });
        return null;
      }
    });
  };

  const chooseExportPath = async (frame: AppState, format: ContextBundleFormat) => {
    const name = exportFileName(
      format,
      { metadataName: frame.repository.repositoryMetadata?.name, repositoryName: frame.repository.activeRepository?.name },
      new Date(),
    );
    return client.saveDialog(exportSaveDialogOptions(format, name));
  };

  const confirmLargeBundle = (bundle: ContextBundle, action: DeliveryAction, key: string): boolean => {
    if (!needsLargeBundleConfirmation(bundle.outputSizeBytes)) return true;
    if (window.confirm(largeBundleQuestion(bundle.outputSizeBytes))) return true;
    const declined = largeBundleDeclined(action, bundle.outputSizeBytes);
    ctx.patch("bundle", { copyConfirmation: { status: "error", key, message: declined.message } });
    ctx.ops.showToast("info", declined.toastTitle, declined.toastMessage);
    return false;
  };

  const recordPromptHistory = async (
    frame: AppState,
    bundle: ContextBundle,
    savedPath: string | null,
    summary: PromptHistorySecretScanSummary,
    format: ContextBundleFormat,
  ) => {
    const repository = frame.repository.activeRepository;
    if (!repository) return;
    const diff = frame.gitDiff;
    const loaded = diff.gitDiffState.status === "ready" ? diff.gitDiffState : null;
    const includedFiles = bundle.includedFiles.map((file) => ({ relativePath: file.relativePath }));
    const input: PromptHistoryEntryInput = {
      repoRoot: repository.rootPath,
      repoName: frame.repository.repositoryMetadata?.name || repository.name,
      gitMetadata: frame.repository.gitMetadata,
      selectedRelativePaths: historySelectedRelativePaths(
        includedFiles,
        diff.appMode,
        diff.gitDiffIncludeMode,
        diff.changedFiles,
      ),
      outputFormat: format,
      templateId: frame.templates.selectedTemplateId || null,
      userInstructions: instructionsAsSent(frame.assembly.userInstructions, includedFiles, frame.notes.fileNotes),
      estimatedTokens: bundleTokenCount(bundle),
      outputContent: bundle.content,
      secretScanSummary: summary,
      diffMode:
        diff.appMode === "normal"
          ? null
          : {
              baseRef: diff.gitDiffBaseRef.trim(),
              headRef: diff.gitDiffHeadRef.trim(),
              comparisonMode: diff.gitDiffComparisonMode,
              rangeLabel: loaded
                ? loaded.rangeLabel
                : gitRangeLabel(diff.gitDiffBaseRef, diff.gitDiffHeadRef, diff.gitDiffComparisonMode),
              scopePath: loaded ? loaded.scopePath : normalizeScopePath(diff.gitDiffScopePath),
              includeMode: diff.gitDiffIncludeMode,
              changedFilesCount: diff.changedFiles.length,
            },
      bundleSavedPath: savedPath,
    };
    await ctx.ops.recordPromptHistoryEntry(input);
  };

  const recordBundleSnapshot = (frame: AppState, bundle: ContextBundle, format: ContextBundleFormat, key: string) => {
    const snapshot = deliveredSnapshot(modelOf(frame).currentSnapshot, {
      key,
      format,
      outputSizeBytes: bundle.outputSizeBytes,
      estimatedTokens: bundleTokenCount(bundle),
      createdAt: new Date().toISOString(),
    });
    // Stored by the root's persistence as soon as it changes.
    ctx.patch("bundle", { lastBundleSnapshot: snapshot });
  };

  const figuresOf = (frame: AppState, bundle: ContextBundle) => {
    const model = modelOf(frame);
    return {
      fileCount: deliveredFileCount(bundle, model.diffTextIncluded, frame.gitDiff.changedFiles.length),
      estimatedTokens: bundleTokenCount(bundle),
      outputSizeBytes: bundle.outputSizeBytes,
    };
  };

  const deliverByCopy = async ({ frame, bundle, summary, format, key }: DeliveryRequest): Promise<DeliveryOutcome> => {
    if (!confirmLargeBundle(bundle, "copy", key)) return "declined";
    try {
      await client.writeClipboardText(bundle.content);
    } catch (error) {
      const text = describeError(error);
      ctx.patch("bundle", { copyConfirmation: { status: "error", key, message: `Unable to copy bundle: ${text}` } });
      ctx.ops.showToast("error", "Copy failed", "Lanternfold could not write the generated context to the clipboard.", text);
      return "failed";
    }
    let savedPath: string | null = null;
    let warning: string | null = null;
    if (frame.bundle.saveGeneratedBundle) {
      try {
        const path = await chooseExportPath(frame, format);
        if (path === null) {
          warning = "Bundle copied, but the optional save dialog was cancelled.";
        } else {
          await client.exportContextBundle(path, bundle.content);
          savedPath = path;
        }
      } catch (error) {
        warning = `Copied to clipboard, but unable to save bundle to disk: ${describeBundleError(error)}`;
      }
    }
    await recordPromptHistory(frame, bundle, savedPath, summary, format);
    recordBundleSnapshot(frame, bundle, format, key);
    if (warning !== null) {
      ctx.patch("bundle", {
        copyConfirmation: { status: "error", key, message: warning },
        bundleState: { status: "idle", message: "Context was copied. Raw output is hidden unless you click Preview Bundle." },
      });
      ctx.ops.showToast("warning", "Copied with warning", warning);
      return "delivered";
    }
    const figures = figuresOf(frame, bundle);
    ctx.patch("bundle", {
      copyConfirmation: { status: "ready", key, action: "copied", ...figures, filePath: savedPath },
      bundleState: {
        status: "idle",
        message: "Context copied to the clipboard. Raw output is hidden unless you click Preview Bundle.",
      },
    });
    ctx.ops.showToast(
      "success",
      "Copied context",
      deliveryFiguresText(figures.fileCount, figures.estimatedTokens, figures.outputSizeBytes),
      savedPath === null ? undefined : `Saved bundle: ${savedPath}`,
    );
    return "delivered";
  };

  const deliverByExport = async ({ frame, bundle, summary, format, key }: DeliveryRequest): Promise<DeliveryOutcome> => {
    if (!confirmLargeBundle(bundle, "export", key)) return "declined";
    let path: string | null;
    try {
      path = await chooseExportPath(frame, format);
    } catch (error) {
      const text = describeError(error);
      ctx.patch("bundle", { copyConfirmation: { status: "error", key, message: `Unable to open export dialog: ${text}` } });
      ctx.ops.showToast("error", "Export dialog failed", "Lanternfold could not open the native save dialog.", text);
      return "failed";
    }
    if (path === null) {
      ctx.patch("bundle", { copyConfirmation: { status: "error", key, message: "Export cancelled. No file was written." } });
      ctx.ops.showToast("info", "Export cancelled", "No Markdown file was written.");
      return "declined";
    }
    try {
      await client.exportContextBundle(path, bundle.content);
    } catch (error) {
      const text = describeBundleError(error);
      ctx.patch("bundle", { copyConfirmation: { status: "error", key, message: `Unable to export bundle: ${text}` } });
      ctx.ops.showToast("error", "Export failed", "Lanternfold could not write the Markdown bundle.", text);
      return "failed";
    }
    await recordPromptHistory(frame, bundle, path, summary, format);
    recordBundleSnapshot(frame, bundle, format, key);
    const figures = figuresOf(frame, bundle);
    ctx.patch("bundle", {
      copyConfirmation: { status: "ready", key, action: "exported", ...figures, filePath: path },
      bundleState: { status: "idle", message: "Markdown exported. Raw output is hidden unless you click Preview Bundle." },
    });
    ctx.ops.showToast(
      "success",
      "Exported Markdown",
      deliveryFiguresText(figures.fileCount, figures.estimatedTokens, figures.outputSizeBytes),
      path,
    );
    return "delivered";
  };

  const deliverBundle: BundleOps["deliverBundle"] = (request) =>
    request.action === "copy" ? deliverByCopy(request) : deliverByExport(request);

  // Shared by both flows from the generated bundle on: scanner off delivers at once, else the gate.
  const deliverGenerated = async (
    frame: AppState,
    action: DeliveryAction,
    bundle: ContextBundle,
    format: ContextBundleFormat,
    paths: string[],
    key: string,
  ): Promise<FlowOutcome> => {
    if (frame.settings.secretScannerStrictness === "disabled") {
      const outcome = await deliverBundle({
        frame,
        action,
        bundle,
        summary: buildSecretScanSummary([], "disabled"),
        format,
        key,
      });
      if (outcome === "delivered") {
        ctx.ops.showToast(
          "warning",
          "Secret scanner disabled",
          action === "copy"
            ? "Context was copied without local secret scanning."
            : "Markdown was exported without local secret scanning.",
        );
      }
      return outcome;
    }
    return ctx.ops.runSecretGate({ frame, action, bundle, format, paths, key });
  };

  // A copy or export works from the state as it stood when it started, so a refresh of the same
  // repository does not stop it; another repository opened (or the repository cleared) before the
  // bundle left does, and says so.
  const runDeliveryFlow = async (action: DeliveryAction): Promise<FlowOutcome> => {
    if (!beginDelivery()) return "stopped";
    let outcome: FlowOutcome = "stopped";
    try {
      if (!checkBundleRequest()) return outcome;
      outcome = await ctx.request("delivery", { binding: "repository" }, async (ticket) => {
        const frame = ctx.state();
        const model = modelOf(frame);
        const paths = model.requestPaths;
        const format: ContextBundleFormat = action === "export" ? "markdown" : frame.assembly.outputFormat;
        const key = action === "export" ? model.keyFor("markdown", paths) : model.currentKey;
        if (action === "export") ctx.ops.setOutputFormat("markdown");
        const bundle = await generateBundle({
          frame,
          format,
          paths,
          secretMode: "none",
          key,
          loadingMessage:
            action === "copy"
              ? "Generating context bundle for clipboard copy."
              : "Generating Markdown context bundle for export.",
          show: false,
        });
        if (!ticket.wanted()) {
          repositoryChangedNotice(action, key);
          return "stopped";
        }
        if (!bundle) return "stopped";
        const result = await deliverGenerated(frame, action, bundle, format, paths, key);
        if (result === "stopped" && !ticket.wanted()) repositoryChangedNotice(action, key);
        return result;
      });
      return outcome;
    } finally {
      // A review keeps the delivery open until one of its outcomes settles it.
      if (outcome !== "review") endDelivery();
    }
  };

  const repositoryChangedNotice = (action: DeliveryAction, key: string) => {
    const message =
      action === "copy"
        ? "The repository changed before the bundle was ready. Nothing was copied."
        : "The repository changed before the bundle was ready. No file was written.";
    ctx.patch("bundle", { copyConfirmation: { status: "error", key, message } });
    ctx.ops.showToast("warning", action === "copy" ? "Copy stopped" : "Export stopped", message);
  };

  const beginDelivery = () => {
    if (ctx.state().bundle.deliveryInProgress) return false;
    ctx.patch("bundle", { deliveryInProgress: true });
    return true;
  };
  const endDelivery = () => ctx.patch("bundle", { deliveryInProgress: false });

  return {
    checkBundleRequest,
    bundleRequestInputs,
    generateBundle,
    async previewBundle() {
      if (ctx.state().bundle.deliveryInProgress) return;
      if (!checkBundleRequest()) return;
      const frame = ctx.state();
      const model = modelOf(frame);
      await generateBundle({
        frame,
        format: frame.assembly.outputFormat,
        paths: model.requestPaths,
        secretMode: "none",
        key: model.currentKey,
        loadingMessage: "Reading selected files and generating context bundle locally.",
        show: true,
      });
    },
    runCopyFlow: () => runDeliveryFlow("copy"),
    runExportFlow: () => runDeliveryFlow("export"),
    deliverBundle,
    beginDelivery,
    endDelivery,
    setSaveGeneratedBundle: (save) => ctx.patch("bundle", { saveGeneratedBundle: save }),
    showBundleError: (message) => ctx.patch("bundle", { bundleState: { status: "error", message } }),
  };
}
