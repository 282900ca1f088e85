// Bundle profiles kept in local storage: the selection and the bundle settings under a name,
// applied to whatever repository is open.
import { useMemo } from "react";

import { useAppState, useOps } from "../../app/AppContext";
import { formatNumber } from "../../lib/format";
import { sortProfilesByUpdatedAt } from "../../lib/profiles";

export function BundleProfilePanel() {
  const ops = useOps();
  const profiles = useAppState((state) => state.workspaces.profiles);
  const selectedProfileId = useAppState((state) => state.workspaces.selectedProfileId);
  const profileName = useAppState((state) => state.workspaces.profileName);
  const disabled = useAppState((state) => state.repository.activeRepository === null);
  const sorted = useMemo(() => sortProfilesByUpdatedAt(profiles), [profiles]);
  const hasSelection = profiles.some((profile) => profile.id === selectedProfileId);

  return (
    <section className="bundle-profile-panel" aria-label="Bundle profiles">
      <div className="section-header">
        <span className="section-label">Bundle Profiles</span>
        <span className="count">{formatNumber(profiles.length)}</span>
      </div>
      <div className="bundle-profile-controls">
        <select
          aria-label="Bundle profile"
          value={hasSelection ? selectedProfileId : ""}
          disabled={disabled || profiles.length === 0}
          onChange={(event) => ops.selectProfile(event.target.value)}
        >
          <option value="">No profile selected</option>
          {sorted.map((profile) => (
            <option key={profile.id} value={profile.id}>
              {profile.name}
            </option>
          ))}
        </select>
        <input
          aria-label="Profile name"
          placeholder="Profile name"
          value={profileName}
          disabled={disabled}
          onChange={(event) => ops.setProfileName(event.target.value)}
        />
        <button
          type="button"
          className="ghost-button"
          disabled={disabled || !hasSelection}
          onClick={() => ops.applyBundleProfile()}
        >
          Load
        </button>
        <button type="button" className="primary-button" disabled={disabled} onClick={() => ops.saveBundleProfile()}>
          Save
        </button>
        <button
          type="button"
          className="ghost-button danger"
          disabled={disabled || !hasSelection}
          onClick={() => ops.deleteBundleProfile()}
        >
          Delete
        </button>
      </div>
    </section>
  );
}
