// The repository tree: only the rows in view are in the document, so a fully expanded tree of a
// hundred thousand files scrolls as lightly as a small one.
import { useVirtualizer } from "@tanstack/react-virtual";
import { memo, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";

import { useAppState, useOps } from "../../app/AppContext";
import type { FileTreeNode } from "../../backend/types";
import {
  buildSelectionCounts,
  buildTreeRows,
  checkState,
  fileTypeBadge,
  type CheckState,
  type TreeRow,
} from "../../lib/fileIndex";
import { formatNumber } from "../../lib/format";
import { FileResults } from "./FileResults";

export const TREE_ROW_HEIGHT = 28;
const TREE_ROW_GAP = 1;
const INDENT_PER_LEVEL = 14;
const ROW_PADDING = 8;

export function FileTree({ summaryText, results }: { summaryText: string; results: FileTreeNode[] | null }) {
  const fileTree = useAppState((state) => state.repository.fileTree);
  const fileIndex = useAppState((state) => state.repository.fileIndex);
  const expandedPaths = useAppState((state) => state.repository.expandedPaths);
  const selectedPaths = useAppState((state) => state.repository.selectedPaths);
  const summary = useAppState((state) => state.repository.scanSummary);
  const previewedPath = useAppState((state) =>
    state.preview.previewState.status === "empty" ? null : state.preview.previewState.file.path,
  );

  const { rows, hiddenRootEntries } = useMemo(() => buildTreeRows(fileTree, expandedPaths), [fileTree, expandedPaths]);
  const counts = useMemo(() => buildSelectionCounts(fileIndex, selectedPaths), [fileIndex, selectedPaths]);

  const shellRef = useRef<HTMLDivElement>(null);
  const listRef = useRef<HTMLUListElement>(null);
  // The sticky summary sits above the list inside the same scrolling well.
  const [listOffset, setListOffset] = useState(0);
  const showingTree = results === null;
  useLayoutEffect(() => {
    if (showingTree) setListOffset(listRef.current?.offsetTop ?? 0);
  }, [showingTree]);
  const virtualizer = useVirtualizer({
    // While search results stand in for the tree, the tree renders no row.
    count: showingTree ? rows.length : 0,
    getScrollElement: () => shellRef.current,
    estimateSize: () => TREE_ROW_HEIGHT + TREE_ROW_GAP,
    overscan: 12,
    scrollMargin: listOffset,
    getItemKey: (index) => rowKey(rows[index]),
  });

  return (
    <div className="file-tree-shell" ref={shellRef} style={{ position: "relative" }}>
      <div className="tree-summary">
        <span>{summaryText}</span>
        <span>{formatNumber(summary.skippedBinaryFiles)} binaries skipped</span>
      </div>
      {results !== null ? (
        <FileResults results={results} selectedPaths={selectedPaths} />
      ) : (
      <ul
        className="file-tree"
        aria-label="Repository file tree"
        ref={listRef}
        style={{ position: "relative", height: virtualizer.getTotalSize() }}
      >
        {virtualizer.getVirtualItems().map((item) => {
          const row = rows[item.index];
          const style = {
            position: "absolute" as const,
            top: 0,
            left: 0,
            right: 0,
            transform: `translateY(${item.start - virtualizer.options.scrollMargin}px)`,
          };
          if (row.kind === "overflow") {
            return (
              <li key={item.key} className="tree-overflow" style={style}>
                {formatNumber(row.hidden)} more entries hidden.
              </li>
            );
          }
          const node = row.node as FileTreeNode;
          return (
            <TreeItem
              key={item.key}
              node={node}
              depth={row.depth}
              style={style}
              expanded={node.isDirectory && expandedPaths.has(node.relativePath)}
              active={node.path === previewedPath}
              check={checkState(counts.total(node), counts.selected(node))}
              fileCount={counts.total(node)}
            />
          );
        })}
      </ul>
      )}
      {results === null && hiddenRootEntries > 0 && (
        <p className="tree-overflow">
          {formatNumber(hiddenRootEntries)} more root entries hidden. Use search to find them directly.
        </p>
      )}
    </div>
  );
}

function rowKey(row: TreeRow | undefined): string {
  if (!row) return "";
  return row.kind === "node" ? row.node.path : row.key;
}

interface TreeItemProps {
  node: FileTreeNode;
  depth: number;
  style: React.CSSProperties;
  expanded: boolean;
  active: boolean;
  check: CheckState;
  fileCount: number;
}

const TreeItem = memo(function TreeItem({ node, depth, style, expanded, active, check, fileCount }: TreeItemProps) {
  const ops = useOps();
  const badge = fileTypeBadge(node);
  const meta = node.isDirectory
    ? `${formatNumber(fileCount)} files · ${formatNumber(node.approxTokens)} tok`
    : `${formatNumber(node.approxTokens)} tok`;
  return (
    <li className="tree-item" style={style} data-path={node.relativePath}>
      <div
        className={active ? "tree-row active" : "tree-row"}
        style={{ paddingLeft: ROW_PADDING + depth * INDENT_PER_LEVEL }}
        onContextMenu={(event) => {
          event.preventDefault();
          ops.openContextMenu(node, event.clientX, event.clientY);
        }}
      >
        {node.isDirectory ? (
          <button
            type="button"
            className="tree-expander"
            aria-label={expanded ? "Collapse directory" : "Expand directory"}
            aria-expanded={expanded}
            onClick={() => ops.toggleDirectory(node.relativePath)}
          >
            {expanded ? "v" : ">"}
          </button>
        ) : (
          <span className="tree-expander-placeholder" />
        )}
        <TreeCheckbox
          state={check}
          label={`Select ${node.relativePath}`}
          onChange={(selected) => ops.setPathsSelected(node, selected)}
        />
        {node.isDirectory ? (
          <span className="tree-name directory">
            <FileTypeBadge kind={badge.kind} label={badge.label} />
            <span>{node.name}</span>
          </span>
        ) : (
          <button type="button" className="tree-name file-button" onClick={() => void ops.previewFile(node)}>
            <FileTypeBadge kind={badge.kind} label={badge.label} />
            <span>{node.name}</span>
          </button>
        )}
        <span className="tree-meta">{meta}</span>
      </div>
    </li>
  );
});

export function FileTypeBadge({ kind, label }: { kind: string; label: string }) {
  return (
    <span className="file-type-badge" data-kind={kind}>
      {label}
    </span>
  );
}

export function TreeCheckbox({
  state,
  label,
  onChange,
}: {
  state: CheckState;
  label: string;
  onChange: (selected: boolean) => void;
}) {
  const ref = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (ref.current) ref.current.indeterminate = state === "mixed";
  }, [state]);
  return (
    <input
      ref={ref}
      type="checkbox"
      className="tree-checkbox"
      aria-label={label}
      checked={state === "checked"}
      disabled={state === "disabled"}
      // A partly ticked directory selects all of its files.
      onChange={() => onChange(state !== "checked")}
    />
  );
}
