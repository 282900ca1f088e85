/*
 * Covers the feedback path. Free text is sanitised: the chosen repository root is masked as
 * [repo-path], other paths under masked top folders become [path], secret values are redacted, and
 * long text is cut at 12000 characters. Entries are recorded newest first into a JSON array file
 * holding at most 100, and damaged files are moved aside under numbered .corrupt names. A Markdown
 * report is rendered from the input, the recent entries and the system metadata.
 * ScopedPlatformFacts overrides the OS version and the opener program, and most tests write into a
 * temp folder through FeedbackFixture's log path.
 */
#include "feedback.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/platform_facts.hpp"
#include "support/temp_dir.hpp"
#include "support/unprivileged.hpp"

namespace {

namespace fs = std::filesystem;
using namespace feedback;
using support::json::Json;
using testing_support::as_ordinary_user;
using testing_support::read_file;
using testing_support::TempDir;

// The text that replaces a detected secret value, searched for by the redaction tests.
constexpr std::string_view kMarker = "***REDACTED_BY_LANTERNFOLD***";

// Every entry shares one fixed timestamp and a message built from its id, so report texts and
// orderings can be written out in full.
FeedbackLogEntry entry(std::string id, FeedbackLogSeverity severity, std::string title,
                       std::optional<std::string> details = std::nullopt) {
  return FeedbackLogEntry{
      id, "2026-05-07T09:41:07.512384+00:00", severity, std::move(title), "Message of " + id, std::move(details)};
}

// Only the OS version is set; the other facts are left at their defaults.
support::platform::PlatformFacts os_version_fact(std::string version) {
  support::platform::PlatformFacts facts;
  facts.os_version = [version] { return version; };
  return facts;
}

// Only the opener program is set, as an absolute path.
support::platform::PlatformFacts opener_fact(fs::path program) {
  support::platform::PlatformFacts facts;
  facts.opener_program = [program] { return program; };
  return facts;
}

struct FeedbackFixture : ::testing::Test {
  TempDir dir;
  // The log keeps its real file name, so the copies set aside are named
  // feedback-errors.json.corrupt and so on.
  fs::path log = dir.path() / "feedback-errors.json";

