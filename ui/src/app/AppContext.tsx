// The root's services for every component: the store, the backend client and the operations.
import { createContext, useContext, type ReactNode } from "react";

import type { FlowContext } from "./flowContext";
import type { Operations } from "./operations";
import type { AppState } from "./state";
import { useStoreValue } from "./store";

const AppContext = createContext<FlowContext | null>(null);

export function AppContextProvider({ value, children }: { value: FlowContext; children: ReactNode }) {
  return <AppContext.Provider value={value}>{children}</AppContext.Provider>;
}

export function useFlowContext(): FlowContext {
  const ctx = useContext(AppContext);
  if (!ctx) throw new Error("useFlowContext must be used inside the application root.");
  return ctx;
}

export function useOps(): Operations {
  return useFlowContext().ops;
}

// A value of the state; re-renders when that value changes. See useStoreValue for the rule on selectors.
export function useAppState<T>(selector: (state: AppState) => T): T {
  return useStoreValue(useFlowContext().store, selector);
}
