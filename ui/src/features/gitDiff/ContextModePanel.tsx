// Normal or git-diff assembly, and git-diff mode's controls, changed files and patch preview.
import { useId, useMemo } from "react";

import { useAppState, useOps } from "../../app/AppContext";
import type { ContextBundleDiffIncludeMode, FileTreeNode, GitChangedFile } from "../../backend/types";
import { StatusMessage } from "../../app/StatusMessage";
import type { FileDiffPreview, GitDiffLoadState } from "../../app/state";
import { formatBytes, formatNumber } from "../../lib/format";
import {
  CHANGED_FILE_FILTERS,
  COMPARISON_MODE_OPTIONS,
  GIT_DIFF_INCLUDE_MODE_OPTIONS,
  changedFileDisplayPath,
  changedFileFilterCount,
  changedFileRowKey,
  changedFileStatusLabel,
  changedFileTokensText,
  comparisonModeHint,
  comparisonModeLabel,
  comparisonModeNeedsRefs,
  countChangedFiles,
  filterChangedFiles,
  gitDiffScopeText,
  gitDiffSizeText,
  hiddenChangedFilesText,
  patchLoadingText,
  selectableChangedFiles,
  visibleChangedRows,
  type ChangedFileCounts,
  type ComparisonMode,
} from "../../lib/gitDiff";

export function ContextModePanel() {
  const ops = useOps();
  const appMode = useAppState((state) => state.gitDiff.appMode);
  const gitWorkTree = useAppState((state) => state.repository.gitMetadata?.isGitRepo === true);
  const gitMode = appMode === "gitDiff";
  return (
    <section className="mode-panel" aria-label="Context mode">
      <div className="section-header">
        <span className="section-label">Mode</span>
        <span className="count">{gitMode ? "Git Diff Mode" : "Normal Mode"}</span>
      </div>
      <div className="mode-toggle">
        <button type="button" className={gitMode ? "" : "active"} onClick={() => ops.setAppMode("normal")}>
          Normal Mode
        </button>
        <button
          type="button"
          className={gitMode ? "active" : ""}
          disabled={!gitWorkTree}
          onClick={() => ops.setAppMode("gitDiff")}
        >
          Git Diff Mode
        </button>
      </div>
      {gitMode && <GitDiffPanel />}
    </section>
  );
}

