// The live model of the bundle the page would ask for, derived from the state alone: the files it
// carries, every estimate, the enabling rule, the current bundle key and the delta to the last
// delivered bundle. Panels read it through useAssemblyModel; flows through ops.assemblyModel(state).
import type { AppState, BundleState, LastBundleSnapshot } from "../../app/state";
import type { ContextBundleFormat } from "../../backend/types";
import {
  budgetStatus,
  canGenerateBundle,
  effectiveFileCount,
  effectiveFiles as effectiveFilesOf,
  estimateBudget,
  estimateDiffTokens,
  estimateRequestFiles,
  hasDeletedChange,
  lookupRequestFiles,
  isDiffTextIncluded,
  isGitDiffReady,
  meterPercent,
  resolveContextBudget,
  suggestTokenOptimizations,
  totalEstimate,
  validateBundleRequest,
  type BudgetEstimate,
  type BudgetStatus,
  type BundleGate,
  type RequestEstimate,
} from "../../lib/budget";
import {
  bundleKeyMatches,
  bundleKeyOfFiles,
  bundleKeyParts,
  buildCurrentSnapshot,
  computeSnapshotDelta,
  describeSnapshotDelta,
  joinBundleKey,
  type BundleKeyContext,
  type SnapshotDelta,
} from "../../lib/bundleKey";
import { appendFileNotes, notesForFiles } from "../../lib/fileNotes";
import { selectedFileLookup, toSelectedFile, type SelectedFile } from "../../lib/fileSearch";
import { memoByObject, memoByObjects } from "../../lib/memo";

// Everything the model reads; each field is a value held in the state, so a change of any one of
// them (and only that) builds a new model.
export interface AssemblyInputs {
  rootPath: string | null;
  fileIndex: AppState["repository"]["fileIndex"];
  selectedPaths: AppState["repository"]["selectedPaths"];
  assembly: AppState["assembly"];
  fileNotes: AppState["notes"]["fileNotes"];
  gitDiff: AppState["gitDiff"];
  strictness: AppState["settings"]["secretScannerStrictness"];
  bundleState: BundleState;
  lastBundleSnapshot: LastBundleSnapshot | null;
}

export function assemblyInputsOf(state: AppState): AssemblyInputs {
  return {
    rootPath: state.repository.activeRepository?.rootPath ?? null,
    fileIndex: state.repository.fileIndex,
    selectedPaths: state.repository.selectedPaths,
    assembly: state.assembly,
    fileNotes: state.notes.fileNotes,
    gitDiff: state.gitDiff,
    strictness: state.settings.secretScannerStrictness,
    bundleState: state.bundle.bundleState,
    lastBundleSnapshot: state.bundle.lastBundleSnapshot,
  };
}

export interface AssemblyModel {
  contextBudget: number;
  // The selection's files found in the index, by absolute path.
  selectedFiles: SelectedFile[];
  selectedByPath: ReadonlyMap<string, SelectedFile>;
  // The selection in relative-path order (empty for a diff-only bundle); the same list for as long
  // as the selection and the mode stay the same.
  effectiveFiles: readonly SelectedFile[];
  // The absolute paths every request of this assembly sends (empty for a diff-only bundle).
  // One array per list of effective files, shared by every model built on it: never changed.
  requestPaths: string[];
  diffTextIncluded: boolean;
  effectiveCount: number;
  estimate: BudgetEstimate;
  diffTokens: number;
  total: number;
  status: BudgetStatus;
  meterPercent: number;
  notesCount: number;
  suggestions: readonly SelectedFile[];
  gitDiffReady: boolean;
  validationMessage: string | null;
  canGenerate: boolean;
  keyContext: BundleKeyContext;
  currentKey: string;
  // The previewed bundle when it is ready and belongs to the current key (else null).
  freshBundle: Extract<BundleState, { status: "ready" }> | null;
  // The ready bundle that no longer matches the current key.
  staleBundle: boolean;
  currentSnapshot: LastBundleSnapshot;
  delta: SnapshotDelta | null;
  deltaText: string;
  keyFor(format: ContextBundleFormat, paths: readonly string[]): string;
  estimateFor(format: ContextBundleFormat, paths: readonly string[]): RequestEstimate;
}

// What the selection alone decides, kept per selection (the index and the chosen paths as the
// store holds them): a keystroke in the instructions or a note builds a new model from the same
// records, so the selection is neither walked nor sorted again. The lists derived from these
// (path order, file-map figures, the key's list of paths, the snapshot's paths) are kept per list.
interface SelectionPart {
  selectedFiles: SelectedFile[];
  selectedByPath: ReadonlyMap<string, SelectedFile>;
}

const selectionPartOf = memoByObjects(
  (fileIndex: AssemblyInputs["fileIndex"], selectedPaths: AssemblyInputs["selectedPaths"]): SelectionPart => {
    const selectedFiles: SelectedFile[] = [];
    for (const path of selectedPaths) {
      const node = fileIndex.fileByPath.get(path);
      if (node) selectedFiles.push(toSelectedFile(node));
    }
    return { selectedFiles, selectedByPath: selectedFileLookup(selectedFiles) };
  },
);

// The request paths of a list of effective files, one array per list.
const pathsOf = memoByObject((files: readonly SelectedFile[]) => files.map((file) => file.path));

