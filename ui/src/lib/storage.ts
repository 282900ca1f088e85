// Local storage that never stops the page: a storage that throws (unavailable, full, blocked) reads as
// absent and skips writes.

export function readStoredText(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function writeStoredText(key: string, value: string): void {
  try {
    window.localStorage.setItem(key, value);
  } catch {
    // A full or unavailable storage only loses this convenience copy.
  }
}

// The stored JSON value, or undefined when absent, empty or unparsable.
export function readStoredJson(key: string): unknown {
  const text = readStoredText(key);
  if (text === null || text === "") return undefined;
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return undefined;
  }
}