function GitDiffPanel() {
  const ops = useOps();
  const baseRef = useAppState((state) => state.gitDiff.gitDiffBaseRef);
  const headRef = useAppState((state) => state.gitDiff.gitDiffHeadRef);
  const comparisonMode = useAppState((state) => state.gitDiff.gitDiffComparisonMode);
  const scopePath = useAppState((state) => state.gitDiff.gitDiffScopePath);
  const includeMode = useAppState((state) => state.gitDiff.gitDiffIncludeMode);
  const changedFiles = useAppState((state) => state.gitDiff.changedFiles);
  const filter = useAppState((state) => state.gitDiff.changedFileFilter);
  const loadState = useAppState((state) => state.gitDiff.gitDiffState);
  const preview = useAppState((state) => state.gitDiff.fileDiffPreview);
  const repositoryOpen = useAppState((state) => state.repository.activeRepository !== null);
  const fileByRelativePath = useAppState((state) => state.repository.fileIndex.fileByRelativePath);
  const selectedPaths = useAppState((state) => state.repository.selectedPaths);

  const counts = useMemo(() => countChangedFiles(changedFiles), [changedFiles]);
  const filtered = useMemo(() => filterChangedFiles(changedFiles, filter), [changedFiles, filter]);
  const selectableCount = useMemo(
    () => selectableChangedFiles(filtered, fileByRelativePath).length,
    [filtered, fileByRelativePath],
  );
  const needsRefs = comparisonModeNeedsRefs(comparisonMode);

  return (
    <div className="git-diff-panel">
      <label className="git-diff-strategy">
        Diff strategy
        <select
          value={comparisonMode}
          onChange={(event) => ops.changeGitDiffInputs({ gitDiffComparisonMode: event.target.value as ComparisonMode })}
        >
          {COMPARISON_MODE_OPTIONS.map((option) => (
            <option key={option.value} value={option.value}>
              {option.label}
            </option>
          ))}
        </select>
      </label>
      <p className="hint-copy">{comparisonModeHint(comparisonMode)}</p>
      <div className="git-diff-fields">
        <label>
          Base ref
          <input
            value={baseRef}
            placeholder="main"
            disabled={!needsRefs}
            spellCheck={false}
            onChange={(event) => ops.changeGitDiffInputs({ gitDiffBaseRef: event.target.value })}
          />
        </label>
        <label>
          Head ref
          <input
            value={headRef}
            placeholder="HEAD"
            disabled={!needsRefs}
            spellCheck={false}
            onChange={(event) => ops.changeGitDiffInputs({ gitDiffHeadRef: event.target.value })}
          />
        </label>
        <label className="git-diff-scope-field">
          Diff scope
          <input
            value={scopePath}
            placeholder="Optional repo-relative path, e.g. contracts/"
            spellCheck={false}
            onChange={(event) => ops.changeGitDiffInputs({ gitDiffScopePath: event.target.value })}
          />
        </label>
      </div>
      <div className="git-diff-controls">
        <select
          aria-label="Diff include mode"
          // The list's column narrows with the panel; the whole choice stays readable on hover.
          title={GIT_DIFF_INCLUDE_MODE_OPTIONS.find((option) => option.value === includeMode)?.label}
          value={includeMode}
          onChange={(event) => ops.setGitDiffIncludeMode(event.target.value as ContextBundleDiffIncludeMode)}
        >
          {GIT_DIFF_INCLUDE_MODE_OPTIONS.map((option) => (
            <option key={option.value} value={option.value}>
              {option.label}
            </option>
          ))}
        </select>
        <button
          type="button"
          className="ghost-button"
          disabled={!repositoryOpen || loadState.status === "loading"}
          onClick={() => void ops.loadGitChanges()}
        >
          Load changes
        </button>
        <button
          type="button"
          className="primary-button"
          disabled={changedFiles.length === 0 || selectableCount === 0}
          onClick={() => ops.selectVisibleChangedFiles()}
        >
          Select visible files
        </button>
        <button
          type="button"
          className="ghost-button"
          disabled={changedFiles.length === 0}
          onClick={() => void ops.copyGitDiffSummary()}
        >
          Copy summary
        </button>
      </div>
      {loadState.status === "ready" && <GitDiffSummary state={loadState} counts={counts} />}
      <StatusMessage line={loadState} />
      <GitFilterRow activeFilter={filter} counts={counts} onChange={(next) => ops.setChangedFileFilter(next)} />
      <GitChangedList
        files={filtered}
        fileNodeByRelativePath={fileByRelativePath}
        selectedPaths={selectedPaths}
        onPreviewDiff={(file) => void ops.previewChangedFileDiff(file)}
      />
      <GitFileDiffPreview preview={preview} />
    </div>
  );
}

function Metric({ label, value }: { label: string; value: string }) {
  return (
    <div className="health-metric">
      <span>{label}</span>
      <strong title={value}>{value}</strong>
    </div>
  );
}

function GitDiffSummary({
  state,
  counts,
}: {
  state: Extract<GitDiffLoadState, { status: "ready" }>;
  counts: ChangedFileCounts;
}) {
  return (
    <div className="git-diff-summary">
      <Metric label="Strategy" value={comparisonModeLabel(state.comparisonMode)} />
      <Metric label="Range" value={state.rangeLabel} />
      <Metric label="Scope" value={gitDiffScopeText(state.scopePath)} />
      <Metric label="Diff size" value={gitDiffSizeText(state.diffSizeBytes, state.diffTruncated)} />
      <Metric label="Changed" value={formatNumber(counts.total)} />
      {state.warnings.length > 0 && (
        <div className="git-diff-warnings">
          {state.warnings.map((warning, index) => (
            <span key={`${warning.id}-${index}`}>{warning.message}</span>
          ))}
        </div>
      )}
    </div>
  );
}

