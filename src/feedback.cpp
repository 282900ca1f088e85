/*
 * Keeps a small local log of error notices and turns it into a Markdown feedback report.
 * record_feedback_log loads the log through load_feedback_logs, passes each new text through
 * sanitize_feedback_text, puts the entry first, cuts the list to kMaxLogEntries and writes it back
 * with write_feedback_logs. build_feedback_report loads the log only when recent logs are asked
 * for and gathers system facts only when metadata is asked for, then hands both to
 * render_feedback_report, which builds a list of lines and joins them. open_fixed_external_target
 * runs the desktop opener on one target and waits for its exit status.
 */
#include "feedback.hpp"

#include <re2/re2.h>

#include <array>
#include <ctime>

#include <fmt/format.h>

#include "secret_scanner.hpp"
#include "support/json_store.hpp"
#include "support/platform_facts.hpp"
#include "support/process.hpp"
#include "support/unicode.hpp"

#ifndef LANTERNFOLD_VERSION
// When the build defines no version, this value becomes the app version in the report's metadata.
#define LANTERNFOLD_VERSION "0.0.0"
#endif

namespace feedback {

namespace fs = std::filesystem;
using settings::CommandError;
using support::json::Json;
using support::json::RecordReader;

namespace {

// The single table behind both to_string and feedback_log_severity_from_json, so a severity name
// written to the log reads back as the same severity.
constexpr std::array<support::json::Variant<FeedbackLogSeverity>, 3> kSeverityNames{{
    {"info", FeedbackLogSeverity::Info},
    {"warning", FeedbackLogSeverity::Warning},
    {"error", FeedbackLogSeverity::Error},
}};

// Passed to atomic_write_text as the context of its error message.
constexpr std::string_view kWriteContext = "Unable to write feedback logs";
// One code covers both a launch failure and a non-zero exit; only the message tells them apart.
constexpr std::string_view kOpenFailedCode = "feedbackOpenFailed";
// Shared by the Error case and the return after the switch.
constexpr std::string_view kErrorDisplayName = "Error";
// What the report says for a fact of the system it could not learn.
constexpr std::string_view kUnknownValue = "unknown";

// The architecture this program was built for.
constexpr std::string_view build_architecture() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#elif defined(__i386__)
  return "x86";
#elif defined(__arm__)
  return "arm";
#elif defined(__riscv)
  return "riscv64";
#else
  // Chosen at compile time; a target that none of the macros above names reports "unknown".
  return kUnknownValue;
#endif
}

// Chosen at compile time: every build without __APPLE__ reports "linux".
constexpr std::string_view build_platform() {
#if defined(__APPLE__)
  return "macos";
#else
  return "linux";
#endif
}

// Lines as the report prints them: split at "\n", a "\r" just before it belongs to the break, and a
// final line feed does not start another line.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    // Only a "\r" that comes right before "\n" is dropped, so a last line with no line feed keeps
    // a trailing "\r".
    if (newline != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (newline == std::string_view::npos) break;
    // Example: "a\r\nb\n" yields "a" then "b", and the loop stops because nothing follows the last
    // line feed; "a\n\nb" yields "a", "" and "b"; empty text yields no lines.
    text.remove_prefix(newline + 1);
  }
  return lines;
}

std::string replace_all(std::string_view text, std::string_view needle, std::string_view replacement) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  for (;;) {
    const std::size_t found = text.find(needle, pos);
    if (found == std::string_view::npos) break;
    out.append(text.substr(pos, found - pos)).append(replacement);
    // The search resumes after the match, so matches never overlap: replacing "aa" in "aaa"
    // changes only the first two bytes.
    pos = found + needle.size();
  }
  out.append(text.substr(pos));
  return out;
}

}  // namespace

// ---- JSON -----------------------------------------------------------------------------------------

std::string_view to_string(FeedbackLogSeverity severity) {
  return support::json::variant_name(kSeverityNames, severity);
}

