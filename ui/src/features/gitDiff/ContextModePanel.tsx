// Normal or git-diff assembly, and git-diff mode's controls and changed files.
export function ContextModePanel() {
  return null;
}
