// The Context Health panel.
export function BundleHealthPanel() {
  return null;
}