std::string_view display_name(FeedbackLogSeverity severity) {
  switch (severity) {
    case FeedbackLogSeverity::Info: return "Info";
    case FeedbackLogSeverity::Warning: return "Warning";
    case FeedbackLogSeverity::Error: return kErrorDisplayName;
  }
  // Reached only by a value outside the three enumerators, such as one cast from an integer; it
  // prints as "Error".
  return kErrorDisplayName;
}

std::expected<FeedbackLogSeverity, std::string> feedback_log_severity_from_json(const Json& value) {
  return support::json::read_enum(value, kSeverityNames);
}

Json to_json(const FeedbackLogEntry& value) {
  Json j = Json::object();
  j["id"] = value.id;
  j["createdAt"] = value.created_at;
  j["severity"] = to_string(value.severity);
  j["title"] = value.title;
  j["message"] = value.message;
  j["details"] = support::json::nullable(value.details);
  return j;
}

Json to_json(const std::vector<FeedbackLogEntry>& entries) {
  return support::json_store::records_json(entries);
}

Json to_json(const FeedbackLogInput& value) {
  Json j = Json::object();
  j["severity"] = to_string(value.severity);
  j["title"] = value.title;
  j["message"] = value.message;
  j["details"] = support::json::nullable(value.details);
  j["repoRoot"] = support::json::nullable(value.repo_root);
  return j;
}

Json to_json(const FeedbackReportInput& value) {
  Json j = Json::object();
  j["featureArea"] = value.feature_area;
  j["description"] = value.description;
  j["includeSystemMetadata"] = value.include_system_metadata;
  j["includeRecentLogs"] = value.include_recent_logs;
  j["includeRepoPath"] = value.include_repo_path;
  j["repoPath"] = support::json::nullable(value.repo_path);
  return j;
}

Json to_json(const FeedbackReport& value) {
  Json j = Json::object();
  j["content"] = value.content;
  j["includedLogsCount"] = value.included_logs_count;
  return j;
}

// The reader's calls return plain values, and finish() is where a missing or ill-typed field
// becomes the error returned, so every field is read before that check.
std::expected<FeedbackLogEntry, std::string> feedback_log_entry_from_json(const Json& value) {
  RecordReader r(value, "FeedbackLogEntry", 6);
  FeedbackLogEntry e;
  e.id = r.required<std::string>("id");
  e.created_at = r.required<std::string>("createdAt");
  e.severity = r.required("severity", feedback_log_severity_from_json);
  e.title = r.required<std::string>("title");
  e.message = r.required<std::string>("message");
  e.details = r.optional<std::string>("details");
  if (auto done = r.finish(); !done) return std::unexpected(std::move(done.error()));
  return e;
}

std::expected<FeedbackLogInput, std::string> feedback_log_input_from_json(const Json& value) {
  RecordReader r(value, "FeedbackLogInput", 5);
  FeedbackLogInput in;
  in.severity = r.required("severity", feedback_log_severity_from_json);
  in.title = r.required<std::string>("title");
  in.message = r.required<std::string>("message");
  in.details = r.optional<std::string>("details");
  in.repo_root = r.optional<std::string>("repoRoot");
  if (auto done = r.finish(); !done) return std::unexpected(std::move(done.error()));
  return in;
}

std::expected<FeedbackReportInput, std::string> feedback_report_input_from_json(const Json& value) {
  RecordReader r(value, "FeedbackReportInput", 6);
  FeedbackReportInput in;
  in.feature_area = r.required<std::string>("featureArea");
  in.description = r.required<std::string>("description");
  in.include_system_metadata = r.required<bool>("includeSystemMetadata");
  in.include_recent_logs = r.required<bool>("includeRecentLogs");
  in.include_repo_path = r.required<bool>("includeRepoPath");
  in.repo_path = r.optional<std::string>("repoPath");
  if (auto done = r.finish(); !done) return std::unexpected(std::move(done.error()));
  return in;
}

// ---- Sanitising -------------------------------------------------------------------------------------

