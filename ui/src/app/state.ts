// Every piece of the page's state, by slice, with its initial value. Each slice belongs to one panel
// or flow; the others read it and change it only through that owner's operations.
import type {
  ContextBundle,
  ContextBundleDiffIncludeMode,
  ContextBundleFormat,
  FeedbackLogEntry,
  FileTreeNode,
  FilePreview,
  GitChangedFile,
  GitChangedFilesResult,
  GitDiffComparisonMode,
  GitMetadata,
  PreferredEditor,
  PromptHistoryEntry,
  PromptTemplate,
  RepositoryMetadata,
  ScanIssue,
  SecretFinding,
  SecretScannerStrictness,
  Tokenizer,
  UpdateChannel,
  UpdateCheckResult,
  UpdateState,
  WorkspacePreset,
} from "../backend/types";
import { DEFAULT_BUDGET_PRESET, DEFAULT_CUSTOM_BUDGET } from "../lib/budget";
import { IDLE_BUNDLE_MESSAGE, type LastBundleSnapshot } from "../lib/bundleKey";
import { DEFAULT_FEATURE_AREA, FEEDBACK_FEATURE_AREAS } from "../lib/feedbackForm";
import { emptyFileIndex, type FileIndex } from "../lib/fileIndex";
import { FILE_DIFF_PREVIEW_IDLE_MESSAGE, GIT_DIFF_IDLE_MESSAGE } from "../lib/gitDiff";
import type { WorkbenchLayout } from "../lib/layout";
import { PATH_LIST_IDLE_MESSAGE } from "../lib/pathListMatch";

export type Status = "idle" | "loading" | "ready" | "warning" | "error";

export interface StatusLine<S extends string = Status> {
  status: S;
  message: string;
}

export function statusLine<S extends string = Status>(status: S, message: string): StatusLine<S> {
  return { status, message };
}

// ---- Shell: layout, detail tabs, notifications ----

export type DetailTab = "filePreview" | "bundlePreview" | "instructions" | "history";

export type ToastType = "success" | "info" | "warning" | "error";

export interface Toast {
  id: string;
  type: ToastType;
  title: string;
  message: string;
  details?: string;
}

export interface ShellState {
  detailTab: DetailTab;
  workbenchLayout: WorkbenchLayout;
  toasts: Toast[];
}

// ---- Command palette ----

export interface PaletteState {
  commandPaletteOpen: boolean;
  paletteQuery: string;
}

// ---- Start-up ----

export type BackendStatus = "checking" | "online" | "offline";

export interface StartupState {
  backendState: StatusLine<BackendStatus>;
  firstRunDismissed: boolean;
}

// ---- Settings and updates ----

export interface SettingsState {
  preferredEditor: PreferredEditor;
  secretScannerStrictness: SecretScannerStrictness;
  historyRetentionDays: number;
  updateChannel: UpdateChannel;
  autoCheckUpdates: boolean;
  updateState: UpdateState;
  updateCheckResult: UpdateCheckResult | null;
  updateStatus: StatusLine;
  preferencesStatus: StatusLine;
  settingsOpen: boolean;
}

// ---- Repository, tree and selection ----

export interface ActiveRepository {
  rootPath: string;
  name: string;
}

export interface ScanSummary {
  totalFiles: number;
  totalDirectories: number;
  skippedBinaryFiles: number;
  tokenizer: Tokenizer | "not counted";
  tokenCountsEstimated: boolean;
}

export type SelectionReason =
  | { kind: "manual" }
  | { kind: "selectionList" }
  | { kind: "import"; importedBy: string; via: string[]; depth: number }
  | { kind: "gitDiff"; baseRef: string; headRef: string };

export interface RepositoryState {
  activeRepository: ActiveRepository | null;
  repositoryMetadata: RepositoryMetadata | null;
  repositoryStatus: StatusLine;
  fileTree: FileTreeNode | null;
  // Derived from fileTree and replaced together with it.
  fileIndex: FileIndex<FileTreeNode>;
  scanStatus: StatusLine;
  scanIssues: ScanIssue[];
  scanSummary: ScanSummary;
  expandedPaths: ReadonlySet<string>;
  gitMetadata: GitMetadata | null;
  // Absolute file paths in the order they entered the selection.
  selectedPaths: ReadonlySet<string>;
  selectionReasons: ReadonlyMap<string, SelectionReason>;
}

