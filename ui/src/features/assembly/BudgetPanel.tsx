// The token budget section of the detail pane: preset, meter, the estimate's parts and the optimizer.
import { useState } from "react";

import { useAppState, useOps } from "../../app/AppContext";
import {
  BUDGET_PRESETS,
  budgetStatusText,
  OPTIMIZER_ROW_LIMIT,
  outputBundleText,
  readCustomBudgetInput,
  tokenNoteText,
  type BudgetPresetId,
  type BudgetStatus,
} from "../../lib/budget";
import { formatNumber } from "../../lib/format";
import type { SelectedFile } from "../../lib/fileSearch";
import { useAssemblyModel } from "./useAssembly";

export function BudgetPanel() {
  const ops = useOps();
  const model = useAssemblyModel();
  const preset = useAppState((state) => state.assembly.budgetPreset);
  const appMode = useAppState((state) => state.gitDiff.appMode);
  const scanSummary = useAppState((state) => state.repository.scanSummary);
  const { estimate } = model;
  return (
    <section className="budget-panel" data-status={model.status} aria-label="Context token budget">
      <div className="budget-heading">
        <div>
          <span className="section-label">Token Budget</span>
          <strong>{budgetStatusText(model.status)}</strong>
        </div>
        <select
          className="budget-select"
          aria-label="Budget preset"
          value={preset}
          onChange={(event) => ops.setBudgetPreset(event.target.value as BudgetPresetId)}
        >
          {BUDGET_PRESETS.map((entry) => (
            <option key={entry.id} value={entry.id}>
              {entry.label}
            </option>
          ))}
        </select>
      </div>
      {preset === "custom" ? <CustomBudgetField /> : null}
      <div className="budget-meter" aria-hidden="true">
        <span style={{ width: `${model.meterPercent}%` }} />
      </div>
      <div className="budget-grid">
        <span>Full file contents</span>
        <strong>{formatNumber(estimate.selectedTokens)}</strong>
        <span>File map</span>
        <strong>{formatNumber(estimate.fileMapTokens)}</strong>
        {appMode === "gitDiff" ? (
          <>
            <span>Git diff</span>
            <strong>{formatNumber(model.diffTokens)}</strong>
          </>
        ) : null}
        <span>Instructions</span>
        <strong>{formatNumber(estimate.promptInstructionTokens)}</strong>
        <span>Output bundle</span>
        <strong>{outputBundleText(model.total, model.contextBudget)}</strong>
      </div>
      <p className="token-note">{tokenNoteText(scanSummary)}</p>
      <TokenOptimizer key={model.status} suggestions={model.suggestions} status={model.status} />
    </section>
  );
}

// While the field is edited it shows the text as typed, as long as that text reads as the budget
// (an emptied field stays empty while the budget reads it as 1); otherwise, and once the field is
// left, it shows the budget's number, also when the budget was set from elsewhere.
function CustomBudgetField() {
  const ops = useOps();
  const customBudget = useAppState((state) => state.assembly.customBudget);
  const [typed, setTyped] = useState<string | null>(null);
  const text = typed !== null && readCustomBudgetInput(typed) === customBudget ? typed : String(customBudget);
  return (
    <input
      className="budget-input"
      type="number"
      aria-label="Custom token budget"
      min={1000}
      step={1000}
      value={text}
      onChange={(event) => {
        setTyped(event.target.value);
        ops.setCustomBudgetInput(event.target.value);
      }}
      onBlur={() => setTyped(null)}
    />
  );
}

function TokenOptimizer({ suggestions, status }: { suggestions: readonly SelectedFile[]; status: BudgetStatus }) {
  const ops = useOps();
  const fileByPath = useAppState((state) => state.repository.fileIndex.fileByPath);
  // Keyed by the status in the panel, so this is where each status starts; the user's toggle holds
  // until the status changes.
  const [open, setOpen] = useState(status === "over");
  if (suggestions.length === 0) return null;
  return (
    <details className="token-optimizer" open={open} onToggle={(event) => setOpen(event.currentTarget.open)}>
      <summary>Token budget optimizer</summary>
      <p>Start by reviewing large or low-signal files before reducing focused source files.</p>
      {suggestions.slice(0, OPTIMIZER_ROW_LIMIT).map((file) => (
        <div key={file.path} className="optimizer-row">
          <span title={file.relativePath}>{file.relativePath}</span>
          <strong>{formatNumber(file.tokenStats.tokens)} tokens</strong>
          <button
            type="button"
            className="mini-action danger"
            onClick={() => {
              const node = fileByPath.get(file.path);
              if (node) ops.setPathsSelected(node, false);
            }}
          >
            Remove
          </button>
        </div>
      ))}
    </details>
  );
}
