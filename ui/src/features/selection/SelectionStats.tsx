// The Context Set's totals beside its title.
import { useAppState, useOps } from "../../app/AppContext";
import { formatBytes, formatNumber } from "../../lib/format";

export function SelectionStats() {
  const ops = useOps();
  const view = useAppState(() => ops.selectionView());
  return (
    <div className="stats-row" role="group" aria-label="Selected token totals">
      <span>{formatNumber(view.files.length)} files</span>
      <span>{formatNumber(view.totals.tokens)} est. tokens</span>
      <span>{formatBytes(view.totals.bytes)}</span>
    </div>
  );
}
