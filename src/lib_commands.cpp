// The rows of the command table. A command whose component is not part of this build yet still
// decodes its arguments by the common rules and then answers "notImplemented", so the page gets
// the same refusals it will get later and never an unknown-command error.
#include <fmt/format.h>

#include <array>
#include <vector>

#include "app_updates.hpp"
#include "context_bundle.hpp"
#include "dependency_resolver.hpp"
#include "editor.hpp"
#include "file_preview.hpp"
#include "git_metadata.hpp"
#include "lib_commands.hpp"
#include "scanner.hpp"
#include "secret_scanner.hpp"
#include "selection_import.hpp"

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

// Parameter descriptions for the commands that are not wired to their work yet; each helper
// goes out of use as the last such command gets its own decoder.
[[maybe_unused]] Param text(std::string_view key) { return {key, Kind::Text}; }
[[maybe_unused]] Param optional_text(std::string_view key) { return {key, Kind::OptionalText}; }
[[maybe_unused]] Param texts(std::string_view key) { return {key, Kind::Texts}; }
[[maybe_unused]] Param optional_texts(std::string_view key) { return {key, Kind::OptionalTexts}; }
[[maybe_unused]] Param optional_u32(std::string_view key) { return {key, Kind::OptionalU32}; }
[[maybe_unused]] Param enumeration(std::string_view key, std::span<const std::string_view> values) {
  return {key, Kind::Enum, values};
}
[[maybe_unused]] Param optional_enumeration(std::string_view key, std::span<const std::string_view> values) {
  return {key, Kind::OptionalEnum, values};
}
[[maybe_unused]] Param record(std::string_view key, std::string_view type) { return {key, Kind::Record, {}, type}; }
[[maybe_unused]] Param optional_record(std::string_view key, std::string_view type) { return {key, Kind::OptionalRecord, {}, type}; }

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

