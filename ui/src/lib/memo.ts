// Values derived from an object and kept for as long as that object lives. The page's state is made
// of immutable values, so meeting the same object again (the same selection, the same list of
// files) means meeting the same derived value; a changed input is a new object and misses.

export function memoByObject<K extends object, R>(derive: (key: K) => R): (key: K) => R {
  const cache = new WeakMap<K, { value: R }>();
  return (key) => {
    let entry = cache.get(key);
    if (!entry) {
      entry = { value: derive(key) };
      cache.set(key, entry);
    }
    return entry.value;
  };
}

export function memoByObjects<A extends object, B extends object, R>(derive: (a: A, b: B) => R): (a: A, b: B) => R {
  const cache = new WeakMap<A, WeakMap<B, { value: R }>>();
  return (a, b) => {
    let inner = cache.get(a);
    if (!inner) {
      inner = new WeakMap();
      cache.set(a, inner);
    }
    let entry = inner.get(b);
    if (!entry) {
      entry = { value: derive(a, b) };
      inner.set(b, entry);
    }
    return entry.value;
  };
}
