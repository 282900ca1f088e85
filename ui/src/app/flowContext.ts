// What every flow works with: the store, the backend client, the root's handles (values that are no
// state) and the operations of every panel, through which panels reach one another.
import type { BackendClient } from "./backend/client";
import type { Operations } from "./operations";
import { patchSlice, type AppState, type SliceName } from "./state";
import type { Store } from "./store";

export interface AppHandles {
  // Grows with every preview request (and when a load or reset empties the preview): an answer
  // paints only while its number is still the latest.
  previewRequest: number;
  // Grows with every repository load and reset: a load's answers paint only while it is the latest.
  repositoryGeneration: number;
  searchInput: HTMLInputElement | null;
  paletteInput: HTMLInputElement | null;
  // The root of the open repository as last rendered; error notices record it.
  renderedRoot: string | null;
}

export interface FlowContext {
  store: Store<AppState>;
  client: BackendClient;
  handles: AppHandles;
  ops: Operations;
  state(): AppState;
  patch<K extends SliceName>(
    slice: K,
    patch: Partial<AppState[K]> | ((current: AppState[K]) => Partial<AppState[K]>),
  ): void;
}

export function createFlowContext(store: Store<AppState>, client: BackendClient): FlowContext {
  return {
    store,
    client,
    handles: { previewRequest: 0, repositoryGeneration: 0, searchInput: null, paletteInput: null, renderedRoot: null },
    ops: {} as Operations,
    state: () => store.getState(),
    patch: (slice, patch) => store.setState((state) => patchSlice(state, slice, patch)),
  };
}
