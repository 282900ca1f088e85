// The feedback dialog and the error log.
import type { FlowContext } from "../../app/flowContext";

export interface FeedbackOps {}

export function createFeedbackOps(ctx: FlowContext): FeedbackOps {
  void ctx;
  return {};
}
