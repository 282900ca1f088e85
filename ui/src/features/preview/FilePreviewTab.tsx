// The File Preview tab.
export function FilePreviewTab() {
  return null;
}
