// The file search's operations.
import type { AreaContext } from "../../app/flowContext";
import type { FileFilter, SelectionSort } from "../../app/state";

export interface SearchOps {
  resetSearch(): void;
  setSearchQuery(query: string): void;
  setFileFilter(filter: FileFilter): void;
  // The Context Set's order (kept with the search's other view settings).
  setSelectionSort(sort: SelectionSort): void;
  // Cmd+F and the palette: focus the box and select its text (nothing while it is not drawn).
  focusFileSearch(): void;
}

export function createSearchOps(ctx: AreaContext<"search">): SearchOps {
  return {
    resetSearch() {
      ctx.patch("search", { searchQuery: "", fileFilter: "all" });
    },
    setSearchQuery(query) {
      ctx.patch("search", { searchQuery: query });
    },
    setFileFilter(filter) {
      ctx.patch("search", { fileFilter: filter });
    },
    setSelectionSort(sort) {
      ctx.patch("search", { selectionSort: sort });
    },
    focusFileSearch() {
      const input = ctx.handles.searchInput;
      if (!input) return;
      input.focus();
      input.select();
    },
  };
}
