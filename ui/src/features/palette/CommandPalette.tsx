// The command palette.
export function CommandPalette() {
  return null;
}
