#pragma once
// Secret scanner and redactor: finds credentials in a text before it leaves the application or
// is stored, and replaces them by a fixed marker. Pure functions; the only lasting state is the
// set of compiled patterns, each built once per process on first use and shared by all threads.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/json.hpp"

#include "settings.hpp"

namespace re2 {
class RE2;
}

namespace secret_scanner {

using settings::SecretScannerStrictness;

// Stands in the place of every finding, in previews, bundles and stored library text (29 bytes).
inline constexpr std::string_view kRedactionMarker = "***REDACTED_BY_LANTERNFOLD***";
// Preview of a finding on the file's name rather than its content.
inline constexpr std::string_view kSensitiveFilenamePreview = "Sensitive filename selected";
// Longest preview, in Unicode scalar values.
inline constexpr std::size_t kPreviewMaxChars = 240;

// One text to scan or redact. Built by the caller; never serialised.
struct SecretScanFile {
  std::string file;           // display label, copied into every finding
  std::string relative_path;  // its last component drives the file-name rule; copied into findings
  std::string content;        // UTF-8; every offset is a byte offset into it
};

enum class SecretSeverity { Critical, Warning };
std::string_view to_string(SecretSeverity severity);  // "critical", "warning"
[[nodiscard]] std::expected<SecretSeverity, std::string> secret_severity_from_json(const support::json::Json& json);

struct SecretFinding {
  std::string file;
  std::string relative_path;
  std::optional<std::uint64_t> line_number;  // none for a file-name finding
  std::string detector_id;
  SecretSeverity severity = SecretSeverity::Warning;
  std::string redacted_preview;
  std::string recommendation;

  bool operator==(const SecretFinding&) const = default;
};

// A finding with the byte range of the matched text; a file-name finding has no range.
struct SecretMatch {
  SecretFinding finding;
  std::optional<std::size_t> start;
  std::optional<std::size_t> end;
};

struct SecretScanResult {
  bool allowed = true;  // true exactly when there is no finding
  std::vector<SecretFinding> findings;
};

// Keys: file, relativePath, lineNumber, detectorId, severity, redactedPreview, recommendation.
support::json::Json to_json(const SecretFinding& finding);
// Keys: allowed, findings.
support::json::Json to_json(const SecretScanResult& result);
[[nodiscard]] std::expected<SecretFinding, std::string> secret_finding_from_json(const support::json::Json& json);
[[nodiscard]] std::expected<SecretScanResult, std::string> secret_scan_result_from_json(
    const support::json::Json& json);

// Scans the texts in order; findings are appended text by text ("disabled": nothing, allowed).
SecretScanResult scan_files_with_strictness(std::span<const SecretScanFile> files, SecretScannerStrictness strictness);

// Returns the text with every finding replaced by the marker; a risky file name replaces the whole
// text by the marker alone. "disabled" returns the text unchanged. Always rescans.
std::string redact_content_with_strictness(const SecretScanFile& file, SecretScannerStrictness strictness);

// ---- Building blocks, public for the tests ----

// Every rule over one text, file-name finding first, then content findings by start offset.
// Called with "balanced" or "strict".
std::vector<SecretMatch> scan_file(const SecretScanFile& file, SecretScannerStrictness strictness);

bool is_placeholder_value(std::string_view value);

// The compiled patterns, each built once on first use and never destroyed.
const re2::RE2& assignment_regex();
const re2::RE2& strict_assignment_regex();
const re2::RE2& ethereum_private_key_value_regex();
const re2::RE2& aws_access_key_regex();
const re2::RE2& github_token_regex();
const re2::RE2& openai_key_regex();
const re2::RE2& bearer_token_regex();
const re2::RE2& ssh_private_key_regex();
const re2::RE2& pem_private_key_regex();
const re2::RE2& database_url_regex();
const re2::RE2& rpc_url_regex();

}  // namespace secret_scanner
