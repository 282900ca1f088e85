// One representative call of every client wrapper (test data), with the command name and the
// exact argument object it must send, keys in order. The client's unit test checks the wrappers
// against it; the contract test sends the same calls, with real paths, to the backend harness.
import { REPOSITORY_DIALOG, type BackendClient, type CommandName } from "../backend/client";
import type {
  AppPreferencesInput,
  ContextBundleDiffOptions,
  FeedbackLogInput,
  FeedbackReportInput,
  GitDiffRequest,
  PromptHistoryEntryInput,
  PromptTemplateInput,
  SaveDialogOptions,
  WorkspacePresetInput,
} from "../backend/types";

export interface WrapperCase {
  method: keyof BackendClient;
  call: (client: BackendClient) => Promise<unknown>;
  command: CommandName;
  args: Record<string, unknown>;
}

export interface CasePaths {
  // A repository that is a git work tree with at least two commits.
  repo: string;
  // A text file in it, relative to the root.
  file: string;
  // A path inside the repository where no file exists.
  missingFile: string;
  // A plain-text path list.
  listFile: string;
  // Where an export may be written.
  exportPath: string;
}

export function wrapperCases({ repo, file, missingFile, listFile, exportPath }: CasePaths): WrapperCase[] {
  const preferences: AppPreferencesInput = {
    preferredEditor: "Cursor",
    defaultOutputFormat: "markdown",
    defaultContextBudget: 64000,
    defaultPromptTemplateId: null,
    secretScannerStrictness: "balanced",
    historyRetentionDays: 30,
    updateChannel: "stable",
    autoCheckUpdates: true,
  };
  const logInput: FeedbackLogInput = {
    severity: "error",
    title: "Scan failed",
    message: "Unable to scan",
    details: null,
    repoRoot: repo,
  };
  const reportInput: FeedbackReportInput = {
    featureArea: "Bundles",
    description: "Export was slow",
    includeSystemMetadata: true,
    includeRecentLogs: true,
    includeRepoPath: false,
    repoPath: null,
  };
  const request: GitDiffRequest = { baseRef: "HEAD~1", headRef: "HEAD", comparisonMode: "branchReview", scopePath: null };
  const diffOptions: ContextBundleDiffOptions = {
    baseRef: "HEAD~1",
    headRef: "HEAD",
    comparisonMode: "commitRange",
    scopePath: null,
    includeMode: "diffAndFullContents",
  };
  const metadata = { estimatedTokens: 120, selectedTokens: 100 };
  const historyInput: PromptHistoryEntryInput = {
    repoRoot: repo,
    repoName: "fixture",
    gitMetadata: null,
    selectedRelativePaths: [file],
    outputFormat: "xml",
    templateId: null,
    userInstructions: "Review this",
    estimatedTokens: 120,
    outputContent: "<bundle/>",
    secretScanSummary: {
      findingsCount: 0,
      criticalCount: 0,
      warningCount: 0,
      affectedFilesCount: 0,
      detectorIds: [],
      action: "disabled",
    },
    diffMode: {
      baseRef: "HEAD~1",
      headRef: "HEAD",
      comparisonMode: "branchReview",
      rangeLabel: "HEAD~1...HEAD",
      scopePath: null,
      includeMode: "diffOnly",
      changedFilesCount: 1,
    },
    bundleSavedPath: null,
  };
  const templateInput: PromptTemplateInput = { name: "Mine", description: "A template", body: "Do it", tags: ["x"] };
  const workspaceInput: WorkspacePresetInput = {
    name: "Work",
    repoRoot: repo,
    selectedRelativePaths: [file],
    outputFormat: "markdown",
    selectedTemplateId: null,
    userInstructions: "Review",
    contextBudget: 64000,
    customExcludePatterns: ["dist/"],
  };
  const exportOptions: SaveDialogOptions = {
    title: "Export Context Bundle",
    defaultPath: "bundle.md",
    filters: [{ name: "Markdown", extensions: ["md"] }],
  };

  return [
    { method: "pingBackend", call: (c) => c.pingBackend(), command: "ping_backend", args: {} },
    { method: "loadAppSettings", call: (c) => c.loadAppSettings(), command: "load_app_settings", args: {} },
    { method: "setSelectedRepository", call: (c) => c.setSelectedRepository(repo), command: "set_selected_repository", args: { path: repo } },
    { method: "clearRepository", call: (c) => c.clearRepository(), command: "clear_repository", args: {} },
    { method: "setPreferredEditor", call: (c) => c.setPreferredEditor("VS Code"), command: "set_preferred_editor", args: { preferredEditor: "VS Code" } },
    { method: "saveAppPreferencesCommand", call: (c) => c.saveAppPreferencesCommand(preferences), command: "save_app_preferences_command", args: { input: preferences } },
    { method: "refreshRepository", call: (c) => c.refreshRepository(repo), command: "refresh_repository", args: { path: repo } },

    { method: "loadUpdateState", call: (c) => c.loadUpdateState(), command: "load_update_state", args: {} },
    { method: "checkForUpdates", call: (c) => c.checkForUpdates("stable"), command: "check_for_updates", args: { channel: "stable" } },
    { method: "installAvailableUpdate", call: (c) => c.installAvailableUpdate("current"), command: "install_available_update", args: { channel: "current" } },

    { method: "loadFeedbackLogs", call: (c) => c.loadFeedbackLogs(), command: "load_feedback_logs", args: {} },
    { method: "recordFeedbackLog", call: (c) => c.recordFeedbackLog(logInput), command: "record_feedback_log", args: { input: logInput } },
    { method: "clearFeedbackLogs", call: (c) => c.clearFeedbackLogs(), command: "clear_feedback_logs", args: {} },
    { method: "buildFeedbackReport", call: (c) => c.buildFeedbackReport(reportInput), command: "build_feedback_report", args: { input: reportInput } },
    { method: "openSupportEmail", call: (c) => c.openSupportEmail(), command: "open_support_email", args: {} },
    { method: "openFeedbackIssuesUrl", call: (c) => c.openFeedbackIssuesUrl(), command: "open_feedback_issues_url", args: {} },

    { method: "getGitMetadata", call: (c) => c.getGitMetadata(repo), command: "get_git_metadata", args: { path: repo } },
    { method: "getGitDiffDefaults", call: (c) => c.getGitDiffDefaults(repo), command: "get_git_diff_defaults", args: { path: repo } },
    { method: "listGitChangedFiles", call: (c) => c.listGitChangedFiles(repo, request), command: "list_git_changed_files", args: { path: repo, request } },
    {
      method: "getGitFileDiffText",
      call: (c) => c.getGitFileDiffText(repo, request, file),
      command: "get_git_file_diff_text",
      args: { path: repo, request, relativePath: file, oldRelativePath: null },
    },
    {
      method: "getGitFileDiffText",
      call: (c) => c.getGitFileDiffText(repo, request, file, "old/name.ts"),
      command: "get_git_file_diff_text",
      args: { path: repo, request, relativePath: file, oldRelativePath: "old/name.ts" },
    },
    { method: "scanRepository", call: (c) => c.scanRepository(repo), command: "scan_repository", args: { path: repo, customExcludePatterns: [] } },
    {
      method: "scanRepository",
      call: (c) => c.scanRepository(repo, ["dist/", "*.log"]),
      command: "scan_repository",
      args: { path: repo, customExcludePatterns: ["dist/", "*.log"] },
    },
    {
      method: "readFilePreview",
      call: (c) => c.readFilePreview(repo, file, { loadFull: true, allowIgnored: false }),
      command: "read_file_preview",
      args: { root: repo, path: file, options: { loadFull: true, allowIgnored: false } },
    },
    {
      method: "resolveLocalDependencies",
      call: (c) => c.resolveLocalDependencies(repo, [file]),
      command: "resolve_local_dependencies",
      args: { root: repo, paths: [file], maxDepth: 2 },
    },
    {
      method: "resolveLocalDependencies",
      call: (c) => c.resolveLocalDependencies(repo, [file], 5),
      command: "resolve_local_dependencies",
      args: { root: repo, paths: [file], maxDepth: 5 },
    },
    {
      method: "generateContextBundle",
      call: (c) => c.generateContextBundle(repo, [file], "Review", "markdown", metadata),
      command: "generate_context_bundle",
      args: {
        root: repo,
        paths: [file],
        userInstructions: "Review",
        format: "markdown",
        metadata,
        secretMode: "none",
        diffOptions: null,
        secretScannerStrictness: "disabled",
      },
    },
    {
      method: "generateContextBundle",
      call: (c) => c.generateContextBundle(repo, [file], "", "xml", metadata, "redact", diffOptions, "strict"),
      command: "generate_context_bundle",
      args: {
        root: repo,
        paths: [file],
        userInstructions: "",
        format: "xml",
        metadata,
        secretMode: "redact",
        diffOptions,
        secretScannerStrictness: "strict",
      },
    },
    {
      method: "scanContextBundleForSecrets",
      call: (c) => c.scanContextBundleForSecrets(repo, [file], "Review"),
      command: "scan_context_bundle_for_secrets",
      args: { root: repo, paths: [file], userInstructions: "Review", diffOptions: null, secretScannerStrictness: "disabled" },
    },
    {
      method: "scanContextBundleForSecrets",
      call: (c) => c.scanContextBundleForSecrets(repo, [file], "Review", diffOptions, "balanced"),
      command: "scan_context_bundle_for_secrets",
      args: { root: repo, paths: [file], userInstructions: "Review", diffOptions, secretScannerStrictness: "balanced" },
    },
    // The editor calls name a missing file, so that no program is started.
    {
      method: "openFileInEditor",
      call: (c) => c.openFileInEditor(repo, missingFile, "System Default"),
      command: "open_file_in_editor",
      args: { repoRoot: repo, path: missingFile, preferredEditor: "System Default", line: null },
    },
    {
      method: "openFileInEditor",
      call: (c) => c.openFileInEditor(repo, missingFile, "VS Code", 12),
      command: "open_file_in_editor",
      args: { repoRoot: repo, path: missingFile, preferredEditor: "VS Code", line: 12 },
    },
    {
      method: "revealFileInFinder",
      call: (c) => c.revealFileInFinder(repo, missingFile),
      command: "reveal_file_in_finder",
      args: { repoRoot: repo, path: missingFile },
    },

    {
      method: "exportContextBundle",
      call: (c) => c.exportContextBundle(exportPath, "# Bundle"),
      command: "export_context_bundle",
      args: { path: exportPath, content: "# Bundle" },
    },
    { method: "readSelectionListFile", call: (c) => c.readSelectionListFile(listFile), command: "read_selection_list_file", args: { path: listFile } },
    { method: "loadPromptHistory", call: (c) => c.loadPromptHistory(), command: "load_prompt_history", args: {} },
    {
      method: "createPromptHistoryEntry",
      call: (c) => c.createPromptHistoryEntry(historyInput),
      command: "create_prompt_history_entry",
      args: { input: historyInput },
    },
    { method: "deletePromptHistoryEntry", call: (c) => c.deletePromptHistoryEntry("history-1"), command: "delete_prompt_history_entry", args: { id: "history-1" } },
    { method: "clearPromptHistory", call: (c) => c.clearPromptHistory(), command: "clear_prompt_history", args: {} },
    { method: "loadPromptTemplates", call: (c) => c.loadPromptTemplates(), command: "load_prompt_templates", args: {} },
    { method: "createPromptTemplate", call: (c) => c.createPromptTemplate(templateInput), command: "create_prompt_template", args: { input: templateInput } },
    { method: "duplicatePromptTemplate", call: (c) => c.duplicatePromptTemplate("template-1"), command: "duplicate_prompt_template", args: { templateId: "template-1" } },
    { method: "deletePromptTemplate", call: (c) => c.deletePromptTemplate("template-1"), command: "delete_prompt_template", args: { templateId: "template-1" } },
    { method: "exportPromptTemplatesJson", call: (c) => c.exportPromptTemplatesJson(), command: "export_prompt_templates_json", args: {} },
    {
      method: "importPromptTemplatesJson",
      call: (c) => c.importPromptTemplatesJson('{"templates":[{"name":"In","body":"Do"}]}'),
      command: "import_prompt_templates_json",
      args: { json: '{"templates":[{"name":"In","body":"Do"}]}' },
    },
    { method: "loadWorkspaces", call: (c) => c.loadWorkspaces(), command: "load_workspaces", args: {} },
    { method: "createWorkspace", call: (c) => c.createWorkspace(workspaceInput), command: "create_workspace", args: { input: workspaceInput } },
    {
      method: "updateWorkspace",
      call: (c) => c.updateWorkspace("workspace-1", workspaceInput),
      command: "update_workspace",
      args: { id: "workspace-1", input: workspaceInput },
    },
    { method: "renameWorkspace", call: (c) => c.renameWorkspace("workspace-1", "Renamed"), command: "rename_workspace", args: { id: "workspace-1", name: "Renamed" } },
    { method: "deleteWorkspace", call: (c) => c.deleteWorkspace("workspace-1"), command: "delete_workspace", args: { id: "workspace-1" } },

    {
      method: "openDialog",
      call: (c) => c.openDialog(REPOSITORY_DIALOG),
      command: "plugin:dialog|open",
      args: { options: { directory: true, multiple: false, title: "Select Repository", canCreateDirectories: false } },
    },
    {
      method: "saveDialog",
      call: (c) => c.saveDialog(exportOptions),
      command: "plugin:dialog|save",
      args: { options: { title: "Export Context Bundle", defaultPath: "bundle.md", filters: [{ name: "Markdown", extensions: ["md"] }] } },
    },
    { method: "writeClipboardText", call: (c) => c.writeClipboardText("copied"), command: "plugin:clipboard-manager|write_text", args: { text: "copied" } },
    { method: "restartApp", call: (c) => c.restartApp(), command: "plugin:process|restart", args: {} },
  ];
}