// ---- Search and filters ----

export type FileFilter = "all" | "selected" | "script" | "docs" | "tests" | "largest";
export type SelectionSort = "path" | "tokens" | "size";

export interface SearchState {
  searchQuery: string;
  fileFilter: FileFilter;
  selectionSort: SelectionSort;
}

// ---- Path lists and local imports ----

export interface PathListState {
  pathListStatus: StatusLine;
}

// ---- File preview and file actions ----

export type PreviewState =
  | { status: "empty"; message: string }
  | { status: "loading"; file: FileTreeNode; loadFull: boolean }
  | { status: "ready"; file: FileTreeNode; preview: FilePreview }
  | { status: "error"; file: FileTreeNode; message: string };

export interface ContextMenuState {
  x: number;
  y: number;
  node: FileTreeNode;
}

export interface PreviewSliceState {
  previewState: PreviewState;
  actionMessage: string;
  editorStatus: StatusLine;
  contextMenu: ContextMenuState | null;
}

// ---- Context assembly and budget ----

export type BudgetPresetId = "custom" | "128k" | "200k" | "400k" | "1m";

export interface AssemblyState {
  outputFormat: ContextBundleFormat;
  budgetPreset: BudgetPresetId;
  customBudget: number;
  userInstructions: string;
}

// ---- File notes ----

export interface NotesState {
  // Relative path -> note, for the repository whose root is notesRoot (null: none loaded).
  fileNotes: Readonly<Record<string, string>>;
  notesRoot: string | null;
}

// ---- Bundle generation and delivery ----

export type BundleState =
  | { status: "idle"; message: string }
  | { status: "loading"; message: string }
  | { status: "error"; message: string }
  | { status: "ready"; bundle: ContextBundle; key: string };

export type CopyConfirmation =
  | {
      status: "ready";
      key: string;
      action: "copied" | "exported";
      fileCount: number;
      estimatedTokens: number;
      outputSizeBytes: number;
      filePath: string | null;
    }
  | { status: "error"; key: string; message: string };

// The snapshot's record lives with the code that builds, stores and compares it.
export type { LastBundleSnapshot } from "../lib/bundleKey";

export interface BundleSliceState {
  bundleState: BundleState;
  copyConfirmation: CopyConfirmation | null;
  saveGeneratedBundle: boolean;
  lastBundleSnapshot: LastBundleSnapshot | null;
  // From the start of a copy or export until it has settled (its review included): one delivery at a time.
  deliveryInProgress: boolean;
}

// ---- Secret review and preflight ----

export type DeliveryAction = "copy" | "export";

export interface SecretReview {
  action: DeliveryAction;
  bundle: ContextBundle;
  format: ContextBundleFormat;
  paths: string[];
  bundleKey: string;
  findings: SecretFinding[];
  advancedConfirmed: boolean;
}

export interface SecretsState {
  secretReview: SecretReview | null;
  preflightAction: DeliveryAction | null;
}

// ---- Git-diff mode ----

export type AppMode = "normal" | "gitDiff";
export type ChangedFileFilter = "all" | "added" | "modified" | "deleted" | "renamed" | "tests";

export type GitDiffLoadState =
  | { status: "idle" | "loading" | "error"; message: string }
  // A ready comparison keeps the backend's answer but for its files (those live in changedFiles).
  | ({ status: "ready"; message: string } & Omit<GitChangedFilesResult, "files">);

export type FileDiffPreview =
  | { status: "idle"; message: string }
  | { status: "loading"; file: GitChangedFile }
  | { status: "ready"; file: GitChangedFile; diff: string; sizeBytes: number }
  | { status: "error"; file: GitChangedFile; message: string };

export interface GitDiffState {
  appMode: AppMode;
  gitDiffBaseRef: string;
  gitDiffHeadRef: string;
  gitDiffComparisonMode: Exclude<GitDiffComparisonMode, "refs">;
  gitDiffScopePath: string;
  gitDiffIncludeMode: ContextBundleDiffIncludeMode;
  changedFiles: GitChangedFile[];
  changedFileFilter: ChangedFileFilter;
  gitDiffState: GitDiffLoadState;
  fileDiffPreview: FileDiffPreview;
  largeDiffSelectionArmed: boolean;
}

