/*
 * Validates a chosen repository folder and implements the settings store: the enum name tables,
 * JSON conversion for each settings record, and the reading and writing of the settings file. Each
 * variant table serves both to_string and the matching *_from_json reader, so the name written for
 * a value is the name read back. read_settings turns every recoverable problem into the default
 * settings, while write_settings serialises first and only then moves a foreign-schema file aside,
 * clears stale temporaries and writes atomically. build_repository_metadata runs
 * validate_repository_path and then requires the canonical path to be valid UTF-8.
 */
#include "settings.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "support/unicode.hpp"
#include "support/unique_fd.hpp"

namespace settings {

namespace fs = std::filesystem;
using support::IoError;
using support::json::Json;
using support::json::RecordReader;
using support::json::Variant;

// The NUL check must come before realpath, because c_str() would silently cut the path at the
// first NUL and resolve a different folder.
Result<fs::path> validate_repository_path(std::string_view path) {
  if (holds_nul(path)) return std::unexpected(nul_in_path_error());
  const std::string owned(path);
  // With a null buffer realpath allocates the result, which is copied into a path and freed just
  // below. It resolves links, "." and "..", and fails with errno set when any component is missing
  // or unreadable.
  char* resolved = ::realpath(owned.c_str(), nullptr);
  if (resolved == nullptr) {
    return std::unexpected(CommandError::from_io("Unable to access selected path", IoError::from_errno(errno)));
  }
  fs::path canonical(resolved);
  std::free(resolved);

  struct stat info {};
  // Runs on the resolved path, so a link to a directory is judged by its target.
  if (::stat(canonical.c_str(), &info) != 0) {
    return std::unexpected(CommandError::from_io("Unable to inspect selected path", IoError::from_errno(errno)));
  }
  if (!S_ISDIR(info.st_mode)) {
    return std::unexpected(CommandError::make("notDirectory", "Selected path is not a directory"));
  }
  // Opening the stream proves the folder can be listed; nothing is read from it.
  const support::DirStream dir(::opendir(canonical.c_str()));
  if (!dir) {
    return std::unexpected(CommandError::from_io("Unable to read selected directory", IoError::from_errno(errno)));
  }
  return canonical;
}

// ---- Settings store ----------------------------------------------------------------------------

namespace {

// Shared by the foreign-schema move and the atomic write, so both failures read the same way.
constexpr std::string_view kWriteContext = "Unable to write app settings";

// The names in these tables are the exact strings stored in the settings file and sent to the
// page; changing one makes older files fall back to the default for that field.
constexpr std::array<Variant<PreferredEditor>, 3> kPreferredEditors{{
    {"VS Code", PreferredEditor::VsCode},
    {"Cursor", PreferredEditor::Cursor},
    {"System Default", PreferredEditor::SystemDefault},
}};
constexpr std::array<Variant<DefaultOutputFormat>, 2> kOutputFormats{{
    {"xml", DefaultOutputFormat::Xml},
    {"markdown", DefaultOutputFormat::Markdown},
}};
constexpr std::array<Variant<SecretScannerStrictness>, 3> kStrictnesses{{
    {"disabled", SecretScannerStrictness::Disabled},
    {"balanced", SecretScannerStrictness::Balanced},
    {"strict", SecretScannerStrictness::Strict},
}};
constexpr std::array<Variant<UpdateChannel>, 2> kUpdateChannels{{
    {"current", UpdateChannel::Current},
    {"stable", UpdateChannel::Stable},
}};

}  // namespace

std::string_view to_string(PreferredEditor value) {
  return support::json::variant_name(kPreferredEditors, value);
}
std::string_view to_string(DefaultOutputFormat value) {
  return support::json::variant_name(kOutputFormats, value);
}
std::string_view to_string(SecretScannerStrictness value) {
  return support::json::variant_name(kStrictnesses, value);
}
std::string_view to_string(UpdateChannel value) {
  return support::json::variant_name(kUpdateChannels, value);
}

std::expected<PreferredEditor, std::string> preferred_editor_from_json(const Json& value) {
  return support::json::read_enum(value, kPreferredEditors);
}
std::expected<DefaultOutputFormat, std::string> default_output_format_from_json(const Json& value) {
  return support::json::read_enum(value, kOutputFormats);
}
std::expected<SecretScannerStrictness, std::string> secret_scanner_strictness_from_json(const Json& value) {
  return support::json::read_enum(value, kStrictnesses);
}
std::expected<UpdateChannel, std::string> update_channel_from_json(const Json& value) {
  return support::json::read_enum(value, kUpdateChannels);
}

// Writes all ten keys; the two optional fields become JSON null through nullable().
Json to_json(const AppSettings& settings) {
  Json j = Json::object();
  j["schemaVersion"] = settings.schema_version;
  j["selectedRepositoryPath"] = support::json::nullable(settings.selected_repository_path);
  j["preferredEditor"] = to_string(settings.preferred_editor);
  j["defaultOutputFormat"] = to_string(settings.default_output_format);
  j["defaultContextBudget"] = settings.default_context_budget;
  j["defaultPromptTemplateId"] = support::json::nullable(settings.default_prompt_template_id);
  j["secretScannerStrictness"] = to_string(settings.secret_scanner_strictness);
  j["historyRetentionDays"] = settings.history_retention_days;
  j["updateChannel"] = to_string(settings.update_channel);
  j["autoCheckUpdates"] = settings.auto_check_updates;
  return j;
}

// Only schemaVersion is required; any other key that is absent falls back to the value of a
// default-constructed AppSettings. The individual reads are not checked here, and a failure is
// reported only through finish().
std::expected<AppSettings, std::string> app_settings_from_json(const Json& value) {
  const AppSettings defaults;
  // The count equals the number of keys read below.
  RecordReader r(value, "AppSettings", 10);
  AppSettings s;
  s.schema_version = r.required<std::uint32_t>("schemaVersion");
  s.selected_repository_path = r.optional<std::string>("selectedRepositoryPath");
  s.preferred_editor = r.defaulted("preferredEditor", preferred_editor_from_json, defaults.preferred_editor);
  s.default_output_format =
      r.defaulted("defaultOutputFormat", default_output_format_from_json, defaults.default_output_format);
  s.default_context_budget = r.defaulted("defaultContextBudget", defaults.default_context_budget);
  s.default_prompt_template_id = r.defaulted("defaultPromptTemplateId", defaults.default_prompt_template_id);
  s.secret_scanner_strictness =
      r.defaulted("secretScannerStrictness", secret_scanner_strictness_from_json, defaults.secret_scanner_strictness);
  s.history_retention_days = r.defaulted("historyRetentionDays", defaults.history_retention_days);
  s.update_channel = r.defaulted("updateChannel", update_channel_from_json, defaults.update_channel);
  s.auto_check_updates = r.defaulted("autoCheckUpdates", defaults.auto_check_updates);
  if (auto done = r.finish(); !done) return std::unexpected(done.error());
  return s;
}

// Unlike AppSettings there is no schemaVersion and no fallback: every key except
// defaultPromptTemplateId must be present.
std::expected<AppPreferencesInput, std::string> app_preferences_input_from_json(const Json& value) {
  RecordReader r(value, "AppPreferencesInput", 8);
  AppPreferencesInput p;
  p.preferred_editor = r.required("preferredEditor", preferred_editor_from_json);
  p.default_output_format = r.required("defaultOutputFormat", default_output_format_from_json);
  p.default_context_budget = r.required<std::uint64_t>("defaultContextBudget");
  p.default_prompt_template_id = r.optional<std::string>("defaultPromptTemplateId");
  p.secret_scanner_strictness = r.required("secretScannerStrictness", secret_scanner_strictness_from_json);
  p.history_retention_days = r.required<std::uint32_t>("historyRetentionDays");
  p.update_channel = r.required("updateChannel", update_channel_from_json);
  p.auto_check_updates = r.required<bool>("autoCheckUpdates");
  if (auto done = r.finish(); !done) return std::unexpected(done.error());
  return p;
}

Json to_json(const RepositoryMetadata& metadata) {
  Json j = Json::object();
  j["path"] = metadata.path;
  j["name"] = metadata.name;
  j["refreshedAt"] = metadata.refreshed_at;
  return j;
}

std::expected<RepositoryMetadata, std::string> repository_metadata_from_json(const Json& value) {
  RecordReader r(value, "RepositoryMetadata", 3);
  RepositoryMetadata m;
  m.path = r.required<std::string>("path");
  m.name = r.required<std::string>("name");
  m.refreshed_at = r.required<std::string>("refreshedAt");
  if (auto done = r.finish(); !done) return std::unexpected(done.error());
  return m;
}

Json to_json(const SettingsLoadResult& result) {
  Json j = Json::object();
  j["settings"] = to_json(result.settings);
  // A missing error is written as null, which settings_load_result_from_json accepts through
  // optional().
  j["repositoryError"] = result.repository_error ? to_json(*result.repository_error) : Json(nullptr);
  return j;
}

std::expected<SettingsLoadResult, std::string> settings_load_result_from_json(const Json& value) {
  RecordReader r(value, "SettingsLoadResult", 2);
  SettingsLoadResult result;
  result.settings = r.required("settings", app_settings_from_json);
  result.repository_error = r.optional("repositoryError", command_error_from_json);
  if (auto done = r.finish(); !done) return std::unexpected(done.error());
  return result;
}

Result<AppSettings> read_settings(const fs::path& path) {
  struct stat info {};
  // Any stat failure, not only a missing file, gives the defaults without touching the file.
  if (::stat(path.c_str(), &info) != 0) return AppSettings{};

  const auto text = support::read_text_file(path);
  if (!text) return std::unexpected(CommandError::from_io("Unable to read app settings", text.error()));
  // A blank file is not treated as damaged and is not moved aside.
  if (support::is_blank(*text)) return AppSettings{};

  const auto document = support::json::parse(*text);
  // A JSON syntax error and a record that does not fit AppSettings take the same path below.
  auto parsed = document ? app_settings_from_json(*document) : std::unexpected(document.error());
  if (!parsed) {
    // Keep the damaged file for the user to inspect; the next save writes a fresh one.
    if (support::is_valid_utf8(path.filename().string())) {
      (void)move_aside(path, ".corrupt-" + current_timestamp());
    }
    // The defaults are returned whether or not the file could be moved aside; the move's result is
    // discarded.
    return AppSettings{};
  }
  // Another program version's file: ignored here, and kept aside by the next write.
  if (parsed->schema_version != kSettingsSchemaVersion) return AppSettings{};
  return std::move(*parsed);
}

// Serialising before preserve_foreign_schema means a record that cannot be serialised leaves the
// existing file in place. The foreign-version file is moved aside before stale temporaries are
// removed and the new text is written.
Status write_settings(const fs::path& path, const AppSettings& settings) {
  if (auto created = support::create_parent_folders(path); !created) {
    return std::unexpected(CommandError::from_io("Unable to create app settings directory", created.error()));
  }
  const auto text = support::json::pretty_strict(to_json(settings));
  if (!text) {
    return std::unexpected(
        CommandError::make("settingsSerializeFailed", "Unable to serialize app settings: " + text.error()));
  }
  // The failed status is returned as it came.
  if (auto kept = preserve_foreign_schema(path, kSettingsSchemaVersion, kWriteContext); !kept) {
    return kept;
  }
  remove_stale_temporaries(path);
  return atomic_write_text(path, *text, kWriteContext);
}

CommandError unstorable_path_error() {
  return CommandError::make(support::kInvalidPathCode,
                            "Selected path contains non-Unicode characters that cannot be stored");
}

// For "/home/u/repo/" the canonical path is "/home/u/repo" and the name "repo"; for "/" the last
// component is empty, so the name is the whole path "/".
Result<RepositoryMetadata> build_repository_metadata(std::string_view path) {
  auto canonical = validate_repository_path(path);
  if (!canonical) return std::unexpected(std::move(canonical.error()));
  const std::string text = canonical->string();
  // The check runs on the canonical text, since resolving links can produce bytes the given path
  // did not hold.
  if (!support::is_valid_utf8(text)) {
    return std::unexpected(unstorable_path_error());
  }
  RepositoryMetadata metadata;
  metadata.path = text;
  const std::string last = canonical->filename().string();
  metadata.name = last.empty() ? text : last;
  metadata.refreshed_at = current_timestamp();
  return metadata;
}

}  // namespace settings
