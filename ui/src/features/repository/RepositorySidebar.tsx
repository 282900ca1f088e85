// The left pane: the repository card, then the tree section with its counts, actions, the tree and
// the scan warnings.
import { useAppState, useOps } from "../../app/AppContext";
import { StatusMessage } from "../../app/StatusMessage";
import { formatNumber } from "../../lib/format";
import { WorkspaceCard } from "../workspaces/WorkspaceCard";
import { FileTree } from "./FileTree";

const SCAN_ISSUES_SHOWN = 4;

export function RepositorySidebar() {
  return (
    <>
      <RepositoryCard />
      <TreeSection />
    </>
  );
}

function RepositoryCard() {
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
      <WorkspaceCard />
    </section>
  );
}

function TreeSection() {
  const ops = useOps();
  const fileTree = useAppState((state) => state.repository.fileTree);
  const totalFiles = useAppState((state) => state.repository.scanSummary.totalFiles);
  const scanStatus = useAppState((state) => state.repository.scanStatus);
  const hasDirectories = useAppState((state) => state.repository.fileIndex.directories.length > 0);
  return (
    <section className="tree-section">
      <div className="section-header">
        <span className="section-label">Files</span>
        <span className="count">{formatNumber(totalFiles)}</span>
      </div>
      <div className="tree-actions">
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
      <StatusMessage line={scanStatus} live />
      <TreeBody />
      <ScanIssues />
    </section>
  );
}

function TreeBody() {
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
  return <FileTree />;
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
