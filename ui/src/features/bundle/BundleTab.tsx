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
  // Only the values the tab draws, each a number, a text or a record held in the state, so the tab
  // draws again when one of them changes and not on every change of the state. The model is shared
  // (memoised) with every other reader of the same state.
  const effectiveCount = useAppState((state) => ops.assemblyModel(state).effectiveCount);
  const total = useAppState((state) => ops.assemblyModel(state).total);
  const deltaText = useAppState((state) => ops.assemblyModel(state).deltaText);
  const staleBundle = useAppState((state) => ops.assemblyModel(state).staleBundle);
  const fresh = useAppState((state) => ops.assemblyModel(state).freshBundle !== null);
  const format = useAppState((state) => state.assembly.outputFormat);
  const strictness = useAppState((state) => state.settings.secretScannerStrictness);
  // The last delivery's notice, while it belongs to the current selection, format and instructions.
  const shownConfirmation = useAppState((state) => {
    const confirmation = state.bundle.copyConfirmation;
    return confirmation !== null && confirmation.key === ops.assemblyModel(state).currentKey ? confirmation : null;
  });
  const saveGeneratedBundle = useAppState((state) => state.bundle.saveGeneratedBundle);
  const enabled = useAppState(() => ops.bundleEntryPointsEnabled());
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
        <strong>{formatNumber(effectiveCount)} files</strong>
      </div>
      <div className="preflight-mini-grid" role="group" aria-label="Bundle preflight summary">
        <span>Estimated tokens</span>
        <strong>{formatNumber(total)}</strong>
        <span>Scanner</span>
        <strong>{scannerPillText(strictness)}</strong>
        <span>Last bundle delta</span>
        <strong>{deltaText}</strong>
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
      {staleBundle ? (
        <div className="large-file-warning">Selection, format, or instructions changed. Regenerate before copying.</div>
      ) : null}
      <BundleBody readyConfirmationShown={shownConfirmation?.status === "ready"} fresh={fresh} />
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
