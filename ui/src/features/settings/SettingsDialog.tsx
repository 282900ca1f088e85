// The settings dialog with the update controls.
export function SettingsDialog() {
  return null;
}