const re2::RE2& absolute_path_regex() {
  // A path ends before white space (any Unicode White_Space character), a quote, "<", ">" or ")".
  static const re2::RE2* const pattern =
      new re2::RE2(R"((?:/Users|/Volumes|/private|/var|/tmp|/home|/root|/mnt|/media)/[^\s\x{0B}\x{85}\p{Z}"'<>)]+)");
  // Built once, on the first call; the object is never freed, so it stays usable even during
  // static destruction.
  return *pattern;
}

std::string sanitize_feedback_text(std::string_view text, const std::optional<std::string>& repo_root) {
  std::string cut;
  // Counts Unicode scalars, not bytes, and keeps a whole-scalar prefix, so the cut never splits a
  // character; the "[truncated]" marker is added before redaction runs.
  if (support::scalar_count(text) > kMaxTextChars) {
    cut = std::string(support::scalar_prefix(text, kMaxTextChars)) + "\n[truncated]";
  } else {
    cut = std::string(text);
  }
  std::string clean = secret_scanner::redact_content_with_strictness(
      secret_scanner::SecretScanFile{"feedback", "feedback", std::move(cut)},
      settings::SecretScannerStrictness::Strict);
  // The repository path is replaced before the path pattern runs so that it keeps its own label:
  // with root "/home/u/p", "/home/u/p/src/a.rs" becomes "[repo-path]/src/a.rs", which the pattern
  // then leaves alone because "/src" is not one of its folders.
  if (repo_root && !support::is_blank(*repo_root)) {
    clean = replace_all(clean, support::trim(*repo_root), "[repo-path]");
  }
  // Each match ends at white space, a quote, "<", ">" or ")", so "(/tmp/x.log)" becomes
  // "([path])".
  re2::RE2::GlobalReplace(&clean, absolute_path_regex(), "[path]");
  return clean;
}

std::string format_rfc3339(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  const auto since_epoch = duration_cast<nanoseconds>(time.time_since_epoch());
  auto seconds = duration_cast<std::chrono::seconds>(since_epoch);
  auto fraction = since_epoch - seconds;
  // Before the epoch the remainder is negative; borrowing one second keeps the fraction in [0, 1
  // s), so -1.25 s becomes -2 s plus 0.75 s.
  if (fraction.count() < 0) {
    fraction += std::chrono::seconds(1);
    seconds -= std::chrono::seconds(1);
  }
  // gmtime_r gives the year counted from 1900 and the month counted from 0, hence the +1900 and +1
  // below.
  const std::time_t whole = static_cast<std::time_t>(seconds.count());
  std::tm utc{};
  gmtime_r(&whole, &utc);
  std::string text = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                                 utc.tm_hour, utc.tm_min, utc.tm_sec);
  const long long nanos = fraction.count();
  // The shortest of 3, 6 or 9 digits that is exact: 500000000 ns prints ".500", 123000 ns prints
  // ".000123", and 1500 ns prints ".000001500".
  if (nanos != 0) {
    if (nanos % 1'000'000 == 0) {
      text += fmt::format(".{:03}", nanos / 1'000'000);
    } else if (nanos % 1'000 == 0) {
      text += fmt::format(".{:06}", nanos / 1'000);
    } else {
      text += fmt::format(".{:09}", nanos);
    }
  }
  text += "+00:00";
  return text;
}

// ---- Log --------------------------------------------------------------------------------------------

settings::Result<std::vector<FeedbackLogEntry>> load_feedback_logs(const fs::path& path) {
  // A missing log is an empty log, not an error.
  if (!support::json_store::exists_following_links(path)) return std::vector<FeedbackLogEntry>{};
  auto text = support::read_text_file(path);
  if (!text) return std::unexpected(CommandError::make("feedbackLogReadFailed", text.error().text()));
  // A blank file is treated the same way as a missing one.
  if (support::is_blank(*text)) return std::vector<FeedbackLogEntry>{};
  auto value = support::json::parse(*text);
  // A parse failure and an ill-formed entry both end up on the same path below.
  std::expected<std::vector<FeedbackLogEntry>, std::string> entries =
      value ? support::json::read_list(*value, feedback_log_entry_from_json)
            : std::expected<std::vector<FeedbackLogEntry>, std::string>(std::unexpected(value.error()));
  if (!entries) {
    // A damaged log is set aside under its fixed name ("-2", "-3", ... when an earlier copy holds it)
    // and the log starts again empty; a failed rename changes nothing of that.
    (void)settings::move_aside(path, ".corrupt");
    return std::vector<FeedbackLogEntry>{};
  }
  return std::move(*entries);
}

settings::Status write_feedback_logs(const fs::path& path, const std::vector<FeedbackLogEntry>& entries) {
  // Serialising happens before the file is touched, so a serialisation failure leaves the stored
  // log as it was.
  auto text = support::json::pretty_strict(to_json(entries));
  if (!text) return std::unexpected(CommandError::make("feedbackLogSerializeFailed", text.error()));
  settings::remove_stale_temporaries(path);
  auto written = settings::atomic_write_text(path, *text, kWriteContext);
  if (!written) {
    // A permission failure gets its own code; every other write failure maps to
    // feedbackLogWriteFailed.
    const bool denied = written.error().code == support::kPermissionDeniedCode;
    return std::unexpected(CommandError::make(denied ? "feedbackLogPermissionDenied" : "feedbackLogWriteFailed",
                                              std::move(written.error().message)));
  }
  return {};
}

settings::Result<std::vector<FeedbackLogEntry>> record_feedback_log(const fs::path& path, FeedbackLogInput input) {
  // A damaged log has already been set aside and comes back empty, so only a failed read stops
  // here.
  auto entries = load_feedback_logs(path);
  if (!entries) return std::unexpected(std::move(entries.error()));

  const auto nanos =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  FeedbackLogEntry entry;
  // The id is the nanosecond count since the epoch; a clock set before the epoch gives
  // "feedback-0".
  entry.id = "feedback-" + std::to_string(nanos < 0 ? 0 : nanos);
  entry.created_at = format_rfc3339(std::chrono::system_clock::now());
  entry.title = sanitize_feedback_text(input.title, input.repo_root);
  entry.message = sanitize_feedback_text(input.message, input.repo_root);
  if (input.details) {
    std::string details = sanitize_feedback_text(*input.details, input.repo_root);
    // Details that are blank after sanitising are dropped, so the entry stores no details rather
    // than an empty string.
    if (!support::is_blank(details)) entry.details = std::move(details);
  }
  entry.severity = input.severity;

  // Newest first: with 100 entries stored, a new one makes 101, and the resize below drops the
  // oldest.
  entries->insert(entries->begin(), std::move(entry));
  if (entries->size() > kMaxLogEntries) entries->resize(kMaxLogEntries);
  if (auto written = write_feedback_logs(path, *entries); !written) return std::unexpected(std::move(written.error()));
  // Returns the list exactly as it was written.
  return std::move(*entries);
}

// ---- Report -----------------------------------------------------------------------------------------

FeedbackSystemMetadata gather_system_metadata() {
  FeedbackSystemMetadata metadata;
  metadata.app_version = LANTERNFOLD_VERSION;
  metadata.platform = std::string(build_platform());
  const std::string version(support::trim(support::platform::os_version()));
  // A blank or unreadable OS version is reported as "unknown".
  metadata.os_version = version.empty() ? std::string(kUnknownValue) : version;
  metadata.architecture = std::string(build_architecture());
  return metadata;
}

FeedbackReport render_feedback_report(const FeedbackReportInput& input, const std::vector<FeedbackLogEntry>& entries,
                                      const std::optional<FeedbackSystemMetadata>& metadata) {
  // Both free texts are sanitised with the report's repository path used as the root to strip.
  const std::string feature_area = sanitize_feedback_text(input.feature_area, input.repo_path);
  const std::string description = sanitize_feedback_text(input.description, input.repo_path);
  const std::string_view area = support::trim(feature_area);

  std::vector<std::string> lines;
  lines.emplace_back("# Lanternfold Product Feedback");
  lines.emplace_back("");
  lines.emplace_back("## Summary");
  // The trimmed area is printed, and a blank one prints as "Unspecified"; the description below is
  // printed untrimmed.
  lines.push_back("Feature area: " + std::string(area.empty() ? std::string_view("Unspecified") : area));
  lines.emplace_back("");
  lines.emplace_back("## User Description");
  lines.push_back(support::is_blank(description) ? std::string("_No description provided._") : description);
  lines.emplace_back("");
  lines.emplace_back("## Privacy Controls");
  lines.emplace_back("- Source file contents: not included");
  lines.emplace_back("- Generated context bundles: not included");
  lines.emplace_back("- Secret values: redacted where detected");
  std::string repo_line = "- Repository path: ";
  // Omitted when the user opted out, "not selected" when no path was given; otherwise the path is
  // printed exactly as given.
  if (!input.include_repo_path) {
    repo_line += "omitted";
  } else if (!input.repo_path) {
    repo_line += "not selected";
  } else {
    repo_line += *input.repo_path;
  }
  lines.push_back(std::move(repo_line));

  // Both the flag and the facts are needed, so a caller that passes facts with the flag off still
  // gets no metadata section.
  if (input.include_system_metadata && metadata) {
    lines.emplace_back("");
    lines.emplace_back("## System Metadata");
    lines.push_back("- App version: " + metadata->app_version);
    lines.push_back("- macOS version: " + metadata->os_version);
    lines.push_back("- Architecture: " + metadata->architecture);
  }

  // Counts the entries printed, which is what the report's included_logs_count returns.
  std::uint64_t included = 0;
  if (input.include_recent_logs) {
    lines.emplace_back("");
    lines.emplace_back("## Recent Sanitized App Errors");
    // When logs are asked for, the section appears even when the log is empty.
    if (entries.empty()) lines.emplace_back("_No recent app errors were recorded._");
    for (const FeedbackLogEntry& entry : entries) {
      // The check comes before the increment, so at most kReportLogEntries (20) entries are
      // printed.
      if (included == kReportLogEntries) break;
      ++included;
      lines.push_back("- [" + entry.created_at + "] " + std::string(display_name(entry.severity)) + ": " + entry.title);
      lines.push_back("  Message: " + entry.message);
      if (entry.details) {
        lines.emplace_back("  Details:");
        std::size_t shown = 0;
        for (const std::string_view line : split_lines(*entry.details)) {
          if (shown++ == kReportDetailLines) break;
          lines.push_back("    " + std::string(line));
        }
      }
    }
  }

  FeedbackReport report;
  // Lines are joined with "\n" and no final line feed is added.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i != 0) report.content.push_back('\n');
    report.content += lines[i];
  }
  report.included_logs_count = included;
  return report;
}

