// The review of secret-scan findings.
export function SecretReviewDialog() {
  return null;
}
