// The note of the previewed file, written through as it is typed.
import { useState } from "react";

import { useAppState, useOps } from "../../app/AppContext";
import { fileNoteOf } from "../../lib/fileNotes";

export function FileNoteEditor({ relativePath }: { relativePath: string }) {
  const notesRoot = useAppState((state) => state.notes.notesRoot);
  // A new file or another repository starts a fresh draft from what is stored.
  return <NoteDraft key={`${notesRoot ?? ""}\u0000${relativePath}`} relativePath={relativePath} />;
}

function NoteDraft({ relativePath }: { relativePath: string }) {
  const ops = useOps();
  const stored = useAppState((state) => fileNoteOf(state.notes.fileNotes, relativePath) ?? "");
  // The draft keeps what was typed even when it is blank (a blank note is removed from the map), so a
  // note may begin with a space or a line break.
  const [draft, setDraft] = useState(stored);
  return (
    <div className="file-note-editor">
      <label>
        <span>File note included in bundle</span>
        <textarea
          placeholder="Optional note for this file, such as review focus or project context."
          value={draft}
          onChange={(event) => {
            setDraft(event.target.value);
            ops.setFileNote(relativePath, event.target.value);
          }}
        />
      </label>
    </div>
  );
}
