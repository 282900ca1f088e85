// How a rejected call is recognised and turned into a sentence for the user.

export interface CommandError {
  code: string;
  message: string;
}

// A CommandError only when it is an object whose `code` and `message` are both strings; the
// shell's plain-text refusals and anything else give null.
export function asCommandError(value: unknown): CommandError | null {
  if (typeof value !== "object" || value === null) return null;
  const { code, message } = value as { code?: unknown; message?: unknown };
  if (typeof code !== "string" || typeof message !== "string") return null;
  return { code, message };
}

export const UNEXPECTED_ERROR_TEXT = "Unexpected local app error.";

export function describeError(value: unknown): string {
  const commandError = asCommandError(value);
  if (commandError) return commandError.message;
  if (value instanceof Error) return value.message;
  return UNEXPECTED_ERROR_TEXT;
}