// ---- Bundle profiles and workspaces ----

export interface BundleProfile {
  id: string;
  name: string;
  repoRoot: string | null;
  selectedRelativePaths: string[];
  outputFormat: ContextBundleFormat;
  selectedTemplateId: string;
  userInstructions: string;
  budgetPreset: BudgetPresetId;
  customBudget: number;
  appMode: AppMode;
  gitDiffComparisonMode: Exclude<GitDiffComparisonMode, "refs">;
  gitDiffScopePath: string;
  gitDiffIncludeMode: ContextBundleDiffIncludeMode;
  createdAt: string;
  updatedAt: string;
}

export interface WorkspacesState {
  profiles: BundleProfile[];
  selectedProfileId: string;
  profileName: string;
  workspacePresets: WorkspacePreset[];
  selectedWorkspaceId: string;
  workspaceName: string;
  excludePatternsText: string;
  workspaceStatus: StatusLine;
}

// ---- Prompt history ----

export interface HistoryState {
  historyEntries: PromptHistoryEntry[];
  historySearch: string;
  selectedHistoryId: string;
  historyStatus: StatusLine;
}

// ---- Prompt templates ----

export interface TemplatesState {
  promptTemplates: PromptTemplate[];
  selectedTemplateId: string;
  templateName: string;
  templateImportText: string;
  templateStatus: StatusLine;
}

// ---- Feedback and error log ----

export type FeatureArea = (typeof FEEDBACK_FEATURE_AREAS)[number];

export interface FeedbackState {
  feedbackOpen: boolean;
  feedbackLogs: FeedbackLogEntry[];
  featureArea: FeatureArea;
  description: string;
  includeSystemMetadata: boolean;
  includeRecentLogs: boolean;
  includeRepoPath: boolean;
  reportPreview: string;
  feedbackStatus: StatusLine;
}

// ---- The whole ----

export interface AppState {
  shell: ShellState;
  palette: PaletteState;
  startup: StartupState;
  settings: SettingsState;
  repository: RepositoryState;
  search: SearchState;
  pathList: PathListState;
  preview: PreviewSliceState;
  assembly: AssemblyState;
  notes: NotesState;
  bundle: BundleSliceState;
  secrets: SecretsState;
  gitDiff: GitDiffState;
  workspaces: WorkspacesState;
  history: HistoryState;
  templates: TemplatesState;
  feedback: FeedbackState;
}

export type SliceName = keyof AppState;

export const EMPTY_SCAN_SUMMARY: ScanSummary = {
  totalFiles: 0,
  totalDirectories: 0,
  skippedBinaryFiles: 0,
  tokenizer: "not counted",
  tokenCountsEstimated: true,
};

export const ROOT_ONLY_EXPANDED: ReadonlySet<string> = new Set([""]);

// The scan line while no repository is open.
export const SCAN_IDLE_STATUS: StatusLine = statusLine("idle", "Select a repository to scan files.");

export const EMPTY_PREVIEW: PreviewState = { status: "empty", message: "Select a file to preview." };

export const INITIAL_GIT_DIFF_STATE: GitDiffState = {
  appMode: "normal",
  gitDiffBaseRef: "main",
  gitDiffHeadRef: "HEAD",
  gitDiffComparisonMode: "branchReview",
  gitDiffScopePath: "",
  gitDiffIncludeMode: "diffAndFullContents",
  changedFiles: [],
  changedFileFilter: "all",
  gitDiffState: { status: "idle", message: GIT_DIFF_IDLE_MESSAGE },
  fileDiffPreview: { status: "idle", message: FILE_DIFF_PREVIEW_IDLE_MESSAGE },
  largeDiffSelectionArmed: false,
};

// Values read from local storage are passed in, so that the state itself stays a pure value.
export interface StoredValues {
  workbenchLayout: WorkbenchLayout;
  firstRunDismissed: boolean;
  lastBundleSnapshot: LastBundleSnapshot | null;
  profiles: BundleProfile[];
}

