#pragma once
// Everything the backend asks of the external `git` program: the repository facts shown in the
// interface and the bundle header, and the diff comparisons (changed-file listing, diff texts).
// `git` is the only program this module runs, always through support::run_process, always as
// "git -C <canonical root> ...", with standard input from /dev/null.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "settings.hpp"
#include "support/json.hpp"
#include "support/process.hpp"

namespace git_metadata {

using Json = support::json::Json;

// ---------------------------------------------------------------------------------------------
// Repository facts

struct GitMetadata {
  bool is_git_repo = false;
  std::optional<std::string> branch;
  std::optional<std::string> commit_sha;
  std::optional<std::string> short_commit_sha;
  bool dirty_working_tree = false;
  std::uint64_t staged_changes_count = 0;
  std::uint64_t unstaged_changes_count = 0;
  std::uint64_t untracked_files_count = 0;
  std::optional<std::string> remote_origin_url;
  bool git_available = false;
  // False when git could not tell the working tree's state (its status failed or ran out of time):
  // then dirty_working_tree is false and the counts are 0, but nothing is known to be clean.
  // Records stored before this member existed read as known.
  bool dirty_working_tree_known = true;

  bool operator==(const GitMetadata&) const = default;
};

Json to_json(const GitMetadata& value);
[[nodiscard]] std::expected<GitMetadata, std::string> git_metadata_from_json(const Json& json);

// ---------------------------------------------------------------------------------------------
// Diff comparisons

enum class GitDiffComparisonMode { Refs, BranchReview, CommitRange, Direct, Staged, Unstaged };

std::string_view to_string(GitDiffComparisonMode mode);
Json to_json(GitDiffComparisonMode mode);
[[nodiscard]] std::expected<GitDiffComparisonMode, std::string> git_diff_comparison_mode_from_json(const Json& json);

struct GitDiffRequest {
  std::string base_ref;
  std::string head_ref;
  GitDiffComparisonMode comparison_mode = GitDiffComparisonMode::BranchReview;
  std::optional<std::string> scope_path;

  bool operator==(const GitDiffRequest&) const = default;
};

Json to_json(const GitDiffRequest& value);
[[nodiscard]] std::expected<GitDiffRequest, std::string> git_diff_request_from_json(const Json& json);

struct GitDiffDefaults {
  std::string base_ref;
  std::string head_ref;

  bool operator==(const GitDiffDefaults&) const = default;
};

Json to_json(const GitDiffDefaults& value);

// Declared in the order the listing sorts them by.
enum class GitChangedFileStatus { Added, Modified, Deleted, Renamed };

std::string_view to_string(GitChangedFileStatus status);
Json to_json(GitChangedFileStatus status);
[[nodiscard]] std::expected<GitChangedFileStatus, std::string> git_changed_file_status_from_json(const Json& json);

struct GitChangedFile {
  GitChangedFileStatus status = GitChangedFileStatus::Modified;
  std::string relative_path;                     // the new path of a rename
  std::optional<std::string> old_relative_path;  // only for a rename

  bool operator==(const GitChangedFile&) const = default;
};

Json to_json(const GitChangedFile& value);
[[nodiscard]] std::expected<GitChangedFile, std::string> git_changed_file_from_json(const Json& json);

inline constexpr std::string_view kWarningSameRefs = "sameRefs";
inline constexpr std::string_view kWarningBaseNotAncestor = "baseNotAncestor";
inline constexpr std::string_view kWarningLargeDiff = "largeDiff";

struct GitDiffWarning {
  std::string id;  // one of the kWarning* ids
  std::string message;

