// The History tab.
export function HistoryTab() {
  return null;
}
