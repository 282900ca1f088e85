// File notes' operations.
import type { FlowContext } from "../../app/flowContext";

export interface NotesOps {}

export function createNotesOps(ctx: FlowContext): NotesOps {
  void ctx;
  return {};
}
