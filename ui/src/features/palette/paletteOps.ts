// The command palette's operations.
import type { FlowContext } from "../../app/flowContext";

export interface PaletteOps {}

export function createPaletteOps(ctx: FlowContext): PaletteOps {
  void ctx;
  return {};
}
