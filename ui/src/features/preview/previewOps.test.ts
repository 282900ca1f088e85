// The preview's operations where the screen offers no way in: file actions with no repository open
// (the onboarding screen shows no file to act on).
import { act, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";

import type { FlowContext } from "../../app/flowContext";
import type { FileTreeNode } from "../../backend/types";
import { scanOf } from "../../test/fixtures";
import { renderApp } from "../../test/renderApp";

const file: FileTreeNode = scanOf("/x", ["a"]).root.children[0];

describe("file actions without a repository", () => {
  it.each<[string, (ctx: FlowContext) => Promise<void>, (ctx: FlowContext) => unknown, unknown]>([
    [
      "opening in the editor",
      (ctx) => ctx.ops.openInEditor({ path: "/x/a", relativePath: "a" }),
      (ctx) => ctx.state().preview.editorStatus,
      { status: "error", message: "Select a repository before opening files." },
    ],
    [
      "revealing in the file manager",
      (ctx) => ctx.ops.revealInFinder({ path: "/x/a", relativePath: "a" }),
      (ctx) => ctx.state().preview.editorStatus,
      { status: "error", message: "Select a repository before revealing files." },
    ],
    [
      "previewing",
      (ctx) => ctx.ops.previewFile(file),
      (ctx) => ctx.state().preview.previewState,
      { status: "error", file, message: "Select a repository before previewing files." },
    ],
  ])("%s asks for a repository first and calls nothing", async (_case, run, read, expected) => {
    const { ctx, backend } = renderApp();
    await screen.findByText("Select a repository to begin.");
    const before = backend.calls.length;
    await act(() => run(ctx));
    expect(read(ctx)).toEqual(expected);
    expect(backend.calls.slice(before)).toEqual([]);
  });
});