export function buildAssemblyModel(inputs: AssemblyInputs): AssemblyModel {
  const { assembly, gitDiff } = inputs;
  const contextBudget = resolveContextBudget(assembly.budgetPreset, assembly.customBudget);
  const { selectedFiles, selectedByPath } = selectionPartOf(inputs.fileIndex, inputs.selectedPaths);
  const effectiveFiles = effectiveFilesOf(selectedFiles, gitDiff.appMode, gitDiff.gitDiffIncludeMode);
  const requestPaths = pathsOf(effectiveFiles);
  // The model's own request paths are its effective files, already looked up and in order.
  const requestFiles = (paths: readonly string[]) =>
    paths === requestPaths ? effectiveFiles : lookupRequestFiles(paths, selectedByPath);
  const diffTextIncluded = isDiffTextIncluded(gitDiff.appMode, gitDiff.gitDiffIncludeMode, gitDiff.changedFiles);
  const loaded = gitDiff.gitDiffState;
  const diffTokens = estimateDiffTokens({
    appMode: gitDiff.appMode,
    includeMode: gitDiff.gitDiffIncludeMode,
    changedFileCount: gitDiff.changedFiles.length,
    diffSizeBytes: loaded.status === "ready" ? loaded.diffSizeBytes : null,
    diffTruncated: loaded.status === "ready" && loaded.diffTruncated,
    includeDeletedDiff: hasDeletedChange(gitDiff.changedFiles),
  });
  const estimate = estimateBudget(effectiveFiles, assembly.outputFormat, contextBudget);
  const total = totalEstimate(estimate, diffTokens);
  const status = budgetStatus(total, contextBudget);
  const gitDiffReady = isGitDiffReady(loaded, gitDiff);
  const gate: BundleGate = {
    hasRepository: inputs.rootPath !== null,
    appMode: gitDiff.appMode,
    includeMode: gitDiff.gitDiffIncludeMode,
    selectedFileCount: selectedFiles.length,
    gitDiffReady,
  };
  const keyContext: BundleKeyContext = {
    rootPath: inputs.rootPath,
    appMode: gitDiff.appMode,
    userInstructions: assembly.userInstructions,
    fileNotes: inputs.fileNotes,
    selectedByPath,
    comparisonMode: gitDiff.gitDiffComparisonMode,
    baseRefInput: gitDiff.gitDiffBaseRef,
    headRefInput: gitDiff.gitDiffHeadRef,
    scopeInput: gitDiff.gitDiffScopePath,
    includeMode: gitDiff.gitDiffIncludeMode,
    changedFiles: gitDiff.changedFiles,
    secretScannerStrictness: inputs.strictness,
  };
  const currentKeyParts = bundleKeyParts(keyContext, assembly.outputFormat, effectiveFiles);
  const currentKey = joinBundleKey(currentKeyParts);
  const notes = notesForFiles(effectiveFiles, inputs.fileNotes);
  const ready = inputs.bundleState.status === "ready" ? inputs.bundleState : null;
  const freshBundle = ready !== null && bundleKeyMatches(ready.key, currentKeyParts) ? ready : null;
  const currentSnapshot = buildCurrentSnapshot({
    key: currentKey,
    format: assembly.outputFormat,
    appMode: gitDiff.appMode,
    diffTextIncluded,
    changedFiles: gitDiff.changedFiles,
    effectiveFiles,
    sentInstructions: appendFileNotes(assembly.userInstructions, notes),
    previewOutputSizeBytes: freshBundle?.bundle.outputSizeBytes ?? null,
    totalEstimate: total,
    // A delivery stamps its own time; the live figure is never shown with a date.
    createdAt: "",
  });
  const delta = computeSnapshotDelta(inputs.lastBundleSnapshot, currentSnapshot);
  return {
    contextBudget,
    selectedFiles,
    selectedByPath,
    effectiveFiles,
    requestPaths,
    diffTextIncluded,
    effectiveCount: effectiveFileCount(effectiveFiles.length, diffTextIncluded, gitDiff.changedFiles.length),
    estimate,
    diffTokens,
    total,
    status,
    meterPercent: meterPercent(total, contextBudget),
    notesCount: notes.length,
    suggestions: effectiveFiles.length === 0 ? [] : suggestTokenOptimizations(effectiveFiles, contextBudget),
    gitDiffReady,
    validationMessage: validateBundleRequest(gate),
    canGenerate: canGenerateBundle(gate),
    keyContext,
    currentKey,
    freshBundle,
    staleBundle: ready !== null && freshBundle === null,
    currentSnapshot,
    delta,
    deltaText: describeSnapshotDelta(delta),
    keyFor: (format, paths) => bundleKeyOfFiles(keyContext, format, requestFiles(paths)),
    estimateFor: (format, paths) => estimateRequestFiles(requestFiles(paths), format, diffTokens),
  };
}

// One model shared by every reader of the same inputs: panels and flows read it many times per change.
let lastInputs: AssemblyInputs | null = null;
let lastModel: AssemblyModel | null = null;

function sameInputs(left: AssemblyInputs, right: AssemblyInputs): boolean {
  return (Object.keys(left) as (keyof AssemblyInputs)[]).every((name) => Object.is(left[name], right[name]));
}

export function assemblyModelOf(inputs: AssemblyInputs): AssemblyModel {
  if (lastInputs === null || lastModel === null || !sameInputs(lastInputs, inputs)) {
    lastModel = buildAssemblyModel(inputs);
    lastInputs = inputs;
  }
  return lastModel;
}

export function assemblyModelOfState(state: AppState): AssemblyModel {
  return assemblyModelOf(assemblyInputsOf(state));
}
