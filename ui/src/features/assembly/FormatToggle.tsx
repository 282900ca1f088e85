// The output-format switch at the top of the detail pane.
export function FormatToggle() {
  return null;
}
