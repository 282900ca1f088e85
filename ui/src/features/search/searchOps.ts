// The file search's operations.
import type { FlowContext } from "../../app/flowContext";
import type { FileFilter } from "../../app/state";

export interface SearchOps {
  resetSearch(): void;
  setSearchQuery(query: string): void;
  setFileFilter(filter: FileFilter): void;
  // Cmd+F and the palette: focus the box and select its text (nothing while it is not drawn).
  focusFileSearch(): void;
}

export function createSearchOps(ctx: FlowContext): SearchOps {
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
    focusFileSearch() {
      const input = ctx.handles.searchInput;
      if (!input) return;
      input.focus();
      input.select();
    },
  };
}
