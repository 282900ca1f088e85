// The Instructions tab's instructions text and its figures.
export function InstructionsPanel() {
  return null;
}