  // Error severity, message "It broke", no details and no repository root.
  FeedbackLogInput input(std::string title = "Scan failed") const {
    return FeedbackLogInput{FeedbackLogSeverity::Error, std::move(title), "It broke", std::nullopt, std::nullopt};
  }
};

TEST(FeedbackSanitize, MasksRepositoryAndUserFolders) {
  const std::optional<std::string> root = "/Users/dev/app";
  // The root prefix becomes [repo-path] and the rest of the path is kept; any other path under a
  // masked top folder is replaced whole.
  EXPECT_EQ(sanitize_feedback_text("see /Users/dev/app/src/x.ts and /tmp/build.log", root),
            "see [repo-path]/src/x.ts and [path]");
  // Without a root, the same file path is masked whole.
  EXPECT_EQ(sanitize_feedback_text("see /Users/dev/app/src/x.ts and /tmp/build.log", std::nullopt),
            "see [path] and [path]");
  // A closing parenthesis ends the path and is kept.
  EXPECT_EQ(sanitize_feedback_text("failed (/tmp/a.log)", std::nullopt), "failed ([path])");
  // A blank root is treated as no root.
  EXPECT_EQ(sanitize_feedback_text("at /tmp/a.log", std::optional<std::string>("   ")), "at [path]");
  // The comma after the first path is taken into the mask, while a double quote, an angle bracket
  // and a non-ASCII space end a path and stay in the text.
  EXPECT_EQ(sanitize_feedback_text("in /home/alice/proj/main.rs, \"/root/.ssh/x\" <\xC2\xA0/mnt/d/x>", std::nullopt),
            "in [path] \"[path]\" <\xC2\xA0[path]>");
  // A non-ASCII space between words also ends the path, and a trailing single quote stays.
  EXPECT_EQ(sanitize_feedback_text("/media/usb/a\xE2\x80\x83then /var/log/x'", std::nullopt),
            "[path]\xE2\x80\x83then [path]'");
  // /usr is not a masked folder, and /homework is not /home: matching is by whole folder name.
  EXPECT_EQ(sanitize_feedback_text("/usr/bin/git and /homework/x", std::nullopt), "/usr/bin/git and /homework/x");
  // The root is trimmed before matching.
  EXPECT_EQ(sanitize_feedback_text("root /home/alice/app/a.ts", std::optional<std::string>(" /home/alice/app ")),
            "root [repo-path]/a.ts");
}

TEST(FeedbackSanitize, TruncatesAt12000Characters) {
  // Exactly 12000 characters pass untouched.
  const std::string exact(12000, 'a');
  EXPECT_EQ(sanitize_feedback_text(exact, std::nullopt), exact);
  std::string longer;
  // Two bytes per character. The limit counts characters, so the cut falls after 24000 bytes, not
  // 12000.
  for (int i = 0; i < 12001; ++i) longer += "\xC3\xA9";  // two bytes, one character
  const std::string cut = sanitize_feedback_text(longer, std::nullopt);
  EXPECT_EQ(cut, longer.substr(0, 24000) + "\n[truncated]");
}

TEST(FeedbackSanitize, RedactsSecretsAtStrict) {
  // The value in a NAME=value assignment is replaced by kMarker.
  const std::string text = sanitize_feedback_text("failed with SESSION_COOKIE=abcdefghijklmnop1234", std::nullopt);
  EXPECT_NE(text.find(kMarker), std::string::npos) << text;
  EXPECT_EQ(text.find("abcdefghijklmnop1234"), std::string::npos);
}

TEST(FeedbackTime, Rfc3339WithFractionOnlyWhenNeeded) {
  using namespace std::chrono;
  const system_clock::time_point base{seconds(1778146867)};  // 2026-05-07T09:41:07Z
  // Whole seconds print no fraction. Otherwise the fraction uses 3, 6 or 9 digits, the fewest that
  // hold it: 512 ms gives ".512", 512384 µs gives ".512384", 5 ns gives ".000000005".
  EXPECT_EQ(format_rfc3339(base), "2026-05-07T09:41:07+00:00");
  EXPECT_EQ(format_rfc3339(base + milliseconds(512)), "2026-05-07T09:41:07.512+00:00");
  EXPECT_EQ(format_rfc3339(base + microseconds(512384)), "2026-05-07T09:41:07.512384+00:00");
  EXPECT_EQ(format_rfc3339(base + nanoseconds(5)), "2026-05-07T09:41:07.000000005+00:00");
  // The clock's zero point formats as the Unix epoch in UTC.
  EXPECT_EQ(format_rfc3339(system_clock::time_point{}), "1970-01-01T00:00:00+00:00");
}

TEST_F(FeedbackFixture, RecordSanitisesAndPutsTheNewestFirst) {
  FeedbackLogInput in = input("Failed in /Users/dev/app/src");
  in.repo_root = "/Users/dev/app";
  in.details = "password = hunter2hunter2 at /tmp/x";
  auto recorded = record_feedback_log(log, in);
  ASSERT_TRUE(recorded.has_value()) << recorded.error().message;
  ASSERT_EQ(recorded->size(), 1u);
  const FeedbackLogEntry& e = recorded->front();
  // The id is "feedback-" followed by at least ten digits and nothing else.
  EXPECT_EQ(e.id.rfind("feedback-", 0), 0u);
  EXPECT_GT(e.id.size(), 18u);
  EXPECT_EQ(e.id.find_first_not_of("0123456789", 9), std::string::npos);
  EXPECT_TRUE(e.created_at.ends_with("+00:00")) << e.created_at;
  EXPECT_EQ(e.title, "Failed in [repo-path]/src");
  ASSERT_TRUE(e.details.has_value());
  EXPECT_NE(e.details->find(kMarker), std::string::npos);
  EXPECT_NE(e.details->find("[path]"), std::string::npos);
  // The secret never reaches the file on disk.
  EXPECT_EQ(read_file(log).find("hunter2hunter2"), std::string::npos);

  FeedbackLogInput blank_details = input("");
  // Blank details are stored as null, while an empty title stays an empty string.
  blank_details.details = " \n ";
  auto second = record_feedback_log(log, blank_details);
  ASSERT_TRUE(second.has_value());
  // record returns the whole list, newest first, and it matches what load reads back.
  ASSERT_EQ(second->size(), 2u);
  EXPECT_EQ(second->front().title, "");
  EXPECT_EQ(second->front().details, std::nullopt);
  EXPECT_EQ(load_feedback_logs(log).value(), *second);
}

TEST_F(FeedbackFixture, LogKeepsAtMost100) {
  std::vector<FeedbackLogEntry> full;
  for (int i = 0; i < 100; ++i) full.push_back(entry("e" + std::to_string(i), FeedbackLogSeverity::Info, "t"));
  // The log is full at 100 entries. One more record drops the oldest, e99, and puts the new entry
  // in front of e0.
  ASSERT_TRUE(write_feedback_logs(log, full).has_value());
  auto recorded = record_feedback_log(log, input());
  ASSERT_TRUE(recorded.has_value());
  ASSERT_EQ(recorded->size(), 100u);
  EXPECT_EQ(recorded->front().title, "Scan failed");
  EXPECT_EQ(recorded->at(1).id, "e0");
  EXPECT_EQ(recorded->back().id, "e98");
}

TEST_F(FeedbackFixture, WrittenFormIsABarePrettyArray) {
  // An empty list is written as "[]" with no newline.
  ASSERT_TRUE(write_feedback_logs(log, {}).has_value());
  EXPECT_EQ(read_file(log), "[]");
  ASSERT_TRUE(write_feedback_logs(log, {entry("feedback-1", FeedbackLogSeverity::Warning, "T")}).has_value());
  // Two-space indent, keys in this fixed order, severity in lower case, absent details as null and
  // no final newline.
  EXPECT_EQ(read_file(log),
            "[\n"
            "  {\n"
            "    \"id\": \"feedback-1\",\n"
            "    \"createdAt\": \"2026-05-07T09:41:07.512384+00:00\",\n"
            "    \"severity\": \"warning\",\n"
            "    \"title\": \"T\",\n"
            "    \"message\": \"Message of feedback-1\",\n"
            "    \"details\": null\n"
            "  }\n"
            "]");
}

TEST_F(FeedbackFixture, DamagedLogsAreSetAsideUnderTheFixedName) {
  // Each text is damaged in a different way: not an array, an unknown severity, a missing message,
  // or cut-off JSON. Missing details alone are accepted, as the blank-log test shows.
  const std::vector<std::string> damaged = {
      "null",
      R"([{"id":"a","createdAt":"c","severity":"fatal","title":"t","message":"m"}])",
      R"([{"id":"a","createdAt":"c","severity":"error","title":"t"}])",
      "[1,",
  };
  for (const std::string& text : damaged) {
    TempDir here;
    const fs::path path = here.write("feedback-errors.json", text);
    // A damaged file loads as empty and is moved to the .corrupt name, so the next record starts a
    // fresh log with one entry.
    EXPECT_TRUE(load_feedback_logs(path).value().empty()) << text;
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(read_file(here.path() / "feedback-errors.json.corrupt"), text);
    auto recorded = record_feedback_log(path, FeedbackLogInput{FeedbackLogSeverity::Info, "t", "m", {}, {}});
    ASSERT_TRUE(recorded.has_value());
    EXPECT_EQ(recorded->size(), 1u);
  }
}

TEST_F(FeedbackFixture, AnEarlierAsideCopyIsKept) {
  dir.write("feedback-errors.json", "first");
  EXPECT_TRUE(load_feedback_logs(log).value().empty());
  dir.write("feedback-errors.json", "second");
  // A second damaged file goes to .corrupt-2, leaving the first copy in place.
  EXPECT_TRUE(load_feedback_logs(log).value().empty());
  EXPECT_EQ(read_file(dir.path() / "feedback-errors.json.corrupt"), "first");
  EXPECT_EQ(read_file(dir.path() / "feedback-errors.json.corrupt-2"), "second");
}

TEST_F(FeedbackFixture, EmptyAndBlankLogsLoadEmptyAndStay) {
  // An empty array and a blank file both load as empty and are left as they are, not set aside.
  for (const std::string text : {"[]", "  \n "}) {
    dir.write("feedback-errors.json", text);
    EXPECT_TRUE(load_feedback_logs(log).value().empty());
    EXPECT_EQ(read_file(log), text);
  }
  // A severity written as a one-key object naming the variant is also accepted.
  auto severity_object =
      Json::parse(R"([{"id":"a","createdAt":"c","severity":{"info":null},"title":"t","message":"m"}])");
  dir.write("feedback-errors.json", severity_object.dump());
  auto loaded = load_feedback_logs(log);
  ASSERT_TRUE(loaded.has_value());
  ASSERT_EQ(loaded->size(), 1u);
  EXPECT_EQ(loaded->front().severity, FeedbackLogSeverity::Info);
  EXPECT_EQ(loaded->front().details, std::nullopt);
}

TEST_F(FeedbackFixture, UnreadableLogFailsWithItsOwnCode) {
  // Invalid UTF-8 is a read failure with its own code, not damage, and record fails with the same
  // code.
  dir.write("feedback-errors.json", "[\"\xff\"]");
  auto loaded = load_feedback_logs(log);
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error(),
            settings::CommandError::make("feedbackLogReadFailed", "stream did not contain valid UTF-8"));
  auto recorded = record_feedback_log(log, input());
  ASSERT_FALSE(recorded.has_value());
  EXPECT_EQ(recorded.error().code, "feedbackLogReadFailed");
}

