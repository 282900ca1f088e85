// Turns a rejected backend call into the sentence the user sees. Each area of the page has its
// own map because one code means different things by area ("pathMissing" is the repository for
// git, a file for the preview); a flow uses its own area's map, never a neighbour's.
import type { CommandError } from "../backend/types";

export const UNEXPECTED_ERROR_TEXT = "Unexpected local app error.";

// A CommandError only when the value is an object whose `code` and `message` are both strings;
// the window shell's plain-text refusals and anything else give null.
export function asCommandError(value: unknown): CommandError | null {
  if (typeof value !== "object" || value === null) return null;
  const { code, message } = value as { code?: unknown; message?: unknown };
  if (typeof code !== "string" || typeof message !== "string") return null;
  return { code, message };
}

// The backend's message; else the message of an exception raised inside the page; else the
// generic text (a shell refusal's own text is never shown).
export function describeError(value: unknown): string {
  const error = asCommandError(value);
  if (error) return error.message;
  if (value instanceof Error) return value.message;
  return UNEXPECTED_ERROR_TEXT;
}

type AreaText = string | ((error: CommandError, value: unknown) => string);

const backendMessage: AreaText = (error) => error.message;

function backendMessageOr(fallback: string): AreaText {
  return (error) => (error.message.trim() === "" ? fallback : error.message);
}

function areaMap(table: Record<string, AreaText>): (value: unknown) => string {
  return (value) => {
    const error = asCommandError(value);
    // Own keys only: a code such as "toString" must not reach Object's prototype.
    if (!error || !Object.hasOwn(table, error.code)) return describeError(value);
    const text = table[error.code];
    return typeof text === "string" ? text : text(error, value);
  };
}

const REPOSITORY_MISSING = "Selected repository no longer exists.";

export const describeGitError = areaMap({
  gitUnavailable: "Git is not installed or is not available on PATH.",
  notGitRepository: "Selected folder is not a Git repository.",
  invalidGitRef: backendMessage,
  invalidGitScope: backendMessage,
  invalidGitPath: backendMessage,
  gitDiffTooLarge: backendMessage,
  gitDiffFailed: backendMessageOr("Unable to read Git diff for these refs."),
  pathMissing: REPOSITORY_MISSING,
  permissionDenied: "Lanternfold does not have permission to read the selected repository.",
});

export const describeRepositoryError = areaMap({
  pathMissing: REPOSITORY_MISSING,
  notDirectory: "Selected path is not a directory.",
  permissionDenied: "Lanternfold does not have permission to read the selected directory.",
  invalidPath: "Selected path is not valid for local settings storage.",
});

export const describeEditorError = areaMap({
  pathOutsideRoot: "Editor action blocked a file outside the selected repository.",
  notFile: "Editor action target is not a regular file.",
  pathMissing: "Editor action target no longer exists.",
  invalidPath: "Editor action path is not valid UTF-8.",
  editorCommandUnavailable: "Editor command is unavailable on this Mac.",
  editorOpenFailed: backendMessageOr("Unable to open the selected file."),
  permissionDenied: "Lanternfold does not have permission to access the selected file.",
});

export const describePreviewError = areaMap({
  pathOutsideRoot: "Preview blocked because the file is outside the selected repository.",
  ignoredFile: "Preview blocked because the file is ignored by .gitignore or .lanternfoldignore.",
  binaryFile: "Preview skipped because the file appears to be binary.",
  invalidUtf8: "Preview skipped because the file is not valid UTF-8 text.",
  notFile: "Preview path is not a regular file.",
  permissionDenied: "Lanternfold does not have permission to read this file.",
  pathMissing: "Preview file no longer exists.",
  symlinkSkipped: "Preview skipped symlinked files.",
});

const gitText: AreaText = (_error, value) => describeGitError(value);

export const describeBundleError = areaMap({
  emptySelection: "Select at least one file before generating a context bundle.",
  pathOutsideRoot: "Bundle generation blocked because a selected file is outside the repository.",
  ignoredFile: "Bundle generation blocked because a selected file is ignored by repository ignore rules.",
  binaryFile: "Bundle generation blocked because a selected file appears to be binary.",
  invalidUtf8: "Bundle generation blocked because a selected file is not valid UTF-8 text.",
  permissionDenied: "Bundle generation blocked because a selected file cannot be read.",
  pathMissing: "Bundle generation blocked because a selected file no longer exists.",
  exportPathIsDirectory: "Export path points to a directory.",
  exportPathIsSymlink: "Export path points to a symlink. Choose a regular Markdown file path.",
  exportPermissionDenied: "Lanternfold does not have permission to write to the selected export path.",
  exportWriteFailed: "Unable to write the exported context bundle.",
  gitUnavailable: gitText,
  notGitRepository: gitText,
  invalidGitRef: gitText,
  invalidGitPath: gitText,
  gitDiffFailed: gitText,
  gitDiffTooLarge: gitText,
});

