// The Context Set: sorting, path-list status and the table of selected files.
export function ContextSetList() {
  return null;
}
