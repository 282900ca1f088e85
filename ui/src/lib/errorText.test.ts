import { describe, expect, it } from "vitest";

import {
  asCommandError,
  describeBundleError,
  describeEditorError,
  describeError,
  describeFeedbackError,
  describeGitError,
  describeHistoryError,
  describeHistoryStoreError,
  describePreviewError,
  describeRepositoryError,
  describeTemplateError,
  describeUpdateError,
  describeWorkspaceError,
  describeWorkspaceStoreError,
} from "./errorText";

const UNEXPECTED = "Unexpected local app error.";
const MESSAGE = "backend says so";
const err = (code: string, message = MESSAGE) => ({ code, message });

describe("asCommandError", () => {
  it.each([
    ["a plain CommandError", { code: "pathMissing", message: "gone" }, { code: "pathMissing", message: "gone" }],
    ["extra keys dropped", { code: "x", message: "y", details: 1 }, { code: "x", message: "y" }],
    ["an empty message", { code: "x", message: "" }, { code: "x", message: "" }],
    ["a numeric message", { code: "x", message: 5 }, null],
    ["a numeric code", { code: 1, message: "x" }, null],
    ["a missing message", { code: "x" }, null],
    ["null", null, null],
    ["undefined", undefined, null],
    ["a refusal text", "Command nope not found", null],
  ])("%s", (_name, value, expected) => {
    expect(asCommandError(value)).toEqual(expected);
  });

  it("returns a fresh record, not the value itself", () => {
    const value = { code: "x", message: "y" };
    expect(asCommandError(value)).not.toBe(value);
  });
});

describe("describeError", () => {
  it.each([
    ["a CommandError's message", err("ioError", "Unable to read: boom"), "Unable to read: boom"],
    ["a thrown error's message", new Error("script fault"), "script fault"],
    ["a decoding refusal", "invalid args `path` for command `x`: missing", UNEXPECTED],
    ["a string code with a numeric message", { code: "x", message: 3 }, UNEXPECTED],
    ["null", null, UNEXPECTED],
    ["undefined", undefined, UNEXPECTED],
    ["a number", 42, UNEXPECTED],
  ])("%s", (_name, value, expected) => {
    expect(describeError(value)).toBe(expected);
  });
});

type Map = (value: unknown) => string;

