// A panel's status line, styled by its status.
import type { StatusLine } from "./state";

export function StatusMessage({ line, live = false }: { line: StatusLine<string>; live?: boolean }) {
  return (
    <p className={`status-message ${line.status}`} {...(live ? { role: "status", "aria-live": "polite" } : {})}>
      {line.message}
    </p>
  );
}
