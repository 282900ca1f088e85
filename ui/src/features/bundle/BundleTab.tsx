// The Generated Bundle tab: the bundle's actions and figures, the last delivery's notice, and the
// generated text when it still belongs to the current selection, format and instructions (only
// its rows in view are in the document; copy and export always take the whole bundle).
import { useAppState, useOps } from "../../app/AppContext";
import { VirtualText } from "../../app/VirtualText";
import { scannerPillText } from "../../lib/budget";
import { copyConfirmationText, idleBundleTitle } from "../../lib/bundleKey";
import { formatNumber } from "../../lib/format";

export function BundleTab() {
  const ops = useOps();
  // The model is shared (memoised) with every other reader of the same state.
  const model = ops.assemblyModel(useAppState((state) => state));
  const format = useAppState((state) => state.assembly.outputFormat);
  const strictness = useAppState((state) => state.settings.secretScannerStrictness);
  const copyConfirmation = useAppState((state) => state.bundle.copyConfirmation);
  const saveGeneratedBundle = useAppState((state) => state.bundle.saveGeneratedBundle);
  const enabled = useAppState(() => ops.bundleEntryPointsEnabled());
  const shownConfirmation = copyConfirmation && copyConfirmation.key === model.currentKey ? copyConfirmation : null;
  return (
    <section className="bundle-panel" aria-label="Generated bundle">
      <div className="bundle-actions">
        <button
          type="button"
          className="ghost-button"
          aria-label="Preview generated context bundle"
          title="Preview generated context bundle"
          disabled={!enabled}
          onClick={() => void ops.previewBundle()}
        >
          Preview Bundle
        </button>
        <button
          type="button"
          className="primary-button"
          aria-label="Copy all selected context"
          title="Copy all selected context"
          disabled={!enabled}
          onClick={() => ops.openPreflight("copy")}
        >
          Copy Context
        </button>
        <button
          type="button"
          className="ghost-button"
          aria-label="Export generated context as Markdown"
          title="Export generated context as Markdown"
          disabled={!enabled}
          onClick={() => ops.openPreflight("export")}
        >
          Export MD
        </button>
      </div>
      <div className="preview-line">
        <span>Format</span>
        <strong>{format === "markdown" ? "Markdown" : "XML"}</strong>
      </div>
      <div className="preview-line">
        <span>Selected</span>
        <strong>{formatNumber(model.effectiveCount)} files</strong>
      </div>
      <div className="preflight-mini-grid" role="group" aria-label="Bundle preflight summary">
        <span>Estimated tokens</span>
        <strong>{formatNumber(model.total)}</strong>
        <span>Scanner</span>
        <strong>{scannerPillText(strictness)}</strong>
        <span>Last bundle delta</span>
        <strong>{model.deltaText}</strong>
      </div>
      <label className="bundle-save-option">
        <input
          type="checkbox"
          checked={saveGeneratedBundle}
          onChange={(event) => ops.setSaveGeneratedBundle(event.target.checked)}
        />
        <span>Also save generated bundle to disk when copying</span>
      </label>
      {shownConfirmation ? (
        <div className="copy-confirmation" data-status={shownConfirmation.status} role="status">
          {shownConfirmation.status === "ready" ? (
            <>
              {copyConfirmationText(
                shownConfirmation.action,
                shownConfirmation.fileCount,
                shownConfirmation.estimatedTokens,
                shownConfirmation.outputSizeBytes,
              )}
              {shownConfirmation.filePath ? <span className="export-path">{shownConfirmation.filePath}</span> : null}
            </>
          ) : (
            shownConfirmation.message
          )}
        </div>
      ) : null}
      {model.staleBundle ? (
        <div className="large-file-warning">Selection, format, or instructions changed. Regenerate before copying.</div>
      ) : null}
      <BundleBody readyConfirmationShown={shownConfirmation?.status === "ready"} fresh={model.freshBundle !== null} />
    </section>
  );
}

function BundleBody({ readyConfirmationShown, fresh }: { readyConfirmationShown: boolean; fresh: boolean }) {
  const bundleState = useAppState((state) => state.bundle.bundleState);
  switch (bundleState.status) {
    case "idle":
      return (
        <div className="empty-state">
          <span className="empty-title">{idleBundleTitle(bundleState.message, readyConfirmationShown)}</span>
          <p className="empty-copy">{bundleState.message}</p>
        </div>
      );
    case "loading":
      return (
        <div className="empty-state">
          <span className="empty-title">Generating bundle</span>
          <p className="empty-copy">{bundleState.message}</p>
        </div>
      );
    case "error":
      return (
        <div className="empty-state error">
          <span className="empty-title">Bundle unavailable</span>
          <p className="empty-copy">{bundleState.message}</p>
          <details className="error-details">
            <summary>What to try</summary>
            <p>Refresh the repository, remove unreadable or ignored files from the selection, then regenerate the preview.</p>
          </details>
        </div>
      );
    case "ready":
      // A bundle of an earlier selection, format or instructions is never shown.
      return fresh ? (
        <VirtualText
          text={bundleState.bundle.content}
          className="bundle-preview"
          label="Generated context bundle"
        />
      ) : null;
  }
}
