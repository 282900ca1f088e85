// The output-format switch at the top of the detail pane.
import { useAppState, useOps } from "../../app/AppContext";
import type { ContextBundleFormat } from "../../backend/types";

const FORMATS: { id: ContextBundleFormat; label: string }[] = [
  { id: "xml", label: "XML" },
  { id: "markdown", label: "Markdown" },
];

export function FormatToggle() {
  const ops = useOps();
  const format = useAppState((state) => state.assembly.outputFormat);
  return (
    <div className="format-toggle" role="group" aria-label="Output format">
      {FORMATS.map((entry) => (
        <button
          key={entry.id}
          type="button"
          className={entry.id === format ? "active" : undefined}
          aria-pressed={entry.id === format}
          onClick={() => ops.setOutputFormat(entry.id)}
        >
          {entry.label}
        </button>
      ))}
    </div>
  );
}
