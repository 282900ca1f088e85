// The one way a flow asks the backend. A flow begins a request of a kind and gets a ticket; after
// every await it asks the ticket whether its answer is still wanted. A request stops being wanted
// when a newer request of its kind begins, when its kind is superseded (new inputs, a reset), or
// when the repository it is bound to goes. What the flow set through its ticket (`mark`) is put back
// the moment it stops being wanted, unless something else has changed that value since, so no panel
// is left "loading" by a flow whose answer will never paint.
import { patchSlice, type AppState, type SliceName } from "./state";
import type { Store } from "./store";

// What a request's answer depends on besides its own kind:
// - "none": nothing (stores, settings, the feedback log);
// - "repository": the open repository; a refresh of the same root keeps it, opening another
//   repository or clearing it does not;
// - "tree": the scanned tree as it stands; any load, refresh or reset ends it.
export type RequestBinding = "none" | "repository" | "tree";

// The kind shared by every flow that opens a repository (picker, workspace, history restore): the
// later opening wins, and clearing the repository ends them all.
export const REPOSITORY_OPEN = "repositoryOpen";

export type DropCause = "superseded" | "repository";

export interface RequestOptions {
  binding?: RequestBinding;
  // A newer request of the same kind supersedes this one (the default). False for requests that
  // may run side by side.
  exclusive?: boolean;
}

type Patch<K extends SliceName> = Partial<AppState[K]> | ((current: AppState[K]) => Partial<AppState[K]>);

export interface Ticket<Owned extends SliceName = SliceName> {
  // The answer may still paint.
  wanted(): boolean;
  // Why the answer is no longer wanted: a newer request or new inputs took over ("superseded"), or
  // the repository it was bound to went ("repository"); null while it is still wanted.
  droppedBy(): DropCause | null;
  // Patches like ctx.patch and remembers what each changed value was, to put it back if the
  // request stops being wanted before it ends.
  mark<K extends Owned>(slice: K, patch: Patch<K>): void;
  // Runs when the request stops being wanted before it ends (after the marks are put back).
  onDropped(undo: () => void): void;
  // The flow gives way of itself (what it waited for was superseded): its marks are put back.
  giveWay(): void;
  // The flow is done: nothing is put back any more.
  end(): void;
}

interface Mark {
  slice: SliceName;
  key: string;
  previous: unknown;
  set: unknown;
}

export interface Requests {
  begin<Owned extends SliceName>(kind: string, options?: RequestOptions): Ticket<Owned>;
  // Every running request of the kind stops being wanted.
  supersede(kind: string): void;
  // A repository load, a refresh or a reset has begun: tree-bound requests end; when the repository
  // is another one (or none), repository-bound requests end too.
  repositoryChanging(sameRoot: boolean): void;
  // How many requests of the kind are running (still wanted and not ended).
  running(kind: string): number;
}

export function createRequests(store: Store<AppState>): Requests {
  const live = new Set<TicketState>();

  interface TicketState {
    kind: string;
    binding: RequestBinding;
    dropped: DropCause | null;
    ended: boolean;
    marks: Mark[];
    undos: (() => void)[];
  }

  // What each put-back value replaced, for values set by requests already dropped: a request that
  // began while another's "loading" line was showing puts back that line only while its owner still
  // runs; once the owner has been dropped too, the line goes back to what stood before it.
  const replaced = new WeakMap<object, unknown>();
  const resolve = (value: unknown) => {
    let current = value;
    for (let guard = 0; guard < 64 && typeof current === "object" && current !== null && replaced.has(current); guard++) {
      current = replaced.get(current);
    }
    return current;
  };

  const drop = (ticket: TicketState, cause: DropCause) => {
    if (ticket.dropped || ticket.ended) return;
    ticket.dropped = cause;
    live.delete(ticket);
    const marks = ticket.marks.splice(0).reverse();
    if (marks.length > 0) {
      store.setState((state) => {
        let next = state;
        for (const mark of marks) {
          if (typeof mark.set === "object" && mark.set !== null) replaced.set(mark.set, mark.previous);
          const slice = next[mark.slice] as unknown as Record<string, unknown>;
          if (!Object.is(slice[mark.key], mark.set)) continue;
          next = patchSlice(next, mark.slice, { [mark.key]: resolve(mark.previous) } as never);
        }
        return next;
      });
    }
    for (const undo of ticket.undos.splice(0)) undo();
  };

  // Newest first, so that overlapping requests dropped together unwind in order.
  const dropWhere = (cause: DropCause, test: (ticket: TicketState) => boolean) => {
    for (const ticket of [...live].reverse()) if (test(ticket)) drop(ticket, cause);
  };

  return {
    begin<Owned extends SliceName>(kind: string, options: RequestOptions = {}): Ticket<Owned> {
      if (options.exclusive ?? true) dropWhere("superseded", (ticket) => ticket.kind === kind);
      const state: TicketState = { kind, binding: options.binding ?? "none", dropped: null, ended: false, marks: [], undos: [] };
      live.add(state);
      return {
        wanted: () => state.dropped === null,
        droppedBy: () => state.dropped,
        mark(slice, patch) {
          store.setState((current) => {
            const before = current[slice];
            const next = patchSlice(current, slice, patch);
            if (!state.dropped && !state.ended) {
              const after = next[slice] as unknown as Record<string, unknown>;
              for (const key of Object.keys(after)) {
                const was = (before as unknown as Record<string, unknown>)[key];
                if (!Object.is(was, after[key])) state.marks.push({ slice, key, previous: was, set: after[key] });
              }
            }
            return next;
          });
        },
        onDropped(undo) {
          if (!state.ended && !state.dropped) state.undos.push(undo);
        },
        giveWay: () => drop(state, "superseded"),
        end() {
          state.ended = true;
          state.marks = [];
          state.undos = [];
          live.delete(state);
        },
      };
    },

    supersede(kind) {
      dropWhere("superseded", (ticket) => ticket.kind === kind);
    },

    repositoryChanging(sameRoot) {
      dropWhere("repository", (ticket) => ticket.binding === "tree" || (!sameRoot && ticket.binding === "repository"));
    },

    running(kind) {
      let count = 0;
      for (const ticket of live) if (ticket.kind === kind) count += 1;
      return count;
    },
  };
}
