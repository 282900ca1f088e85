// The History tab: the delivered bundles' metadata within the retention period, searchable, with
// one entry's details and its restore, delete and clear actions.
import { useMemo } from "react";

import { useAppState, useOps } from "../../app/AppContext";
import type { PromptHistoryEntry } from "../../backend/types";
import { StatusMessage } from "../../app/StatusMessage";
import {
  filterHistoryByRetention,
  formatHistoryTime,
  HISTORY_ROW_LIMIT,
  historyBundlePathText,
  historyCountText,
  historyDiffModeText,
  historyEmptyText,
  historyEntryLine,
  historyGitText,
  historyInstructionsText,
  historySecretScanText,
  historyTemplateText,
  historyTokensText,
  moreEntriesHiddenText,
  morePathsHiddenText,
  searchHistoryEntries,
  selectedHistoryEntry,
  type TemplateNames,
} from "../../lib/historySearch";
import { templateNameById } from "../../lib/templates";

export function HistoryTab() {
  const ops = useOps();
  const entries = useAppState((state) => state.history.historyEntries);
  const search = useAppState((state) => state.history.historySearch);
  const selectedId = useAppState((state) => state.history.selectedHistoryId);
  const status = useAppState((state) => state.history.historyStatus);
  const retentionDays = useAppState((state) => state.settings.historyRetentionDays);
  const templates = useAppState((state) => state.templates.promptTemplates);

  const templateNames = useMemo(() => templateNameById(templates), [templates]);
  const inRetention = useMemo(() => filterHistoryByRetention(entries, retentionDays), [entries, retentionDays]);
  const shown = useMemo(
    () => searchHistoryEntries(inRetention, search, templateNames),
    [inRetention, search, templateNames],
  );
  const selected = selectedHistoryEntry(inRetention, shown, selectedId);

  return (
    <section className="history-panel" aria-label="Prompt history">
      <div className="section-header">
        <span className="section-label">Prompt History</span>
        <span className="count">{historyCountText(shown.length, entries.length)}</span>
      </div>
      <div className="history-toolbar">
        <input
          className="history-search"
          type="search"
          aria-label="Search prompt history"
          placeholder="Search repo, template, path, or date"
          value={search}
          onChange={(event) => ops.setHistorySearch(event.target.value)}
        />
        <button
          type="button"
          className="ghost-button danger"
          disabled={entries.length === 0}
          onClick={() => void ops.clearHistory()}
        >
          Clear
        </button>
      </div>
      <StatusMessage line={status} />
      {shown.length === 0 ? (
        <div className="empty-state">
          <strong>No saved prompt history</strong>
          <p>{historyEmptyText(entries.length)}</p>
        </div>
      ) : (
        <div className="history-layout">
          <div className="history-list" role="group" aria-label="Recent prompt history">
            {shown.slice(0, HISTORY_ROW_LIMIT).map((entry) => (
              <button
                key={entry.id}
                type="button"
                className={entry.id === selected?.id ? "history-entry-button active" : "history-entry-button"}
                aria-pressed={entry.id === selected?.id}
                onClick={() => ops.selectHistoryEntry(entry.id)}
              >
                <strong>{entry.repoName}</strong>
                <span>{formatHistoryTime(entry.createdAt)}</span>
                <span>{historyEntryLine(entry)}</span>
              </button>
            ))}
            {shown.length > HISTORY_ROW_LIMIT && (
              <p className="tree-overflow">{moreEntriesHiddenText(shown.length - HISTORY_ROW_LIMIT)}</p>
            )}
          </div>
          {selected && <HistoryDetail entry={selected} templateNames={templateNames} />}
        </div>
      )}
    </section>
  );
}

function HistoryDetail({ entry, templateNames }: { entry: PromptHistoryEntry; templateNames: TemplateNames }) {
  const ops = useOps();
  const lines: [string, string][] = [
    ["Repo", entry.repoRoot],
    ["Created", formatHistoryTime(entry.createdAt)],
    ["Template", historyTemplateText(entry.templateId, templateNames)],
    ["Git", historyGitText(entry.gitMetadata)],
    ["Output", entry.outputFormat.toUpperCase()],
    ["Tokens", historyTokensText(entry.estimatedTokens)],
    ["SHA-256", entry.outputHashSha256],
    ["Secret scan", historySecretScanText(entry.secretScanSummary)],
    ["Diff mode", historyDiffModeText(entry.diffMode)],
    ["Bundle path", historyBundlePathText(entry.bundleSavedPath)],
  ];
  const paths = entry.selectedRelativePaths;
  return (
    <div className="history-detail" role="group" aria-label="Prompt history metadata">
      <div className="history-detail-actions">
        <button type="button" className="primary-button" onClick={() => void ops.restoreHistoryEntry(entry.id)}>
          Restore
        </button>
        <button type="button" className="ghost-button danger" onClick={() => void ops.deleteHistoryEntry(entry.id)}>
          Delete
        </button>
      </div>
      <div className="history-metadata">
        {lines.map(([label, value]) => (
          <div key={label} className="preview-line">
            <span>{label}</span>
            <strong>{value}</strong>
          </div>
        ))}
      </div>
      <div className="history-instructions">
        <span className="section-label">Instructions</span>
        <p>{historyInstructionsText(entry.userInstructions)}</p>
        {entry.instructionsShortened && <p className="history-shortened">Only the start of the instructions was kept.</p>}
      </div>
      <div className="history-paths">
        <span className="section-label">Selected Paths</span>
        {paths.length === 0 ? (
          <p>No full file contents were included.</p>
        ) : (
          <>
            <ul>
              {paths.slice(0, HISTORY_ROW_LIMIT).map((path) => (
                <li key={path}>{path}</li>
              ))}
            </ul>
            {paths.length > HISTORY_ROW_LIMIT && <p>{morePathsHiddenText(paths.length - HISTORY_ROW_LIMIT)}</p>}
          </>
        )}
        {(entry.omittedPathCount ?? 0) > 0 && (
          <p className="history-shortened">
            {entry.omittedPathCount!.toLocaleString("en-US")} more selected paths were not kept; a restore brings
            back only the paths listed.
          </p>
        )}
      </div>
    </div>
  );
}
