// The token budget section of the detail pane.
export function BudgetPanel() {
  return null;
}
