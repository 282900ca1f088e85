// The command palette: a filtered list of the workbench's main actions.
import { useCallback, useEffect, useId, useMemo, useRef, type KeyboardEvent } from "react";

import { useAppState, useFlowContext } from "../../app/AppContext";
import { Modal } from "../../components/Modal";
import { filterPaletteActions } from "../../lib/palette";

export function CommandPalette() {
  const open = useAppState((state) => state.palette.commandPaletteOpen);
  return open ? <PaletteDialog /> : null;
}

function PaletteDialog() {
  const ctx = useFlowContext();
  const { ops } = ctx;
  const query = useAppState((state) => state.palette.paletteQuery);
  // Each fact the actions' labels and enabling depend on, so the list follows the state.
  const hasRepository = useAppState((state) => ops.paletteFacts(state).hasRepository);
  const scanLoading = useAppState((state) => ops.paletteFacts(state).scanLoading);
  const scanned = useAppState((state) => ops.paletteFacts(state).scanned);
  const anythingChosen = useAppState((state) => ops.paletteFacts(state).anythingChosen);
  const bundleReady = useAppState((state) => ops.paletteFacts(state).bundleReady);
  const isGitRepo = useAppState((state) => ops.paletteFacts(state).isGitRepo);
  const gitDiffMode = useAppState((state) => ops.paletteFacts(state).gitDiffMode);
  // Rebuilt whenever one of the facts changes (the actions read them from the state when built).
  const actions = useMemo(
    () => ops.paletteActions(),
    [ops, hasRepository, scanLoading, scanned, anythingChosen, bundleReady, isGitRepo, gitDiffMode],
  );
  const filtered = useMemo(() => filterPaletteActions(actions, query), [actions, query]);
  const input = useRef<HTMLInputElement | null>(null);
  const rowId = useId();

  const attach = useCallback(
    (element: HTMLInputElement | null) => {
      input.current = element;
      ctx.handles.paletteInput = element;
    },
    [ctx],
  );

  // The dialog focuses the input; its text is selected right after.
  useEffect(() => input.current?.select(), []);

  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key !== "Enter") return;
    event.preventDefault();
    ops.runFirstPaletteAction(filtered);
  };

  return (
    <Modal
      titleId="command-palette-title"
      className="command-palette"
      backdropClassName="command-backdrop"
      initialFocus={input}
      onClose={() => ops.closeCommandPalette()}
    >
      <label>
        <span id="command-palette-title">Command palette</span>
        <input
          ref={attach}
          type="text"
          placeholder="Search actions"
          value={query}
          onChange={(event) => ops.setPaletteQuery(event.target.value)}
          onKeyDown={onKeyDown}
        />
      </label>
      <div className="command-list" role="group" aria-label="Commands">
        {filtered.length === 0 ? (
          <div className="empty-state inline">
            <span className="empty-title">No commands</span>
            <p className="muted">Try copy, export, settings, workspace, or diff.</p>
          </div>
        ) : (
          filtered.map((action) => (
            <button
              key={action.id}
              type="button"
              className="command-row"
              data-command={action.id}
              // Named by its label; the detail is read as its description.
              aria-labelledby={`${rowId}-${action.id}-label`}
              aria-describedby={`${rowId}-${action.id}-detail`}
              disabled={action.disabled === true}
              onClick={() => ops.runPaletteAction(action)}
            >
              <strong id={`${rowId}-${action.id}-label`}>{action.label}</strong>
              <span id={`${rowId}-${action.id}-detail`}>{action.detail}</span>
            </button>
          ))
        )}
      </div>
      <footer className="command-footer">
        <span>Enter to run first action</span>
        <button type="button" className="ghost-button" onClick={() => ops.closeCommandPalette()}>
          Close
        </button>
      </footer>
    </Modal>
  );
}
