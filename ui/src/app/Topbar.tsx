// The top bar: the open repository, its git state, the backend and scanner pills, and the actions.
import { useAppState, useOps } from "./AppContext";
import type { PreferredEditor, SecretScannerStrictness } from "../backend/types";
import { gitPillText } from "../lib/gitPill";
import { useBundleEntryPointsEnabled } from "../features/assembly/useAssembly";

const SCANNER_LABELS: Record<SecretScannerStrictness, string> = {
  disabled: "Scanner Off",
  balanced: "Scanner Balanced",
  strict: "Scanner Strict",
};

const EDITORS: PreferredEditor[] = ["System Default", "VS Code", "Cursor"];

export function Topbar() {
  const ops = useOps();
  const rootPath = useAppState((state) => state.repository.activeRepository?.rootPath ?? null);
  const gitMetadata = useAppState((state) => state.repository.gitMetadata);
  const backendState = useAppState((state) => state.startup.backendState);
  const strictness = useAppState((state) => state.settings.secretScannerStrictness);
  const preferredEditor = useAppState((state) => state.settings.preferredEditor);
  const editorStatus = useAppState((state) => state.preview.editorStatus);
  const repositoryLoading = useAppState((state) => state.repository.repositoryStatus.status === "loading");
  const scanLoading = useAppState((state) => state.repository.scanStatus.status === "loading");
  const scanned = useAppState((state) => state.repository.activeRepository !== null && state.repository.fileTree !== null);
  const anythingChosen = useAppState((state) => state.repository.selectedPaths.size > 0);
  const bundleActionsEnabled = useBundleEntryPointsEnabled();

  return (
    <header className="topbar">
      <div className="window-controls" aria-hidden="true">
        <span className="control close" />
        <span className="control minimize" />
        <span className="control zoom" />
      </div>
      <div className="repo-heading">
        <span className="eyebrow">Workspace</span>
        <strong title={rootPath ?? undefined}>{rootPath ?? "No repository selected"}</strong>
      </div>
      <span className="git-pill" data-dirty={gitMetadata?.dirtyWorkingTree ? "true" : "false"}>
        {gitPillText(gitMetadata)}
      </span>
      <span className="backend-pill" data-state={backendState.status}>
        {backendState.message}
      </span>
      <button
        type="button"
        className="scanner-pill"
        data-state={strictness}
        title="Open Settings to change scanner strictness"
        onClick={() => ops.openSettings()}
      >
        {SCANNER_LABELS[strictness]}
      </button>
      <div className="topbar-actions">
        <button type="button" className="ghost-button" onClick={() => ops.openCommandPalette()}>
          Cmd+K
        </button>
        <button type="button" className="ghost-button" onClick={() => void ops.openFeedbackDialog()}>
          Help
        </button>
        <button
          type="button"
          className="ghost-button"
          title="Import a plain text file with one relative path per line"
          disabled={!scanned}
          onClick={() => void ops.importSelectionList()}
        >
          Import Paths
        </button>
        <button
          type="button"
          className="ghost-button"
          title="Resolve local imports from the selected files"
          disabled={!scanned || !anythingChosen}
          onClick={() => void ops.addLocalDependencies()}
        >
          Add Imports
        </button>
        <button type="button" className="ghost-button" onClick={() => ops.openSettings()}>
          Settings
        </button>
        <button
          type="button"
          className="ghost-button"
          disabled={!rootPath || repositoryLoading || scanLoading}
          onClick={() => void ops.refreshRepository()}
        >
          Refresh
        </button>
        <label className="editor-select-label">
          Editor
          <select
            value={preferredEditor}
            onChange={(event) => void ops.changePreferredEditor(event.target.value as PreferredEditor)}
          >
            {EDITORS.map((editor) => (
              <option key={editor} value={editor}>
                {editor}
              </option>
            ))}
          </select>
        </label>
        <span className={`editor-status ${editorStatus.status}`} role="status">
          {editorStatus.message}
        </span>
        <button
          type="button"
          className="primary-button"
          disabled={!bundleActionsEnabled}
          onClick={() => ops.openPreflight("copy")}
        >
          Copy All Selected
        </button>
        <button
          type="button"
          className="ghost-button"
          disabled={!bundleActionsEnabled}
          onClick={() => ops.openPreflight("export")}
        >
          Export .md
        </button>
      </div>
    </header>
  );
}
