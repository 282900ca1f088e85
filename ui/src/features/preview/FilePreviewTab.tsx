// The File Preview tab: a summary of the open repository until a file is chosen, then the file's
// metadata, its note, and its text with clickable line numbers.
import { useAppState, useOps } from "../../app/AppContext";
import type { FilePreview, FileTreeNode } from "../../backend/types";
import { formatBytes, formatNumber, formatUnixSeconds } from "../../lib/format";
import { workingTreeState } from "../../lib/gitPill";
import { CodeView } from "./CodeView";
import { FileNoteEditor } from "./FileNoteEditor";

export function FilePreviewTab() {
  const previewState = useAppState((state) => state.preview.previewState);
  switch (previewState.status) {
    case "empty":
      return (
        <div className="preview-surface" role="region" aria-label="File Preview">
          <RepositorySummary />
          <div className="empty-state">
            <span className="empty-title">No preview</span>
            <p className="empty-copy">{previewState.message}</p>
          </div>
        </div>
      );
    case "loading":
      return (
        <div className="preview-surface" role="region" aria-label="File Preview">
          <div className="empty-state">
            <span className="empty-title">{previewState.loadFull ? "Loading full file" : "Loading preview"}</span>
            <p className="empty-copy">{previewState.file.relativePath}</p>
          </div>
        </div>
      );
    case "error":
      return (
        <div className="preview-surface" role="region" aria-label="File Preview">
          <PreviewActions file={previewState.file} />
          <div className="empty-state error">
            <span className="empty-title">Preview unavailable</span>
            <p className="empty-copy">{previewState.message}</p>
            <details className="error-details">
              <summary>What to try</summary>
              <p>Refresh the repository or remove ignored, binary, symlinked, or unreadable files from the selection.</p>
            </details>
          </div>
        </div>
      );
    case "ready":
      return <ReadyPreview file={previewState.file} preview={previewState.preview} />;
  }
}

function PreviewLine({ label, value }: { label: string; value: string }) {
  return (
    <div className="preview-line">
      <span>{label}</span>
      <strong title={value}>{value}</strong>
    </div>
  );
}

function RepositorySummary() {
  const backendStatus = useAppState((state) => state.startup.backendState.status);
  const metadata = useAppState((state) => state.repository.repositoryMetadata);
  const git = useAppState((state) => state.repository.gitMetadata);
  const summary = useAppState((state) => state.repository.scanSummary);
  const isGit = git?.isGitRepo === true;
  const workingTree = !git || !isGit
    ? "none"
    : workingTreeState(git) === "unknown"
      ? "unknown"
      : git.dirtyWorkingTree
      ? `dirty (${git.stagedChangesCount} staged, ${git.unstagedChangesCount} unstaged, ${git.untrackedFilesCount} untracked)`
      : "clean";
  return (
    <>
      <PreviewLine label="Backend" value={backendStatus} />
      <PreviewLine label="Repository" value={metadata?.name ?? "none"} />
      <PreviewLine label="Branch" value={isGit ? (git.branch ?? "detached") : "none"} />
      <PreviewLine label="Commit" value={git?.shortCommitSha ?? "none"} />
      <PreviewLine label="Working tree" value={workingTree} />
      <PreviewLine
        label="Tree"
        value={`${formatNumber(summary.totalFiles)} files / ${formatNumber(summary.skippedBinaryFiles)} binaries skipped`}
      />
      <PreviewLine
        label="Tokenizer"
        value={summary.tokenCountsEstimated ? `${summary.tokenizer} estimate` : summary.tokenizer}
      />
    </>
  );
}

function PreviewActions({ file }: { file: FileTreeNode }) {
  const ops = useOps();
  const actionMessage = useAppState((state) => state.preview.actionMessage);
  const selected = useAppState((state) => state.repository.selectedPaths.has(file.path));
  return (
    <div className="preview-actions">
      <button type="button" className="ghost-button" onClick={() => void ops.openInEditor(file)}>
        Open File
      </button>
      <button type="button" className="ghost-button" onClick={() => void ops.revealInFinder(file)}>
        Reveal in Finder
      </button>
      <button
        type="button"
        className="ghost-button"
        onClick={() => void ops.copyPathText(file.relativePath, "Relative path")}
      >
        Copy Relative Path
      </button>
      <button type="button" className="ghost-button" onClick={() => void ops.copyPathText(file.path, "Absolute path")}>
        Copy Absolute Path
      </button>
      <button
        type="button"
        className="ghost-button danger"
        disabled={!selected}
        onClick={() => ops.removeFromSelection(file.path)}
      >
        Remove from selection
      </button>
      {actionMessage !== "" && <span>{actionMessage}</span>}
    </div>
  );
}

function ReadyPreview({ file, preview }: { file: FileTreeNode; preview: FilePreview }) {
  const ops = useOps();
  return (
    <div className="preview-surface" role="region" aria-label="File Preview">
      <PreviewActions file={file} />
      <div className="preview-metadata">
        <PreviewLine label="Relative path" value={preview.relativePath} />
        <PreviewLine label="Absolute path" value={preview.path} />
        <PreviewLine label="Size" value={formatBytes(preview.sizeBytes)} />
        <PreviewLine label="Tokens" value={`${formatNumber(file.approxTokens)} est. tokens`} />
        <PreviewLine label="Modified" value={formatUnixSeconds(preview.modifiedTime)} />
      </div>
      <FileNoteEditor relativePath={file.relativePath} />
      {preview.truncated && (
        <div className="large-file-warning">
          <span>Showing first {formatBytes(preview.previewLimitBytes)}.</span>
          <button type="button" className="ghost-button" onClick={() => void ops.previewFile(file, true)}>
            Load full file
          </button>
        </div>
      )}
      <CodeView file={file} content={preview.content} language={preview.language} />
    </div>
  );
}
