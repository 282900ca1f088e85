// The one way the page reaches the backend: a thin typed wrapper per command. Each wrapper sends a
// fixed command name and a fixed argument object (keys in a fixed order, defaults filled in) and
// hands back whatever the call resolves or rejects with: no retry, caching, time-out or logging,
// and no catching, so every flow sees the backend's own CommandError or the shell's refusal text.
import type {
  AppPreferencesInput,
  AppSettings,
  ContextBundle,
  ContextBundleDiffOptions,
  ContextBundleFormat,
  ContextBundleMetadataInput,
  ContextBundleSecretMode,
  DependencyResolution,
  EditorOpenResult,
  FeedbackLogEntry,
  FeedbackLogInput,
  FeedbackReport,
  FeedbackReportInput,
  FilePreview,
  FilePreviewOptions,
  GitChangedFilesResult,
  GitDiffDefaults,
  GitDiffRequest,
  GitDiffText,
  GitMetadata,
  OpenDialogOptions,
  PreferredEditor,
  PromptHistoryEntry,
  PromptHistoryEntryInput,
  PromptTemplate,
  PromptTemplateInput,
  RepositoryMetadata,
  SaveDialogOptions,
  ScanResult,
  SecretScannerStrictness,
  SecretScanResult,
  SelectionListImport,
  SettingsLoadResult,
  UpdateChannel,
  UpdateCheckResult,
  UpdateInstallResult,
  UpdateState,
  WorkspacePreset,
  WorkspacePresetInput,
} from "./types";

export type InvokeFn = (command: string, args: Record<string, unknown>) => Promise<unknown>;

type NoArgs = Record<string, never>;

// Every call the page makes: its argument object (keys in the order they are sent) and what the
// call resolves with. Written once; the wrappers, the test fake and the contract test all key on it.
export interface CommandMap {
  ping_backend: { args: NoArgs; result: string };
  load_app_settings: { args: NoArgs; result: SettingsLoadResult };
  set_selected_repository: { args: { path: string }; result: AppSettings };
  clear_repository: { args: NoArgs; result: AppSettings };
  set_preferred_editor: { args: { preferredEditor: PreferredEditor }; result: AppSettings };
  save_app_preferences_command: { args: { input: AppPreferencesInput }; result: AppSettings };
  refresh_repository: { args: { path: string }; result: RepositoryMetadata };

  load_update_state: { args: NoArgs; result: UpdateState };
  check_for_updates: { args: { channel: UpdateChannel }; result: UpdateCheckResult };
  install_available_update: { args: { channel: UpdateChannel }; result: UpdateInstallResult };

  load_feedback_logs: { args: NoArgs; result: FeedbackLogEntry[] };
  record_feedback_log: { args: { input: FeedbackLogInput }; result: FeedbackLogEntry[] };
  clear_feedback_logs: { args: NoArgs; result: FeedbackLogEntry[] };
  build_feedback_report: { args: { input: FeedbackReportInput }; result: FeedbackReport };
  open_support_email: { args: NoArgs; result: null };
  open_feedback_issues_url: { args: NoArgs; result: null };

  get_git_metadata: { args: { path: string }; result: GitMetadata };
  get_git_diff_defaults: { args: { path: string }; result: GitDiffDefaults };
  list_git_changed_files: { args: { path: string; request: GitDiffRequest }; result: GitChangedFilesResult };
  get_git_file_diff_text: {
    args: { path: string; request: GitDiffRequest; relativePath: string; oldRelativePath: string | null };
    result: GitDiffText;
  };
  scan_repository: { args: { path: string; customExcludePatterns: string[] }; result: ScanResult };
  read_file_preview: { args: { root: string; path: string; options: FilePreviewOptions }; result: FilePreview };
  resolve_local_dependencies: {
    args: { root: string; paths: string[]; maxDepth: number };
    result: DependencyResolution;
  };
  generate_context_bundle: {
    args: {
      root: string;
      paths: string[];
      userInstructions: string;
      format: ContextBundleFormat;
      metadata: ContextBundleMetadataInput;
      secretMode: ContextBundleSecretMode;
      diffOptions: ContextBundleDiffOptions | null;
      secretScannerStrictness: SecretScannerStrictness;
    };
    result: ContextBundle;
  };
  scan_context_bundle_for_secrets: {
    args: {
      root: string;
      paths: string[];
      userInstructions: string;
      diffOptions: ContextBundleDiffOptions | null;
      secretScannerStrictness: SecretScannerStrictness;
    };
    result: SecretScanResult;
  };
  open_file_in_editor: {
    args: { repoRoot: string; path: string; preferredEditor: PreferredEditor; line: number | null };
    result: EditorOpenResult;
  };
  reveal_file_in_finder: { args: { repoRoot: string; path: string }; result: EditorOpenResult };

