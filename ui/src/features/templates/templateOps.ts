// Prompt templates' operations.
import type { FlowContext } from "../../app/flowContext";

export interface TemplateOps {}

export function createTemplateOps(ctx: FlowContext): TemplateOps {
  void ctx;
  return {};
}
