// The invoke function that the window shell injects into the page. It resolves with the command's
// JSON result and rejects with exactly what the backend sent: a CommandError object for the
// program's own commands, a plain text for the shell's refusals.
import type { InvokeFn } from "./client";

export interface LanternfoldBridge {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
}

declare global {
  interface Window {
    __LANTERNFOLD__?: LanternfoldBridge;
  }
}

export const BRIDGE_MISSING_MESSAGE = "The Lanternfold backend bridge is not available in this window.";

// Marks on the page's timeline when each command's latest answer arrived (one mark per command,
// replaced by the next), so the time a call takes through the window can be told apart from the
// page's work after it.
function markAnswered(command: string): void {
  if (typeof performance === "undefined" || typeof performance.mark !== "function") return;
  const name = `lanternfold:answered:${command}`;
  performance.clearMarks(name);
  performance.mark(name);
}

// Looks the bridge up on every call, so a page opened outside the window fails each call with a
// clear error instead of failing to start.
export const bridgeInvoke: InvokeFn = (command, args) => {
  const bridge = typeof window === "undefined" ? undefined : window.__LANTERNFOLD__;
  if (!bridge) return Promise.reject(new Error(BRIDGE_MISSING_MESSAGE));
  return bridge.invoke(command, args).finally(() => markAnswered(command));
};