  export_context_bundle: { args: { path: string; content: string }; result: null };
  read_selection_list_file: { args: { path: string }; result: SelectionListImport };
  load_prompt_history: { args: NoArgs; result: PromptHistoryEntry[] };
  create_prompt_history_entry: { args: { input: PromptHistoryEntryInput }; result: PromptHistoryEntry[] };
  delete_prompt_history_entry: { args: { id: string }; result: PromptHistoryEntry[] };
  clear_prompt_history: { args: NoArgs; result: PromptHistoryEntry[] };
  load_prompt_templates: { args: NoArgs; result: PromptTemplate[] };
  create_prompt_template: { args: { input: PromptTemplateInput }; result: PromptTemplate[] };
  duplicate_prompt_template: { args: { templateId: string }; result: PromptTemplate[] };
  delete_prompt_template: { args: { templateId: string }; result: PromptTemplate[] };
  export_prompt_templates_json: { args: NoArgs; result: string };
  import_prompt_templates_json: { args: { json: string }; result: PromptTemplate[] };
  load_workspaces: { args: NoArgs; result: WorkspacePreset[] };
  create_workspace: { args: { input: WorkspacePresetInput }; result: WorkspacePreset[] };
  update_workspace: { args: { id: string; input: WorkspacePresetInput }; result: WorkspacePreset[] };
  rename_workspace: { args: { id: string; name: string }; result: WorkspacePreset[] };
  delete_workspace: { args: { id: string }; result: WorkspacePreset[] };

  // The window shell's plugins.
  "plugin:dialog|open": { args: { options: OpenDialogOptions }; result: string | null };
  "plugin:dialog|save": { args: { options: SaveDialogOptions }; result: string | null };
  "plugin:clipboard-manager|write_text": { args: { text: string }; result: null };
  "plugin:process|restart": { args: NoArgs; result: null };
}

export type CommandName = keyof CommandMap;
export type CommandArgs<C extends CommandName> = CommandMap[C]["args"];
export type CommandResult<C extends CommandName> = CommandMap[C]["result"];

export interface BackendClient {
  pingBackend(): Promise<string>;
  loadAppSettings(): Promise<SettingsLoadResult>;
  setSelectedRepository(path: string): Promise<AppSettings>;
  clearRepository(): Promise<AppSettings>;
  setPreferredEditor(preferredEditor: PreferredEditor): Promise<AppSettings>;
  saveAppPreferencesCommand(input: AppPreferencesInput): Promise<AppSettings>;
  refreshRepository(path: string): Promise<RepositoryMetadata>;

  loadUpdateState(): Promise<UpdateState>;
  checkForUpdates(channel: UpdateChannel): Promise<UpdateCheckResult>;
  installAvailableUpdate(channel: UpdateChannel): Promise<UpdateInstallResult>;

  loadFeedbackLogs(): Promise<FeedbackLogEntry[]>;
  recordFeedbackLog(input: FeedbackLogInput): Promise<FeedbackLogEntry[]>;
  clearFeedbackLogs(): Promise<FeedbackLogEntry[]>;
  buildFeedbackReport(input: FeedbackReportInput): Promise<FeedbackReport>;
  openSupportEmail(): Promise<null>;
  openFeedbackIssuesUrl(): Promise<null>;

