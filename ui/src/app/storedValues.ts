// What the page keeps in local storage: read once when the root is created, written after changes.
import type { AppState, StoredValues } from "./state";
import type { Store } from "./store";
import { readStoredJson, readStoredText, writeStoredText } from "../lib/storage";
import { layoutFromStored, normalizeWorkbenchLayout, WORKBENCH_LAYOUT_STORAGE_KEY } from "../lib/layout";
import { loadLastBundleSnapshot, saveLastBundleSnapshot } from "../lib/bundleKey";
import { BUNDLE_PROFILES_STORAGE_KEY, loadBundleProfiles, storeBundleProfiles } from "../lib/profiles";

export const FIRST_RUN_STORAGE_KEY = "lanternfold.ui.firstRunChecklist.v1";

export function readStoredValues(): StoredValues {
  return {
    workbenchLayout: layoutFromStored(readStoredJson(WORKBENCH_LAYOUT_STORAGE_KEY)),
    firstRunDismissed: readStoredText(FIRST_RUN_STORAGE_KEY) === "true",
    lastBundleSnapshot: loadLastBundleSnapshot(),
    profiles: loadBundleProfiles(readStoredText(BUNDLE_PROFILES_STORAGE_KEY)),
  };
}

interface Persisted<T> {
  select(state: AppState): T;
  write(value: T): void;
}

const PERSISTED: Persisted<unknown>[] = [
  {
    select: (state) => state.shell.workbenchLayout,
    write: (layout) => writeStoredText(WORKBENCH_LAYOUT_STORAGE_KEY, JSON.stringify(normalizeWorkbenchLayout(layout))),
  },
  {
    select: (state) => state.startup.firstRunDismissed,
    write: (dismissed) => writeStoredText(FIRST_RUN_STORAGE_KEY, dismissed ? "true" : "false"),
  },
  {
    // Only a delivery sets it; there is nothing to write before the first one.
    select: (state) => state.bundle.lastBundleSnapshot,
    write: (snapshot) => {
      if (snapshot) saveLastBundleSnapshot(snapshot as NonNullable<AppState["bundle"]["lastBundleSnapshot"]>);
    },
  },
  {
    // The list in memory keeps each profile as saved; only the stored copy is normalised.
    select: (state) => state.workspaces.profiles,
    write: (profiles) => writeStoredText(BUNDLE_PROFILES_STORAGE_KEY, storeBundleProfiles(profiles as unknown[])),
  },
];

// Writes each stored value once now and again whenever it changes; answers the unsubscribe.
export function persistStoredValues(store: Store<AppState>): () => void {
  const last = PERSISTED.map((entry) => entry.select(store.getState()));
  PERSISTED.forEach((entry, index) => entry.write(last[index]));
  return store.subscribe(() => {
    const state = store.getState();
    PERSISTED.forEach((entry, index) => {
      const value = entry.select(state);
      if (Object.is(value, last[index])) return;
      last[index] = value;
      entry.write(value);
    });
  });
}
