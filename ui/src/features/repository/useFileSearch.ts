// The file search as the tree section shows it. The search runs on a deferred copy of the typed
// query, so typing stays responsive in a large tree; the results always belong to that copy, and the
// summary says "Updating search..." while the two differ.
import { useDeferredValue, useMemo } from "react";

import { useAppState } from "../../app/AppContext";
import type { FileTreeNode } from "../../backend/types";
import { isSearchActive, searchFiles, searchSummaryText, visiblePaths } from "../../lib/fileSearch";
import { formatNumber } from "../../lib/format";

export interface FileSearch {
  // Every result while a search or filter is active (the list shows the first 500), else null.
  results: FileTreeNode[] | null;
  // The summary line's left text.
  summaryText: string;
  // What "Select visible" and "Deselect visible" act on.
  visiblePaths: string[];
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
  const visible = useMemo(
    () => visiblePaths(fileIndex.files, results ?? [], results !== null),
    [fileIndex, results],
  );
  const anyVisibleSelected = useMemo(
    () => selectedPaths.size > 0 && visible.some((path) => selectedPaths.has(path)),
    [visible, selectedPaths],
  );
  const summaryText =
    searchSummaryText(searchQuery, deferredQuery, active, results?.length ?? 0) ??
    `${formatNumber(totalDirectories)} dirs`;

  return { results, summaryText, visiblePaths: visible, anyVisibleSelected };
}
