#include "secret_scanner.hpp"

namespace secret_scanner {

std::string_view to_string(SecretSeverity severity) {
  return severity == SecretSeverity::Critical ? "critical" : "warning";
}

nlohmann::ordered_json to_json(const SecretFinding& finding) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["file"] = finding.file;
  out["relativePath"] = finding.relative_path;
  out["lineNumber"] = finding.line_number ? nlohmann::ordered_json(*finding.line_number) : nullptr;
  out["detectorId"] = finding.detector_id;
  out["severity"] = to_string(finding.severity);
  out["redactedPreview"] = finding.redacted_preview;
  out["recommendation"] = finding.recommendation;
  return out;
}

nlohmann::ordered_json to_json(const SecretScanResult& result) {
  nlohmann::ordered_json findings = nlohmann::ordered_json::array();
  for (const auto& finding : result.findings) findings.push_back(to_json(finding));
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["allowed"] = result.allowed;
  out["findings"] = std::move(findings);
  return out;
}

SecretScanResult scan_files_with_strictness(std::span<const SecretScanFile>, SecretScannerStrictness) {
  return SecretScanResult{};
}

std::string redact_content_with_strictness(const SecretScanFile& file, SecretScannerStrictness) {
  return file.content;
}

}  // namespace secret_scanner
