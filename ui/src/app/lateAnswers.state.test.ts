// Answers that come late or out of order where the screen cannot start the race: a refresh while
// another load is still reading (Refresh is disabled while a load runs, so only the operations can
// overlap them). Checked on the state the loads leave; every race the screen can start is in
// lateAnswers.test.tsx.
import { act, screen, waitFor } from "@testing-library/react";
import { beforeAll, describe, expect, it } from "vitest";

import type { FlowContext } from "./flowContext";
import { DEFAULT_SETTINGS, giveElementsASize, scanOf } from "../test/fixtures";
import { savedRepositoryAnswers } from "../test/openRepository";
import { renderApp } from "../test/renderApp";

const ROOT = "/home/dev/app";
const OTHER = "/home/dev/other";
const FILES = ["src/a.ts", "src/b.ts", "README.md"];
const MISSING = { code: "pathMissing", message: "Unable to access selected path: No such file or directory (os error 2)" };

// The workbench with ROOT restored at start (a git work tree); the folder dialog answers OTHER.
async function openWorkbench() {
  const app = renderApp(
    savedRepositoryAnswers(
      ROOT,
      {},
      {
        set_selected_repository: (args) => ({ ...DEFAULT_SETTINGS, selectedRepositoryPath: args.path }),
        scan_repository: (args) => scanOf(args.path, FILES),
      },
      OTHER,
    ),
  );
  await screen.findByText("Saved repository restored");
  return app;
}

const toasts = (ctx: FlowContext) => ctx.state().shell.toasts.map((toast) => `${toast.title}: ${toast.message}`);
const flush = () => act(async () => new Promise((resolve) => setTimeout(resolve, 0)));

beforeAll(() => giveElementsASize());

describe("an older load that fails after a newer one started", () => {
  it.each(["refresh_repository", "scan_repository"] as const)(
    "its %s failure neither resets nor cancels the newer load",
    async (command) => {
      const { ctx, backend } = await openWorkbench();
      backend.defer(command);
      act(() => void ctx.ops.selectRepository());
      await waitFor(() => expect(backend.pending(command)).toHaveLength(1));
      act(() => void ctx.ops.refreshRepository());
      await waitFor(() => expect(backend.pending(command)).toHaveLength(2));
      const [older, newer] = backend.pending(command);
      await act(async () => older.reject(MISSING));
      const settle = newer as unknown as { resolve(value: unknown): void };
      await act(async () =>
        settle.resolve(
          command === "scan_repository" ? scanOf(newer.args.path, FILES) : { path: newer.args.path, name: "x", refreshedAt: "2" },
        ),
      );
      await flush();
      const { repositoryStatus, activeRepository, fileTree } = ctx.state().repository;
      expect(repositoryStatus.status).toBe("ready");
      expect(activeRepository?.rootPath).toBe(newer.args.path);
      expect(fileTree?.path).toBe(newer.args.path);
      expect(toasts(ctx).join("\n")).not.toContain("Repository error");
    },
  );
});