TEST_F(FeedbackFixture, WriteFailuresMapToFeedbackCodes) {
  // A directory at the log path makes the write fail, with the OS message after a fixed prefix.
  fs::create_directory(dir.path() / "feedback-errors.json");
  auto over_directory = write_feedback_logs(dir.path() / "feedback-errors.json", {});
  ASSERT_FALSE(over_directory.has_value());
  EXPECT_EQ(over_directory.error().code, "feedbackLogWriteFailed");
  EXPECT_EQ(over_directory.error().message, "Unable to write feedback logs: Is a directory (os error 21)");
}

TEST_F(FeedbackFixture, PermissionDeniedHasItsOwnCode) {
  const fs::path locked = dir.path() / "locked";
  fs::create_directory(locked);
  // Mode 0500 lets the owner read the folder but not create files in it; the write runs as an
  // ordinary user so the permission check applies.
  testing_support::give_to_unprivileged(dir.path());
  ::chmod(locked.c_str(), 0500);
  const auto seen = as_ordinary_user([&] {
    auto denied = write_feedback_logs(locked / "feedback-errors.json", {});
    return denied ? std::string("ok") : denied.error().code + "|" + denied.error().message;
  });
  ASSERT_TRUE(seen.has_value());
  // Unlike other write failures, a refused write gets its own code.
  EXPECT_EQ(*seen, "feedbackLogPermissionDenied|Unable to write feedback logs: Permission denied (os error 13)");
}

