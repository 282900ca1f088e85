// The one road to the backend: the invoke function that the window shell puts into the page.
// It resolves with the command's JSON result and rejects with exactly what the backend sent:
// a CommandError object for the program's own commands, a plain text for the shell's refusals.

export type InvokeArgs = Record<string, unknown>;

export interface LanternfoldBridge {
  invoke(command: string, args?: InvokeArgs): Promise<unknown>;
}

declare global {
  interface Window {
    __LANTERNFOLD__?: LanternfoldBridge;
  }
}

export const BRIDGE_MISSING_MESSAGE = "The Lanternfold backend bridge is not available in this window.";

function currentBridge(): LanternfoldBridge | undefined {
  return typeof window === "undefined" ? undefined : window.__LANTERNFOLD__;
}

export function invoke<T>(command: string, args: InvokeArgs = {}): Promise<T> {
  const bridge = currentBridge();
  if (!bridge) return Promise.reject(new Error(BRIDGE_MISSING_MESSAGE));
  return bridge.invoke(command, args) as Promise<T>;
}
