// The page orders paths, detector ids and other texts the way the webview's default collation does,
// so lists read naturally ("a", "B", "c") rather than by code unit ("B", "a", "c").

const collator = new Intl.Collator();

// Texts the collation deems equal (for example precomposed and decomposed accents) still differ as
// paths on disk; falling back to code units keeps every ordering total, so keys built from sorted
// lists stay the same from one computation to the next.
export function compareText(left: string, right: string): number {
  const order = collator.compare(left, right);
  if (order !== 0) return order;
  return left < right ? -1 : left > right ? 1 : 0;
}

export function compareByRelativePath(left: { relativePath: string }, right: { relativePath: string }): number {
  return compareText(left.relativePath, right.relativePath);
}

export function sortByRelativePath<T extends { relativePath: string }>(items: readonly T[]): T[] {
  return [...items].sort(compareByRelativePath);
}

export function uniqueSortedTexts(texts: Iterable<string>): string[] {
  return [...new Set(texts)].sort(compareText);
}
