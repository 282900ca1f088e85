// The feedback dialog: the local error log and the sanitised report the user copies. Log texts and
// the report are shown as plain text.
import { useRef } from "react";

import { useAppState, useOps } from "../../app/AppContext";
import type { FeedbackLogEntry } from "../../backend/types";
import type { FeatureArea } from "../../app/state";
import { StatusMessage } from "../../app/StatusMessage";
import { Modal } from "../../components/Modal";
import { formatNumber } from "../../lib/format";
import {
  FEEDBACK_FEATURE_AREAS,
  feedbackLogMetaText,
  repoPathOptionLabel,
  reportSizeText,
  visibleFeedbackLogs,
} from "../../lib/feedbackForm";

const PRIVACY_TEXT =
  "Lanternfold does not upload reports automatically. Build a sanitized report, inspect it, then copy it or open your preferred support channel. Source contents, generated bundles, and secrets are not included.";

const DESCRIPTION_PLACEHOLDER =
  "Describe the bug or request. Avoid pasting source code, generated bundles, credentials, or client-sensitive material.";

export function FeedbackDialog() {
  const open = useAppState((state) => state.feedback.feedbackOpen);
  return open ? <FeedbackModal /> : null;
}

function FeedbackModal() {
  const ops = useOps();
  const featureArea = useAppState((state) => state.feedback.featureArea);
  const description = useAppState((state) => state.feedback.description);
  const includeSystemMetadata = useAppState((state) => state.feedback.includeSystemMetadata);
  const includeRecentLogs = useAppState((state) => state.feedback.includeRecentLogs);
  const includeRepoPath = useAppState((state) => state.feedback.includeRepoPath);
  const reportPreview = useAppState((state) => state.feedback.reportPreview);
  const feedbackStatus = useAppState((state) => state.feedback.feedbackStatus);
  const hasRepository = useAppState((state) => state.repository.activeRepository !== null);
  const closeButton = useRef<HTMLButtonElement>(null);

  return (
    <Modal titleId="feedback-modal-title" className="feedback-modal" initialFocus={closeButton} onClose={() => ops.closeFeedbackDialog()}>
      <header className="settings-modal-header">
        <div>
          <span className="eyebrow">Help &gt; Report Issue</span>
          <h2 id="feedback-modal-title">Product Feedback</h2>
        </div>
        <button ref={closeButton} type="button" className="ghost-button" onClick={() => ops.closeFeedbackDialog()}>
          Close
        </button>
      </header>

      <section className="privacy-note">
        <span className="eyebrow">Local-first reporting</span>
        <p>{PRIVACY_TEXT}</p>
      </section>

      <div className="feedback-grid">
        <label>
          <span>Feature area</span>
          <select
            value={featureArea}
            onChange={(event) => ops.editFeedbackForm({ featureArea: event.target.value as FeatureArea })}
          >
            {FEEDBACK_FEATURE_AREAS.map((area) => (
              <option key={area} value={area}>
                {area}
              </option>
            ))}
          </select>
        </label>
        <label className="feedback-description">
          <span>What happened?</span>
          <textarea
            value={description}
            placeholder={DESCRIPTION_PLACEHOLDER}
            onChange={(event) => ops.editFeedbackForm({ description: event.target.value })}
          />
        </label>
      </div>

      <div className="feedback-options">
        <label className="checkbox-setting">
          <input
            type="checkbox"
            checked={includeSystemMetadata}
            onChange={(event) => ops.editFeedbackForm({ includeSystemMetadata: event.target.checked })}
          />
          <span>Include app version, macOS version, and architecture</span>
        </label>
        <label className="checkbox-setting">
          <input
            type="checkbox"
            checked={includeRecentLogs}
            onChange={(event) => ops.editFeedbackForm({ includeRecentLogs: event.target.checked })}
          />
          <span>Include recent sanitized app errors</span>
        </label>
        <label className="checkbox-setting">
          <input
            type="checkbox"
            checked={includeRepoPath}
            disabled={!hasRepository}
            onChange={(event) => ops.editFeedbackForm({ includeRepoPath: event.target.checked })}
          />
          <span>{repoPathOptionLabel(hasRepository)}</span>
        </label>
      </div>

      <FeedbackLogPanel />

      {reportPreview !== "" && (
        <section className="feedback-report-preview" aria-labelledby="feedback-report-title">
          <div className="section-header">
            <span className="eyebrow" id="feedback-report-title">
              Last copied report
            </span>
            <span className="count">{reportSizeText(reportPreview)}</span>
          </div>
          <pre>{reportPreview}</pre>
        </section>
      )}

      <StatusMessage line={feedbackStatus} />

      <div className="settings-actions">
        <button type="button" className="primary-button" onClick={() => void ops.copyFeedbackReport()}>
          Copy Sanitized Report
        </button>
        <button type="button" className="ghost-button" onClick={() => void ops.openSupportEmail()}>
          Open Support Email
        </button>
        <button type="button" className="ghost-button" onClick={() => void ops.openFeedbackIssues()}>
          Open GitHub Issues
        </button>
      </div>
    </Modal>
  );
}

function FeedbackLogPanel() {
  const ops = useOps();
  const logs = useAppState((state) => state.feedback.feedbackLogs);
  return (
    <section className="feedback-log-panel" aria-labelledby="feedback-log-title">
      <div className="section-header">
        <span className="eyebrow" id="feedback-log-title">
          Local Error Log
        </span>
        <span className="count">{formatNumber(logs.length)}</span>
      </div>
      <div className="feedback-log-list">
        {logs.length === 0 ? (
          <div className="empty-state inline">
            <span className="empty-title">No recorded app errors</span>
            <p className="muted">Errors shown in the app are stored locally after sanitization.</p>
          </div>
        ) : (
          visibleFeedbackLogs(logs).map((entry) => <FeedbackLogRow key={entry.id} entry={entry} />)
        )}
      </div>
      <div className="settings-actions compact">
        <button type="button" className="ghost-button" onClick={() => void ops.refreshFeedbackLogs()}>
          Refresh Logs
        </button>
        <button
          type="button"
          className="ghost-button danger"
          disabled={logs.length === 0}
          onClick={() => void ops.clearFeedbackLogs()}
        >
          Clear Logs
        </button>
      </div>
    </section>
  );
}

function FeedbackLogRow({ entry }: { entry: FeedbackLogEntry }) {
  return (
    <article className="feedback-log-entry">
      <div>
        <strong title={entry.title}>{entry.title}</strong>
        <span>{feedbackLogMetaText(entry)}</span>
      </div>
      <p>{entry.message}</p>
      {entry.details ? (
        <details>
          <summary>Details</summary>
          <pre>{entry.details}</pre>
        </details>
      ) : null}
    </article>
  );
}
