// Bundle profiles kept in local storage.
export function BundleProfilePanel() {
  return null;
}