// [map, code, text]; null text means "the backend message".
const TABLE: [string, Map, string, string | null][] = [
  ["git", describeGitError, "gitUnavailable", "Git is not installed or is not available on PATH."],
  ["git", describeGitError, "notGitRepository", "Selected folder is not a Git repository."],
  ["git", describeGitError, "invalidGitRef", null],
  ["git", describeGitError, "invalidGitScope", null],
  ["git", describeGitError, "invalidGitPath", null],
  ["git", describeGitError, "gitDiffTooLarge", null],
  ["git", describeGitError, "gitDiffFailed", null],
  ["git", describeGitError, "pathMissing", "Selected repository no longer exists."],
  ["git", describeGitError, "permissionDenied", "Lanternfold does not have permission to read the selected repository."],

  ["repository", describeRepositoryError, "pathMissing", "Selected repository no longer exists."],
  ["repository", describeRepositoryError, "notDirectory", "Selected path is not a directory."],
  ["repository", describeRepositoryError, "permissionDenied", "Lanternfold does not have permission to read the selected directory."],
  ["repository", describeRepositoryError, "invalidPath", "Selected path is not valid for local settings storage."],

  ["editor", describeEditorError, "pathOutsideRoot", "Editor action blocked a file outside the selected repository."],
  ["editor", describeEditorError, "notFile", "Editor action target is not a regular file."],
  ["editor", describeEditorError, "pathMissing", "Editor action target no longer exists."],
  ["editor", describeEditorError, "invalidPath", "Editor action path is not valid UTF-8."],
  ["editor", describeEditorError, "editorCommandUnavailable", "Editor command is unavailable on this Mac."],
  ["editor", describeEditorError, "editorOpenFailed", null],
  ["editor", describeEditorError, "permissionDenied", "Lanternfold does not have permission to access the selected file."],

  ["preview", describePreviewError, "pathOutsideRoot", "Preview blocked because the file is outside the selected repository."],
  ["preview", describePreviewError, "ignoredFile", "Preview blocked because the file is ignored by .gitignore or .lanternfoldignore."],
  ["preview", describePreviewError, "binaryFile", "Preview skipped because the file appears to be binary."],
  ["preview", describePreviewError, "invalidUtf8", "Preview skipped because the file is not valid UTF-8 text."],
  ["preview", describePreviewError, "notFile", "Preview path is not a regular file."],
  ["preview", describePreviewError, "permissionDenied", "Lanternfold does not have permission to read this file."],
  ["preview", describePreviewError, "pathMissing", "Preview file no longer exists."],
  ["preview", describePreviewError, "symlinkSkipped", "Preview skipped symlinked files."],

  ["bundle", describeBundleError, "emptySelection", "Select at least one file before generating a context bundle."],
  ["bundle", describeBundleError, "pathOutsideRoot", "Bundle generation blocked because a selected file is outside the repository."],
  ["bundle", describeBundleError, "ignoredFile", "Bundle generation blocked because a selected file is ignored by repository ignore rules."],
  ["bundle", describeBundleError, "binaryFile", "Bundle generation blocked because a selected file appears to be binary."],
  ["bundle", describeBundleError, "invalidUtf8", "Bundle generation blocked because a selected file is not valid UTF-8 text."],
  ["bundle", describeBundleError, "permissionDenied", "Bundle generation blocked because a selected file cannot be read."],
  ["bundle", describeBundleError, "pathMissing", "Bundle generation blocked because a selected file no longer exists."],
  ["bundle", describeBundleError, "exportPathIsDirectory", "Export path points to a directory."],
  ["bundle", describeBundleError, "exportPathIsSymlink", "Export path points to a symlink. Choose a regular Markdown file path."],
  ["bundle", describeBundleError, "exportPermissionDenied", "Lanternfold does not have permission to write to the selected export path."],
  ["bundle", describeBundleError, "exportWriteFailed", "Unable to write the exported context bundle."],
  ["bundle", describeBundleError, "gitUnavailable", "Git is not installed or is not available on PATH."],
  ["bundle", describeBundleError, "notGitRepository", "Selected folder is not a Git repository."],
  ["bundle", describeBundleError, "invalidGitRef", null],
  ["bundle", describeBundleError, "invalidGitPath", null],
  ["bundle", describeBundleError, "gitDiffFailed", null],
  ["bundle", describeBundleError, "gitDiffTooLarge", null],
  // Not in the bundle map: the generic path, which also shows the backend message.
  ["bundle", describeBundleError, "invalidGitScope", null],

  ["workspace", describeWorkspaceError, "workspaceMissing", "Selected workspace no longer exists."],
  ["workspace", describeWorkspaceError, "invalidWorkspace", null],
  ["workspace", describeWorkspaceError, "invalidWorkspacePath", "Workspace selections must be relative paths inside the repository."],
  ["workspace", describeWorkspaceError, "invalidExcludePattern", "One custom exclude pattern is invalid."],
  ["workspace", describeWorkspaceError, "workspaceStoreReadFailed", "Unable to read local workspaces."],
  ["workspace", describeWorkspaceError, "workspaceStoreCreateFailed", "Unable to save local workspaces."],
  ["workspace", describeWorkspaceError, "workspaceStoreSerializeFailed", "Unable to save local workspaces."],
  ["workspace", describeWorkspaceError, "pathMissing", "Workspace repository no longer exists."],
  ["workspace", describeWorkspaceError, "notDirectory", "Workspace repository path is not a directory."],
  ["workspace", describeWorkspaceError, "permissionDenied", "Lanternfold does not have permission to read the workspace repository."],

  ["template", describeTemplateError, "invalidTemplate", null],
  ["template", describeTemplateError, "builtInTemplate", "Built-in templates cannot be deleted. Duplicate it before editing your own copy."],
  ["template", describeTemplateError, "templateMissing", "Selected prompt template no longer exists."],
  ["template", describeTemplateError, "invalidTemplateJson", "Template import JSON is invalid."],
  ["template", describeTemplateError, "emptyTemplateImport", "Template import JSON did not contain any templates."],
  ["template", describeTemplateError, "templateStoreReadFailed", "Unable to read local prompt templates."],
  ["template", describeTemplateError, "templateStoreCreateFailed", "Unable to save local prompt templates."],
  ["template", describeTemplateError, "templateStoreSerializeFailed", "Unable to save local prompt templates."],
  ["template", describeTemplateError, "templateExportFailed", "Unable to export prompt templates."],

  ["update", describeUpdateError, "updaterNotConfigured", "Updates are not configured in this build."],
  ["update", describeUpdateError, "updaterInvalidManifestUrl", "The configured update manifest URL is invalid."],
  ["update", describeUpdateError, "updaterInsecureEndpoint", "The update manifest URL must use HTTPS."],
  ["update", describeUpdateError, "updaterInvalidManifest", "The update manifest is invalid or does not include this macOS target."],
  ["update", describeUpdateError, "updateNetworkUnavailable", "Unable to reach the update server. Check internet access and try again."],
  ["update", describeUpdateError, "updateUnavailable", "No update is currently available for this channel."],
  ["update", describeUpdateError, "updateDownloadFailed", "The update download failed before installation."],
  ["update", describeUpdateError, "updateInvalidSignature", "The update signature is invalid. Installation was blocked."],
  ["update", describeUpdateError, "updateInstallFailed", "The update could not be installed on this Mac."],
  ["update", describeUpdateError, "updaterConfigurationFailed", null],
  ["update", describeUpdateError, "updateCheckFailed", null],

  ["feedback", describeFeedbackError, "feedbackLogReadFailed", "Unable to read local feedback logs."],
  ["feedback", describeFeedbackError, "feedbackLogSerializeFailed", "Unable to write local feedback logs."],
  ["feedback", describeFeedbackError, "feedbackLogWriteFailed", "Unable to write local feedback logs."],
  ["feedback", describeFeedbackError, "feedbackLogPermissionDenied", "Lanternfold does not have permission to update local feedback logs."],
  ["feedback", describeFeedbackError, "feedbackOpenFailed", "macOS could not open the selected feedback destination."],

  ["history", describeHistoryError, "historyEntryMissing", "Selected prompt history entry no longer exists."],
  ["history", describeHistoryError, "invalidHistoryEntry", null],
  ["history", describeHistoryError, "invalidHistoryPath", "Prompt history entry contains an invalid saved relative path."],
  ["history", describeHistoryError, "historyStoreReadFailed", "Unable to read local prompt history."],
  ["history", describeHistoryError, "historyStoreCreateFailed", "Unable to save local prompt history."],
  ["history", describeHistoryError, "historyStoreSerializeFailed", "Unable to save local prompt history."],
  ["history", describeHistoryError, "pathMissing", "History repository no longer exists."],
  ["history", describeHistoryError, "notDirectory", "History repository path is not a directory."],
  ["history", describeHistoryError, "permissionDenied", "Lanternfold does not have permission to read the history repository."],
];

