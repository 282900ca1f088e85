import { afterEach, describe, expect, it, vi } from "vitest";

import { BRIDGE_MISSING_MESSAGE, bridgeInvoke } from "./bridge";
import { REPOSITORY_DIALOG, SELECTION_LIST_DIALOG, createBackendClient } from "./client";
import type { SaveDialogOptions } from "./types";
import { wrapperCases } from "../test/wrapperCases";

const CASES = wrapperCases({
  repo: "/work/repo",
  file: "src/main.ts",
  missingFile: "src/gone.ts",
  listFile: "/work/paths.txt",
  exportPath: "/work/bundle.md",
});

function recordingClient(answer: (command: string) => Promise<unknown> = async () => null) {
  const sent: { command: string; args: Record<string, unknown> }[] = [];
  const client = createBackendClient((command, args) => {
    sent.push({ command, args });
    return answer(command);
  });
  return { client, sent };
}

describe("backend client wrappers", () => {
  it.each(CASES.map((c) => [c.method, c.command, c] as const))("%s sends %s", async (_method, _command, c) => {
    const { client, sent } = recordingClient();
    await c.call(client);
    expect(sent).toHaveLength(1);
    expect(sent[0]!.command).toBe(c.command);
    // Stringified so that the order of the keys counts as well as their values.
    expect(JSON.stringify(sent[0]!.args)).toBe(JSON.stringify(c.args));
  });

  // get_git_diff_text is not in the command map at all, so no wrapper can call it.
  it("has a case for every wrapper, covering the page's 44 own commands", () => {
    const { client } = recordingClient();
    expect(new Set(CASES.map((c) => c.method))).toEqual(new Set(Object.keys(client)));
    const own = new Set(CASES.map((c) => c.command).filter((command) => !command.startsWith("plugin:")));
    expect(own.size).toBe(44);
  });

  it("treats an explicit undefined like a left-out argument", async () => {
    const { client, sent } = recordingClient();
    await client.resolveLocalDependencies("/r", ["a.ts"], undefined);
    await client.openFileInEditor("/r", "a.ts", "Cursor", undefined);
    expect(sent.map((s) => s.args)).toEqual([
      { root: "/r", paths: ["a.ts"], maxDepth: 2 },
      { repoRoot: "/r", path: "a.ts", preferredEditor: "Cursor", line: null },
    ]);
  });

  it("sends a fresh empty pattern list on every call", async () => {
    const { client, sent } = recordingClient();
    await client.scanRepository("/r");
    (sent[0]!.args.customExcludePatterns as string[]).push("leak");
    await client.scanRepository("/r");
    expect(sent[1]!.args.customExcludePatterns).toEqual([]);
  });
});

describe("dialogs", () => {
  it("sends a frozen copy of the open options and leaves the caller's record alone", async () => {
    const { client, sent } = recordingClient();
    const options = { directory: false, multiple: false, title: "Import Selection List", canCreateDirectories: false };
    await client.openDialog(options);
    const sentOptions = sent[0]!.args.options;
    expect(Object.isFrozen(sentOptions)).toBe(true);
    expect(sentOptions).not.toBe(options);
    expect(sentOptions).toEqual(SELECTION_LIST_DIALOG);
    expect(Object.isFrozen(options)).toBe(false);
  });

  it("freezes the save options down to the extension lists", async () => {
    const { client, sent } = recordingClient();
    await client.saveDialog({ title: "Export Context Bundle", defaultPath: "bundle.txt", filters: [{ name: "Text", extensions: ["txt"] }] });
    const sentOptions = sent[0]!.args.options as SaveDialogOptions;
    expect(sentOptions).toEqual({
      title: "Export Context Bundle",
      defaultPath: "bundle.txt",
      filters: [{ name: "Text", extensions: ["txt"] }],
    });
    expect(Object.isFrozen(sentOptions)).toBe(true);
    expect(Object.isFrozen(sentOptions.filters)).toBe(true);
    expect(Object.isFrozen(sentOptions.filters[0])).toBe(true);
    expect(Object.isFrozen(sentOptions.filters[0]!.extensions)).toBe(true);
  });

  it("resolves a cancelled dialog with null, not an error", async () => {
    const { client } = recordingClient(async () => null);
    await expect(client.openDialog(REPOSITORY_DIALOG)).resolves.toBeNull();
    await expect(client.saveDialog({ title: "Export", defaultPath: "b.md", filters: [] })).resolves.toBeNull();
  });
});

describe("answers", () => {
  it("hands the result back as it came", async () => {
    const settings = { settings: {}, repositoryError: null };
    const { client } = recordingClient(async () => settings);
    await expect(client.loadAppSettings()).resolves.toBe(settings);
  });

  it.each([
    ["a CommandError object", { code: "pathMissing", message: "Unable to access selected path: gone" }],
    ["a decoding refusal", "invalid args `path` for command `refresh_repository`: missing"],
    ["an unknown-command refusal", "Command refresh_repository not found"],
  ])("passes %s through unchanged", async (_name, rejection) => {
    const { client } = recordingClient(() => Promise.reject(rejection));
    await expect(client.refreshRepository("/r")).rejects.toBe(rejection);
  });
});

describe("bridge", () => {
  afterEach(() => {
    delete window.__LANTERNFOLD__;
  });

  it("forwards the call to the window's invoke and returns its promise's outcome", async () => {
    const invoke = vi.fn(async () => "Lanternfold backend online");
    window.__LANTERNFOLD__ = { invoke };
    await expect(createBackendClient(bridgeInvoke).pingBackend()).resolves.toBe("Lanternfold backend online");
    expect(invoke).toHaveBeenCalledWith("ping_backend", {});

    const refusal = "Command nope not found";
    invoke.mockImplementationOnce(() => Promise.reject(refusal));
    await expect(bridgeInvoke("nope", {})).rejects.toBe(refusal);
  });

  it("marks when each command's latest answer or refusal arrived, one mark per command", async () => {
    const marks = (command: string) => performance.getEntriesByName(`lanternfold:answered:${command}`, "mark");
    performance.clearMarks();
    let settle: (value: unknown) => void = () => undefined;
    window.__LANTERNFOLD__ = { invoke: () => new Promise((resolve) => (settle = resolve)) };
    const first = bridgeInvoke("ping_backend", {});
    expect(marks("ping_backend")).toHaveLength(0);
    settle("online");
    await first;
    const firstAt = marks("ping_backend")[0].startTime;

    window.__LANTERNFOLD__ = { invoke: () => Promise.reject("Command nope not found") };
    await expect(bridgeInvoke("ping_backend", {})).rejects.toBe("Command nope not found");
    expect(marks("ping_backend")).toHaveLength(1);
    expect(marks("ping_backend")[0].startTime).toBeGreaterThanOrEqual(firstAt);
    expect(marks("nope")).toHaveLength(0);
  });

  it("rejects with a clear error when the page runs outside the window", async () => {
    await expect(createBackendClient(bridgeInvoke).pingBackend()).rejects.toThrow(BRIDGE_MISSING_MESSAGE);
  });
});
