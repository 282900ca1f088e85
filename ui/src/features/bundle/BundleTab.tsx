// The Generated Bundle tab.
export function BundleTab() {
  return null;
}
