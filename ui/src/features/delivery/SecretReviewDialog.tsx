// The review of secret-scan findings: redact, leave out the affected files, continue anyway after
// an explicit confirmation, or cancel.
import { useRef } from "react";

import { useAppState, useOps } from "../../app/AppContext";
import type { SecretReview } from "../../app/state";
import { Modal } from "../../components/Modal";
import {
  findingLocationText,
  hiddenFindingsText,
  overrideButtonLabel,
  SECRET_FINDINGS_LIMIT,
  secretReviewSummaryText,
} from "../../lib/secretReview";

export function SecretReviewDialog() {
  const review = useAppState((state) => state.secrets.secretReview);
  return review === null ? null : <Review review={review} />;
}

function Review({ review }: { review: SecretReview }) {
  const ops = useOps();
  // While an outcome regenerates the bundle, only Cancel stays available.
  const busy = useAppState((state) => state.bundle.bundleState.status === "loading");
  const cancelButton = useRef<HTMLButtonElement>(null);
  const hidden = hiddenFindingsText(review.findings.length);

  return (
    <Modal titleId="secret-review-title" className="secret-modal" initialFocus={cancelButton} onClose={() => ops.cancelSecretReview()}>
      <div className="secret-modal-header">
        <div>
          <span className="eyebrow">Local Secret Scan</span>
          <h2 id="secret-review-title">Secrets or sensitive files detected</h2>
        </div>
        <button type="button" className="ghost-button" ref={cancelButton} onClick={() => ops.cancelSecretReview()}>
          Cancel
        </button>
      </div>
      <p className="secret-modal-summary">{secretReviewSummaryText(review.findings)}</p>
      <div className="secret-findings" role="list" aria-label="Secret scan findings">
        {review.findings.slice(0, SECRET_FINDINGS_LIMIT).map((finding, index) => (
          <div
            key={`${index}:${finding.file}:${finding.lineNumber ?? ""}:${finding.detectorId}`}
            className="secret-finding"
            data-severity={finding.severity}
            role="listitem"
          >
            <div className="secret-finding-title">
              <strong>{finding.detectorId}</strong>
              <span>{finding.severity}</span>
            </div>
            <div className="secret-finding-path">{findingLocationText(finding)}</div>
            <code>{finding.redactedPreview}</code>
            <p>{finding.recommendation}</p>
          </div>
        ))}
        {hidden ? <p className="tree-overflow">{hidden}</p> : null}
      </div>
      <div className="secret-modal-actions">
        <button type="button" className="primary-button" disabled={busy} onClick={() => void ops.redactAndContinue()}>
          Redact and continue
        </button>
        <button type="button" className="ghost-button" disabled={busy} onClick={() => void ops.excludeAffectedFiles()}>
          Exclude affected files and continue
        </button>
        <button type="button" className="ghost-button" onClick={() => ops.cancelSecretReview()}>
          Cancel
        </button>
      </div>
      <div className="advanced-confirmation">
        <label>
          <input
            type="checkbox"
            checked={review.advancedConfirmed}
            onChange={(event) => ops.setAdvancedConfirmed(event.target.checked)}
          />
          <span>I understand this may expose secrets outside Lanternfold.</span>
        </label>
        <button
          type="button"
          className="ghost-button danger"
          disabled={!review.advancedConfirmed || busy}
          onClick={() => void ops.continueAnyway()}
        >
          {overrideButtonLabel(review.action)}
        </button>
      </div>
    </Modal>
  );
}
