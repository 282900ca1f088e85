// The preflight and the secret review's operations.
import type { FlowContext } from "../../app/flowContext";

export interface DeliveryOps {}

export function createDeliveryOps(ctx: FlowContext): DeliveryOps {
  void ctx;
  return {};
}
