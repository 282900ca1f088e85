// Path-list import and local-import expansion.
import type { FlowContext } from "../../app/flowContext";

export interface PathListOps {}

export function createPathListOps(ctx: FlowContext): PathListOps {
  void ctx;
  return {};
}
