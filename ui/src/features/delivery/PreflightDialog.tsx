// The preflight dialog before a copy or an export.
export function PreflightDialog() {
  return null;
}
