// The workspace card of the repository pane: saved repositories with their selection and settings,
// and the custom excludes every scan sends.
import { useAppState, useOps } from "../../app/AppContext";
import { StatusMessage } from "../../app/StatusMessage";
import { formatNumber } from "../../lib/format";

export function WorkspaceCard() {
  const ops = useOps();
  const workspaces = useAppState((state) => state.workspaces.workspacePresets);
  const selectedWorkspaceId = useAppState((state) => state.workspaces.selectedWorkspaceId);
  const workspaceName = useAppState((state) => state.workspaces.workspaceName);
  const excludePatternsText = useAppState((state) => state.workspaces.excludePatternsText);
  const workspaceStatus = useAppState((state) => state.workspaces.workspaceStatus);
  const noRepository = useAppState((state) => state.repository.activeRepository === null);
  const noWorkspace = selectedWorkspaceId === "";

  return (
    <section className="workspace-card" aria-label="Workspaces">
      <div className="section-header">
        <span className="section-label">Workspaces</span>
        <span className="count">{formatNumber(workspaces.length)}</span>
      </div>
      <select
        className="workspace-select"
        aria-label="Saved workspace"
        value={selectedWorkspaceId}
        onChange={(event) => ops.selectWorkspace(event.target.value)}
      >
        <option value="">No saved workspace</option>
        {workspaces.map((workspace) => (
          <option key={workspace.id} value={workspace.id}>
            {workspace.name}
          </option>
        ))}
      </select>
      <input
        className="workspace-name-input"
        aria-label="Workspace name"
        placeholder="Workspace name"
        value={workspaceName}
        onChange={(event) => ops.setWorkspaceName(event.target.value)}
      />
      <div className="workspace-actions">
        <button type="button" disabled={noRepository} onClick={() => void ops.saveWorkspace()}>
          Save
        </button>
        <button type="button" disabled={noRepository} onClick={() => void ops.saveNewWorkspace()}>
          Save New
        </button>
        <button type="button" disabled={noWorkspace} onClick={() => void ops.loadSelectedWorkspace()}>
          Load
        </button>
        <button type="button" disabled={noWorkspace} onClick={() => void ops.renameWorkspace()}>
          Rename
        </button>
        <button type="button" disabled={noWorkspace} onClick={() => void ops.deleteWorkspace()}>
          Delete
        </button>
      </div>
      <textarea
        className="exclude-patterns-input"
        aria-label="Custom excludes"
        placeholder="Custom excludes, one pattern per line"
        value={excludePatternsText}
        onChange={(event) => ops.setExcludePatternsText(event.target.value)}
      />
      <p className="token-note">Custom excludes are saved with workspaces and applied on refresh.</p>
      <StatusMessage line={workspaceStatus} />
    </section>
  );
}
