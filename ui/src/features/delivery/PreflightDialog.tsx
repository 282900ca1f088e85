// The preflight dialog before a copy or an export: what is about to leave, and Continue.
import { useAppState, useOps } from "../../app/AppContext";
import type { DeliveryAction } from "../../app/state";
import { Modal } from "../../components/Modal";
import { assemblyModeLabel, effectiveFileCount, gitBadge, scannerPillText } from "../../lib/budget";
import { formatNumber } from "../../lib/format";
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

function Preflight({ action }: { action: DeliveryAction }) {
  const ops = useOps();
  const state = useAppState((current) => current);
  const model = ops.assemblyModel(state);

  const format = preflightFormat(action, state.assembly.outputFormat);
  const paths = model.requestPaths;
  const request = model.estimateFor(format, paths);
  const strictness = state.settings.secretScannerStrictness;
  const bundleState = state.bundle.bundleState;
  const ready = bundleState.status === "ready" ? { key: bundleState.key, outputSizeBytes: bundleState.bundle.outputSizeBytes } : null;
  const filesCount = effectiveFileCount(request.files.length, model.diffTextIncluded, state.gitDiff.changedFiles.length);
  const rows: [string, string][] = [
    ["Action", preflightActionLabel(action)],
    ["Format", preflightFormatLabel(format)],
    ["Mode", assemblyModeLabel(state.gitDiff.appMode)],
    ["Files", preflightFilesText(filesCount, model.selectedFiles.length)],
    ["Estimated tokens", formatNumber(request.estimatedTokens)],
    ["Output size", preflightOutputSizeText(ready, model.keyFor(format, paths))],
    ["Scanner", scannerPillText(strictness)],
    ["Git", gitBadge(state.repository.gitMetadata)],
    ["File notes", formatNumber(model.notesCount)],
    ["Last bundle", model.deltaText],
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
