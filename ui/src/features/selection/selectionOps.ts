// The Context Set's operations: bulk and single removals, and the selection as the rest of
// the page reads it (SelectedFile records, computed again only when the index or the selection changes).
import type { AreaContext } from "../../app/flowContext";
import {
  selectedFileLookup,
  selectedFilesInPathOrder,
  selectedFilesOf,
  totalTokenStats,
  type SelectedFile,
  type TokenStats,
} from "../../lib/fileSearch";

export interface SelectionView {
  // Tree order.
  files: SelectedFile[];
  byPath: Map<string, SelectedFile>;
  // The order bundles carry their files in.
  inPathOrder: SelectedFile[];
  totals: TokenStats;
}

export interface SelectionOps {
  // Adds the paths with the reason "manual", replacing any other reason.
  selectPaths(paths: readonly string[]): void;
  // Removes the paths with their reasons.
  deselectPaths(paths: readonly string[]): void;
  removeFromSelection(path: string): void;
  selectionView(): SelectionView;
}

export function createSelectionOps(ctx: AreaContext<never>): SelectionOps {
  let cached: { key: [unknown, unknown]; view: SelectionView } | null = null;

  const deselectPaths = (paths: readonly string[]) => {
    const { selectedPaths, selectionReasons } = ctx.state().repository;
    if (!paths.some((path) => selectedPaths.has(path))) return;
    const nextPaths = new Set(selectedPaths);
    const nextReasons = new Map(selectionReasons);
    for (const path of paths) {
      nextPaths.delete(path);
      nextReasons.delete(path);
    }
    ctx.ops.replaceSelection(nextPaths, nextReasons);
  };

  return {
    selectPaths(paths) {
      if (paths.length === 0) return;
      const { selectedPaths, selectionReasons } = ctx.state().repository;
      const nextPaths = new Set(selectedPaths);
      const nextReasons = new Map(selectionReasons);
      for (const path of paths) {
        nextPaths.add(path);
        nextReasons.set(path, { kind: "manual" });
      }
      ctx.ops.replaceSelection(nextPaths, nextReasons);
    },

    deselectPaths,

    removeFromSelection(path) {
      deselectPaths([path]);
    },

    selectionView() {
      const { fileIndex, selectedPaths } = ctx.state().repository;
      if (cached && cached.key[0] === fileIndex && cached.key[1] === selectedPaths) return cached.view;
      const files = selectedFilesOf(fileIndex.files, selectedPaths);
      const view: SelectionView = {
        files,
        byPath: selectedFileLookup(files),
        inPathOrder: selectedFilesInPathOrder(files),
        totals: totalTokenStats(files),
      };
      cached = { key: [fileIndex, selectedPaths], view };
      return view;
    },
  };
}
