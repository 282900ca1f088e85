// The right-click menu of files and folders.
export function FileContextMenu() {
  return null;
}
