// Every record that crosses the bridge, keyed and ordered as the backend's JSON writers and
// readers have them. Numbers are whole numbers (counts, bytes, tokens, seconds); a field the
// backend writes as null when it has no value is `T | null`. Input records mark a key optional
// (`?`) only where the backend reads an absent key as a default.

// ---- Errors ----

// What a command of the program itself rejects with: exactly these two keys.
export interface CommandError {
  code: string;
  message: string;
}

// ---- Settings and repository ----

export type PreferredEditor = "VS Code" | "Cursor" | "System Default";
export type DefaultOutputFormat = "xml" | "markdown";
export type SecretScannerStrictness = "disabled" | "balanced" | "strict";
export type UpdateChannel = "current" | "stable";

export interface AppSettings {
  schemaVersion: number;
  selectedRepositoryPath: string | null;
  preferredEditor: PreferredEditor;
  defaultOutputFormat: DefaultOutputFormat;
  defaultContextBudget: number;
  defaultPromptTemplateId: string | null;
  secretScannerStrictness: SecretScannerStrictness;
  historyRetentionDays: number;
  updateChannel: UpdateChannel;
  autoCheckUpdates: boolean;
}

export interface SettingsLoadResult {
  settings: AppSettings;
  // Why the stored repository could not be reopened, or null.
  repositoryError: CommandError | null;
}

export interface AppPreferencesInput {
  preferredEditor: PreferredEditor;
  defaultOutputFormat: DefaultOutputFormat;
  defaultContextBudget: number;
  defaultPromptTemplateId?: string | null;
  secretScannerStrictness: SecretScannerStrictness;
  historyRetentionDays: number;
  updateChannel: UpdateChannel;
  autoCheckUpdates: boolean;
}

export interface RepositoryMetadata {
  path: string;
  name: string;
  // Whole Unix seconds as decimal text.
  refreshedAt: string;
}

// ---- Scan, preview, editor ----

export interface FileTreeNode {
  path: string;
  relativePath: string;
  name: string;
  extension: string | null;
  sizeBytes: number;
  modifiedTime: number | null;
  isDirectory: boolean;
  children: FileTreeNode[];
  approxTokens: number;
  lineCount: number;
  characterCount: number;
  tokenCountEstimated: boolean;
}

export interface ScanIssue {
  code: string;
  message: string;
  path: string | null;
}

export type Tokenizer = "o200k_base" | "heuristic_bytes_per_token";

export interface ScanResult {
  root: FileTreeNode;
  errors: ScanIssue[];
  totalFiles: number;
  totalDirectories: number;
  skippedBinaryFiles: number;
  tokenizer: Tokenizer;
  tokenCountsEstimated: boolean;
}

export interface FilePreviewOptions {
  loadFull: boolean;
  allowIgnored: boolean;
}

export interface FilePreview {
  path: string;
  relativePath: string;
  name: string;
  extension: string | null;
  sizeBytes: number;
  modifiedTime: number | null;
  content: string;
  truncated: boolean;
  previewLimitBytes: number;
  language: string;
}

export interface EditorOpenResult {
  usedCommand: string;
  warning: string | null;
}

// ---- Git ----

export interface GitMetadata {
  isGitRepo: boolean;
  branch: string | null;
  commitSha: string | null;
  shortCommitSha: string | null;
  dirtyWorkingTree: boolean;
  // False when git could not read the working tree's state (absent in records stored before it existed).
  dirtyWorkingTreeKnown?: boolean;
  stagedChangesCount: number;
  unstagedChangesCount: number;
  untrackedFilesCount: number;
  remoteOriginUrl: string | null;
  gitAvailable: boolean;
}

export interface GitDiffDefaults {
  baseRef: string;
  headRef: string;
}

export type GitDiffComparisonMode = "refs" | "branchReview" | "commitRange" | "direct" | "staged" | "unstaged";

export interface GitDiffRequest {
  baseRef: string;
  headRef: string;
  // Absent reads as "branchReview"; the backend refuses an explicit null here.
  comparisonMode?: GitDiffComparisonMode;
  scopePath?: string | null;
}

export type GitChangedFileStatus = "added" | "modified" | "deleted" | "renamed";

export interface GitChangedFile {
  status: GitChangedFileStatus;
  relativePath: string;
  oldRelativePath: string | null;
}

export interface GitDiffWarning {
  id: string;
  message: string;
}

export interface GitChangedFilesResult {
  baseRef: string;
  headRef: string;
  comparisonMode: Exclude<GitDiffComparisonMode, "refs">;
  rangeLabel: string;
  scopePath: string | null;
  diffSizeBytes: number;
  diffTruncated: boolean;
  warnings: GitDiffWarning[];
  files: GitChangedFile[];
}

// The unified diff of a comparison or of one file.
export interface GitDiffText {
  baseRef: string;
  headRef: string;
  diff: string;
  sizeBytes: number;
}

// ---- Dependencies ----

export interface ResolvedDependency {
  path: string;
  relativePath: string;
  importedBy: string;
  via: string[];
  depth: number;
}

export interface UnresolvedDependency {
  importedBy: string;
  specifier: string;
  reason: string;
}

export interface DependencyResolution {
  addedFiles: ResolvedDependency[];
  unresolved: UnresolvedDependency[];
  scannedFileCount: number;
}

// ---- Context bundle and secret scan ----

export type ContextBundleFormat = "xml" | "markdown";
export type ContextBundleSecretMode = "none" | "redact";
export type ContextBundleDiffIncludeMode = "fullContents" | "diffOnly" | "diffAndFullContents";

