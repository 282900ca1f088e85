// The file search as the tree section shows it. The search runs on a deferred copy of the typed
// query, so typing stays responsive in a large tree; the results always belong to that copy, and the
// summary says "Updating search..." while the two differ.
import { useCallback, useDeferredValue, useMemo } from "react";

import { useAppState } from "../../app/AppContext";
import type { FileTreeNode } from "../../backend/types";
import { isSearchActive, searchFiles, searchSummaryText, visiblePaths } from "../../lib/fileSearch";
import { formatNumber } from "../../lib/format";

export interface FileSearch {
  // Every result while a search or filter is active (the list shows the first 500), else null.
  results: FileTreeNode[] | null;
  // The summary line's left text.
  summaryText: string;
  // What "Select visible" and "Deselect visible" act on: how many files, and their paths, listed
  // only when a button is pressed (without a search that is every file of the tree).
  visibleCount: number;
  visiblePaths(): string[];
  anyVisibleSelected: boolean;
}

export function useFileSearch(): FileSearch {
  const searchQuery = useAppState((state) => state.search.searchQuery);
  const fileFilter = useAppState((state) => state.search.fileFilter);
  const fileIndex = useAppState((state) => state.repository.fileIndex);
  const selectedPaths = useAppState((state) => state.repository.selectedPaths);
  const totalDirectories = useAppState((state) => state.repository.scanSummary.totalDirectories);
  const deferredQuery = useDeferredValue(searchQuery);
  const active = isSearchActive(deferredQuery, fileFilter);

  const results = useMemo(
    () => (active ? searchFiles(fileIndex.files, deferredQuery, fileFilter, selectedPaths) : null),
    [active, fileIndex, deferredQuery, fileFilter, selectedPaths],
  );
  const visibleFiles = results ?? fileIndex.files;
  const listVisiblePaths = useCallback(
    () => visiblePaths(fileIndex.files, results ?? [], results !== null),
    [fileIndex, results],
  );
  const anyVisibleSelected = useMemo(
    () => selectedPaths.size > 0 && visibleFiles.some((file) => selectedPaths.has(file.path)),
    [visibleFiles, selectedPaths],
  );
  const summaryText =
    searchSummaryText(searchQuery, deferredQuery, active, results?.length ?? 0) ??
    `${formatNumber(totalDirectories)} dirs`;

  return {
    results,
    summaryText,
    visibleCount: visibleFiles.length,
    visiblePaths: listVisiblePaths,
    anyVisibleSelected,
  };
}
