// The settings dialog with the update controls. Every field is bound to the live value the
// workbench uses; "Save Settings" makes the current values the stored defaults.
import { useEffect, useRef, useState, type KeyboardEvent } from "react";

import { useAppState, useOps } from "../../app/AppContext";
import type { ContextBundleFormat, PreferredEditor, SecretScannerStrictness, UpdateChannel } from "../../backend/types";
import type { BudgetPresetId } from "../../app/state";
import { StatusMessage } from "../../app/StatusMessage";
import { Modal } from "../../components/Modal";
import { BUDGET_PRESETS, readCustomBudgetInput, resolveContextBudget } from "../../lib/budget";
import {
  activeBudgetText,
  autoCheckText,
  channelLabel,
  configuredText,
  numberFieldText,
  OUTPUT_FORMAT_OPTIONS,
  PREFERRED_EDITOR_OPTIONS,
  readRetentionDaysInput,
  releaseNotesText,
  SECRET_SCANNER_OPTIONS,
  SHORTCUT_REFERENCE,
  UPDATE_CHANNEL_OPTIONS,
} from "../../lib/settingsFields";
import { templateOptionLabel } from "../../lib/templates";

const PRIVACY_MODEL =
  "Lanternfold is local-first: no telemetry, no cloud upload, no backend server, and no AI API calls. Source files are read only from the selected repo, history stores metadata by default, and editor commands are local macOS process launches with validated paths.";

const UPDATE_PRIVACY =
  "Update checks contact only the configured channel manifest. Lanternfold does not send repo paths, file paths, selected files, prompts, or code.";

export function SettingsDialog() {
  const open = useAppState((state) => state.settings.settingsOpen);
  return open ? <SettingsModal /> : null;
}

function SettingsModal() {
  const ops = useOps();
  const preferredEditor = useAppState((state) => state.settings.preferredEditor);
  const outputFormat = useAppState((state) => state.assembly.outputFormat);
  const budgetPreset = useAppState((state) => state.assembly.budgetPreset);
  const customBudget = useAppState((state) => state.assembly.customBudget);
  const promptTemplates = useAppState((state) => state.templates.promptTemplates);
  const selectedTemplateId = useAppState((state) => state.templates.selectedTemplateId);
  const strictness = useAppState((state) => state.settings.secretScannerStrictness);
  const retentionDays = useAppState((state) => state.settings.historyRetentionDays);
  const preferencesStatus = useAppState((state) => state.settings.preferencesStatus);
  const closeButton = useRef<HTMLButtonElement>(null);

  return (
    <Modal titleId="settings-modal-title" className="settings-modal" initialFocus={closeButton} onClose={() => ops.closeSettings()}>
      <header className="settings-modal-header">
        <div>
          <span className="eyebrow">Settings</span>
          <h2 id="settings-modal-title">Lanternfold Preferences</h2>
        </div>
        <button ref={closeButton} type="button" className="ghost-button" onClick={() => ops.closeSettings()}>
          Close
        </button>
      </header>

      <div className="settings-grid">
        <label>
          <span>Preferred editor</span>
          <select
            value={preferredEditor}
            onChange={(event) => ops.editSettings({ preferredEditor: event.target.value as PreferredEditor })}
          >
            {PREFERRED_EDITOR_OPTIONS.map((editor) => (
              <option key={editor} value={editor}>
                {editor}
              </option>
            ))}
          </select>
        </label>
        <label>
          <span>Default output format</span>
          <select
            value={outputFormat}
            onChange={(event) => ops.editSettings({ outputFormat: event.target.value as ContextBundleFormat })}
          >
            {OUTPUT_FORMAT_OPTIONS.map((option) => (
              <option key={option.value} value={option.value}>
                {option.label}
              </option>
            ))}
          </select>
        </label>
        <label>
          <span>Default context budget</span>
          <select
            value={budgetPreset}
            onChange={(event) => ops.editSettings({ budgetPreset: event.target.value as BudgetPresetId })}
          >
            {BUDGET_PRESETS.map((preset) => (
              <option key={preset.id} value={preset.id}>
                {preset.label}
              </option>
            ))}
          </select>
        </label>
        <NumberField
          label="Custom budget tokens"
          value={customBudget}
          min={1000}
          step={1000}
          disabled={budgetPreset !== "custom"}
          read={readCustomBudgetInput}
          commit={(tokens) => ops.editSettings({ customBudget: tokens })}
        />
        <label>
          <span>Default prompt template</span>
          <select
            value={selectedTemplateId}
            onChange={(event) => ops.editSettings({ selectedTemplateId: event.target.value })}
          >
            <option value="">None</option>
            {promptTemplates.map((template) => (
              <option key={template.id} value={template.id}>
                {templateOptionLabel(template)}
              </option>
            ))}
          </select>
        </label>
        <label>
          <span>Secret scanner</span>
          <select
            value={strictness}
            onChange={(event) =>
              ops.editSettings({ secretScannerStrictness: event.target.value as SecretScannerStrictness })
            }
          >
            {SECRET_SCANNER_OPTIONS.map((option) => (
              <option key={option.value} value={option.value}>
                {option.label}
              </option>
            ))}
          </select>
        </label>
        <NumberField
          label="History retention days"
          value={retentionDays}
          min={1}
          max={3650}
          read={readRetentionDaysInput}
          commit={(days) => ops.editSettings({ historyRetentionDays: days })}
        />
        <div className="settings-readout">
          <span>Active budget</span>
          <strong>{activeBudgetText(resolveContextBudget(budgetPreset, customBudget))}</strong>
        </div>
      </div>

      <section className="privacy-note">
        <span className="eyebrow">Privacy Model</span>
        <p>{PRIVACY_MODEL}</p>
      </section>

      <UpdatesPanel />

      <section className="shortcut-note">
        <span className="eyebrow">Shortcuts</span>
        <div>
          {SHORTCUT_REFERENCE.map(([keys, meaning]) => (
            <ShortcutPair key={keys} keys={keys} meaning={meaning} />
          ))}
        </div>
      </section>

      <StatusMessage line={preferencesStatus} />

      <div className="settings-actions">
        <button type="button" className="primary-button" onClick={() => void ops.savePreferences()}>
          Save Settings
        </button>
        <button type="button" className="ghost-button" onClick={() => ops.closeSettings()}>
          Done
        </button>
      </div>
    </Modal>
  );
}

