// Search results in place of the tree: the first 500 matches, each with its checkbox, its path and
// its counts; the rest are counted, not rendered.
import { memo } from "react";

import { useOps } from "../../app/AppContext";
import type { FileTreeNode } from "../../backend/types";
import { fileTypeBadge } from "../../lib/fileIndex";
import { fileResultMetaText, hiddenMatchesText, SEARCH_RESULT_LIMIT } from "../../lib/fileSearch";
import { FileTypeBadge, TreeCheckbox } from "./FileTree";

export function FileResults({
  results,
  selectedPaths,
}: {
  results: FileTreeNode[];
  selectedPaths: ReadonlySet<string>;
}) {
  if (results.length === 0) {
    return (
      <div className="empty-state inline">
        <span className="empty-title">No matches</span>
        <p className="empty-copy">Try a filename, extension, or path fragment.</p>
      </div>
    );
  }
  const hidden = hiddenMatchesText(results.length);
  return (
    <>
      <ul className="file-results" aria-label="File search results">
        {results.slice(0, SEARCH_RESULT_LIMIT).map((file) => (
          <FileResultRow key={file.path} file={file} selected={selectedPaths.has(file.path)} />
        ))}
      </ul>
      {hidden !== null && <p className="tree-overflow">{hidden}</p>}
    </>
  );
}

const FileResultRow = memo(function FileResultRow({ file, selected }: { file: FileTreeNode; selected: boolean }) {
  const ops = useOps();
  const badge = fileTypeBadge(file);
  return (
    <li
      className="file-result-row"
      data-path={file.relativePath}
      onContextMenu={(event) => {
        event.preventDefault();
        ops.openContextMenu(file, event.clientX, event.clientY);
      }}
    >
      <TreeCheckbox
        state={selected ? "checked" : "unchecked"}
        label={`Select ${file.relativePath}`}
        onChange={(flag) => ops.setPathsSelected(file, flag)}
      />
      <button type="button" className="file-result-main" onClick={() => void ops.previewFile(file)}>
        <span className="file-result-path">
          <FileTypeBadge kind={badge.kind} label={badge.label} />
          <span>{file.relativePath}</span>
        </span>
        <span className="file-result-meta">{fileResultMetaText(file)}</span>
      </button>
    </li>
  );
});