// The expected texts below are written out by hand from the report's layout.
TEST(FeedbackReportText, FullReportForAFixedLog) {
  // e1's details mix CRLF and LF and end in a newline; e3's details are empty, and e2 has none.
  const std::vector<FeedbackLogEntry> entries = {
      entry("e1", FeedbackLogSeverity::Error, "Scan failed", "line 1\r\nline 2\n"),
      entry("e2", FeedbackLogSeverity::Warning, "Slow"),
      entry("e3", FeedbackLogSeverity::Info, "Note", ""),
  };
  // Fields in order: feature area, description, include system metadata, include recent logs,
  // include repository path, repository path.
  FeedbackReportInput in{"  Scanner  ",   "It failed under /Users/dev/app/src.\nTwice.", true, true, true,
                         "/Users/dev/app"};
  const FeedbackSystemMetadata metadata{"0.1.0", "linux", "12", "x86_64"};
  const FeedbackReport report = render_feedback_report(in, entries, metadata);
  // The area is trimmed and the description masked. Details are split at CRLF or LF and indented
  // four spaces, and the final newline adds no empty line. Empty details still print the
  // "Details:" header, while absent details print nothing.
  EXPECT_EQ(report.content,
            "# Lanternfold Product Feedback\n"
            "\n"
            "## Summary\n"
            "Feature area: Scanner\n"
            "\n"
            "## User Description\n"
            "It failed under [repo-path]/src.\n"
            "Twice.\n"
            "\n"
            "## Privacy Controls\n"
            "- Source file contents: not included\n"
            "- Generated context bundles: not included\n"
            "- Secret values: redacted where detected\n"
            "- Repository path: /Users/dev/app\n"
            "\n"
            "## System Metadata\n"
            "- App version: 0.1.0\n"
            "- macOS version: 12\n"
            "- Architecture: x86_64\n"
            "\n"
            "## Recent Sanitized App Errors\n"
            "- [2026-05-07T09:41:07.512384+00:00] Error: Scan failed\n"
            "  Message: Message of e1\n"
            "  Details:\n"
            "    line 1\n"
            "    line 2\n"
            "- [2026-05-07T09:41:07.512384+00:00] Warning: Slow\n"
            "  Message: Message of e2\n"
            "- [2026-05-07T09:41:07.512384+00:00] Info: Note\n"
            "  Message: Message of e3\n"
            "  Details:");
  // Every given entry is counted while under the limit.
  EXPECT_EQ(report.included_logs_count, 3u);
  const Json expected_json = {{"content", report.content}, {"includedLogsCount", 3}};
  EXPECT_EQ(to_json(report).dump(), expected_json.dump());
}

