#pragma once
// Feedback: a small local log of the error notices the interface showed ("feedback-errors.json", a
// bare JSON array, newest first, at most 100 entries), the sanitised Markdown feedback report, and
// the two fixed outside destinations (a mail to support, the public issue tracker).
// Every free text that enters the log or the report is cut to 12000 characters, redacted at the
// strict level, and stripped of the repository path and of absolute paths under user folders.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings.hpp"
#include "support/json.hpp"

namespace re2 {
class RE2;
}

namespace feedback {

// The two fixed destinations, set for the whole build here.
inline constexpr std::string_view kSupportEmailTarget =
    "mailto:support@lanternfold.dev?subject=Lanternfold%20product%20feedback";
inline constexpr std::string_view kFeedbackIssuesUrl = "https://github.com/lanternfold/lanternfold/issues";

inline constexpr std::size_t kMaxLogEntries = 100;
inline constexpr std::size_t kMaxTextChars = 12000;
inline constexpr std::size_t kReportLogEntries = 20;
inline constexpr std::size_t kReportDetailLines = 20;

enum class FeedbackLogSeverity { Info, Warning, Error };

std::string_view to_string(FeedbackLogSeverity severity);
// "Info", "Warning", "Error" as the report prints them.
std::string_view display_name(FeedbackLogSeverity severity);
[[nodiscard]] std::expected<FeedbackLogSeverity, std::string> feedback_log_severity_from_json(
    const support::json::Json& value);

struct FeedbackLogEntry {
  std::string id;
  std::string created_at;
  FeedbackLogSeverity severity = FeedbackLogSeverity::Error;
  std::string title;
  std::string message;
  std::optional<std::string> details;

  bool operator==(const FeedbackLogEntry&) const = default;
};

struct FeedbackLogInput {
  FeedbackLogSeverity severity = FeedbackLogSeverity::Error;
  std::string title;
  std::string message;
  std::optional<std::string> details;
  std::optional<std::string> repo_root;

  bool operator==(const FeedbackLogInput&) const = default;
};

struct FeedbackReportInput {
  std::string feature_area;
  std::string description;
  bool include_system_metadata = false;
  bool include_recent_logs = false;
  bool include_repo_path = false;
  std::optional<std::string> repo_path;

  bool operator==(const FeedbackReportInput&) const = default;
};

struct FeedbackReport {
  std::string content;
  std::uint64_t included_logs_count = 0;

  bool operator==(const FeedbackReport&) const = default;
};

struct FeedbackSystemMetadata {
  std::string app_version;
  std::string platform;
  std::string os_version;
  std::string architecture;
};

support::json::Json to_json(const FeedbackLogEntry& value);
support::json::Json to_json(const std::vector<FeedbackLogEntry>& entries);
support::json::Json to_json(const FeedbackLogInput& value);
support::json::Json to_json(const FeedbackReportInput& value);
support::json::Json to_json(const FeedbackReport& value);
[[nodiscard]] std::expected<FeedbackLogEntry, std::string> feedback_log_entry_from_json(
    const support::json::Json& value);
[[nodiscard]] std::expected<FeedbackLogInput, std::string> feedback_log_input_from_json(
    const support::json::Json& value);
[[nodiscard]] std::expected<FeedbackReportInput, std::string> feedback_report_input_from_json(
    const support::json::Json& value);

// ---- Operations (the log file's path first) ----

[[nodiscard]] settings::Result<std::vector<FeedbackLogEntry>> load_feedback_logs(const std::filesystem::path& path);
[[nodiscard]] settings::Result<std::vector<FeedbackLogEntry>> record_feedback_log(const std::filesystem::path& path,
                                                                                  FeedbackLogInput input);
[[nodiscard]] settings::Status write_feedback_logs(const std::filesystem::path& path,
                                                   const std::vector<FeedbackLogEntry>& entries);
[[nodiscard]] settings::Result<FeedbackReport> build_feedback_report(const std::filesystem::path& path,
                                                                     const FeedbackReportInput& input);
// Opens one of the fixed destinations with the desktop's opener program and waits for it.
[[nodiscard]] settings::Status open_fixed_external_target(std::string_view target);

// ---- Building blocks ----

std::string sanitize_feedback_text(std::string_view text, const std::optional<std::string>& repo_root);
// Absolute paths under the folders that name a user or a machine: macOS's /Users, /Volumes,
// /private, /var, /tmp, and this platform's /home, /root, /mnt, /media.
const re2::RE2& absolute_path_regex();
FeedbackSystemMetadata gather_system_metadata();
// The report text for loaded entries (newest first) and system facts (when asked for).
FeedbackReport render_feedback_report(const FeedbackReportInput& input, const std::vector<FeedbackLogEntry>& entries,
                                      const std::optional<FeedbackSystemMetadata>& metadata);
// RFC 3339 in UTC with "+00:00", the fraction only when not zero (3, 6 or 9 digits).
std::string format_rfc3339(std::chrono::system_clock::time_point time);

}  // namespace feedback
