import { describe, expect, it } from "vitest";

import { createFakeBackend } from "./fakeBackend";

const GONE = { code: "pathMissing", message: "gone" };

describe("fake backend", () => {
  it("answers with a value or a function of the args, and records each call's exact argument object", async () => {
    const backend = createFakeBackend({ answers: { ping_backend: "online" } });
    backend.answer("refresh_repository", (args) => ({ path: args.path, name: "repo", refreshedAt: "1" }));

    await expect(backend.client.pingBackend()).resolves.toBe("online");
    await expect(backend.client.refreshRepository("/r")).resolves.toEqual({ path: "/r", name: "repo", refreshedAt: "1" });
    expect(backend.calls).toEqual([
      { command: "ping_backend", args: {} },
      { command: "refresh_repository", args: { path: "/r" } },
    ]);
    expect(backend.argsOf("refresh_repository")).toEqual([{ path: "/r" }]);
  });

  it("keeps the very object the client sent", async () => {
    const backend = createFakeBackend({ answers: { "plugin:dialog|open": null } });
    await backend.client.openDialog({ directory: true, multiple: false, title: "t", canCreateDirectories: false });
    expect(Object.isFrozen(backend.argsOf("plugin:dialog|open")[0]!.options)).toBe(true);
  });

  it("rejects with exactly what a failing command gives, and loudly when a test forgot an answer", async () => {
    const backend = createFakeBackend();
    backend.fail("refresh_repository", GONE);
    backend.fail("load_workspaces", "Command load_workspaces not found");
    await expect(backend.client.refreshRepository("/r")).rejects.toBe(GONE);
    await expect(backend.client.loadWorkspaces()).rejects.toBe("Command load_workspaces not found");
    await expect(backend.client.loadPromptHistory()).rejects.toThrow("no answer for load_prompt_history");
  });

  it("lets a test settle deferred calls later, in any order", async () => {
    const backend = createFakeBackend({ answers: { ping_backend: "online" } });
    backend.defer("get_git_metadata");
    const order: string[] = [];
    const first = backend.client.getGitMetadata("/a").then(() => order.push("a"));
    const second = backend.client.getGitMetadata("/b").catch((error: unknown) => order.push(`b:${JSON.stringify(error)}`));
    // Commands that are not deferred still answer by themselves.
    await expect(backend.client.pingBackend()).resolves.toBe("online");

    const [a, b] = backend.pending("get_git_metadata");
    expect([a!.args, b!.args]).toEqual([{ path: "/a" }, { path: "/b" }]);
    b!.reject(GONE);
    await second;
    expect(backend.pending("get_git_metadata")).toEqual([expect.objectContaining({ args: { path: "/a" } })]);
    a!.resolve({ isGitRepo: false } as never);
    await first;
    expect(order).toEqual([`b:${JSON.stringify(GONE)}`, "a"]);
    expect(backend.pending()).toEqual([]);
    expect(() => a!.resolve({} as never)).toThrow("already settled");
  });

  it("defers every command when created deferred", async () => {
    const backend = createFakeBackend({ deferred: true, answers: { ping_backend: "online" } });
    const ping = backend.client.pingBackend();
    const scan = backend.client.scanRepository("/r");
    expect(backend.pending().map((call) => call.command)).toEqual(["ping_backend", "scan_repository"]);
    backend.pending("ping_backend")[0]!.resolve("later");
    await expect(ping).resolves.toBe("later");
    backend.pending("scan_repository")[0]!.reject(GONE);
    await expect(scan).rejects.toBe(GONE);
  });
});
