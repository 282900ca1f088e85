import { afterEach, describe, expect, it, vi } from "vitest";

import { BRIDGE_MISSING_MESSAGE } from "./bridge";
import { openDialog, pingBackend, writeClipboardText } from "./commands";

function installBridge(invoke: (command: string, args?: Record<string, unknown>) => Promise<unknown>) {
  vi.stubGlobal("window", { __LANTERNFOLD__: { invoke } });
}

afterEach(() => {
  vi.unstubAllGlobals();
});

describe("backend client", () => {
  it("calls the command by name with its fixed argument keys", async () => {
    const invoke = vi.fn(async () => "Lanternfold backend online");
    installBridge(invoke);
    await expect(pingBackend()).resolves.toBe("Lanternfold backend online");
    expect(invoke).toHaveBeenCalledWith("ping_backend", {});

    await writeClipboardText("bundle");
    expect(invoke).toHaveBeenLastCalledWith("plugin:clipboard-manager|write_text", { text: "bundle" });
  });

  it("freezes dialog options before they are sent", async () => {
    const invoke = vi.fn(async () => null);
    installBridge(invoke);
    const options = { directory: true, multiple: false, title: "Select Repository", canCreateDirectories: false };
    await expect(openDialog(options)).resolves.toBeNull();
    const sent = (invoke.mock.calls[0] as unknown[])[1] as { options: object };
    expect(Object.isFrozen(sent.options)).toBe(true);
    expect(sent.options).toEqual(options);
  });

  it("passes the backend's rejection through unchanged", async () => {
    const refusal = "Command ping_backend not found";
    installBridge(() => Promise.reject(refusal));
    await expect(pingBackend()).rejects.toBe(refusal);
  });

  it("rejects with a clear error outside the application window", async () => {
    vi.stubGlobal("window", {});
    await expect(pingBackend()).rejects.toThrow(BRIDGE_MISSING_MESSAGE);
  });
});
