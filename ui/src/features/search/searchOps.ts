// The file search's operations.
import type { FlowContext } from "../../app/flowContext";

export interface SearchOps {
  resetSearch(): void;
}

export function createSearchOps(ctx: FlowContext): SearchOps {
  return {
    resetSearch() {
      ctx.patch("search", { searchQuery: "", fileFilter: "all" });
    },
  };
}
