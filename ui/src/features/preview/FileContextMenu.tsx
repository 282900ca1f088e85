// The right-click menu of files and folders, over everything else while it is open.
import { useEffect } from "react";

import { useAppState, useOps } from "../../app/AppContext";
import type { FileTreeNode } from "../../backend/types";
import { fileTypeBadge } from "../../lib/fileIndex";

export function FileContextMenu() {
  const contextMenu = useAppState((state) => state.preview.contextMenu);
  if (!contextMenu) return null;
  return <OpenMenu x={contextMenu.x} y={contextMenu.y} node={contextMenu.node} />;
}

function OpenMenu({ x, y, node }: { x: number; y: number; node: FileTreeNode }) {
  const ops = useOps();
  const selected = useAppState((state) => !node.isDirectory && state.repository.selectedPaths.has(node.path));

  // Any press outside closes the menu; the menu keeps its own presses from reaching the window.
  useEffect(() => {
    const close = () => ops.closeContextMenu();
    window.addEventListener("pointerdown", close);
    return () => window.removeEventListener("pointerdown", close);
  }, [ops]);

  const run = (action: () => unknown) => () => {
    ops.closeContextMenu();
    void action();
  };
  const badge = fileTypeBadge(node);
  return (
    <div
      className="file-context-menu"
      role="menu"
      aria-label={`Actions for ${node.relativePath || node.name}`}
      style={{ left: x, top: y }}
      onPointerDown={(event) => event.stopPropagation()}
      onContextMenu={(event) => event.preventDefault()}
    >
      <div className="context-menu-title">
        <span className="file-type-badge" data-kind={badge.kind}>
          {badge.label}
        </span>
        <span>{node.relativePath || node.name}</span>
      </div>
      <button type="button" role="menuitem" onClick={run(() => ops.setPathsSelected(node, !selected))}>
        {selected ? "Deselect" : "Select"}
      </button>
      {!node.isDirectory && (
        <>
          <button type="button" role="menuitem" onClick={run(() => ops.previewFile(node))}>
            Preview
          </button>
          <button type="button" role="menuitem" onClick={run(() => ops.openInEditor(node))}>
            Open File
          </button>
          <button type="button" role="menuitem" onClick={run(() => ops.revealInFinder(node))}>
            Reveal in Finder
          </button>
        </>
      )}
      <button type="button" role="menuitem" onClick={run(() => ops.copyPathText(node.relativePath, "Relative path"))}>
        Copy Relative Path
      </button>
      <button type="button" role="menuitem" onClick={run(() => ops.copyPathText(node.path, "Absolute path"))}>
        Copy Absolute Path
      </button>
    </div>
  );
}
