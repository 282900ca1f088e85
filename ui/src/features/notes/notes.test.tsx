import { act, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeAll, beforeEach, describe, expect, it } from "vitest";

import { fileNotesStorageKey } from "../../lib/fileNotes";
import { DEFAULT_SETTINGS, giveElementsASize, scanOf } from "../../test/fixtures";
import { previewOf, savedRepositoryAnswers, waitForScan } from "../../test/openRepository";
import { renderApp } from "../../test/renderApp";

const ROOT = "/home/dev/notes";
const OTHER = "/home/dev/other";
const FILES = ["src/a.ts", "docs/x.md"];

function open() {
  return renderApp(
    savedRepositoryAnswers(
      ROOT,
      { [ROOT]: scanOf(ROOT, FILES), [OTHER]: scanOf(OTHER, ["src/a.ts", "lib/b.ts", "c.txt"]) },
      {
        read_file_preview: (args) => {
          const root = args.path.startsWith(`${ROOT}/`) ? ROOT : OTHER;
          return previewOf(root, args.path.slice(root.length + 1), "text");
        },
        clear_repository: DEFAULT_SETTINGS,
      },
      OTHER,
    ),
  );
}

function stored(root: string): unknown {
  const raw = window.localStorage.getItem(fileNotesStorageKey(root));
  return raw === null ? null : JSON.parse(raw);
}

function noteBox(): HTMLTextAreaElement {
  return screen.getByPlaceholderText(
    "Optional note for this file, such as review focus or project context.",
  ) as HTMLTextAreaElement;
}

async function previewFile(ctx: ReturnType<typeof open>["ctx"], relativePath: string) {
  const file = ctx.state().repository.fileIndex.fileByRelativePath.get(relativePath)!;
  await act(() => ctx.ops.previewFile(file));
}

beforeAll(() => giveElementsASize());
beforeEach(() => window.localStorage.clear());

describe("the note editor", { timeout: 15_000 }, () => {
  it("stores what is typed under the repository's key and marks the selected file", async () => {
    const { ctx } = open();
    await waitForScan(2);
    await previewFile(ctx, "src/a.ts");
    expect(screen.getByText("File note included in bundle")).toBeInTheDocument();
    expect(noteBox()).toHaveValue("");
    await userEvent.type(noteBox(), "hot path  ");
    expect(stored(ROOT)).toEqual({ "src/a.ts": "hot path  " });
    expect(ctx.state().notes.fileNotes).toEqual({ "src/a.ts": "hot path  " });
    expect(document.querySelector(".note-dot")).toBeNull();

    act(() => ctx.ops.selectPaths([`${ROOT}/src/a.ts`, `${ROOT}/docs/x.md`]));
    const marker = document.querySelector('.selected-row[data-path="src/a.ts"] .note-dot');
    expect(marker).toHaveTextContent("Note");
    expect(marker).toHaveAttribute("title", "File note included in bundle");
    expect(document.querySelector('.selected-row[data-path="docs/x.md"] .note-dot')).toBeNull();
    expect(ctx.ops.instructionsWithNotes("Review the parser.\n", ctx.ops.selectionView().files)).toBe(
      "Review the parser.\n\nFile notes:\n- src/a.ts: hot path",
    );

    await userEvent.clear(noteBox());
    await userEvent.type(noteBox(), "  \n ");
    expect(noteBox()).toHaveValue("  \n ");
    expect(stored(ROOT)).toEqual({});
    expect(document.querySelector(".note-dot")).toBeNull();
  });

  it("keeps a note per file and shows each file's own", async () => {
    window.localStorage.setItem(
      fileNotesStorageKey(ROOT),
      JSON.stringify({ "docs/x.md": "outdated", "/abs": "dropped", "src/a.ts": 7 }),
    );
    const { ctx } = open();
    await waitForScan(2);
    // What the load kept is written back at once.
    expect(stored(ROOT)).toEqual({ "docs/x.md": "outdated" });
    await previewFile(ctx, "docs/x.md");
    expect(noteBox()).toHaveValue("outdated");
    await previewFile(ctx, "src/a.ts");
    expect(noteBox()).toHaveValue("");
  });
});

describe("notes and the open repository", { timeout: 15_000 }, () => {
  it("writes each repository's notes only under its own key, across a switch and back", async () => {
    window.localStorage.setItem(fileNotesStorageKey(OTHER), JSON.stringify({ "lib/b.ts": "other's note" }));
    const { ctx, backend } = open();
    await waitForScan(2);
    await previewFile(ctx, "src/a.ts");
    await userEvent.type(noteBox(), "first");
    expect(stored(ROOT)).toEqual({ "src/a.ts": "first" });

    await userEvent.click(screen.getByRole("button", { name: "Select Repository" }));
    await waitForScan(3);
    expect(ctx.state().notes).toEqual({ fileNotes: { "lib/b.ts": "other's note" }, notesRoot: OTHER });
    // Neither the first repository's notes nor an empty map reached the second one's key.
    expect(stored(OTHER)).toEqual({ "lib/b.ts": "other's note" });

    // The same relative path in the second repository has no note of its own.
    await previewFile(ctx, "src/a.ts");
    expect(noteBox()).toHaveValue("");
    await userEvent.type(noteBox(), "second");
    expect(stored(OTHER)).toEqual({ "lib/b.ts": "other's note", "src/a.ts": "second" });
    expect(stored(ROOT)).toEqual({ "src/a.ts": "first" });

    // Back to the first: its notes come back as they were.
    backend.answer("plugin:dialog|open", ROOT);
    backend.answer("set_selected_repository", { ...DEFAULT_SETTINGS, selectedRepositoryPath: ROOT });
    await userEvent.click(screen.getByRole("button", { name: "Select Repository" }));
    await waitForScan(2);
    expect(ctx.state().notes.fileNotes).toEqual({ "src/a.ts": "first" });
    await previewFile(ctx, "src/a.ts");
    expect(noteBox()).toHaveValue("first");
  });

  it("keeps the map through a refresh and empties it, writing nothing, when the repository is cleared", async () => {
    window.localStorage.setItem(fileNotesStorageKey(ROOT), JSON.stringify({ "src/a.ts": "kept" }));
    const { ctx } = open();
    await waitForScan(2);
    const before = ctx.state().notes.fileNotes;
    await userEvent.click(screen.getByRole("button", { name: "Refresh" }));
    await screen.findAllByText("Repository refreshed");
    expect(ctx.state().notes.fileNotes).toBe(before);

    await userEvent.click(screen.getByRole("button", { name: "Clear Repository" }));
    await waitFor(() => expect(ctx.state().repository.activeRepository).toBeNull());
    expect(ctx.state().notes).toEqual({ fileNotes: {}, notesRoot: null });
    act(() => ctx.ops.setFileNote("src/a.ts", "nowhere"));
    expect(ctx.state().notes.fileNotes).toEqual({});
    expect(stored(ROOT)).toEqual({ "src/a.ts": "kept" });
    expect(Object.keys(window.localStorage).filter((key) => key.startsWith("lanternfold.ui.fileNotes"))).toEqual([
      fileNotesStorageKey(ROOT),
    ]);
  });
});