function ShortcutPair({ keys, meaning }: { keys: string; meaning: string }) {
  return (
    <>
      <kbd>{keys}</kbd>
      <span>{meaning}</span>
    </>
  );
}

function UpdatesPanel() {
  const ops = useOps();
  const updateState = useAppState((state) => state.settings.updateState);
  const updateChannel = useAppState((state) => state.settings.updateChannel);
  const autoCheckUpdates = useAppState((state) => state.settings.autoCheckUpdates);
  const updateStatus = useAppState((state) => state.settings.updateStatus);
  const checkResult = useAppState((state) => state.settings.updateCheckResult);
  const loading = updateStatus.status === "loading";
  const available = checkResult?.available === true;

  return (
    <section className="updates-panel" aria-labelledby="settings-updates-title">
      <div>
        <span className="eyebrow">Updates</span>
        <h3 id="settings-updates-title">Signed App Updates</h3>
        <p>{UPDATE_PRIVACY}</p>
      </div>
      <div className="settings-grid compact-grid">
        <Readout caption="Version" value={updateState.currentVersion} />
        <Readout caption="Channel" value={channelLabel(updateChannel)} />
        <Readout caption="Auto-check" value={autoCheckText(autoCheckUpdates)} />
        <Readout caption="Configured" value={configuredText(updateState.configured)} />
        <label>
          <span>Update channel</span>
          <select
            value={updateChannel}
            onChange={(event) => ops.changeUpdateChannel(event.target.value as UpdateChannel)}
          >
            {UPDATE_CHANNEL_OPTIONS.map((option) => (
              <option key={option.value} value={option.value}>
                {option.label}
              </option>
            ))}
          </select>
        </label>
        <label className="checkbox-setting">
          <input
            type="checkbox"
            checked={autoCheckUpdates}
            onChange={(event) => ops.editSettings({ autoCheckUpdates: event.target.checked })}
          />
          <span>Auto-check for updates on launch</span>
        </label>
      </div>
      <StatusMessage line={updateStatus} />
      {available && checkResult && (
        <div className="release-notes">
          <div className="section-header">
            <span className="eyebrow">Release notes</span>
            <span className="count">{checkResult.version}</span>
          </div>
          <pre>{releaseNotesText(checkResult.body)}</pre>
        </div>
      )}
      <div className="settings-actions">
        <button type="button" className="ghost-button" disabled={loading} onClick={() => void ops.checkForUpdates()}>
          Check for Updates
        </button>
        <button
          type="button"
          className="primary-button"
          disabled={!available || loading}
          onClick={() => void ops.installUpdate()}
        >
          Install and Relaunch
        </button>
      </div>
    </section>
  );
}

function Readout({ caption, value }: { caption: string; value: string }) {
  return (
    <div className="settings-readout">
      <span>{caption}</span>
      <strong>{value}</strong>
    </div>
  );
}

interface NumberFieldProps {
  label: string;
  value: number;
  min: number;
  max?: number;
  step?: number;
  disabled?: boolean;
  read: (typed: string) => number;
  commit: (value: number) => void;
}

// Shows exactly what is typed while the field is edited; the value follows the field's rule when the
// field is left or Enter is pressed (a field rewritten on every key would turn a cleared field's 1
// and a typed 200 into 1200). Closing the dialog mid-edit keeps what was typed.
function NumberField({ label, value, min, max, step, disabled, read, commit }: NumberFieldProps) {
  const [draft, setDraft] = useState<string | null>(null);
  const pending = useRef<string | null>(null);
  const latest = useRef({ read, commit });
  latest.current = { read, commit };

  const finish = () => {
    if (pending.current === null) return;
    const typed = pending.current;
    pending.current = null;
    setDraft(null);
    latest.current.commit(latest.current.read(typed));
  };

  useEffect(
    () => () => {
      if (pending.current !== null) latest.current.commit(latest.current.read(pending.current));
    },
    [],
  );

  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === "Enter") finish();
  };

  return (
    <label>
      <span>{label}</span>
      <input
        type="number"
        min={min}
        max={max}
        step={step}
        disabled={disabled}
        value={numberFieldText(draft, value)}
        onChange={(event) => {
          pending.current = event.target.value;
          setDraft(event.target.value);
        }}
        onBlur={finish}
        onKeyDown={onKeyDown}
      />
    </label>
  );
}