  bool operator==(const GitDiffWarning&) const = default;
};

Json to_json(const GitDiffWarning& value);
[[nodiscard]] std::expected<GitDiffWarning, std::string> git_diff_warning_from_json(const Json& json);

struct GitChangedFilesResult {
  std::string base_ref;                                                         // trimmed
  std::string head_ref;                                                         // trimmed
  GitDiffComparisonMode comparison_mode = GitDiffComparisonMode::BranchReview;  // never Refs
  std::string range_label;
  std::optional<std::string> scope_path;  // normalized
  std::uint64_t diff_size_bytes = 0;
  bool diff_truncated = false;
  std::vector<GitDiffWarning> warnings;
  std::vector<GitChangedFile> files;

  bool operator==(const GitChangedFilesResult&) const = default;
};

Json to_json(const GitChangedFilesResult& value);
[[nodiscard]] std::expected<GitChangedFilesResult, std::string> git_changed_files_result_from_json(const Json& json);

struct GitDiffText {
  std::string base_ref;  // trimmed
  std::string head_ref;  // trimmed
  std::string diff;      // decoded, untrimmed, possibly empty
  std::uint64_t size_bytes = 0;

  bool operator==(const GitDiffText&) const = default;
};

Json to_json(const GitDiffText& value);

// ---------------------------------------------------------------------------------------------
// Limits

inline constexpr std::size_t kDiffStdoutLimit = 10'485'760;      // most diff bytes ever held
inline constexpr std::size_t kDiffStderrLimit = 65'536;          // most error-stream bytes kept
inline constexpr std::uint64_t kLargeDiffThreshold = 2'097'152;  // above it: "largeDiff"
inline constexpr std::size_t kMaxChangedFiles = 5'000;
inline constexpr std::size_t kMaxRefBytes = 200;
inline constexpr std::size_t kMaxRelativePathBytes = 4'096;
// A git run that has not ended by then is killed with everything it started ("gitTimedOut"):
// a pipe put in place of a repository file would otherwise hold a pool thread for ever.
inline constexpr std::chrono::seconds kGitDeadline{120};
inline constexpr std::string_view kGitTimedOutCode = "gitTimedOut";

// All the runs of one detect_git_metadata share this much time. Opening a repository and every
// bundle wait for it, and a repository whose status is slow (an ignore file that git's matcher
// chokes on, a pipe in place of one) must hold neither up for minutes: past it the working-tree
// state reads as unknown, or the detection fails with "gitTimedOut" (which a bundle turns into
// "git facts unavailable"). A healthy status of a very large work tree takes a few seconds.
inline constexpr std::chrono::seconds kGitMetadataDeadline{10};

// Replaces kGitDeadline for the life of the object (tests).
class ScopedGitDeadline {
 public:
  explicit ScopedGitDeadline(std::chrono::milliseconds deadline);
  ~ScopedGitDeadline();
  ScopedGitDeadline(const ScopedGitDeadline&) = delete;
  ScopedGitDeadline& operator=(const ScopedGitDeadline&) = delete;

 private:
  std::int64_t previous_;
};

// Replaces kGitMetadataDeadline for the life of the object (tests).
class ScopedGitMetadataDeadline {
 public:
  explicit ScopedGitMetadataDeadline(std::chrono::milliseconds deadline);
  ~ScopedGitMetadataDeadline();
  ScopedGitMetadataDeadline(const ScopedGitMetadataDeadline&) = delete;
  ScopedGitMetadataDeadline& operator=(const ScopedGitMetadataDeadline&) = delete;

