// The Context Health panel: the headline, the bundle's actions, its figures and the scanner row.
import { useAppState, useOps } from "../../app/AppContext";
import {
  assemblyModeLabel,
  gitBadge,
  healthFilesText,
  healthHeadline,
  scannerHealthText,
  scannerPillText,
} from "../../lib/budget";
import { formatBytes, formatNumber } from "../../lib/format";
import { useAssemblyModel } from "./useAssembly";

export function BundleHealthPanel() {
  const ops = useOps();
  const model = useAssemblyModel();
  const strictness = useAppState((state) => state.settings.secretScannerStrictness);
  const appMode = useAppState((state) => state.gitDiff.appMode);
  const gitMetadata = useAppState((state) => state.repository.gitMetadata);
  // One delivery at a time: no new one while a copy or export is still on its way.
  const delivering = useAppState((state) => state.bundle.deliveryInProgress);
  const disabled = !model.canGenerate || delivering;
  return (
    <section className="bundle-health-panel" data-budget={model.status} aria-label="Context health">
      <div className="section-header">
        <div>
          <span className="section-label">Context Health</span>
          <strong>{healthHeadline(strictness, model.status)}</strong>
        </div>
        <div className="bundle-health-actions">
          <button type="button" className="ghost-button" disabled={disabled} onClick={() => void ops.previewBundle()}>
            Preview
          </button>
          <button type="button" className="primary-button" disabled={disabled} onClick={() => ops.openPreflight("copy")}>
            Copy
          </button>
          <button type="button" className="ghost-button" disabled={disabled} onClick={() => ops.openPreflight("export")}>
            Export
          </button>
        </div>
      </div>
      <div className="health-grid">
        <Metric label="Mode" value={assemblyModeLabel(appMode)} />
        <Metric label="Files" value={healthFilesText(model.effectiveCount, model.selectedFiles.length)} />
        <Metric label="Tokens" value={formatNumber(model.total)} />
        <Metric
          label="Output"
          value={model.freshBundle ? formatBytes(model.freshBundle.bundle.outputSizeBytes) : "Preview needed"}
        />
        <Metric label="Git" value={gitBadge(gitMetadata)} />
        <Metric label="Notes" value={formatNumber(model.notesCount)} />
      </div>
      <div className="scanner-health-row">
        <button
          type="button"
          className="scanner-pill inline"
          data-state={strictness}
          title="Open Settings to change scanner strictness"
          onClick={() => ops.openSettings()}
        >
          {scannerPillText(strictness)}
        </button>
        <p>{scannerHealthText(strictness)}</p>
      </div>
      {model.delta ? (
        <div className="bundle-delta">
          <span>Since Last Bundle</span>
          <strong>{model.deltaText}</strong>
        </div>
      ) : null}
    </section>
  );
}

export function Metric({ label, value }: { label: string; value: string }) {
  return (
    <div className="health-metric">
      <span>{label}</span>
      <strong title={value}>{value}</strong>
    </div>
  );
}
