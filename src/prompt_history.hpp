#pragma once
// Prompt history: a record of every delivered context bundle (repository, files, layout, template,
// instructions, token estimate, secret-scan outcome, git-diff settings) kept in
// "prompt_history.json". The delivered text itself is never stored, only its SHA-256 digest.
// Bounded on every addition by the retention period and a cap of 500 entries; listed newest first.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context_bundle.hpp"
#include "git_metadata.hpp"
#include "settings.hpp"
#include "support/json.hpp"

namespace prompt_history {

inline constexpr std::size_t kMaxEntries = 500;

// What one entry keeps, so the whole store stays small enough to read and rewrite on every
// operation: the first kMaxStoredPaths selected paths (in their sorted order) while they hold no
// more than kMaxStoredPathBytes, and the first kMaxStoredInstructionBytes of the instructions. An
// entry over a bound is stored shortened and says so: "omittedPathCount" (the paths it left out)
// and "instructionsShortened", both written only when set, so older files read as before and older
// releases skip them.
inline constexpr std::size_t kMaxStoredPaths = 1000;
inline constexpr std::size_t kMaxStoredPathBytes = 128 * 1024;
inline constexpr std::size_t kMaxStoredInstructionBytes = 32 * 1024;

enum class PromptHistorySecretAction { Disabled, Allowed, Redacted, ExcludedAffectedFiles, ContinuedAnyway };

std::string_view to_string(PromptHistorySecretAction action);
[[nodiscard]] std::expected<PromptHistorySecretAction, std::string> prompt_history_secret_action_from_json(
    const support::json::Json& value);

struct PromptHistorySecretScanSummary {
  std::uint64_t findings_count = 0;
  std::uint64_t critical_count = 0;
  std::uint64_t warning_count = 0;
  std::uint64_t affected_files_count = 0;
  std::vector<std::string> detector_ids;
  PromptHistorySecretAction action = PromptHistorySecretAction::Disabled;

  bool operator==(const PromptHistorySecretScanSummary&) const = default;
};

struct PromptHistoryDiffMode {
  std::string base_ref;
  std::string head_ref;
  git_metadata::GitDiffComparisonMode comparison_mode = git_metadata::GitDiffComparisonMode::BranchReview;
  std::optional<std::string> range_label;
  std::optional<std::string> scope_path;
  context_bundle::ContextBundleDiffIncludeMode include_mode =
      context_bundle::ContextBundleDiffIncludeMode::FullContents;
  std::uint64_t changed_files_count = 0;

  bool operator==(const PromptHistoryDiffMode&) const = default;
};

struct PromptHistoryEntry {
  std::string id;
  std::string created_at;
  std::string repo_root;
  std::string repo_name;
  std::optional<git_metadata::GitMetadata> git_metadata;
  std::vector<std::string> selected_relative_paths;
  context_bundle::ContextBundleFormat output_format = context_bundle::ContextBundleFormat::Xml;
  std::optional<std::string> template_id;
  std::string user_instructions;
  std::uint64_t estimated_tokens = 0;
  std::string output_hash_sha256;
  PromptHistorySecretScanSummary secret_scan_summary;
  std::optional<PromptHistoryDiffMode> diff_mode;
  std::optional<std::string> bundle_saved_path;
  std::uint64_t omitted_path_count = 0;  // selected paths the entry does not keep
  bool instructions_shortened = false;   // the instructions kept are the start of a longer text

  bool operator==(const PromptHistoryEntry&) const = default;
};

struct PromptHistoryEntryInput {
  std::string repo_root;
  std::string repo_name;
  std::optional<git_metadata::GitMetadata> git_metadata;
  std::vector<std::string> selected_relative_paths;
  context_bundle::ContextBundleFormat output_format = context_bundle::ContextBundleFormat::Xml;
  std::optional<std::string> template_id;
  std::string user_instructions;
  std::uint64_t estimated_tokens = 0;
  std::string output_content;
  PromptHistorySecretScanSummary secret_scan_summary;
  std::optional<PromptHistoryDiffMode> diff_mode;
  std::optional<std::string> bundle_saved_path;
};

struct PromptHistoryStore {
  std::uint32_t schema_version = 1;
  std::vector<PromptHistoryEntry> entries;
};

// JSON in the documented key order (absent -> null) and the strict readers.
support::json::Json to_json(const PromptHistorySecretScanSummary& value);
support::json::Json to_json(const PromptHistoryDiffMode& value);
support::json::Json to_json(const PromptHistoryEntry& value);
support::json::Json to_json(const PromptHistoryEntryInput& value);
support::json::Json to_json(const std::vector<PromptHistoryEntry>& entries);
[[nodiscard]] std::expected<PromptHistorySecretScanSummary, std::string> prompt_history_secret_scan_summary_from_json(
    const support::json::Json& value);
[[nodiscard]] std::expected<PromptHistoryDiffMode, std::string> prompt_history_diff_mode_from_json(
    const support::json::Json& value);
[[nodiscard]] std::expected<PromptHistoryEntry, std::string> prompt_history_entry_from_json(
    const support::json::Json& value);
[[nodiscard]] std::expected<PromptHistoryEntryInput, std::string> prompt_history_entry_input_from_json(
    const support::json::Json& value);
[[nodiscard]] std::expected<PromptHistoryStore, std::string> prompt_history_store_from_json(
    const support::json::Json& value);

// ---- Operations (the store path first) ----

[[nodiscard]] settings::Result<std::vector<PromptHistoryEntry>> load_prompt_history(const std::filesystem::path& path);
[[nodiscard]] settings::Result<std::vector<PromptHistoryEntry>> create_prompt_history_entry(
    const std::filesystem::path& path, PromptHistoryEntryInput input, std::uint32_t retention_days,
    std::size_t max_entries);
[[nodiscard]] settings::Result<std::vector<PromptHistoryEntry>> delete_prompt_history_entry(
    const std::filesystem::path& path, std::string_view id);

// ---- Checks and helpers ----

[[nodiscard]] settings::Result<std::vector<std::string>> normalize_relative_paths(std::vector<std::string> paths);
PromptHistorySecretScanSummary normalize_secret_summary(PromptHistorySecretScanSummary summary);
PromptHistoryDiffMode normalize_diff_mode(PromptHistoryDiffMode mode);
std::string redact_history_text(std::string_view text);
std::string unique_history_id(const std::vector<PromptHistoryEntry>& existing, std::string_view repo_name,
                              std::string_view created_at);
[[nodiscard]] settings::Result<PromptHistoryEntry> normalize_entry(PromptHistoryEntry entry);
// Shortens an entry over the bounds above and marks it (an entry within them is left as it is).
// The paths must be normalised (sorted) already.
void bound_entry(PromptHistoryEntry& entry);
// Sorts into history order: createdAt descending, then repoName, then id (byte order, stable).
void sort_history(std::vector<PromptHistoryEntry>& entries);
// SHA-256 of the bytes as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

std::string normalize_id(std::string_view text);
std::string current_timestamp();

[[nodiscard]] settings::Result<PromptHistoryStore> read_store(const std::filesystem::path& path);
[[nodiscard]] settings::Status write_store(const std::filesystem::path& path, const PromptHistoryStore& store);

}  // namespace prompt_history
