/*
 * Declares the records stored for workspace presets, their JSON conversions, and the operations
 * and checks that src/workspaces.cpp implements. WorkspacePresetInput holds the fields a caller
 * may set; WorkspacePreset adds an id and two timestamps that the operations assign;
 * WorkspaceStore pairs the list with a schema version. Each operation takes the store path, reads
 * the file, changes the list and returns the reloaded list. The checks are what those operations
 * run on new input and on loaded records.
 */
#pragma once
// Workspace presets: a named working set (repository, chosen files, layout, template, instructions,
// context budget, extra exclusion patterns) kept in "workspaces.json". Every operation returns the
// whole list sorted by lower-cased name, then id. Also home of the id slug and time stamp that the
// template module shares.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context_bundle.hpp"
#include "settings.hpp"
#include "support/json.hpp"

namespace workspaces {

// Cap applied by normalize_exclude_patterns: entries beyond the 200th kept pattern are dropped,
// not refused.
inline constexpr std::size_t kMaxExcludePatterns = 200;

struct WorkspacePreset {
  std::string id;
  std::string name;
  std::string repo_root;
  std::vector<std::string> selected_relative_paths;
  // Xml unless the input or its JSON names another format.
  context_bundle::ContextBundleFormat output_format = context_bundle::ContextBundleFormat::Xml;
  std::optional<std::string> selected_template_id;
  std::string user_instructions;
  // Both the input and the preset default to 1, and the checks in this module turn 0 into 1.
  std::uint64_t context_budget = 1;
  std::vector<std::string> custom_exclude_patterns;
  // Text from current_timestamp(); create sets both fields to one value, while update and rename
  // refresh only updated_at.
  std::string created_at;
  std::string updated_at;

  // Compares every field, timestamps included.
  bool operator==(const WorkspacePreset&) const = default;
};

struct WorkspacePresetInput {
  std::string name;
  std::string repo_root;
  std::vector<std::string> selected_relative_paths;
  context_bundle::ContextBundleFormat output_format = context_bundle::ContextBundleFormat::Xml;
  std::optional<std::string> selected_template_id;
  std::string user_instructions;
  std::uint64_t context_budget = 1;
  std::vector<std::string> custom_exclude_patterns;

  bool operator==(const WorkspacePresetInput&) const = default;
};

// read_store always sets schema_version to kSchemaVersion; only workspace_store_from_json keeps
// the value found in a document.
struct WorkspaceStore {
  std::uint32_t schema_version = 1;
  std::vector<WorkspacePreset> workspaces;
};

support::json::Json to_json(const WorkspacePreset& value);
support::json::Json to_json(const WorkspacePresetInput& value);
support::json::Json to_json(const std::vector<WorkspacePreset>& presets);
support::json::Json to_json(const WorkspaceStore& value);
// The parsers report errors as plain text rather than as a CommandError.
[[nodiscard]] std::expected<WorkspacePreset, std::string> workspace_preset_from_json(const support::json::Json& value);
[[nodiscard]] std::expected<WorkspacePresetInput, std::string> workspace_preset_input_from_json(
    const support::json::Json& value);
[[nodiscard]] std::expected<WorkspaceStore, std::string> workspace_store_from_json(const support::json::Json& value);

// ---- Operations (the store path first) ----

[[nodiscard]] settings::Result<std::vector<WorkspacePreset>> load_workspaces(const std::filesystem::path& path);
[[nodiscard]] settings::Result<std::vector<WorkspacePreset>> create_workspace(const std::filesystem::path& path,
                                                                              WorkspacePresetInput input);
[[nodiscard]] settings::Result<std::vector<WorkspacePreset>> update_workspace(const std::filesystem::path& path,
                                                                              std::string_view id,
                                                                              WorkspacePresetInput input);
[[nodiscard]] settings::Result<std::vector<WorkspacePreset>> rename_workspace(const std::filesystem::path& path,
                                                                              std::string_view id,
                                                                              std::string_view name);
[[nodiscard]] settings::Result<std::vector<WorkspacePreset>> delete_workspace(const std::filesystem::path& path,
                                                                              std::string_view id);

// ---- Checks and helpers ----

[[nodiscard]] settings::Result<WorkspacePresetInput> validate_workspace_input(WorkspacePresetInput input);
// Trims and cleans like validate_workspace_input but skips the repository check, and assigns an id
// when the stored one normalises to empty.
[[nodiscard]] settings::Result<WorkspacePreset> normalize_workspace(WorkspacePreset preset);
[[nodiscard]] settings::Result<std::vector<std::string>> normalize_relative_paths(std::vector<std::string> paths);
std::vector<std::string> normalize_exclude_patterns(std::vector<std::string> patterns);
std::string redact_prompt_text(std::string_view text);
std::string unique_workspace_id(const std::vector<WorkspacePreset>& existing, std::string_view name);
// Sorted by the lower-cased name, then id (byte order, stable).
void sort_workspaces(std::vector<WorkspacePreset>& presets);

// Both forward to support::json_store.
std::string normalize_id(std::string_view text);
std::string current_timestamp();

[[nodiscard]] settings::Result<WorkspaceStore> read_store(const std::filesystem::path& path);
[[nodiscard]] settings::Status write_store(const std::filesystem::path& path, const WorkspaceStore& store);

}  // namespace workspaces
