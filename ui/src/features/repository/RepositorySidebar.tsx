// The left pane: the repository card, then the tree section with its counts, the search box and filter
// chips, the bulk actions, the tree (or the search results) and the scan warnings. The card below the
// repository's path (the workspace presets) belongs to another area: the app layout passes it in.
import { useCallback, type ReactNode } from "react";

import { useAppState, useFlowContext, useOps } from "../../app/AppContext";
import { StatusMessage } from "../../app/StatusMessage";
import { FILE_FILTERS } from "../../lib/fileSearch";
import { formatNumber } from "../../lib/format";
import { FileTree } from "./FileTree";
import { useFileSearch, type FileSearch } from "./useFileSearch";

const SCAN_ISSUES_SHOWN = 4;

export function RepositorySidebar({ workspaceCard }: { workspaceCard: ReactNode }) {
  return (
    <>
      <RepositoryCard workspaceCard={workspaceCard} />
      <TreeSection />
    </>
  );
}

function RepositoryCard({ workspaceCard }: { workspaceCard: ReactNode }) {
  const ops = useOps();
  const rootPath = useAppState((state) => state.repository.activeRepository?.rootPath ?? null);
  const repositoryStatus = useAppState((state) => state.repository.repositoryStatus);
  const scanLoading = useAppState((state) => state.repository.scanStatus.status === "loading");
  const busy = repositoryStatus.status === "loading" || scanLoading;
  return (
    <section className="repo-card">
      <div className="section-header">
        <span className="section-label">Repository</span>
      </div>
      <div className="tree-actions">
        <button type="button" className="ghost-button" disabled={busy} onClick={() => void ops.selectRepository()}>
          Select Repository
        </button>
        <button
          type="button"
          className="ghost-button"
          disabled={busy || rootPath === null}
          onClick={() => void ops.clearRepository()}
        >
          Clear Repository
        </button>
      </div>
      <div className="path-readout">{rootPath ?? "No local path selected."}</div>
      <StatusMessage line={repositoryStatus} />
      {workspaceCard}
    </section>
  );
}

function TreeSection() {
  const ops = useOps();
  const fileTree = useAppState((state) => state.repository.fileTree);
  const totalFiles = useAppState((state) => state.repository.scanSummary.totalFiles);
  const scanStatus = useAppState((state) => state.repository.scanStatus);
  const hasDirectories = useAppState((state) => state.repository.fileIndex.directories.length > 0);
  const search = useFileSearch();
  const searchDisabled = !fileTree || scanStatus.status === "loading";
  return (
    <section className="tree-section">
      <div className="section-header">
        <span className="section-label">Files</span>
        <span className="count">{formatNumber(totalFiles)}</span>
      </div>
      <SearchBox disabled={searchDisabled} />
      <FilterChips disabled={searchDisabled} />
      <div className="tree-actions" role="group" aria-label="Tree selection actions">
        <button
          type="button"
          className="ghost-button"
          disabled={search.visibleCount === 0}
          onClick={() => ops.selectPaths(search.visiblePaths())}
        >
          Select visible
        </button>
        <button
          type="button"
          className="ghost-button"
          disabled={!search.anyVisibleSelected}
          onClick={() => ops.deselectPaths(search.visiblePaths())}
        >
          Deselect visible
        </button>
        <button
          type="button"
          className="ghost-button"
          disabled={!fileTree || !hasDirectories}
          onClick={() => ops.expandAllDirectories()}
        >
          Expand all
        </button>
        <button
          type="button"
          className="ghost-button"
          disabled={!fileTree}
          onClick={() => ops.collapseAllDirectories()}
        >
          Collapse all
        </button>
      </div>
      <StatusMessage line={scanStatus} />
      <TreeBody search={search} />
      <ScanIssues />
    </section>
  );
}

function SearchBox({ disabled }: { disabled: boolean }) {
  const ctx = useFlowContext();
  const searchQuery = useAppState((state) => state.search.searchQuery);
  // Cmd+F and the palette focus the box through this handle.
  const attach = useCallback(
    (input: HTMLInputElement | null) => {
      ctx.handles.searchInput = input;
    },
    [ctx],
  );
  return (
    <input
      ref={attach}
      type="search"
      className="search-input"
      placeholder="Search files"
      aria-label="Search files"
      value={searchQuery}
      disabled={disabled}
      onChange={(event) => ctx.ops.setSearchQuery(event.target.value)}
    />
  );
}

function FilterChips({ disabled }: { disabled: boolean }) {
  const ops = useOps();
  const fileFilter = useAppState((state) => state.search.fileFilter);
  return (
    <div className="filter-row" role="group" aria-label="File filters">
      {FILE_FILTERS.map((filter) => (
        <button
          key={filter.id}
          type="button"
          className={filter.id === fileFilter ? "filter-chip active" : "filter-chip"}
          aria-pressed={filter.id === fileFilter}
          disabled={disabled}
          onClick={() => ops.setFileFilter(filter.id)}
        >
          {filter.label}
        </button>
      ))}
    </div>
  );
}

function TreeBody({ search }: { search: FileSearch }) {
  const scanLoading = useAppState((state) => state.repository.scanStatus.status === "loading");
  const hasEntries = useAppState((state) => (state.repository.fileTree?.children.length ?? 0) > 0);
  if (scanLoading) {
    return (
      <div className="empty-state">
        <span className="empty-title">Scanning repository</span>
        <p className="empty-copy">Applying ignore rules, skipping binaries, and estimating tokens locally.</p>
      </div>
    );
  }
  if (!hasEntries) {
    return (
      <div className="empty-state">
        <span className="empty-title">No file tree</span>
        <p className="empty-copy">Select a repository to scan visible text files.</p>
      </div>
    );
  }
  return <FileTree summaryText={search.summaryText} results={search.results} />;
}

function ScanIssues() {
  const issues = useAppState((state) => state.repository.scanIssues);
  if (issues.length === 0) return null;
  return (
    <div className="scan-issues">
      <span className="section-label">Scan Warnings</span>
      {issues.slice(0, SCAN_ISSUES_SHOWN).map((issue, index) => (
        <details key={`${index}:${issue.code}:${issue.path ?? ""}`}>
          <summary>{issue.message}</summary>
          <code>{issue.path === null ? issue.code : `${issue.code} · ${issue.path}`}</code>
        </details>
      ))}
    </div>
  );
}
