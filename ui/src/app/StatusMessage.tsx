// A panel's status line, styled by its status. Every status line is a live
// region (role "status" is polite), so assistive technology and tests find it
// by role.
import type { StatusLine } from "./state";

export function StatusMessage({ line }: { line: StatusLine<string> }) {
  return (
    <p className={`status-message ${line.status}`} role="status">
      {line.message}
    </p>
  );
}
