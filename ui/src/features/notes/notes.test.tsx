import { screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeAll, beforeEach, describe, expect, it } from "vitest";

import { fileNotesStorageKey } from "../../lib/fileNotes";
import { DEFAULT_SETTINGS, giveElementsASize, previewFromTree, scanOf, treeRow } from "../../test/fixtures";
import { previewOf, savedRepositoryAnswers, waitForScan } from "../../test/openRepository";
import { renderApp } from "../../test/renderApp";

const ROOT = "/home/dev/notes";
const OTHER = "/home/dev/other";
const FILES = ["src/a.ts", "docs/x.md"];
const NOTE_LABEL = "File note included in bundle";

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
        generate_context_bundle: (args) => ({
          content: "bundle",
          fileCount: args.paths.length,
          estimatedTokens: 1,
          outputSizeBytes: 6,
          includedFiles: [],
        }),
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

const previewPane = () => screen.getByRole("region", { name: "File Preview" });
const noteBox = () => within(previewPane()).getByRole("textbox", { name: NOTE_LABEL });

// Previews the file and waits for its note editor.
async function openNote(relativePath: string): Promise<HTMLElement> {
  await previewFromTree(relativePath);
  return waitFor(noteBox);
}

// The Context Set's row of a selected file (its path button carries the path as its title).
const selectedRow = (relativePath: string) =>
  within(screen.getByRole("region", { name: "Selected files" })).getByTitle(relativePath);
const noteMarkers = () => screen.queryAllByTitle(NOTE_LABEL);

beforeAll(() => giveElementsASize());
beforeEach(() => window.localStorage.clear());

describe("the note editor", { timeout: 15_000 }, () => {
  it("stores what is typed under the repository's key and marks the selected file", async () => {
    open();
    await waitForScan(2);
    expect(await openNote("src/a.ts")).toHaveValue("");
    await userEvent.type(noteBox(), "hot path  ");
    expect(stored(ROOT)).toEqual({ "src/a.ts": "hot path  " });
    expect(noteMarkers()).toEqual([]);

    await userEvent.click(within(treeRow("src/a.ts")).getByRole("checkbox"));
    await userEvent.click(within(treeRow("docs/x.md")).getByRole("checkbox"));
    const marker = within(selectedRow("src/a.ts")).getByText("Note");
    expect(marker).toHaveAttribute("title", NOTE_LABEL);
    expect(within(selectedRow("docs/x.md")).queryByText("Note")).toBeNull();
    expect(noteMarkers()).toEqual([marker]);

    // A blank note is no note: the draft keeps what was typed, the stored map and the marker drop it.
    await userEvent.clear(noteBox());
    await userEvent.type(noteBox(), "  \n ");
    expect(noteBox()).toHaveValue("  \n ");
    expect(stored(ROOT)).toEqual({});
    expect(noteMarkers()).toEqual([]);
  });

  it("sends the selected files' notes, trimmed, after the instructions the bundle is generated with", async () => {
    window.localStorage.setItem(fileNotesStorageKey(ROOT), JSON.stringify({ "src/a.ts": " hot path ", "docs/x.md": "" }));
    const { backend } = open();
    await waitForScan(2);
    await userEvent.click(screen.getByRole("button", { name: "Expand all" }));
    await userEvent.click(within(treeRow("src/a.ts")).getByRole("checkbox"));
    await userEvent.click(within(treeRow("docs/x.md")).getByRole("checkbox"));
    await userEvent.click(screen.getByRole("tab", { name: "Instructions" }));
    await userEvent.click(screen.getByRole("textbox", { name: "User instructions" }));
    await userEvent.paste("Review the parser.\n");
    await userEvent.click(within(screen.getByRole("region", { name: "Context health" })).getByRole("button", { name: "Preview" }));
    await screen.findByLabelText("Generated context bundle");
    expect(backend.argsOf("generate_context_bundle").map((args) => args.userInstructions)).toEqual([
      "Review the parser.\n\nFile notes:\n- src/a.ts: hot path",
    ]);
  });

  it("keeps a note per file and shows each file's own", async () => {
    window.localStorage.setItem(
      fileNotesStorageKey(ROOT),
      JSON.stringify({ "docs/x.md": "outdated", "/abs": "dropped", "src/a.ts": 7 }),
    );
    open();
    await waitForScan(2);
    // What the load kept is written back at once.
    expect(stored(ROOT)).toEqual({ "docs/x.md": "outdated" });
    expect(await openNote("docs/x.md")).toHaveValue("outdated");
    expect(await openNote("src/a.ts")).toHaveValue("");
  });
});

describe("notes and the open repository", { timeout: 15_000 }, () => {
  it("writes each repository's notes only under its own key, across a switch and back", async () => {
    window.localStorage.setItem(fileNotesStorageKey(OTHER), JSON.stringify({ "lib/b.ts": "other's note" }));
    const { backend } = open();
    await waitForScan(2);
    await openNote("src/a.ts");
    await userEvent.type(noteBox(), "first");
    expect(stored(ROOT)).toEqual({ "src/a.ts": "first" });

    await userEvent.click(screen.getByRole("button", { name: "Select Repository" }));
    await waitForScan(3);
    // Neither the first repository's notes nor an empty map reached the second one's key.
    expect(stored(OTHER)).toEqual({ "lib/b.ts": "other's note" });
    expect(await openNote("lib/b.ts")).toHaveValue("other's note");

    // The same relative path in the second repository has no note of its own.
    expect(await openNote("src/a.ts")).toHaveValue("");
    await userEvent.type(noteBox(), "second");
    expect(stored(OTHER)).toEqual({ "lib/b.ts": "other's note", "src/a.ts": "second" });
    expect(stored(ROOT)).toEqual({ "src/a.ts": "first" });

    // Back to the first: its notes come back as they were.
    backend.answer("plugin:dialog|open", ROOT);
    backend.answer("set_selected_repository", { ...DEFAULT_SETTINGS, selectedRepositoryPath: ROOT });
    await userEvent.click(screen.getByRole("button", { name: "Select Repository" }));
    await waitForScan(2);
    expect(await openNote("src/a.ts")).toHaveValue("first");
  });

  it("keeps the notes through a refresh, and writes nothing when the repository is cleared", async () => {
    window.localStorage.setItem(fileNotesStorageKey(ROOT), JSON.stringify({ "src/a.ts": "kept" }));
    open();
    await waitForScan(2);
    await userEvent.click(screen.getByRole("button", { name: "Refresh" }));
    await screen.findAllByText("Repository refreshed");
    expect(await openNote("src/a.ts")).toHaveValue("kept");

    await userEvent.click(screen.getByRole("button", { name: "Clear Repository" }));
    await screen.findByText("Repository selection cleared.");
    expect(screen.queryByLabelText(NOTE_LABEL)).toBeNull();
    expect(stored(ROOT)).toEqual({ "src/a.ts": "kept" });
    expect(Object.keys(window.localStorage).filter((key) => key.startsWith("lanternfold.ui.fileNotes"))).toEqual([
      fileNotesStorageKey(ROOT),
    ]);
  });
});
