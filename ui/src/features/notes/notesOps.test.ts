// The notes slice as the operations keep it: one map, carried with the root it was loaded for,
// swapped when the open repository changes and left alone by a refresh.
import { act, screen, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it } from "vitest";

import { fileNotesStorageKey } from "../../lib/fileNotes";
import { DEFAULT_SETTINGS, scanOf } from "../../test/fixtures";
import { savedRepositoryAnswers, waitForScan } from "../../test/openRepository";
import { renderApp } from "../../test/renderApp";

const ROOT = "/home/dev/notes";
const OTHER = "/home/dev/other";

function open() {
  return renderApp(
    savedRepositoryAnswers(
      ROOT,
      { [ROOT]: scanOf(ROOT, ["src/a.ts", "docs/x.md"]), [OTHER]: scanOf(OTHER, ["src/a.ts", "lib/b.ts", "c.txt"]) },
      { clear_repository: DEFAULT_SETTINGS },
      OTHER,
    ),
  );
}

const stored = (root: string) => JSON.parse(window.localStorage.getItem(fileNotesStorageKey(root)) ?? "null");

beforeEach(() => window.localStorage.clear());

describe("the notes slice", { timeout: 15_000 }, () => {
  it("follows the open repository, keeps its map through a refresh and empties it on a clear", async () => {
    window.localStorage.setItem(fileNotesStorageKey(ROOT), JSON.stringify({ "src/a.ts": "kept" }));
    window.localStorage.setItem(fileNotesStorageKey(OTHER), JSON.stringify({ "lib/b.ts": "other's note" }));
    const { ctx } = open();
    await waitForScan(2);
    expect(ctx.state().notes).toEqual({ fileNotes: { "src/a.ts": "kept" }, notesRoot: ROOT });

    act(() => ctx.ops.setFileNote("docs/x.md", "hot path  "));
    expect(ctx.state().notes.fileNotes).toEqual({ "src/a.ts": "kept", "docs/x.md": "hot path  " });

    // A refresh of the same root keeps the very map (nothing is read again).
    const before = ctx.state().notes.fileNotes;
    await act(() => ctx.ops.refreshRepository());
    expect(ctx.state().notes.fileNotes).toBe(before);

    await act(() => ctx.ops.selectRepository());
    await waitForScan(3);
    expect(ctx.state().notes).toEqual({ fileNotes: { "lib/b.ts": "other's note" }, notesRoot: OTHER });

    await act(() => ctx.ops.clearRepository());
    await waitFor(() => expect(ctx.state().repository.activeRepository).toBeNull());
    expect(ctx.state().notes).toEqual({ fileNotes: {}, notesRoot: null });
    // With no repository open an edit goes nowhere: not into the map, not into any stored map.
    act(() => ctx.ops.setFileNote("src/a.ts", "nowhere"));
    expect(ctx.state().notes.fileNotes).toEqual({});
    expect(stored(ROOT)).toEqual({ "src/a.ts": "kept", "docs/x.md": "hot path  " });
    expect(stored(OTHER)).toEqual({ "lib/b.ts": "other's note" });
  });
});
