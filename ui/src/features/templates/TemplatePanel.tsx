// Prompt templates above the instructions.
export function TemplatePanel() {
  return null;
}
