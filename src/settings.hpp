#pragma once
// The settings store, and the validation of the repository folder it keeps. The error record and the
// store-file rules it uses live in support/; the settings:: names below are kept for the callers.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "support/command_error.hpp"
#include "support/io_error.hpp"
#include "support/json.hpp"
#include "support/store_file.hpp"

namespace settings {

// The error record and result types live in support/; these names are the ones the components use.
using support::CommandError;
template <typename T>
using Result = support::Result<T>;
using support::command_error_from_json;
using support::holds_nul;
using support::nul_in_path_error;
using support::Status;
using support::to_json;

// The store-file rules live in support/store_file.hpp.
using support::atomic_write_text;
using support::current_timestamp;
using support::kStaleTemporaryAge;
using support::move_aside;
using support::preserve_foreign_schema;
using support::remove_stale_temporaries;
using support::stored_schema_version;

// Canonical absolute path of an existing, listable directory (a path holding NUL: nul_in_path_error).
[[nodiscard]] Result<std::filesystem::path> validate_repository_path(std::string_view path);
// A folder whose path is not valid UTF-8 cannot be stored or shown: "invalidPath".
CommandError unstorable_path_error();

// ---- Settings store --------------------------------------------------------------------------

inline constexpr std::uint32_t kSettingsSchemaVersion = 1;

enum class PreferredEditor { VsCode, Cursor, SystemDefault };
enum class DefaultOutputFormat { Xml, Markdown };
// The secret-scanner level kept in the settings; it selects which rules the scanner runs.
enum class SecretScannerStrictness { Disabled, Balanced, Strict };
enum class UpdateChannel { Current, Stable };

std::string_view to_string(PreferredEditor value);          // "VS Code", "Cursor", "System Default"
std::string_view to_string(DefaultOutputFormat value);      // "xml", "markdown"
std::string_view to_string(SecretScannerStrictness value);  // "disabled", "balanced", "strict"
std::string_view to_string(UpdateChannel value);            // "current", "stable"

[[nodiscard]] std::expected<PreferredEditor, std::string> preferred_editor_from_json(const support::json::Json& value);
[[nodiscard]] std::expected<DefaultOutputFormat, std::string> default_output_format_from_json(
    const support::json::Json& value);
[[nodiscard]] std::expected<SecretScannerStrictness, std::string> secret_scanner_strictness_from_json(
    const support::json::Json& value);
[[nodiscard]] std::expected<UpdateChannel, std::string> update_channel_from_json(const support::json::Json& value);

// The persisted settings; a default-constructed record holds the default settings.
struct AppSettings {
  std::uint32_t schema_version = kSettingsSchemaVersion;
  std::optional<std::string> selected_repository_path;
  PreferredEditor preferred_editor = PreferredEditor::SystemDefault;
  DefaultOutputFormat default_output_format = DefaultOutputFormat::Xml;
  std::uint64_t default_context_budget = 128000;
  std::optional<std::string> default_prompt_template_id;
  SecretScannerStrictness secret_scanner_strictness = SecretScannerStrictness::Disabled;
  std::uint32_t history_retention_days = 90;
  UpdateChannel update_channel = UpdateChannel::Current;
  bool auto_check_updates = false;

  bool operator==(const AppSettings&) const = default;
};

support::json::Json to_json(const AppSettings& settings);
[[nodiscard]] std::expected<AppSettings, std::string> app_settings_from_json(const support::json::Json& value);

// The preferences the page sends when the user saves them (read only, never written).
struct AppPreferencesInput {
  PreferredEditor preferred_editor = PreferredEditor::SystemDefault;
  DefaultOutputFormat default_output_format = DefaultOutputFormat::Xml;
  std::uint64_t default_context_budget = 0;
  std::optional<std::string> default_prompt_template_id;
  SecretScannerStrictness secret_scanner_strictness = SecretScannerStrictness::Disabled;
  std::uint32_t history_retention_days = 0;
  UpdateChannel update_channel = UpdateChannel::Current;
  bool auto_check_updates = false;

  bool operator==(const AppPreferencesInput&) const = default;
};

[[nodiscard]] std::expected<AppPreferencesInput, std::string> app_preferences_input_from_json(
    const support::json::Json& value);

// A validated repository folder.
struct RepositoryMetadata {
  std::string path;          // canonical absolute path
  std::string name;          // its last component, or the whole path for the root
  std::string refreshed_at;  // current_timestamp() of the call

  bool operator==(const RepositoryMetadata&) const = default;
};

support::json::Json to_json(const RepositoryMetadata& metadata);
[[nodiscard]] std::expected<RepositoryMetadata, std::string> repository_metadata_from_json(
    const support::json::Json& value);

struct SettingsLoadResult {
  AppSettings settings;
  std::optional<CommandError> repository_error;

  bool operator==(const SettingsLoadResult&) const = default;
};

support::json::Json to_json(const SettingsLoadResult& result);
[[nodiscard]] std::expected<SettingsLoadResult, std::string> settings_load_result_from_json(
    const support::json::Json& value);

// Reads "settings.json" forgivingly: a missing, blank, damaged (moved aside to
// "<name>.corrupt-<seconds>") or foreign-version file gives the defaults; only a file that exists
// but cannot be read as UTF-8 text is an error ("Unable to read app settings: ...").
[[nodiscard]] Result<AppSettings> read_settings(const std::filesystem::path& path);

// Writes the record exactly as given, pretty-printed, through atomic_write_text. A file of another
// schema version is first moved aside (preserve_foreign_schema).
[[nodiscard]] Status write_settings(const std::filesystem::path& path, const AppSettings& settings);

// Validates a folder into its canonical path, display name and time stamp.
[[nodiscard]] Result<RepositoryMetadata> build_repository_metadata(std::string_view path);

}  // namespace settings