 private:
  std::int64_t previous_;
};

// Removes the private index copies (see run_git) left in the temporary folder by processes that
// ended during a git run. Every work-tree run calls it; errors are ignored.
void remove_stale_index_copies();

// ---------------------------------------------------------------------------------------------
// Running git. `root` is the canonical repository path.

using Arguments = std::vector<std::string>;
using ProcessResult = std::expected<support::ProcessOutput, support::IoError>;
// One bounded stream as kept by the diff runner.
using LimitedReadOutput = support::CapturedStream;

// "git -C root <arguments>" with both streams captured whole; the start failure is handed back.
ProcessResult run_git(const std::string& root, const Arguments& arguments);
// The same, with standard output capped at kDiffStdoutLimit (the child is killed past it and the
// run fails with "gitDiffTooLarge") and standard error at kDiffStderrLimit (the rest is read and
// dropped).
[[nodiscard]] settings::Result<support::ProcessOutput> run_git_dynamic_limited_stdout(const std::string& root,
                                                                                      const Arguments& arguments);

settings::CommandError git_execution_error(const support::IoError& error);
std::string git_failure_message(std::string_view context, std::string_view stderr_bytes);
std::string output_stdout(std::string_view bytes);            // decoded and trimmed
std::string output_stdout_untrimmed(std::string_view bytes);  // decoded only
std::optional<std::string> optional_git_stdout(const std::string& root, const Arguments& arguments);
[[nodiscard]] settings::Status ensure_git_repository(const std::string& root);
bool git_ref_exists(const std::string& root, std::string_view reference);

// Validates the path itself. `git` missing is a normal answer (git_available false).
[[nodiscard]] settings::Result<GitMetadata> detect_git_metadata(std::string_view path);

std::string sanitize_remote_url(std::string_view url);
std::string redact_sensitive_query(std::string_view url);

// ---------------------------------------------------------------------------------------------
// Diff comparisons. The public operations take the path as the caller supplied it and validate
// it; the helpers take the canonical root.

[[nodiscard]] settings::Result<GitDiffDefaults> get_git_diff_defaults(std::string_view path);
[[nodiscard]] settings::Result<GitChangedFilesResult> list_git_changed_files(std::string_view path,
                                                                             const GitDiffRequest& request);
[[nodiscard]] settings::Result<std::string> read_git_diff_text(std::string_view path, const GitDiffRequest& request);
[[nodiscard]] settings::Result<GitDiffText> get_git_diff_text(std::string_view path, const GitDiffRequest& request);
[[nodiscard]] settings::Result<GitDiffText> get_git_file_diff_text(std::string_view path, const GitDiffRequest& request,
                                                                   std::string_view relative_path,
                                                                   const std::optional<std::string>& old_relative_path);

[[nodiscard]] settings::Status validate_git_diff_request(const std::string& root, const GitDiffRequest& request);
[[nodiscard]] settings::Status validate_git_ref(std::string_view label, std::string_view reference);
[[nodiscard]] settings::Result<std::optional<std::string>> normalize_git_scope_path(
    const std::optional<std::string>& scope);
[[nodiscard]] settings::Status validate_git_relative_path(std::string_view label, std::string_view path);
[[nodiscard]] settings::Result<std::string> resolve_commit_sha(const std::string& root, std::string_view reference);

// "refs" compares exactly as "branchReview".
bool uses_refs(GitDiffComparisonMode mode);
Arguments git_diff_base_args(GitDiffComparisonMode mode);
void push_git_diff_range_args(Arguments& arguments, const GitDiffRequest& request);
[[nodiscard]] settings::Status push_git_diff_scope_args(Arguments& arguments, const GitDiffRequest& request);
[[nodiscard]] settings::Result<Arguments> git_diff_text_args(const GitDiffRequest& request);
std::string diff_range_label(const GitDiffRequest& request);

std::vector<GitChangedFile> parse_name_status_output(std::string_view text);
[[nodiscard]] settings::Status validate_changed_file_count(std::size_t count);

struct DiffSize {
  std::uint64_t size_bytes = 0;
  bool truncated = false;
};
[[nodiscard]] settings::Result<DiffSize> measure_git_diff_size(const std::string& root, const GitDiffRequest& request);
[[nodiscard]] settings::Result<std::vector<GitDiffWarning>> git_diff_warnings(const std::string& root,
                                                                              const GitDiffRequest& request,
                                                                              std::uint64_t size_bytes, bool truncated);
[[nodiscard]] settings::Status validate_git_diff_size(std::uint64_t size_bytes);

}  // namespace git_metadata