  getGitMetadata(path: string): Promise<GitMetadata>;
  getGitDiffDefaults(path: string): Promise<GitDiffDefaults>;
  listGitChangedFiles(path: string, request: GitDiffRequest): Promise<GitChangedFilesResult>;
  getGitFileDiffText(
    path: string,
    request: GitDiffRequest,
    relativePath: string,
    oldRelativePath?: string | null,
  ): Promise<GitDiffText>;
  scanRepository(path: string, customExcludePatterns?: string[]): Promise<ScanResult>;
  readFilePreview(root: string, path: string, options: FilePreviewOptions): Promise<FilePreview>;
  resolveLocalDependencies(root: string, paths: string[], maxDepth?: number): Promise<DependencyResolution>;
  generateContextBundle(
    root: string,
    paths: string[],
    userInstructions: string,
    format: ContextBundleFormat,
    metadata: ContextBundleMetadataInput,
    secretMode?: ContextBundleSecretMode,
    diffOptions?: ContextBundleDiffOptions | null,
    secretScannerStrictness?: SecretScannerStrictness,
  ): Promise<ContextBundle>;
  scanContextBundleForSecrets(
    root: string,
    paths: string[],
    userInstructions: string,
    diffOptions?: ContextBundleDiffOptions | null,
    secretScannerStrictness?: SecretScannerStrictness,
  ): Promise<SecretScanResult>;
  openFileInEditor(
    repoRoot: string,
    path: string,
    preferredEditor: PreferredEditor,
    line?: number | null,
  ): Promise<EditorOpenResult>;
  revealFileInFinder(repoRoot: string, path: string): Promise<EditorOpenResult>;

  exportContextBundle(path: string, content: string): Promise<null>;
  readSelectionListFile(path: string): Promise<SelectionListImport>;
  loadPromptHistory(): Promise<PromptHistoryEntry[]>;
  createPromptHistoryEntry(input: PromptHistoryEntryInput): Promise<PromptHistoryEntry[]>;
  deletePromptHistoryEntry(id: string): Promise<PromptHistoryEntry[]>;
  clearPromptHistory(): Promise<PromptHistoryEntry[]>;
  loadPromptTemplates(): Promise<PromptTemplate[]>;
  createPromptTemplate(input: PromptTemplateInput): Promise<PromptTemplate[]>;
  duplicatePromptTemplate(templateId: string): Promise<PromptTemplate[]>;
  deletePromptTemplate(templateId: string): Promise<PromptTemplate[]>;
  exportPromptTemplatesJson(): Promise<string>;
  importPromptTemplatesJson(json: string): Promise<PromptTemplate[]>;
  loadWorkspaces(): Promise<WorkspacePreset[]>;
  createWorkspace(input: WorkspacePresetInput): Promise<WorkspacePreset[]>;
  updateWorkspace(id: string, input: WorkspacePresetInput): Promise<WorkspacePreset[]>;
  renameWorkspace(id: string, name: string): Promise<WorkspacePreset[]>;
  deleteWorkspace(id: string): Promise<WorkspacePreset[]>;

  // Resolve with the chosen path, or null when the user cancels (no error).
  openDialog(options: OpenDialogOptions): Promise<string | null>;
  saveDialog(options: SaveDialogOptions): Promise<string | null>;
  writeClipboardText(text: string): Promise<null>;
  // The application restarts; in practice the call never comes back.
  restartApp(): Promise<null>;
}

// The dialogs the page opens.
export const REPOSITORY_DIALOG: OpenDialogOptions = Object.freeze({
  directory: true,
  multiple: false,
  title: "Select Repository",
  canCreateDirectories: false,
});

export const SELECTION_LIST_DIALOG: OpenDialogOptions = Object.freeze({
  directory: false,
  multiple: false,
  title: "Import Selection List",
  canCreateDirectories: false,
});

// A frozen copy, so neither the shell nor a later change by the caller can alter what was sent.
function frozenOpenOptions(options: OpenDialogOptions): OpenDialogOptions {
  return Object.freeze({
    directory: options.directory,
    multiple: options.multiple,
    title: options.title,
    canCreateDirectories: options.canCreateDirectories,
  });
}

function frozenSaveOptions(options: SaveDialogOptions): SaveDialogOptions {
  return Object.freeze({
    title: options.title,
    defaultPath: options.defaultPath,
    filters: Object.freeze(
      options.filters.map((filter) =>
        Object.freeze({ name: filter.name, extensions: Object.freeze([...filter.extensions]) }),
      ),
    ),
  });
}

