// The command palette's filter: every query word must occur somewhere in an action's text; the list
// keeps its order (there is no ranking).

export interface PaletteActionText {
  id: string;
  label: string;
  detail: string;
  keywords: readonly string[];
}

export interface PaletteAction extends PaletteActionText {
  disabled?: boolean;
  run: () => void;
}

function paletteSearchText(action: PaletteActionText): string {
  return [action.label, action.detail, action.id, ...action.keywords].join(" ").toLowerCase();
}

export function filterPaletteActions<T extends PaletteActionText>(actions: readonly T[], query: string): T[] {
  const words = query.trim().toLowerCase().split(/\s+/).filter((word) => word !== "");
  if (words.length === 0) return [...actions];
  return actions.filter((action) => {
    const text = paletteSearchText(action);
    return words.every((word) => text.includes(word));
  });
}

// What Enter runs: the first enabled action of the filtered list.
export function firstEnabledPaletteAction<T extends { disabled?: boolean }>(actions: readonly T[]): T | undefined {
  return actions.find((action) => !action.disabled);
}
