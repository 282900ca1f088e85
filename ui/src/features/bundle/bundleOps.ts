// Bundle generation and delivery operations.
import type { FlowContext } from "../../app/flowContext";

export interface BundleOps {}

export function createBundleOps(ctx: FlowContext): BundleOps {
  void ctx;
  return {};
}
