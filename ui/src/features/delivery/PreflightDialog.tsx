// The preflight dialog before a copy or an export: what is about to leave, and Continue.
import { useAppState, useOps } from "../../app/AppContext";
import type { Operations } from "../../app/operations";
import type { AppState, DeliveryAction } from "../../app/state";
import type { ContextBundleFormat } from "../../backend/types";
import { Modal } from "../../components/Modal";
import { assemblyModeLabel, effectiveFileCount, gitBadge, scannerPillText } from "../../lib/budget";
import { formatNumber } from "../../lib/format";
import { memoByObject } from "../../lib/memo";
import {
  disabledScannerWarning,
  preflightActionLabel,
  preflightFilesText,
  preflightFormat,
  preflightFormatLabel,
  preflightOutputSizeText,
  preflightTitle,
} from "../../lib/secretReview";

export function PreflightDialog() {
  const action = useAppState((state) => state.secrets.preflightAction);
  return action === null ? null : <Preflight action={action} />;
}

type Model = ReturnType<Operations["assemblyModel"]>;

// The rows that need the request's files, each a text.
interface RequestRows {
  files: string;
  estimatedTokens: string;
  outputSize: string;
}

const requestRowsByModel = memoByObject((_model: Model) => new Map<ContextBundleFormat, RequestRows>());

// Worked out once per model and format. A model is rebuilt whenever a value it reads changes, the
// bundle's state and the git-diff inputs among them, so the rows kept for a model stay true.
function requestRows(state: AppState, model: Model, format: ContextBundleFormat): RequestRows {
  const kept = requestRowsByModel(model);
  const found = kept.get(format);
  if (found) return found;
  const paths = model.requestPaths;
  const request = model.estimateFor(format, paths);
  const bundleState = state.bundle.bundleState;
  const ready = bundleState.status === "ready" ? { key: bundleState.key, outputSizeBytes: bundleState.bundle.outputSizeBytes } : null;
  const filesCount = effectiveFileCount(request.files.length, model.diffTextIncluded, state.gitDiff.changedFiles.length);
  const rows = {
    files: preflightFilesText(filesCount, model.selectedFiles.length),
    estimatedTokens: formatNumber(request.estimatedTokens),
    outputSize: preflightOutputSizeText(ready, model.keyFor(format, paths)),
  };
  kept.set(format, rows);
  return rows;
}

function Preflight({ action }: { action: DeliveryAction }) {
  const ops = useOps();
  // Only the values the dialog draws, each a text or a record held in the state, so the dialog
  // draws again when one of them changes and not on every change of the state.
  const format = useAppState((state) => preflightFormat(action, state.assembly.outputFormat));
  const appMode = useAppState((state) => state.gitDiff.appMode);
  const strictness = useAppState((state) => state.settings.secretScannerStrictness);
  const gitMetadata = useAppState((state) => state.repository.gitMetadata);
  const filesText = useAppState((state) => requestRows(state, ops.assemblyModel(state), format).files);
  const estimatedTokens = useAppState((state) => requestRows(state, ops.assemblyModel(state), format).estimatedTokens);
  const outputSize = useAppState((state) => requestRows(state, ops.assemblyModel(state), format).outputSize);
  const notesCount = useAppState((state) => ops.assemblyModel(state).notesCount);
  const deltaText = useAppState((state) => ops.assemblyModel(state).deltaText);
  const rows: [string, string][] = [
    ["Action", preflightActionLabel(action)],
    ["Format", preflightFormatLabel(format)],
    ["Mode", assemblyModeLabel(appMode)],
    ["Files", filesText],
    ["Estimated tokens", estimatedTokens],
    ["Output size", outputSize],
    ["Scanner", scannerPillText(strictness)],
    ["Git", gitBadge(gitMetadata)],
    ["File notes", formatNumber(notesCount)],
    ["Last bundle", deltaText],
  ];

  // The backdrop is the dialog here; the box takes the first focus.
  return (
    <Modal titleId="preflight-title" className="secret-modal preflight-modal" roleOn="backdrop" onClose={() => ops.closePreflight()}>
      <div className="secret-modal-header">
        <div>
          <span className="eyebrow">Preflight</span>
          <h2 id="preflight-title">{preflightTitle(action)}</h2>
        </div>
        <button type="button" className="panel-icon-button" onClick={() => ops.closePreflight()}>
          Close
        </button>
      </div>
      <div className="preflight-grid">
        {rows.map(([label, value]) => (
          <div key={label} className="health-metric">
            <span>{label}</span>
            <strong title={value}>{value}</strong>
          </div>
        ))}
      </div>
      {strictness === "disabled" ? <div className="large-file-warning">{disabledScannerWarning(action)}</div> : null}
      <div className="secret-modal-actions">
        <button type="button" className="ghost-button" onClick={() => ops.closePreflight()}>
          Cancel
        </button>
        <button type="button" className="primary-button" onClick={() => void ops.continuePreflight()}>
          Continue
        </button>
      </div>
    </Modal>
  );
}
