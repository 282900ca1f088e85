// The rows of the command table. A command whose component is not part of this build yet still
// decodes its arguments by the common rules and then answers "notImplemented", so the page gets
// the same refusals it will get later and never an unknown-command error.
#include <fmt/format.h>

#include <array>
#include <vector>

#include "lib_commands.hpp"

namespace lib {

namespace {

using settings::CommandError;

constexpr std::array<std::string_view, 3> kPreferredEditor = {"VS Code", "Cursor", "System Default"};
constexpr std::array<std::string_view, 2> kBundleFormat = {"xml", "markdown"};
constexpr std::array<std::string_view, 2> kSecretMode = {"none", "redact"};
constexpr std::array<std::string_view, 3> kStrictness = {"disabled", "balanced", "strict"};
constexpr std::array<std::string_view, 2> kUpdateChannel = {"current", "stable"};

enum class Kind { Text, OptionalText, Texts, OptionalTexts, OptionalU32, Enum, OptionalEnum, Record, OptionalRecord };

struct Param {
  std::string_view key;
  Kind kind;
  std::span<const std::string_view> values = {};  // enums
  std::string_view record = {};                   // records: the record's type name
};

Param text(std::string_view key) { return {key, Kind::Text}; }
Param optional_text(std::string_view key) { return {key, Kind::OptionalText}; }
Param texts(std::string_view key) { return {key, Kind::Texts}; }
Param optional_texts(std::string_view key) { return {key, Kind::OptionalTexts}; }
Param optional_u32(std::string_view key) { return {key, Kind::OptionalU32}; }
Param enumeration(std::string_view key, std::span<const std::string_view> values) {
  return {key, Kind::Enum, values};
}
Param optional_enumeration(std::string_view key, std::span<const std::string_view> values) {
  return {key, Kind::OptionalEnum, values};
}
Param record(std::string_view key, std::string_view type) { return {key, Kind::Record, {}, type}; }
Param optional_record(std::string_view key, std::string_view type) { return {key, Kind::OptionalRecord, {}, type}; }

// Until a record's own reader is part of the build, a record argument must at least be an object.
ArgReader::ValueReader<Json> object_reader(std::string_view type) {
  return [type](const Json& value) -> std::expected<Json, std::string> {
    if (!value.is_object()) return std::unexpected(support::json::invalid_type(value, fmt::format("struct {}", type)));
    return value;
  };
}

std::optional<std::string> check_param(const ArgReader& args, const Param& param) {
  auto refusal = [](const auto& read) -> std::optional<std::string> {
    if (read) return std::nullopt;
    return read.error();
  };
  switch (param.kind) {
    case Kind::Text: return refusal(args.text(param.key));
    case Kind::OptionalText: return refusal(args.optional_text(param.key));
    case Kind::Texts: return refusal(args.texts(param.key));
    case Kind::OptionalTexts: return refusal(args.optional_texts(param.key));
    case Kind::OptionalU32: return refusal(args.optional_u32(param.key));
    case Kind::Enum: return refusal(args.enum_index(param.key, param.values));
    case Kind::OptionalEnum: return refusal(args.optional_enum_index(param.key, param.values));
    case Kind::Record: return refusal(args.value(param.key, object_reader(param.record)));
    case Kind::OptionalRecord: return refusal(args.optional_value(param.key, object_reader(param.record)));
  }
  return std::nullopt;
}

// A command whose work is not in this build: the arguments are read as they will be, and the
// call is answered with a clear error instead of the result.
Decoder not_built_yet(std::string_view name, std::vector<Param> params) {
  return [name, params = std::move(params)](const ArgReader& args,
                                            const AppHandle&) -> std::expected<Work, std::string> {
    for (const Param& param : params) {
      if (auto refused = check_param(args, param)) return std::unexpected(std::move(*refused));
    }
    return Work([name]() -> settings::Result<Json> {
      return std::unexpected(CommandError::make(
          "notImplemented", fmt::format("The `{}` command is not available in this build of Lanternfold yet", name)));
    });
  };
}

std::expected<Work, std::string> ping_backend(const ArgReader&, const AppHandle&) {
  return Work([]() -> settings::Result<Json> { return Json("Lanternfold backend online"); });
}

CommandEntry main_command(std::string_view name, Decoder decode) {
  return CommandEntry{CommandInfo{name, CommandRuns::Main, {}}, std::move(decode)};
}
CommandEntry pool_command(std::string_view name, std::string_view failure_code, Decoder decode) {
  return CommandEntry{CommandInfo{name, CommandRuns::Pool, failure_code}, std::move(decode)};
}
CommandEntry task_command(std::string_view name, std::string_view failure_code, Decoder decode) {
  return CommandEntry{CommandInfo{name, CommandRuns::Task, failure_code}, std::move(decode)};
}
CommandEntry main_pending(std::string_view name, std::vector<Param> params = {}) {
  return main_command(name, not_built_yet(name, std::move(params)));
}
CommandEntry pool_pending(std::string_view name, std::string_view failure_code, std::vector<Param> params) {
  return pool_command(name, failure_code, not_built_yet(name, std::move(params)));
}

std::vector<CommandEntry> build_entries() {
  const Param path = text("path");
  return {
      // Settings and repository
      main_command("ping_backend", ping_backend),
      main_pending("load_app_settings"),
      main_pending("set_selected_repository", {path}),
      main_pending("clear_repository"),
      main_pending("set_preferred_editor", {enumeration("preferredEditor", kPreferredEditor)}),
      main_pending("save_app_preferences_command", {record("input", "AppPreferencesInput")}),
      main_pending("refresh_repository", {path}),
      // Updates
      main_pending("load_update_state"),
      task_command("check_for_updates", "updateCheckFailed",
                   not_built_yet("check_for_updates", {optional_enumeration("channel", kUpdateChannel)})),
      task_command("install_available_update", "updateInstallFailed",
                   not_built_yet("install_available_update", {optional_enumeration("channel", kUpdateChannel)})),
      // Feedback and path-list import
      main_pending("load_feedback_logs"),
      main_pending("record_feedback_log", {record("input", "FeedbackLogInput")}),
      main_pending("clear_feedback_logs"),
      main_pending("build_feedback_report", {record("input", "FeedbackReportInput")}),
      main_pending("open_support_email"),
      main_pending("open_feedback_issues_url"),
      main_pending("read_selection_list_file", {path}),
      // Prompt history and bundle export
      main_pending("load_prompt_history"),
      main_pending("create_prompt_history_entry", {record("input", "PromptHistoryEntryInput")}),
      main_pending("delete_prompt_history_entry", {text("id")}),
      main_pending("clear_prompt_history"),
      main_pending("export_context_bundle", {path, text("content")}),
      // Prompt templates
      main_pending("load_prompt_templates"),
      main_pending("create_prompt_template", {record("input", "PromptTemplateInput")}),
      main_pending("duplicate_prompt_template", {text("templateId")}),
      main_pending("delete_prompt_template", {text("templateId")}),
      main_pending("export_prompt_templates_json"),
      main_pending("import_prompt_templates_json", {text("json")}),
      // Workspaces
      main_pending("load_workspaces"),
      main_pending("create_workspace", {record("input", "WorkspacePresetInput")}),
      main_pending("update_workspace", {text("id"), record("input", "WorkspacePresetInput")}),
      main_pending("rename_workspace", {text("id"), text("name")}),
      main_pending("delete_workspace", {text("id")}),
      // Repository work on the pool for blocking work
      pool_pending("scan_repository", "scanTaskFailed", {path, optional_texts("customExcludePatterns")}),
      pool_pending("read_file_preview", "previewTaskFailed",
                   {text("root"), path, record("options", "FilePreviewOptions")}),
      pool_pending("open_file_in_editor", "openEditorTaskFailed",
                   {text("repoRoot"), path, enumeration("preferredEditor", kPreferredEditor), optional_u32("line")}),
      pool_pending("reveal_file_in_finder", "revealFinderTaskFailed", {text("repoRoot"), path}),
      pool_pending("get_git_metadata", "gitMetadataTaskFailed", {path}),
      pool_pending("get_git_diff_defaults", "gitDiffDefaultsTaskFailed", {path}),
      pool_pending("list_git_changed_files", "gitChangedFilesTaskFailed", {path, record("request", "GitDiffRequest")}),
      pool_pending("get_git_diff_text", "gitDiffTextTaskFailed", {path, record("request", "GitDiffRequest")}),
      pool_pending("get_git_file_diff_text", "gitFileDiffTextTaskFailed",
                   {path, record("request", "GitDiffRequest"), text("relativePath"), optional_text("oldRelativePath")}),
      pool_pending("resolve_local_dependencies", "dependencyResolutionTaskFailed",
                   {text("root"), texts("paths"), optional_u32("maxDepth")}),
      pool_pending("generate_context_bundle", "bundleTaskFailed",
                   {text("root"), texts("paths"), text("userInstructions"), enumeration("format", kBundleFormat),
                    optional_enumeration("secretMode", kSecretMode),
                    optional_enumeration("secretScannerStrictness", kStrictness),
                    record("metadata", "ContextBundleMetadataInput"),
                    optional_record("diffOptions", "ContextBundleDiffOptions")}),
      pool_pending("scan_context_bundle_for_secrets", "secretScanTaskFailed",
                   {text("root"), texts("paths"), text("userInstructions"),
                    optional_record("diffOptions", "ContextBundleDiffOptions"),
                    optional_enumeration("secretScannerStrictness", kStrictness)}),
  };
}

}  // namespace

std::span<const CommandEntry> command_entries() {
  static const std::vector<CommandEntry>* entries = new std::vector<CommandEntry>(build_entries());
  return *entries;
}

}  // namespace lib
