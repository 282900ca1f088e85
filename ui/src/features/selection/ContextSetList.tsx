// The Context Set: the sort chips, the path-list status line and the table of selected files with
// why each one is there and what can be done with it.
import { memo, useMemo } from "react";

import { useAppState, useOps } from "../../app/AppContext";
import { StatusMessage } from "../../app/StatusMessage";
import type { SelectionReason } from "../../app/state";
import { fileTypeBadge } from "../../lib/fileIndex";
import { hasFileNote } from "../../lib/fileNotes";
import {
  hiddenSelectedText,
  SELECTED_ROW_LIMIT,
  SELECTION_SORTS,
  selectionReasonText,
  sortSelectedFiles,
  type SelectedFile,
} from "../../lib/fileSearch";
import { formatBytes, formatNumber } from "../../lib/format";

export function ContextSetList() {
  const ops = useOps();
  const selectionSort = useAppState((state) => state.search.selectionSort);
  const pathListStatus = useAppState((state) => state.pathList.pathListStatus);
  const scanned = useAppState((state) => state.repository.activeRepository !== null && state.repository.fileTree !== null);
  const anythingChosen = useAppState((state) => state.repository.selectedPaths.size > 0);
  const view = useAppState(() => ops.selectionView());
  const rows = useMemo(
    () => sortSelectedFiles(view.files, selectionSort).slice(0, SELECTED_ROW_LIMIT),
    [view, selectionSort],
  );
  const hidden = hiddenSelectedText(view.files.length);
  return (
    <>
      <div className="selected-toolbar" role="group" aria-label="Selected file sorting">
        {SELECTION_SORTS.map((sort) => (
          <button
            key={sort.id}
            type="button"
            className={sort.id === selectionSort ? "filter-chip active" : "filter-chip"}
            aria-pressed={sort.id === selectionSort}
            onClick={() => ops.setSelectionSort(sort.id)}
          >
            {sort.label}
          </button>
        ))}
        {/* Bulk additions, after the sorts: the path-list import and the local-import expansion. */}
        <button type="button" className="filter-chip" disabled={!scanned} onClick={() => void ops.importSelectionList()}>
          Import path list
        </button>
        <button
          type="button"
          className="filter-chip"
          disabled={!scanned || !anythingChosen}
          onClick={() => void ops.addLocalDependencies()}
        >
          Add local imports
        </button>
      </div>
      <StatusMessage line={pathListStatus} />
      <div className="selected-list" role="region" aria-label="Selected files">
        <div className="selected-list-header" aria-hidden="true">
          <span>File</span>
          <span>Why</span>
          <span>Est. Tokens</span>
          <span>Size</span>
          <span>Actions</span>
        </div>
        {rows.length === 0 ? (
          <div className="selected-list-body">
            <div className="empty-state inline">
              <span className="empty-title">No selected files</span>
              <p className="empty-copy">Select files or folders from the repository tree.</p>
            </div>
          </div>
        ) : (
          <SelectedRows rows={rows} />
        )}
      </div>
      {hidden !== null && <p className="tree-overflow">{hidden}</p>}
    </>
  );
}

function SelectedRows({ rows }: { rows: SelectedFile[] }) {
  const reasons = useAppState((state) => state.repository.selectionReasons);
  const fileNotes = useAppState((state) => state.notes.fileNotes);
  return (
    <ul className="selected-list-body">
      {rows.map((file) => (
        <SelectedRow
          key={file.path}
          file={file}
          reason={reasons.get(file.path)}
          hasNote={hasFileNote(fileNotes, file.relativePath)}
        />
      ))}
    </ul>
  );
}

const SelectedRow = memo(function SelectedRow({
  file,
  reason,
  hasNote,
}: {
  file: SelectedFile;
  reason: SelectionReason | undefined;
  hasNote: boolean;
}) {
  const ops = useOps();
  const fileIndex = useAppState((state) => state.repository.fileIndex);
  const node = fileIndex.fileByPath.get(file.path);
  // The record carries no extension: the badge reads it from the relative path.
  const badge = fileTypeBadge({ isDirectory: false, extension: null, relativePath: file.relativePath, path: file.path });
  const why = selectionReasonText(reason);
  return (
    <li
      className="selected-row"
      data-path={file.relativePath}
      onContextMenu={(event) => {
        event.preventDefault();
        if (node) ops.openContextMenu(node, event.clientX, event.clientY);
      }}
    >
      <button
        type="button"
        className="selected-path-button"
        title={file.relativePath}
        onClick={() => {
          if (node) void ops.previewFile(node);
        }}
      >
        <span className="file-type-badge" data-kind={badge.kind}>
          {badge.label}
        </span>
        <span>{file.relativePath}</span>
        {hasNote && (
          <span className="note-dot" title="File note included in bundle">
            Note
          </span>
        )}
      </button>
      <span className="selection-reason" title={why}>
        {why}
      </span>
      <span>{formatNumber(file.tokenStats.tokens)}</span>
      <span>{formatBytes(file.bytes)}</span>
      <div className="selected-row-actions">
        <button type="button" className="mini-action" onClick={() => void ops.openInEditor(file)}>
          Open File
        </button>
        <button type="button" className="mini-action" onClick={() => void ops.revealInFinder(file)}>
          Finder
        </button>
        <button
          type="button"
          className="mini-action"
          aria-label="Relative path"
          onClick={() => void ops.copyPathText(file.relativePath, "Relative path")}
        >
          Rel
        </button>
        <button
          type="button"
          className="mini-action"
          aria-label="Absolute path"
          onClick={() => void ops.copyPathText(file.path, "Absolute path")}
        >
          Abs
        </button>
        <button type="button" className="mini-action danger" onClick={() => ops.removeFromSelection(file.path)}>
          Remove
        </button>
      </div>
    </li>
  );
});