function GitFilterRow({
  activeFilter,
  counts,
  onChange,
}: {
  activeFilter: string;
  counts: ChangedFileCounts;
  onChange: (filter: (typeof CHANGED_FILE_FILTERS)[number]["value"]) => void;
}) {
  return (
    <div className="git-filter-row" aria-label="Changed file filters">
      {CHANGED_FILE_FILTERS.map(({ value, label }) => {
        const count = changedFileFilterCount(counts, value);
        return (
          <button
            key={value}
            type="button"
            className={value === activeFilter ? "filter-chip active" : "filter-chip"}
            disabled={count === 0}
            onClick={() => onChange(value)}
          >
            {label} {formatNumber(count)}
          </button>
        );
      })}
    </div>
  );
}

function GitChangedList({
  files,
  fileNodeByRelativePath,
  selectedPaths,
  onPreviewDiff,
}: {
  files: GitChangedFile[];
  fileNodeByRelativePath: ReadonlyMap<string, FileTreeNode>;
  selectedPaths: ReadonlySet<string>;
  onPreviewDiff: (file: GitChangedFile) => void;
}) {
  if (files.length === 0) {
    return (
      <div className="git-changed-list" aria-label="Git changed files">
        <div className="empty-state inline">
          <span className="empty-title">No loaded diff</span>
          <p>Enter refs and load changes to inspect changed files.</p>
        </div>
      </div>
    );
  }
  const { rows, hiddenCount } = visibleChangedRows(files);
  return (
    <>
      <div className="git-changed-list" aria-label="Git changed files">
        <div className="git-changed-header">
          <span>Status</span>
          <span>Path</span>
          <span>Tokens</span>
          <span>Patch</span>
        </div>
        {rows.map((file) => {
          const node = fileNodeByRelativePath.get(file.relativePath);
          const displayPath = changedFileDisplayPath(file);
          return (
            <div
              key={changedFileRowKey(file)}
              className="git-changed-row"
              data-status={file.status}
              data-selected={node !== undefined && selectedPaths.has(node.path) ? "true" : "false"}
            >
              <span>{changedFileStatusLabel(file.status)}</span>
              <strong title={displayPath}>{displayPath}</strong>
              <span>{changedFileTokensText(file, node)}</span>
              <button type="button" className="mini-action" onClick={() => onPreviewDiff(file)}>
                Preview
              </button>
            </div>
          );
        })}
      </div>
      {hiddenCount > 0 && <p className="tree-overflow">{hiddenChangedFilesText(hiddenCount)}</p>}
    </>
  );
}

function GitFileDiffPreview({ preview }: { preview: FileDiffPreview }) {
  const titleId = useId();
  switch (preview.status) {
    case "idle":
      return <p className="status-message" role="status">{preview.message}</p>;
    case "loading":
      return <p className="status-message loading" role="status">{patchLoadingText(preview.file)}</p>;
    case "error":
      return <p className="status-message error" role="status">{preview.message}</p>;
    case "ready": {
      const displayPath = changedFileDisplayPath(preview.file);
      return (
        <div className="git-file-diff-preview" role="region" aria-labelledby={titleId}>
          <div className="section-header">
            <span className="section-label" id={titleId}>Patch Preview</span>
            <span className="count">{formatBytes(preview.sizeBytes)}</span>
          </div>
          <strong title={displayPath}>{displayPath}</strong>
          <pre>
            <code>{preview.diff === "" ? "No patch text for this file." : preview.diff}</code>
          </pre>
        </div>
      );
    }
  }
}
