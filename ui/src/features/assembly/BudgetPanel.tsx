// The token budget section of the detail pane: preset, meter, the estimate's parts and the optimizer.
import { useEffect, useState } from "react";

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
      <TokenOptimizer suggestions={model.suggestions} status={model.status} />
    </section>
  );
}

// The field keeps the text as typed (an emptied field stays empty while the budget reads it as 1);
// a budget set from elsewhere replaces the text.
function CustomBudgetField() {
  const ops = useOps();
  const customBudget = useAppState((state) => state.assembly.customBudget);
  const [text, setText] = useState(String(customBudget));
  useEffect(() => {
    setText((current) => (readCustomBudgetInput(current) === customBudget ? current : String(customBudget)));
  }, [customBudget]);
  return (
    <input
      className="budget-input"
      type="number"
      aria-label="Custom token budget"
      min={1000}
      step={1000}
      value={text}
      onChange={(event) => {
        setText(event.target.value);
        ops.setCustomBudgetInput(event.target.value);
      }}
    />
  );
}

function TokenOptimizer({ suggestions, status }: { suggestions: readonly SelectedFile[]; status: BudgetStatus }) {
  const ops = useOps();
  const fileByPath = useAppState((state) => state.repository.fileIndex.fileByPath);
  const [open, setOpen] = useState(status === "over");
  useEffect(() => setOpen(status === "over"), [status]);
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