export function createBackendClient(invoke: InvokeFn): BackendClient {
  const call = <C extends CommandName>(command: C, args: CommandArgs<C>): Promise<CommandResult<C>> =>
    invoke(command, args) as Promise<CommandResult<C>>;

  return {
    pingBackend: () => call("ping_backend", {}),
    loadAppSettings: () => call("load_app_settings", {}),
    setSelectedRepository: (path) => call("set_selected_repository", { path }),
    clearRepository: () => call("clear_repository", {}),
    setPreferredEditor: (preferredEditor) => call("set_preferred_editor", { preferredEditor }),
    saveAppPreferencesCommand: (input) => call("save_app_preferences_command", { input }),
    refreshRepository: (path) => call("refresh_repository", { path }),

    loadUpdateState: () => call("load_update_state", {}),
    checkForUpdates: (channel) => call("check_for_updates", { channel }),
    installAvailableUpdate: (channel) => call("install_available_update", { channel }),

    loadFeedbackLogs: () => call("load_feedback_logs", {}),
    recordFeedbackLog: (input) => call("record_feedback_log", { input }),
    clearFeedbackLogs: () => call("clear_feedback_logs", {}),
    buildFeedbackReport: (input) => call("build_feedback_report", { input }),
    openSupportEmail: () => call("open_support_email", {}),
    openFeedbackIssuesUrl: () => call("open_feedback_issues_url", {}),

    getGitMetadata: (path) => call("get_git_metadata", { path }),
    getGitDiffDefaults: (path) => call("get_git_diff_defaults", { path }),
    listGitChangedFiles: (path, request) => call("list_git_changed_files", { path, request }),
    getGitFileDiffText: (path, request, relativePath, oldRelativePath = null) =>
      call("get_git_file_diff_text", { path, request, relativePath, oldRelativePath }),
    scanRepository: (path, customExcludePatterns = []) => call("scan_repository", { path, customExcludePatterns }),
    readFilePreview: (root, path, options) => call("read_file_preview", { root, path, options }),
    resolveLocalDependencies: (root, paths, maxDepth = 2) =>
      call("resolve_local_dependencies", { root, paths, maxDepth }),
    generateContextBundle: (
      root,
      paths,
      userInstructions,
      format,
      metadata,
      secretMode = "none",
      diffOptions = null,
      secretScannerStrictness = "disabled",
    ) =>
      call("generate_context_bundle", {
        root,
        paths,
        userInstructions,
        format,
        metadata,
        secretMode,
        diffOptions,
        secretScannerStrictness,
      }),
    scanContextBundleForSecrets: (root, paths, userInstructions, diffOptions = null, secretScannerStrictness = "disabled") =>
      call("scan_context_bundle_for_secrets", { root, paths, userInstructions, diffOptions, secretScannerStrictness }),
    openFileInEditor: (repoRoot, path, preferredEditor, line = null) =>
      call("open_file_in_editor", { repoRoot, path, preferredEditor, line }),
    revealFileInFinder: (repoRoot, path) => call("reveal_file_in_finder", { repoRoot, path }),

    exportContextBundle: (path, content) => call("export_context_bundle", { path, content }),
    readSelectionListFile: (path) => call("read_selection_list_file", { path }),
    loadPromptHistory: () => call("load_prompt_history", {}),
    createPromptHistoryEntry: (input) => call("create_prompt_history_entry", { input }),
    deletePromptHistoryEntry: (id) => call("delete_prompt_history_entry", { id }),
    clearPromptHistory: () => call("clear_prompt_history", {}),
    loadPromptTemplates: () => call("load_prompt_templates", {}),
    createPromptTemplate: (input) => call("create_prompt_template", { input }),
    duplicatePromptTemplate: (templateId) => call("duplicate_prompt_template", { templateId }),
    deletePromptTemplate: (templateId) => call("delete_prompt_template", { templateId }),
    exportPromptTemplatesJson: () => call("export_prompt_templates_json", {}),
    importPromptTemplatesJson: (json) => call("import_prompt_templates_json", { json }),
    loadWorkspaces: () => call("load_workspaces", {}),
    createWorkspace: (input) => call("create_workspace", { input }),
    updateWorkspace: (id, input) => call("update_workspace", { id, input }),
    renameWorkspace: (id, name) => call("rename_workspace", { id, name }),
    deleteWorkspace: (id) => call("delete_workspace", { id }),

    openDialog: (options) => call("plugin:dialog|open", { options: frozenOpenOptions(options) }),
    saveDialog: (options) => call("plugin:dialog|save", { options: frozenSaveOptions(options) }),
    writeClipboardText: (text) => call("plugin:clipboard-manager|write_text", { text }),
    restartApp: () => call("plugin:process|restart", {}),
  };
}