export interface ContextBundleDiffOptions {
  baseRef: string;
  headRef: string;
  comparisonMode: GitDiffComparisonMode;
  scopePath?: string | null;
  includeMode: ContextBundleDiffIncludeMode;
}

export interface ContextBundleMetadataInput {
  estimatedTokens: number;
  selectedTokens?: number | null;
}

export interface ContextBundleFileSummary {
  path: string;
  relativePath: string;
  sizeBytes: number;
}

export interface ContextBundle {
  content: string;
  fileCount: number;
  estimatedTokens: number;
  outputSizeBytes: number;
  includedFiles: ContextBundleFileSummary[];
}

export type SecretSeverity = "critical" | "warning";

export interface SecretFinding {
  file: string;
  relativePath: string;
  lineNumber: number | null;
  detectorId: string;
  severity: SecretSeverity;
  redactedPreview: string;
  recommendation: string;
}

export interface SecretScanResult {
  allowed: boolean;
  findings: SecretFinding[];
}

// ---- Path lists ----

export interface SelectionListImport {
  sourcePath: string;
  entries: string[];
  skippedLineCount: number;
}

// ---- Prompt history ----

export type PromptHistorySecretAction = "disabled" | "allowed" | "redacted" | "excludedAffectedFiles" | "continuedAnyway";

export interface PromptHistorySecretScanSummary {
  findingsCount: number;
  criticalCount: number;
  warningCount: number;
  affectedFilesCount: number;
  detectorIds: string[];
  action: PromptHistorySecretAction;
}

export interface PromptHistoryDiffMode {
  baseRef: string;
  headRef: string;
  comparisonMode: GitDiffComparisonMode;
  rangeLabel: string | null;
  scopePath: string | null;
  includeMode: ContextBundleDiffIncludeMode;
  changedFilesCount: number;
}

export interface PromptHistoryEntry {
  id: string;
  // Whole Unix seconds as decimal text.
  createdAt: string;
  repoRoot: string;
  repoName: string;
  gitMetadata: GitMetadata | null;
  selectedRelativePaths: string[];
  outputFormat: ContextBundleFormat;
  templateId: string | null;
  userInstructions: string;
  estimatedTokens: number;
  outputHashSha256: string;
  secretScanSummary: PromptHistorySecretScanSummary;
  diffMode: PromptHistoryDiffMode | null;
  bundleSavedPath: string | null;
  // Present only on an entry stored shortened: the selected paths it left out, and whether its
  // instructions are the start of a longer text.
  omittedPathCount?: number;
  instructionsShortened?: boolean;
}

export interface PromptHistoryEntryInput {
  repoRoot: string;
  repoName: string;
  gitMetadata?: GitMetadata | null;
  selectedRelativePaths: string[];
  outputFormat: ContextBundleFormat;
  templateId?: string | null;
  userInstructions: string;
  estimatedTokens: number;
  // The delivered text; the backend keeps only its digest.
  outputContent: string;
  secretScanSummary: PromptHistorySecretScanSummary;
  diffMode?: PromptHistoryDiffMode | null;
  bundleSavedPath?: string | null;
}

// ---- Prompt templates ----

export interface PromptTemplate {
  id: string;
  name: string;
  description: string;
  body: string;
  tags: string[];
  createdAt: string;
  updatedAt: string;
  builtIn: boolean;
}

export interface PromptTemplateInput {
  name: string;
  description: string;
  body: string;
  tags: string[];
}

// ---- Workspaces ----

export interface WorkspacePreset {
  id: string;
  name: string;
  repoRoot: string;
  selectedRelativePaths: string[];
  outputFormat: ContextBundleFormat;
  selectedTemplateId: string | null;
  userInstructions: string;
  contextBudget: number;
  customExcludePatterns: string[];
  createdAt: string;
  updatedAt: string;
}

export interface WorkspacePresetInput {
  name: string;
  repoRoot: string;
  selectedRelativePaths: string[];
  outputFormat: ContextBundleFormat;
  selectedTemplateId?: string | null;
  userInstructions: string;
  contextBudget: number;
  customExcludePatterns: string[];
}

// ---- Feedback ----

export type FeedbackLogSeverity = "info" | "warning" | "error";

export interface FeedbackLogEntry {
  id: string;
  // UTC time as RFC 3339 text.
  createdAt: string;
  severity: FeedbackLogSeverity;
  title: string;
  message: string;
  details: string | null;
}

export interface FeedbackLogInput {
  severity: FeedbackLogSeverity;
  title: string;
  message: string;
  details?: string | null;
  repoRoot?: string | null;
}

export interface FeedbackReportInput {
  featureArea: string;
  description: string;
  includeSystemMetadata: boolean;
  includeRecentLogs: boolean;
  includeRepoPath: boolean;
  repoPath?: string | null;
}

export interface FeedbackReport {
  content: string;
  includedLogsCount: number;
}

// ---- Updates ----

export interface UpdateState {
  currentVersion: string;
  channel: UpdateChannel;
  autoCheckUpdates: boolean;
  configured: boolean;
  message: string;
}

export interface UpdateCheckResult {
  currentVersion: string;
  channel: UpdateChannel;
  configured: boolean;
  available: boolean;
  version: string | null;
  date: string | null;
  body: string | null;
  message: string;
}

export interface UpdateInstallResult {
  installedVersion: string;
}

// ---- The window shell's plugins ----

export interface OpenDialogOptions {
  readonly directory: boolean;
  readonly multiple: boolean;
  readonly title: string;
  readonly canCreateDirectories: boolean;
}

export interface DialogFilter {
  readonly name: string;
  readonly extensions: readonly string[];
}

export interface SaveDialogOptions {
  readonly title: string;
  readonly defaultPath: string;
  readonly filters: readonly DialogFilter[];
}
