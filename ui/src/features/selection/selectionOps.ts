// The Context Set's operations.
import type { FlowContext } from "../../app/flowContext";

export interface SelectionOps {}

export function createSelectionOps(ctx: FlowContext): SelectionOps {
  void ctx;
  return {};
}
