// The feedback dialog and the error log.
export function FeedbackDialog() {
  return null;
}