settings::Result<FeedbackReport> build_feedback_report(const fs::path& path, const FeedbackReportInput& input) {
  std::vector<FeedbackLogEntry> entries;
  // The log is read only when logs are wanted, so a failed read, or a damaged log being set aside,
  // happens only in that case.
  if (input.include_recent_logs) {
    auto loaded = load_feedback_logs(path);
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    entries = std::move(*loaded);
  }
  std::optional<FeedbackSystemMetadata> metadata;
  if (input.include_system_metadata) metadata = gather_system_metadata();
  return render_feedback_report(input, entries, metadata);
}

// ---- Outside destinations ---------------------------------------------------------------------------

settings::Status open_fixed_external_target(std::string_view target) {
  support::ProcessOptions options;
  // No input is given to the opener, and its output goes to this program's own streams.
  options.stdin_mode = support::ChildInput::Null;
  options.stdout_mode = support::ChildOutput::Inherit;
  options.stderr_mode = support::ChildOutput::Inherit;
  // The opener runs by its absolute path, never through a search of PATH.
  const std::string program = support::platform::opener_program().string();
  // The target is passed as one argument, with no shell in between.
  auto ran = support::run_process(program, {std::string(target)}, options);
  if (!ran) return std::unexpected(CommandError::make(std::string(kOpenFailedCode), ran.error().text()));
  // Reached only when the opener started; a non-zero exit is reported with the described status.
  if (!ran->status.success()) {
    return std::unexpected(
        CommandError::make(std::string(kOpenFailedCode), "macOS open exited with status " + ran->status.describe()));
  }
  return {};
}

}  // namespace feedback
