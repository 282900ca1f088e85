// Context assembly's operations: the budget and the output format.
import type { FlowContext } from "../../app/flowContext";
import { applyBudget } from "../../lib/budget";

export interface AssemblyOps {
  // Sets the preset whose tokens equal the count, else "custom" with that count.
  applyBudget(tokens: number): void;
}

export function createAssemblyOps(ctx: FlowContext): AssemblyOps {
  return {
    applyBudget(tokens) {
      ctx.patch("assembly", (current) => applyBudget(tokens, current.customBudget));
    },
  };
}
