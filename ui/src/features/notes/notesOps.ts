// File notes: one map per repository, held for the open repository only and written back to the
// webview's storage under that repository's key.
import type { AreaContext } from "../../app/flowContext";
import { loadFileNotes, saveFileNotes, setFileNote as withFileNote } from "../../lib/fileNotes";

export interface NotesOps {
  // The editor's change: a blank text removes the note. Nothing happens while no repository is open.
  setFileNote(relativePath: string, text: string): void;
}

export function createNotesOps(ctx: AreaContext<"notes">): NotesOps {
  // The map is swapped the moment the open repository's root changes, inside the same store update,
  // so no render and no edit ever sees one repository's notes beside another repository's root. The
  // map travels with the root it was loaded for (notesRoot) and is only ever written under that root.
  const followOpenRepository = () => {
    const state = ctx.state();
    const root = state.repository.activeRepository?.rootPath ?? null;
    if (root === state.notes.notesRoot) return;
    const fileNotes = root === null ? {} : loadFileNotes(root);
    ctx.patch("notes", { fileNotes, notesRoot: root });
    if (root !== null) saveFileNotes(root, fileNotes);
  };
  ctx.subscribe(followOpenRepository);
  followOpenRepository();

  return {
    setFileNote(relativePath, text) {
      const { fileNotes, notesRoot } = ctx.state().notes;
      if (notesRoot === null) return;
      const next = withFileNote(fileNotes, relativePath, text);
      ctx.patch("notes", { fileNotes: next });
      saveFileNotes(notesRoot, next);
    },
  };
}