TEST(FeedbackReportText, MinimalReportAndRepositoryChoices) {
  // A blank area and description fall back to placeholders, and without metadata there is no
  // metadata section.
  FeedbackReportInput in{" ", " \n", false, false, false, "/home/alice/app"};
  const std::string head =
      "# Lanternfold Product Feedback\n"
      "\n"
      "## Summary\n"
      "Feature area: Unspecified\n"
      "\n"
      "## User Description\n"
      "_No description provided._\n"
      "\n"
      "## Privacy Controls\n"
      "- Source file contents: not included\n"
      "- Generated context bundles: not included\n"
      "- Secret values: redacted where detected\n"
      "- Repository path: ";
  // Repository path not included: "omitted", whatever path is given.
  EXPECT_EQ(render_feedback_report(in, {}, std::nullopt).content, head + "omitted");
  in.include_repo_path = true;
  in.repo_path.reset();
  // Included but none given: "not selected".
  EXPECT_EQ(render_feedback_report(in, {}, std::nullopt).content, head + "not selected");
  in.include_recent_logs = true;
  const FeedbackReport empty_log = render_feedback_report(in, {}, std::nullopt);
  EXPECT_EQ(empty_log.content,
            head + "not selected\n\n## Recent Sanitized App Errors\n_No recent app errors were recorded._");
  EXPECT_EQ(empty_log.included_logs_count, 0u);
}

TEST(FeedbackReportText, OmittedRepositoryIsStillMaskedAndNoUserNameLeaks) {
  // The repository path is left out of the report but still masks the description, and the feature
  // area is sanitised too.
  FeedbackReportInput in{"Area /home/alice/x", "Broke in /home/alice/app/src/main.rs and /root/y", false, false, false,
                         "/home/alice/app"};
  const FeedbackReport report = render_feedback_report(in, {}, std::nullopt);
  EXPECT_EQ(report.content.find("alice"), std::string::npos) << report.content;
  EXPECT_NE(report.content.find("Broke in [repo-path]/src/main.rs and [path]"), std::string::npos);
  EXPECT_NE(report.content.find("Feature area: Area [path]"), std::string::npos);
  EXPECT_NE(report.content.find("- Repository path: omitted"), std::string::npos);
}

TEST(FeedbackReportText, ListsTwentyEntriesAndTwentyDetailLines) {
  std::string details;
  // Thirty detail lines go on the first of 25 entries.
  for (int i = 1; i <= 30; ++i) details += "d" + std::to_string(i) + "\n";
  std::vector<FeedbackLogEntry> entries;
  entries.push_back(entry("first", FeedbackLogSeverity::Error, "T", details));
  for (int i = 1; i < 25; ++i) entries.push_back(entry("e" + std::to_string(i), FeedbackLogSeverity::Error, "T"));
  const FeedbackReport report =
      render_feedback_report(FeedbackReportInput{"a", "b", false, true, false, std::nullopt}, entries, std::nullopt);
  // Only the first 20 entries are listed (the first, then e1 to e19), along with the first 20
  // detail lines.
  EXPECT_EQ(report.included_logs_count, 20u);
  EXPECT_NE(report.content.find("    d20\n"), std::string::npos);
  EXPECT_EQ(report.content.find("d21"), std::string::npos);
  EXPECT_NE(report.content.find("Message of e19"), std::string::npos);
  EXPECT_EQ(report.content.find("Message of e20"), std::string::npos);
  // The report does not end in a newline.
  EXPECT_NE(report.content.back(), '\n');
}

