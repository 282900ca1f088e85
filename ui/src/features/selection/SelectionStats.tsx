// The Context Set's totals beside its title.
export function SelectionStats() {
  return null;
}