const MAPS: [string, Map][] = [
  ["git", describeGitError],
  ["repository", describeRepositoryError],
  ["editor", describeEditorError],
  ["preview", describePreviewError],
  ["bundle", describeBundleError],
  ["workspace", describeWorkspaceError],
  ["template", describeTemplateError],
  ["update", describeUpdateError],
  ["feedback", describeFeedbackError],
  ["history", describeHistoryError],
];

describe("area maps", () => {
  it.each(TABLE)("%s map: %s", (_area, map, code, text) => {
    expect(map(err(code))).toBe(text ?? MESSAGE);
  });

  it.each([
    ["editorOpenFailed", describeEditorError, "Unable to open the selected file."],
    ["gitDiffFailed", describeGitError, "Unable to read Git diff for these refs."],
    ["gitDiffFailed through the bundle map", describeBundleError, "Unable to read Git diff for these refs."],
  ])("%s with an empty or blank message falls back to its sentence", (name, map, fallback) => {
    const code = name.split(" ")[0]!;
    expect(map(err(code, ""))).toBe(fallback);
    expect(map(err(code, "  "))).toBe(fallback);
  });

  it.each(MAPS)("%s map: anything it does not know takes the generic path", (_area, map) => {
    expect(map(err("someOtherCode", "raw backend text"))).toBe("raw backend text");
    // Codes that only exist on Object's prototype are not map entries.
    expect(map(err("toString", "proto"))).toBe("proto");
    expect(map("Command load_workspaces not found")).toBe(UNEXPECTED);
    expect(map({ code: "pathMissing", message: 7 })).toBe(UNEXPECTED);
    expect(map(new Error("script fault"))).toBe("script fault");
  });

  it("keeps each area's meaning of a shared code", () => {
    expect(describeBundleError(err("pathMissing"))).toBe("Bundle generation blocked because a selected file no longer exists.");
    expect(describeGitError(err("pathMissing"))).toBe("Selected repository no longer exists.");
    expect(describePreviewError(err("pathMissing"))).toBe("Preview file no longer exists.");
  });
});

describe("store writes", () => {
  const WRITE = "Unable to write workspaces: Permission denied (os error 13)";
  const HISTORY_WRITE = "Unable to write prompt history: Permission denied (os error 13)";
  it.each([
    ["permissionDenied", describeWorkspaceStoreError, WRITE],
    ["pathMissing", describeWorkspaceStoreError, WRITE],
    ["notDirectory", describeWorkspaceStoreError, WRITE],
    ["workspaceMissing", describeWorkspaceStoreError, "Selected workspace no longer exists."],
    ["workspaceStoreCreateFailed", describeWorkspaceStoreError, "Unable to save local workspaces."],
    ["permissionDenied", describeHistoryStoreError, HISTORY_WRITE],
    ["pathMissing", describeHistoryStoreError, HISTORY_WRITE],
    ["historyEntryMissing", describeHistoryStoreError, "Selected prompt history entry no longer exists."],
  ])("%s shows the store's own text, never a repository sentence", (code, map, text) => {
    expect(map(err(code, map === describeHistoryStoreError ? HISTORY_WRITE : WRITE))).toBe(text);
  });

  // The repository check before a write answers with the same codes: it is the repository.
  it.each([
    ["pathMissing", describeWorkspaceStoreError, "Workspace repository no longer exists."],
    ["notDirectory", describeWorkspaceStoreError, "Workspace repository path is not a directory."],
    ["permissionDenied", describeWorkspaceStoreError, "Lanternfold does not have permission to read the workspace repository."],
    ["pathMissing", describeHistoryStoreError, "History repository no longer exists."],
  ])("%s from the repository check keeps the area's sentence", (code, map, text) => {
    expect(map(err(code, "Unable to access selected path: No such file or directory (os error 2)"))).toBe(text);
  });

  it("falls back like the area map for anything that is no command error", () => {
    expect(describeWorkspaceStoreError("refused")).toBe(UNEXPECTED);
    expect(describeHistoryStoreError(new Error("script fault"))).toBe("script fault");
  });
});