// Reads one argument into `var`, or ends the decoder with the refusal.
#define LANTERNFOLD_READ_ARG(var, read)                                    \
  auto var##_read = (read);                                                \
  if (!var##_read) return std::unexpected(std::move(var##_read.error())); \
  auto var = std::move(*var##_read)

template <typename T>
settings::Result<Json> result_json(settings::Result<T>&& result) {
  if (!result) return std::unexpected(std::move(result.error()));
  return to_json(*result);
}

constexpr std::array<settings::SecretScannerStrictness, 3> kStrictnessValues = {
    settings::SecretScannerStrictness::Disabled, settings::SecretScannerStrictness::Balanced,
    settings::SecretScannerStrictness::Strict};

// An absent strictness means "disabled": the stored setting is never consulted here.
settings::SecretScannerStrictness strictness_or_disabled(const std::optional<std::size_t>& index) {
  return index ? kStrictnessValues[*index] : settings::SecretScannerStrictness::Disabled;
}

std::expected<Work, std::string> read_selection_list_file(const ArgReader& args, const AppHandle&) {
  LANTERNFOLD_READ_ARG(path, args.text("path"));
  return Work([path = std::move(path)] { return result_json(selection_import::read_selection_list_file(path)); });
}

std::expected<Work, std::string> scan_repository(const ArgReader& args, const AppHandle&) {
  LANTERNFOLD_READ_ARG(path, args.text("path"));
  LANTERNFOLD_READ_ARG(patterns, args.optional_texts("customExcludePatterns"));
  scanner::ScanOptions options;
  options.custom_exclude_patterns = std::move(patterns).value_or(std::vector<std::string>{});
  return Work([path = std::move(path), options = std::move(options)] {
    return result_json(scanner::scan_repository_with_options(path, options));
  });
}

std::expected<Work, std::string> resolve_local_dependencies(const ArgReader& args, const AppHandle&) {
  LANTERNFOLD_READ_ARG(root, args.text("root"));
  LANTERNFOLD_READ_ARG(paths, args.texts("paths"));
  LANTERNFOLD_READ_ARG(max_depth, args.optional_u32("maxDepth"));
  return Work([root = std::move(root), paths = std::move(paths), max_depth] {
    return result_json(dependency_resolver::resolve_local_dependencies(root, paths, max_depth));
  });
}

std::expected<Work, std::string> refresh_repository(const ArgReader& args, const AppHandle&) {
  LANTERNFOLD_READ_ARG(path, args.text("path"));
  return Work([path = std::move(path)] { return result_json(settings::build_repository_metadata(path)); });
}

std::expected<Work, std::string> open_file_in_editor(const ArgReader& args, const AppHandle&) {
  LANTERNFOLD_READ_ARG(repo_root, args.text("repoRoot"));
  LANTERNFOLD_READ_ARG(path, args.text("path"));
  LANTERNFOLD_READ_ARG(editor, args.value<settings::PreferredEditor>("preferredEditor",
                                                                      settings::preferred_editor_from_json));
  LANTERNFOLD_READ_ARG(line, args.optional_u32("line"));
  return Work([repo_root = std::move(repo_root), path = std::move(path), editor, line] {
    return result_json(editor::open_file_in_editor(repo_root, path, editor, line));
  });
}

std::expected<Work, std::string> reveal_file_in_finder(const ArgReader& args, const AppHandle&) {
  LANTERNFOLD_READ_ARG(repo_root, args.text("repoRoot"));
  LANTERNFOLD_READ_ARG(path, args.text("path"));
  return Work([repo_root = std::move(repo_root), path = std::move(path)] {
    return result_json(editor::reveal_file_in_finder(repo_root, path));
  });
}

std::expected<Work, std::string> read_file_preview(const ArgReader& args, const AppHandle&) {
  LANTERNFOLD_READ_ARG(root, args.text("root"));
  LANTERNFOLD_READ_ARG(path, args.text("path"));
  LANTERNFOLD_READ_ARG(options, args.value<file_preview::FilePreviewOptions>(
                                    "options", file_preview::file_preview_options_from_json));
  return Work([root = std::move(root), path = std::move(path), options] {
    return result_json(file_preview::read_file_preview(root, path, options));
  });
}

std::expected<Work, std::string> get_git_metadata(const ArgReader& args, const AppHandle&) {
  LANTERNFOLD_READ_ARG(path, args.text("path"));
  return Work([path = std::move(path)] { return result_json(git_metadata::detect_git_metadata(path)); });
}

std::expected<Work, std::string> get_git_diff_defaults(const ArgReader& args, const AppHandle&) {
  LANTERNFOLD_READ_ARG(path, args.text("path"));
  return Work([path = std::move(path)] { return result_json(git_metadata::get_git_diff_defaults(path)); });
}

std::expected<Work, std::string> list_git_changed_files(const ArgReader& args, const AppHandle&) {
  LANTERNFOLD_READ_ARG(path, args.text("path"));
  LANTERNFOLD_READ_ARG(request, args.value<git_metadata::GitDiffRequest>("request",
                                                                          git_metadata::git_diff_request_from_json));
  return Work([path = std::move(path), request = std::move(request)] {
    return result_json(git_metadata::list_git_changed_files(path, request));
  });
}

std::expected<Work, std::string> get_git_diff_text(const ArgReader& args, const AppHandle&) {
  LANTERNFOLD_READ_ARG(path, args.text("path"));
  LANTERNFOLD_READ_ARG(request, args.value<git_metadata::GitDiffRequest>("request",
                                                                          git_metadata::git_diff_request_from_json));
  return Work([path = std::move(path), request = std::move(request)] {
    return result_json(git_metadata::get_git_diff_text(path, request));
  });
}

std::expected<Work, std::string> get_git_file_diff_text(const ArgReader& args, const AppHandle&) {
  LANTERNFOLD_READ_ARG(path, args.text("path"));
  LANTERNFOLD_READ_ARG(request, args.value<git_metadata::GitDiffRequest>("request",
                                                                          git_metadata::git_diff_request_from_json));
  LANTERNFOLD_READ_ARG(relative_path, args.text("relativePath"));
  LANTERNFOLD_READ_ARG(old_relative_path, args.optional_text("oldRelativePath"));
  return Work([path = std::move(path), request = std::move(request), relative_path = std::move(relative_path),
               old_relative_path = std::move(old_relative_path)] {
    return result_json(git_metadata::get_git_file_diff_text(path, request, relative_path, old_relative_path));
  });
}

std::expected<Work, std::string> generate_context_bundle(const ArgReader& args, const AppHandle&) {
  LANTERNFOLD_READ_ARG(root, args.text("root"));
  LANTERNFOLD_READ_ARG(paths, args.texts("paths"));
  LANTERNFOLD_READ_ARG(user_instructions, args.text("userInstructions"));
  LANTERNFOLD_READ_ARG(format, args.enum_index("format", kBundleFormat));
  LANTERNFOLD_READ_ARG(secret_mode, args.optional_enum_index("secretMode", kSecretMode));
  LANTERNFOLD_READ_ARG(strictness, args.optional_enum_index("secretScannerStrictness", kStrictness));
  LANTERNFOLD_READ_ARG(metadata, args.value<context_bundle::ContextBundleMetadataInput>(
                                     "metadata", context_bundle::context_bundle_metadata_input_from_json));
  LANTERNFOLD_READ_ARG(diff_options, args.optional_value<context_bundle::ContextBundleDiffOptions>(
                                         "diffOptions", context_bundle::context_bundle_diff_options_from_json));
  const auto bundle_format =
      format == 0 ? context_bundle::ContextBundleFormat::Xml : context_bundle::ContextBundleFormat::Markdown;
  const auto mode = secret_mode.value_or(0) == 0 ? context_bundle::ContextBundleSecretMode::None
                                                 : context_bundle::ContextBundleSecretMode::Redact;
  return Work([root = std::move(root), paths = std::move(paths), user_instructions = std::move(user_instructions),
               bundle_format, mode, strictness = strictness_or_disabled(strictness), metadata = std::move(metadata),
               diff_options = std::move(diff_options)] {
    return result_json(context_bundle::generate_context_bundle(root, paths, user_instructions, bundle_format, mode,
                                                               strictness, metadata, diff_options));
  });
}

std::expected<Work, std::string> scan_context_bundle_for_secrets(const ArgReader& args, const AppHandle&) {
  LANTERNFOLD_READ_ARG(root, args.text("root"));
  LANTERNFOLD_READ_ARG(paths, args.texts("paths"));
  LANTERNFOLD_READ_ARG(user_instructions, args.text("userInstructions"));
  LANTERNFOLD_READ_ARG(diff_options, args.optional_value<context_bundle::ContextBundleDiffOptions>(
                                         "diffOptions", context_bundle::context_bundle_diff_options_from_json));
  LANTERNFOLD_READ_ARG(strictness, args.optional_enum_index("secretScannerStrictness", kStrictness));
  return Work([root = std::move(root), paths = std::move(paths), user_instructions = std::move(user_instructions),
               diff_options = std::move(diff_options), strictness = strictness_or_disabled(strictness)] {
    return result_json(
        context_bundle::scan_context_bundle_for_secrets(root, paths, user_instructions, diff_options, strictness));
  });
}

app_updates::UpdateContext update_context(const AppHandle& app) {
  app_updates::UpdateContext context;
  context.app_data_dir = [app] { return app_data_dir(app); };
  context.current_version = std::string(package_version(app));
  return context;
}

std::optional<app_updates::UpdateChannel> channel_of(const std::optional<std::size_t>& index) {
  if (!index) return std::nullopt;
  return *index == 0 ? app_updates::UpdateChannel::Current : app_updates::UpdateChannel::Stable;
}

std::expected<Work, std::string> load_update_state(const ArgReader&, const AppHandle& app) {
  return Work([app] { return result_json(app_updates::load_update_state(update_context(app))); });
}

std::expected<Work, std::string> check_for_updates(const ArgReader& args, const AppHandle& app) {
  LANTERNFOLD_READ_ARG(channel, args.optional_enum_index("channel", kUpdateChannel));
  return Work([app, channel = channel_of(channel)] {
    return result_json(app_updates::check_for_updates(update_context(app), channel));
  });
}

std::expected<Work, std::string> install_available_update(const ArgReader& args, const AppHandle& app) {
  LANTERNFOLD_READ_ARG(channel, args.optional_enum_index("channel", kUpdateChannel));
  return Work([app, channel = channel_of(channel)] {
    return result_json(app_updates::install_available_update(update_context(app), channel));
  });
}

#undef LANTERNFOLD_READ_ARG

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
      main_command("refresh_repository", refresh_repository),
      // Updates
      main_command("load_update_state", load_update_state),
      task_command("check_for_updates", "updateCheckFailed", check_for_updates),
      task_command("install_available_update", "updateInstallFailed", install_available_update),
      // Feedback and path-list import
      main_pending("load_feedback_logs"),
      main_pending("record_feedback_log", {record("input", "FeedbackLogInput")}),
      main_pending("clear_feedback_logs"),
      main_pending("build_feedback_report", {record("input", "FeedbackReportInput")}),
      main_pending("open_support_email"),
      main_pending("open_feedback_issues_url"),
      main_command("read_selection_list_file", read_selection_list_file),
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
      pool_command("scan_repository", "scanTaskFailed", scan_repository),
      pool_command("read_file_preview", "previewTaskFailed", read_file_preview),
      pool_command("open_file_in_editor", "openEditorTaskFailed", open_file_in_editor),
      pool_command("reveal_file_in_finder", "revealFinderTaskFailed", reveal_file_in_finder),
      pool_command("get_git_metadata", "gitMetadataTaskFailed", get_git_metadata),
      pool_command("get_git_diff_defaults", "gitDiffDefaultsTaskFailed", get_git_diff_defaults),
      pool_command("list_git_changed_files", "gitChangedFilesTaskFailed", list_git_changed_files),
      pool_command("get_git_diff_text", "gitDiffTextTaskFailed", get_git_diff_text),
      pool_command("get_git_file_diff_text", "gitFileDiffTextTaskFailed", get_git_file_diff_text),
      pool_command("resolve_local_dependencies", "dependencyResolutionTaskFailed", resolve_local_dependencies),
      pool_command("generate_context_bundle", "bundleTaskFailed", generate_context_bundle),
      pool_command("scan_context_bundle_for_secrets", "secretScanTaskFailed", scan_context_bundle_for_secrets),
  };
}

}  // namespace

std::span<const CommandEntry> command_entries() {
  static const std::vector<CommandEntry>* entries = new std::vector<CommandEntry>(build_entries());
  return *entries;
}

}  // namespace lib
