// What the window shows while no repository is open: the first actions, the first-run checklist,
// the privacy promises and shortcuts to recent workspaces and bundles.
import { useMemo } from "react";

import { useAppState, useOps } from "../../app/AppContext";
import { formatNumber } from "../../lib/format";
import { filterHistoryByRetention, recentContextTime } from "../../lib/historySearch";

const CHECKLIST = [
  "Select a local repository.",
  "Search and choose files or folders.",
  "Pick a prompt template and adjust instructions.",
  "Preview the bundle and scanner status.",
  "Copy or export the final context.",
];

const PRIVACY_PROMISES = [
  "Repository contents stay on this Mac.",
  "No telemetry, cloud sync, backend server, or AI API calls.",
  "Ignored and binary files are skipped by default.",
  "Secret scanning can gate copy/export when enabled.",
  "Editor and Finder actions run local macOS commands only.",
];

export function OnboardingScreen() {
  const ops = useOps();
  const repositoryStatus = useAppState((state) => state.repository.repositoryStatus);
  const backendState = useAppState((state) => state.startup.backendState);
  const firstRunDismissed = useAppState((state) => state.startup.firstRunDismissed);
  return (
    <section className="onboarding-shell">
      <div className="onboarding-panel">
        <div className="onboarding-copy">
          <span className="eyebrow">Lanternfold V1</span>
          <h1>Build clean LLM context from a local repository.</h1>
          <p>
            Select a repo, search and choose files, inspect token estimates, preview source, apply audit prompts, then
            copy or export a reviewed XML or Markdown bundle.
          </p>
          <div className="onboarding-actions">
            <button type="button" className="primary-button" onClick={() => void ops.selectRepository()}>
              Select Repository
            </button>
            <button type="button" className="ghost-button" onClick={() => ops.openSettings()}>
              Open Settings
            </button>
          </div>
          <p className="status-message idle" role="status">{repositoryStatus.message}</p>
          {!firstRunDismissed && <FirstRunChecklist />}
          <RecentWorkspaces />
        </div>
        <aside className="privacy-panel">
          <span className="eyebrow">Privacy</span>
          <ul>
            {PRIVACY_PROMISES.map((promise) => (
              <li key={promise}>{promise}</li>
            ))}
          </ul>
          <div className="preview-line">
            <span>Backend</span>
            <strong>{backendState.message}</strong>
          </div>
          <RecentContext />
        </aside>
      </div>
    </section>
  );
}

function FirstRunChecklist() {
  const ops = useOps();
  return (
    <div className="first-run-checklist">
      <div className="section-header">
        <span className="section-label">First Run</span>
        <button type="button" className="mini-action" onClick={() => ops.dismissFirstRunChecklist()}>
          Hide
        </button>
      </div>
      <ol>
        {CHECKLIST.map((item) => (
          <li key={item}>{item}</li>
        ))}
      </ol>
    </div>
  );
}

const RECENT_WORKSPACES_SHOWN = 4;
const RECENT_CONTEXT_SHOWN = 3;

function RecentWorkspaces() {
  const ops = useOps();
  const workspaces = useAppState((state) => state.workspaces.workspacePresets);
  if (workspaces.length === 0) return null;
  const shown = workspaces.slice(0, RECENT_WORKSPACES_SHOWN);
  return (
    <div className="recent-dashboard">
      <div className="section-header">
        <span className="section-label">Recent Workspaces</span>
        <span className="count">{formatNumber(shown.length)}</span>
      </div>
      {shown.map((workspace) => (
        <button
          key={workspace.id}
          type="button"
          className="recent-dashboard-row"
          onClick={() => void ops.loadWorkspaceById(workspace.id)}
        >
          <strong>{workspace.name}</strong>
          <span>
            {workspace.repoRoot} · {formatNumber(workspace.selectedRelativePaths.length)} files
          </span>
        </button>
      ))}
    </div>
  );
}

function RecentContext() {
  const entries = useAppState((state) => state.history.historyEntries);
  const retentionDays = useAppState((state) => state.settings.historyRetentionDays);
  const shown = useMemo(
    () => filterHistoryByRetention(entries, retentionDays).slice(0, RECENT_CONTEXT_SHOWN),
    [entries, retentionDays],
  );
  if (shown.length === 0) return null;
  return (
    <div className="recent-dashboard compact">
      <div className="section-header">
        <span className="section-label">Recent Context</span>
        <span className="count">{formatNumber(shown.length)}</span>
      </div>
      {shown.map((entry) => (
        <div key={entry.id} className="recent-dashboard-row static">
          <strong>{entry.repoName}</strong>
          <span>
            {recentContextTime(entry.createdAt)} · {formatNumber(entry.selectedRelativePaths.length)} files
          </span>
        </div>
      ))}
    </div>
  );
}