const SAVE_WORKSPACES_FAILED = "Unable to save local workspaces.";

export const describeWorkspaceError = areaMap({
  workspaceMissing: "Selected workspace no longer exists.",
  invalidWorkspace: backendMessage,
  invalidWorkspacePath: "Workspace selections must be relative paths inside the repository.",
  invalidExcludePattern: "One custom exclude pattern is invalid.",
  workspaceStoreReadFailed: "Unable to read local workspaces.",
  workspaceStoreCreateFailed: SAVE_WORKSPACES_FAILED,
  workspaceStoreSerializeFailed: SAVE_WORKSPACES_FAILED,
  pathMissing: "Workspace repository no longer exists.",
  notDirectory: "Workspace repository path is not a directory.",
  permissionDenied: "Lanternfold does not have permission to read the workspace repository.",
});

const SAVE_TEMPLATES_FAILED = "Unable to save local prompt templates.";

export const describeTemplateError = areaMap({
  invalidTemplate: backendMessage,
  builtInTemplate: "Built-in templates cannot be deleted. Duplicate it before editing your own copy.",
  templateMissing: "Selected prompt template no longer exists.",
  invalidTemplateJson: "Template import JSON is invalid.",
  emptyTemplateImport: "Template import JSON did not contain any templates.",
  templateStoreReadFailed: "Unable to read local prompt templates.",
  templateStoreCreateFailed: SAVE_TEMPLATES_FAILED,
  templateStoreSerializeFailed: SAVE_TEMPLATES_FAILED,
  templateExportFailed: "Unable to export prompt templates.",
});

export const describeUpdateError = areaMap({
  updaterNotConfigured: "Updates are not configured in this build.",
  updaterInvalidManifestUrl: "The configured update manifest URL is invalid.",
  updaterInsecureEndpoint: "The update manifest URL must use HTTPS.",
  updaterInvalidManifest: "The update manifest is invalid or does not include this macOS target.",
  updateNetworkUnavailable: "Unable to reach the update server. Check internet access and try again.",
  updateUnavailable: "No update is currently available for this channel.",
  updateDownloadFailed: "The update download failed before installation.",
  updateInvalidSignature: "The update signature is invalid. Installation was blocked.",
  updateInstallFailed: "The update could not be installed on this Mac.",
  updaterConfigurationFailed: backendMessage,
  updateCheckFailed: backendMessage,
});

const WRITE_FEEDBACK_FAILED = "Unable to write local feedback logs.";

export const describeFeedbackError = areaMap({
  feedbackLogReadFailed: "Unable to read local feedback logs.",
  feedbackLogSerializeFailed: WRITE_FEEDBACK_FAILED,
  feedbackLogWriteFailed: WRITE_FEEDBACK_FAILED,
  feedbackLogPermissionDenied: "Lanternfold does not have permission to update local feedback logs.",
  feedbackOpenFailed: "macOS could not open the selected feedback destination.",
});

const SAVE_HISTORY_FAILED = "Unable to save local prompt history.";

export const describeHistoryError = areaMap({
  historyEntryMissing: "Selected prompt history entry no longer exists.",
  invalidHistoryEntry: backendMessage,
  invalidHistoryPath: "Prompt history entry contains an invalid saved relative path.",
  historyStoreReadFailed: "Unable to read local prompt history.",
  historyStoreCreateFailed: SAVE_HISTORY_FAILED,
  historyStoreSerializeFailed: SAVE_HISTORY_FAILED,
  pathMissing: "History repository no longer exists.",
  notDirectory: "History repository path is not a directory.",
  permissionDenied: "Lanternfold does not have permission to read the history repository.",
});

// A store's own write reports a failing path of its file in the app-data directory with the path
// codes ("pathMissing", "notDirectory", "permissionDenied") and a message that begins with the
// store's write context. The area maps read those codes as the repository being gone, which is
// only true of the repository check before the write: that one keeps the area's sentence, while a
// failing write of the store file shows the backend's own text.
const STORE_PATH_CODES = new Set(["pathMissing", "notDirectory", "permissionDenied"]);

function storeText(describe: (value: unknown) => string, writeContext: string): (value: unknown) => string {
  return (value) => {
    const error = asCommandError(value);
    return error && STORE_PATH_CODES.has(error.code) && error.message.startsWith(writeContext)
      ? describeError(value)
      : describe(value);
  };
}

export const describeWorkspaceStoreError = storeText(describeWorkspaceError, "Unable to write workspaces");
export const describeHistoryStoreError = storeText(describeHistoryError, "Unable to write prompt history");
