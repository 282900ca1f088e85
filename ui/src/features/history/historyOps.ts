// Prompt history's operations.
import type { FlowContext } from "../../app/flowContext";

export interface HistoryOps {}

export function createHistoryOps(ctx: FlowContext): HistoryOps {
  void ctx;
  return {};
}