export function createInitialState(stored: StoredValues): AppState {
  return {
    shell: { detailTab: "filePreview", workbenchLayout: stored.workbenchLayout, toasts: [] },
    palette: { commandPaletteOpen: false, paletteQuery: "" },
    startup: {
      backendState: statusLine<BackendStatus>("checking", "Checking backend"),
      firstRunDismissed: stored.firstRunDismissed,
    },
    settings: {
      preferredEditor: "System Default",
      secretScannerStrictness: "disabled",
      historyRetentionDays: 90,
      updateChannel: "current",
      autoCheckUpdates: false,
      updateState: {
        currentVersion: "0.1.0",
        channel: "current",
        autoCheckUpdates: false,
        configured: false,
        message: "Updater configuration has not been loaded.",
      },
      updateCheckResult: null,
      updateStatus: statusLine("idle", "Update checks only contact the configured update manifest."),
      preferencesStatus: statusLine("idle", "Preferences are stored locally in app data."),
      settingsOpen: false,
    },
    repository: {
      activeRepository: null,
      repositoryMetadata: null,
      repositoryStatus: statusLine("loading", "Loading saved repository"),
      fileTree: null,
      fileIndex: emptyFileIndex<FileTreeNode>(),
      scanStatus: SCAN_IDLE_STATUS,
      scanIssues: [],
      scanSummary: EMPTY_SCAN_SUMMARY,
      expandedPaths: ROOT_ONLY_EXPANDED,
      gitMetadata: null,
      selectedPaths: new Set(),
      selectionReasons: new Map(),
    },
    search: { searchQuery: "", fileFilter: "all", selectionSort: "path" },
    pathList: {
      pathListStatus: statusLine("idle", PATH_LIST_IDLE_MESSAGE),
    },
    preview: {
      previewState: EMPTY_PREVIEW,
      actionMessage: "",
      editorStatus: statusLine("idle", "Editor actions open local files only."),
      contextMenu: null,
    },
    assembly: {
      outputFormat: "xml",
      budgetPreset: DEFAULT_BUDGET_PRESET,
      customBudget: DEFAULT_CUSTOM_BUDGET,
      userInstructions: "",
    },
    notes: { fileNotes: {}, notesRoot: null },
    bundle: {
      bundleState: { status: "idle", message: IDLE_BUNDLE_MESSAGE },
      copyConfirmation: null,
      saveGeneratedBundle: false,
      lastBundleSnapshot: stored.lastBundleSnapshot,
      deliveryInProgress: false,
    },
    secrets: { secretReview: null, preflightAction: null },
    gitDiff: INITIAL_GIT_DIFF_STATE,
    workspaces: {
      profiles: stored.profiles,
      selectedProfileId: "",
      profileName: "",
      workspacePresets: [],
      selectedWorkspaceId: "",
      workspaceName: "",
      excludePatternsText: "",
      workspaceStatus: statusLine("idle", "Workspace presets are stored locally."),
    },
    history: {
      historyEntries: [],
      historySearch: "",
      selectedHistoryId: "",
      historyStatus: statusLine("idle", "Prompt history is stored locally without file contents."),
    },
    templates: {
      promptTemplates: [],
      selectedTemplateId: "",
      templateName: "",
      templateImportText: "",
      templateStatus: statusLine("idle", "Prompt templates are stored locally."),
    },
    feedback: {
      feedbackOpen: false,
      feedbackLogs: [],
      featureArea: DEFAULT_FEATURE_AREA,
      description: "",
      includeSystemMetadata: true,
      includeRecentLogs: true,
      includeRepoPath: false,
      reportPreview: "",
      feedbackStatus: statusLine(
        "idle",
        "Feedback reports are generated locally and copied only when you choose.",
      ),
    },
  };
}

// Replaces part of one slice; every other slice keeps its identity.
export function patchSlice<K extends SliceName>(
  state: AppState,
  slice: K,
  patch: Partial<AppState[K]> | ((current: AppState[K]) => Partial<AppState[K]>),
): AppState {
  const current = state[slice];
  const changes = typeof patch === "function" ? patch(current) : patch;
  return { ...state, [slice]: { ...current, ...changes } };
}