TEST_F(FeedbackFixture, ReportReadsTheLogOnlyWhenAsked) {
  // The log holds invalid UTF-8, so any read of it fails.
  dir.write("feedback-errors.json", "[\"\xff\"]");
  // With logs not asked for, the log is not read, so the report succeeds.
  auto without = build_feedback_report(log, FeedbackReportInput{"a", "b", false, false, false, std::nullopt});
  ASSERT_TRUE(without.has_value());
  EXPECT_EQ(without->included_logs_count, 0u);
  auto with = build_feedback_report(log, FeedbackReportInput{"a", "b", false, true, false, std::nullopt});
  ASSERT_FALSE(with.has_value());
  EXPECT_EQ(with.error().code, "feedbackLogReadFailed");
}

TEST_F(FeedbackFixture, SystemMetadataUsesThePlatformFacts) {
  // A blank OS version is shown as "unknown".
  support::platform::ScopedPlatformFacts facts(os_version_fact("  "));
  auto report = build_feedback_report(log, FeedbackReportInput{"a", "b", true, false, false, std::nullopt});
  ASSERT_TRUE(report.has_value());
  EXPECT_NE(report->content.find("\n- App version: 0.1.0\n- macOS version: unknown\n- Architecture: "),
            std::string::npos)
      << report->content;
  support::platform::ScopedPlatformFacts known(os_version_fact("12"));
  // gather_system_metadata takes the OS version from the facts.
  EXPECT_NE(gather_system_metadata().os_version.find("12"), std::string::npos);
}

TEST_F(FeedbackFixture, OpenerRunsByAbsolutePathAndReportsFailures) {
  const fs::path ok = dir.write("ok.sh", "#!/bin/sh\nexit 0\n");
  const fs::path fail = dir.write("fail.sh", "#!/bin/sh\nexit 3\n");
  ::chmod(ok.c_str(), 0755);
  ::chmod(fail.c_str(), 0755);
  {
    // Each block holds its own override, which ends with the block before the next one is set.
    support::platform::ScopedPlatformFacts facts(opener_fact(ok));
    // Exit status 0 counts as success.
    EXPECT_TRUE(open_fixed_external_target(kFeedbackIssuesUrl).has_value());
  }
  {
    support::platform::ScopedPlatformFacts facts(opener_fact(fail));
    auto failed = open_fixed_external_target(kSupportEmailTarget);
    ASSERT_FALSE(failed.has_value());
    // A non-zero exit gives feedbackOpenFailed with the status in the message.
    EXPECT_EQ(failed.error(),
              settings::CommandError::make("feedbackOpenFailed", "macOS open exited with status exit status: 3"));
  }
  {
    support::platform::ScopedPlatformFacts facts(opener_fact(dir.path() / "missing"));
    auto missing = open_fixed_external_target(kFeedbackIssuesUrl);
    ASSERT_FALSE(missing.has_value());
    // A missing program fails under the same code, with the OS start error as the message.
    EXPECT_EQ(missing.error(),
              settings::CommandError::make("feedbackOpenFailed", "No such file or directory (os error 2)"));
  }
}

TEST(FeedbackRecords, ReadersNameTheirRecords) {
  // An unknown severity names the allowed variants in the error.
  auto bad = feedback_log_input_from_json(Json::parse(R"({"severity":"fatal","title":"t","message":"m"})"));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), "unknown variant `fatal`, expected one of `info`, `warning`, `error`");
  // The report input may be a positional array, but it needs all six elements.
  auto short_report = feedback_report_input_from_json(Json::parse(R"(["a","b",true])"));
  ASSERT_FALSE(short_report.has_value());
  EXPECT_EQ(short_report.error(), "invalid length 3, expected struct FeedbackReportInput with 6 elements");
  // A log entry may also be a six-element array with null details; to_json writes it back in
  // object form.
  auto array_entry = feedback_log_entry_from_json(Json::parse(R"(["id","c","error","t","m",null])"));
  ASSERT_TRUE(array_entry.has_value());
  EXPECT_EQ(to_json(*array_entry).dump(),
            R"({"id":"id","createdAt":"c","severity":"error","title":"t","message":"m","details":null})");
}

}  // namespace
