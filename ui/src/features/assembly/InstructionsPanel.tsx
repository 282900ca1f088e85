// The Instructions tab's instructions text and its figures; the template panel stands between the
// header and the text area.
import type { ReactNode } from "react";

import { useAppState, useOps } from "../../app/AppContext";
import { instructionsLengthText } from "../../lib/budget";

export function InstructionsPanel({ children }: { children?: ReactNode }) {
  const ops = useOps();
  const instructions = useAppState((state) => state.assembly.userInstructions);
  return (
    <section className="instructions-panel" aria-label="User instructions">
      <div className="section-header">
        <span className="section-label">User Instructions</span>
        <span className="count">{instructionsLengthText(instructions)}</span>
      </div>
      {children}
      <textarea
        className="instructions-input"
        aria-label="User instructions"
        placeholder="Add task-specific instructions to include at the end of the copied context bundle."
        value={instructions}
        onChange={(event) => ops.setUserInstructions(event.target.value)}
      />
      <p className="token-note">
        Instructions are included in generated XML and Markdown bundles and are saved in local workspaces and prompt
        history metadata.
      </p>
    </section>
  );
}
