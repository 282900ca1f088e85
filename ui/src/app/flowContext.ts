// What every flow works with: the backend client, the root's handles (values that are no state),
// the operations of every panel (through which panels reach one another), the state, and the one
// request helper. An area's operations get an AreaContext whose `patch` accepts only the slices
// that area owns: a write into another area's slice does not compile, it goes through that area's
// operations instead.
import type { BackendClient } from "../backend/client";
import type { Operations } from "./operations";
import { createRequests, type RequestOptions, type Requests, type Ticket } from "./requests";
import { patchSlice, type AppState, type SliceName } from "./state";
import type { Store } from "./store";

export interface AppHandles {
  searchInput: HTMLInputElement | null;
  paletteInput: HTMLInputElement | null;
  // The root of the open repository as last rendered; error notices record it.
  renderedRoot: string | null;
}

export type SlicePatch<K extends SliceName> = Partial<AppState[K]> | ((current: AppState[K]) => Partial<AppState[K]>);

export interface AreaContext<Owned extends SliceName> {
  client: BackendClient;
  handles: AppHandles;
  ops: Operations;
  state(): AppState;
  subscribe(listener: () => void): () => void;
  patch<K extends Owned>(slice: K, patch: SlicePatch<K>): void;
  // Begins a request; the flow ends its ticket when it is done (see `request`).
  begin(kind: string, options?: RequestOptions): Ticket<Owned>;
  // Runs a flow under a new ticket and ends the ticket however the flow ends.
  request<T>(kind: string, options: RequestOptions, flow: (ticket: Ticket<Owned>) => Promise<T>): Promise<T>;
  // Running requests of the kind stop being wanted (their inputs changed, or a reset emptied them).
  supersede(kind: string): void;
  // A load, refresh or reset begins (only the repository's own operations call this).
  repositoryChanging(sameRoot: boolean): void;
  // Requests of the kind still running.
  running(kind: string): number;
}

// The root's context: every slice, the store itself. Components and tests use it; areas never do.
export interface FlowContext extends AreaContext<SliceName> {
  store: Store<AppState>;
  requests: Requests;
}

export function createFlowContext(store: Store<AppState>, client: BackendClient): FlowContext {
  const requests = createRequests(store);
  const ctx: FlowContext = {
    store,
    client,
    requests,
    handles: { searchInput: null, paletteInput: null, renderedRoot: null },
    ops: {} as Operations,
    state: () => store.getState(),
    subscribe: (listener) => store.subscribe(listener),
    patch: (slice, patch) => store.setState((state) => patchSlice(state, slice, patch)),
    begin: (kind, options) => requests.begin(kind, options),
    async request(kind, options, flow) {
      const ticket = requests.begin(kind, options);
      try {
        return await flow(ticket);
      } finally {
        ticket.end();
      }
    },
    supersede: (kind) => requests.supersede(kind),
    repositoryChanging: (sameRoot) => requests.repositoryChanging(sameRoot),
    running: (kind) => requests.running(kind),
  };
  return ctx;
}

// The context one area's operations are built with: the root's, with `patch` (and a ticket's
// `mark`) narrowed to the slices the area owns. The check at run time backs the type for callers
// that widen it.
export function areaContext<Owned extends SliceName>(ctx: FlowContext, owned: readonly Owned[]): AreaContext<Owned> {
  const allowed = new Set<SliceName>(owned);
  const check = (slice: SliceName) => {
    if (!allowed.has(slice)) throw new Error(`An area changed the ${slice} slice, which it does not own.`);
  };
  return {
    client: ctx.client,
    handles: ctx.handles,
    ops: ctx.ops,
    state: ctx.state,
    subscribe: ctx.subscribe,
    patch(slice, patch) {
      check(slice);
      ctx.patch(slice, patch);
    },
    begin: (kind, options) => ctx.begin(kind, options) as Ticket<Owned>,
    request: (kind, options, flow) => ctx.request(kind, options, (ticket) => flow(ticket as Ticket<Owned>)),
    supersede: ctx.supersede,
    repositoryChanging: ctx.repositoryChanging,
    running: ctx.running,
  };
}
