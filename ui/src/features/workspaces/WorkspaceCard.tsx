// The workspace card of the repository pane.
export function WorkspaceCard() {
  return null;
}
