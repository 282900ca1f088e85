// The rows of the command table: for each command, how its arguments are decoded and which
// function of the command layer or of a component does its work.
#include "lib_commands.hpp"

#include <fmt/format.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <array>
#include <initializer_list>
#include <tuple>
#include <type_traits>
#include <vector>

#include "app_updates.hpp"
#include "context_bundle.hpp"
#include "dependency_resolver.hpp"
#include "editor.hpp"
#include "file_preview.hpp"
#include "git_metadata.hpp"
#include "prompt_templates.hpp"
#include "scanner.hpp"
#include "secret_scanner.hpp"
#include "selection_import.hpp"
#include "workspaces.hpp"

namespace lib {

namespace {

using settings::CommandError;

// An enum's decoded value is its index in these arrays, which the decoders below map by position:
// format 0 is Xml, secret mode 0 is None, update channel 0 is Current, and kStrictness must list
// names in the order of kStrictnessValues. Reordering an array changes what the page's strings
// mean.
constexpr std::array<std::string_view, 2> kBundleFormat = {"xml", "markdown"};
constexpr std::array<std::string_view, 2> kSecretMode = {"none", "redact"};
constexpr std::array<std::string_view, 3> kStrictness = {"disabled", "balanced", "strict"};
constexpr std::array<std::string_view, 2> kUpdateChannel = {"current", "stable"};

// Takes no arguments; anything the page sends is ignored, and the work returns a fixed JSON
// string.
std::expected<Work, std::string> decode_ping_backend(const ArgReader&, const AppHandle&) {
  return Work([]() -> settings::Result<Json> { return Json("Lanternfold backend online"); });
}

// Reads one argument into `var`, or ends the decoder with the refusal.
#define LANTERNFOLD_READ_ARG(var, read)                                   \
  auto var##_read = (read);                                               \
  if (!var##_read) return std::unexpected(std::move(var##_read.error())); \
  auto var = std::move(*var##_read)

// Path arguments are checked once all arguments are read, so a refusal of a later argument still
// comes first; a path holding NUL then answers "invalidPath" without running the command.
bool any_nul(std::initializer_list<std::string_view> paths) {
  // True when any given path contains a NUL byte; an empty list gives false.
  return std::any_of(paths.begin(), paths.end(), settings::holds_nul);
}
bool any_nul(const std::vector<std::string>& paths) {
  return std::any_of(paths.begin(), paths.end(), [](const std::string& path) { return settings::holds_nul(path); });
}
// Example: any_nul(paths, root) checks every element of paths, then wraps root into the
// initializer-list overload; this is how the NUL-check macro takes a vector followed by single
// paths.
template <typename... More>
bool any_nul(const std::vector<std::string>& paths, More&&... more) {
  return any_nul(paths) || any_nul({std::forward<More>(more)...});
}

// The refusal is a work item rather than a decode error, so it runs where the command would, and
// answers with the nul-in-path command error object instead of a refusal text.
Work refuse_nul_path() {
  return Work([]() -> settings::Result<Json> { return std::unexpected(settings::nul_in_path_error()); });
}

#define LANTERNFOLD_REFUSE_NUL_PATHS(...) \
  if (any_nul(__VA_ARGS__)) return refuse_nul_path()

// The answer of a work item: the error, or the value as JSON (null for a plain success, a JSON
// string for a text).
template <typename T>
settings::Result<Json> result_json(settings::Result<T>&& result) {
  // An error passes through unchanged; the branch is chosen at compile time from T, so a void
  // result becomes JSON null, a std::string becomes a JSON string, and any other type goes through
  // its to_json.
  if (!result) return std::unexpected(std::move(result.error()));
  if constexpr (std::is_void_v<T>) {
    return Json(nullptr);
  } else if constexpr (std::is_same_v<T, std::string>) {
    return Json(std::move(*result));
  } else {
    return to_json(*result);
  }
}

// Argument readers for the commands built from `app_command` and `store_command`.
constexpr auto text_arg(std::string_view key) {
  // Returns a reader of one required string argument for read_args; the key is kept as a view, so
  // it must outlive the reader, which string literals do.
  return [key](const ArgReader& args) { return args.text(key); };
}
template <typename T>
constexpr auto value_arg(std::string_view key, std::expected<T, std::string> (*read)(const Json&)) {
  // The reader function's fault text becomes the full refusal through ArgReader::value, which adds
  // the key and the command.
  return [key, read](const ArgReader& args) { return args.value<T>(key, read); };
}

// The tuple of what each reader yields on success: for example text_arg gives std::string, and
// value_arg with a reader of T gives T.
template <typename... Reads>
using ReadValues = std::tuple<typename std::invoke_result_t<const Reads&, const ArgReader&>::value_type...>;

// Reads the arguments in their declared order; the first that cannot be read ends it with its refusal.
std::expected<std::tuple<>, std::string> read_args(const ArgReader&) {
  return std::tuple<>{};
}
template <typename Read, typename... More>
std::expected<ReadValues<Read, More...>, std::string> read_args(const ArgReader& args, const Read& read,
                                                                const More&... more) {
  // Each reader runs before the rest, so for update_workspace a bad "id" is reported even when
  // "input" is also bad; reading stops at the first refusal.
  auto first = read(args);
  if (!first) return std::unexpected(std::move(first.error()));
  auto rest = read_args(args, more...);
  if (!rest) return std::unexpected(std::move(rest.error()));
  // The values are concatenated in declared order, which must match the parameter order of the
  // command they are applied to.
  return std::tuple_cat(std::make_tuple(std::move(*first)), std::move(*rest));
}

// The decoder of a command that works on the application's data: it reads the arguments, and its
// work item calls `command` with the application handle and them.
template <typename Command, typename... Reads>
constexpr auto app_command(Command command, Reads... reads) {
  // Decoding happens when the decoder is called, on the thread running the invocation; the work
  // captures the handle and the decoded values by value, so it owns everything it needs wherever
  // it later runs.
  return [command, reads...](const ArgReader& args, const AppHandle& app) -> std::expected<Work, std::string> {
    auto values = read_args(args, reads...);
    if (!values) return std::unexpected(std::move(values.error()));
    return Work([command, app, values = std::move(*values)] {
      // std::apply spreads the tuple after the handle, e.g. create_prompt_history_entry(app,
      // input).
      return std::apply([&](const auto&... value) { return result_json(command(app, value...)); }, values);
    });
  };
}

// The decoder of a command that is one operation of one store: its work item runs `operation`
// with the store's file and the arguments, under the store's lock.
template <typename Operation, typename... Reads>
constexpr auto store_command(std::string_view file_name, support::LockMode mode, Operation operation, Reads... reads) {
  // Builds on app_command: the command it passes receives the handle and the decoded values, and
  // hands the operation a store path instead of the handle.
  return app_command(
      [file_name, mode, operation](const AppHandle& app, const auto&... values) {
        // with_store is given the handle, the store's file name and the lock mode, and calls the
        // lambda with a path; the read-only operations in this file pass kRead, the writing ones
        // kChange.
        return with_store(app, file_name, mode,
                          [&](const std::filesystem::path& path) { return operation(path, values...); });
      },
      reads...);
}

constexpr std::array<settings::SecretScannerStrictness, 3> kStrictnessValues = {
    settings::SecretScannerStrictness::Disabled, settings::SecretScannerStrictness::Balanced,
    settings::SecretScannerStrictness::Strict};

// An absent strictness means "disabled": the stored setting is never consulted here.
settings::SecretScannerStrictness strictness_or_disabled(const std::optional<std::size_t>& index) {
  // Example: "strict" is index 2 and gives Strict; no value gives Disabled.
  return index ? kStrictnessValues[*index] : settings::SecretScannerStrictness::Disabled;
}

// Only the file's path is read and NUL-checked here; reading the list itself is left to the work.
std::expected<Work, std::string> decode_read_selection_list_file(const ArgReader& args, const AppHandle&) {
  LANTERNFOLD_READ_ARG(path, args.text("path"));
  LANTERNFOLD_REFUSE_NUL_PATHS({path});
  return Work([path = std::move(path)] { return result_json(selection_import::read_selection_list_file(path)); });
}

std::expected<Work, std::string> decode_scan_repository(const ArgReader& args, const AppHandle&) {
  LANTERNFOLD_READ_ARG(path, args.text("path"));
  // An absent or null pattern list becomes an empty list, not a refusal.
  LANTERNFOLD_READ_ARG(patterns, args.optional_texts("customExcludePatterns"));
  scanner::ScanOptions options;
  options.custom_exclude_patterns = std::move(patterns).value_or(std::vector<std::string>{});
  LANTERNFOLD_REFUSE_NUL_PATHS({path});
  return Work([path = std::move(path), options = std::move(options)]() -> settings::Result<Json> {
    // A scan failure is returned as its command error; only a successful tree is written to text.
    auto result = scanner::scan_repository_with_options(path, options);
    if (!result) return std::unexpected(std::move(result.error()));
    // Written without recursion: a scanned tree may be nested thousands of levels deep.
    return prewritten_json(scanner::to_json_text(*result));
  });
}

std::expected<Work, std::string> decode_resolve_local_dependencies(const ArgReader& args, const AppHandle&) {
  // Arguments are refused in the order root, paths, maxDepth; an absent maxDepth is passed on as
  // an empty optional.
  LANTERNFOLD_READ_ARG(root, args.text("root"));
  LANTERNFOLD_READ_ARG(paths, args.texts("paths"));
  LANTERNFOLD_READ_ARG(max_depth, args.optional_u32("maxDepth"));
  // Every element of paths is checked, then root.
  LANTERNFOLD_REFUSE_NUL_PATHS(paths, root);
  // max_depth is a small optional copied into the work, while the strings are moved.
  return Work([root = std::move(root), paths = std::move(paths), max_depth] {
    return result_json(dependency_resolver::resolve_local_dependencies(root, paths, max_depth));
  });
}

std::expected<Work, std::string> decode_refresh_repository(const ArgReader& args, const AppHandle&) {
  // Builds the repository metadata through settings; this row runs on the main thread.
  LANTERNFOLD_READ_ARG(path, args.text("path"));
  LANTERNFOLD_REFUSE_NUL_PATHS({path});
  return Work([path = std::move(path)] { return result_json(settings::build_repository_metadata(path)); });
}

std::expected<Work, std::string> decode_open_file_in_editor(const ArgReader& args, const AppHandle&) {
  // The editor is decoded by the settings reader, whose fault text becomes the "preferredEditor"
  // refusal; line may be absent.
  LANTERNFOLD_READ_ARG(repo_root, args.text("repoRoot"));
  LANTERNFOLD_READ_ARG(path, args.text("path"));
  LANTERNFOLD_READ_ARG(editor,
                       args.value<settings::PreferredEditor>("preferredEditor", settings::preferred_editor_from_json));
  LANTERNFOLD_READ_ARG(line, args.optional_u32("line"));
  // Only the two path texts are checked; editor and line carry no path.
  LANTERNFOLD_REFUSE_NUL_PATHS({repo_root, path});
  return Work([repo_root = std::move(repo_root), path = std::move(path), editor, line] {
    return result_json(editor::open_file_in_editor(repo_root, path, editor, line));
  });
}

// Same arguments and refusal order as open_file_in_editor, without editor and line.
std::expected<Work, std::string> decode_reveal_file_in_finder(const ArgReader& args, const AppHandle&) {
  LANTERNFOLD_READ_ARG(repo_root, args.text("repoRoot"));
  LANTERNFOLD_READ_ARG(path, args.text("path"));
  LANTERNFOLD_REFUSE_NUL_PATHS({repo_root, path});
  return Work([repo_root = std::move(repo_root), path = std::move(path)] {
    return result_json(editor::reveal_file_in_finder(repo_root, path));
  });
}

std::expected<Work, std::string> decode_read_file_preview(const ArgReader& args, const AppHandle&) {
  LANTERNFOLD_READ_ARG(root, args.text("root"));
  LANTERNFOLD_READ_ARG(path, args.text("path"));
  LANTERNFOLD_READ_ARG(
      options, args.value<file_preview::FilePreviewOptions>("options", file_preview::file_preview_options_from_json));
  LANTERNFOLD_REFUSE_NUL_PATHS({root, path});
  return Work([root = std::move(root), path = std::move(path), options] {
    return result_json(file_preview::read_file_preview(root, path, options));
  });
}

std::expected<Work, std::string> decode_get_git_metadata(const ArgReader& args, const AppHandle&) {
  LANTERNFOLD_READ_ARG(path, args.text("path"));
  LANTERNFOLD_REFUSE_NUL_PATHS({path});
  return Work([path = std::move(path)] { return result_json(git_metadata::detect_git_metadata(path)); });
}

std::expected<Work, std::string> decode_get_git_diff_defaults(const ArgReader& args, const AppHandle&) {
  LANTERNFOLD_READ_ARG(path, args.text("path"));
  LANTERNFOLD_REFUSE_NUL_PATHS({path});
  return Work([path = std::move(path)] { return result_json(git_metadata::get_git_diff_defaults(path)); });
}

std::expected<Work, std::string> decode_list_git_changed_files(const ArgReader& args, const AppHandle&) {
  LANTERNFOLD_READ_ARG(path, args.text("path"));
  LANTERNFOLD_READ_ARG(request,
                       args.value<git_metadata::GitDiffRequest>("request", git_metadata::git_diff_request_from_json));
  // The git decoders check only the repository path for NUL; the decoded request is not checked.
  LANTERNFOLD_REFUSE_NUL_PATHS({path});
  return Work([path = std::move(path), request = std::move(request)] {
    return result_json(git_metadata::list_git_changed_files(path, request));
  });
}

std::expected<Work, std::string> decode_get_git_diff_text(const ArgReader& args, const AppHandle&) {
  LANTERNFOLD_READ_ARG(path, args.text("path"));
  LANTERNFOLD_READ_ARG(request,
                       args.value<git_metadata::GitDiffRequest>("request", git_metadata::git_diff_request_from_json));
  LANTERNFOLD_REFUSE_NUL_PATHS({path});
  return Work([path = std::move(path), request = std::move(request)] {
    return result_json(git_metadata::get_git_diff_text(path, request));
  });
}

std::expected<Work, std::string> decode_get_git_file_diff_text(const ArgReader& args, const AppHandle&) {
  LANTERNFOLD_READ_ARG(path, args.text("path"));
  LANTERNFOLD_READ_ARG(request,
                       args.value<git_metadata::GitDiffRequest>("request", git_metadata::git_diff_request_from_json));
  LANTERNFOLD_READ_ARG(relative_path, args.text("relativePath"));
  LANTERNFOLD_READ_ARG(old_relative_path, args.optional_text("oldRelativePath"));
  // An absent oldRelativePath is checked as an empty string, which holds no NUL, so only a given
  // one can cause the refusal.
  LANTERNFOLD_REFUSE_NUL_PATHS({path, relative_path, old_relative_path.value_or("")});
  return Work([path = std::move(path), request = std::move(request), relative_path = std::move(relative_path),
               old_relative_path = std::move(old_relative_path)] {
    return result_json(git_metadata::get_git_file_diff_text(path, request, relative_path, old_relative_path));
  });
}

std::expected<Work, std::string> decode_generate_context_bundle(const ArgReader& args, const AppHandle&) {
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
  // Index 0 of kBundleFormat is "xml", so "markdown" gives Markdown.
  const auto bundle_format =
      format == 0 ? context_bundle::ContextBundleFormat::Xml : context_bundle::ContextBundleFormat::Markdown;
  // An absent secretMode counts as index 0, "none"; "redact" gives Redact.
  const auto mode = secret_mode.value_or(0) == 0 ? context_bundle::ContextBundleSecretMode::None
                                                 : context_bundle::ContextBundleSecretMode::Redact;
  LANTERNFOLD_REFUSE_NUL_PATHS(paths, root);
  return Work([root = std::move(root), paths = std::move(paths), user_instructions = std::move(user_instructions),
               bundle_format, mode, strictness = strictness_or_disabled(strictness), metadata = std::move(metadata),
               diff_options = std::move(diff_options)] {
    // The content is the whole bundle: the reply is written while the files are read rather
    // than through a Json value. A carrier that takes streamed text gets everything after the
    // metadata block as it is written, ahead of the reply.
    context_bundle::TextSink body;
    // Streaming is decided on the thread running the work: the StreamingScope opened by
    // run_invocation makes the pointer non-null only for a carrier that takes streamed text.
    if (Responder* streaming = streaming_responder()) {
      // The path names the reply's top-level "content" string, so the streamed pieces belong to
      // that string when the reply is a result.
      streaming->begin_stream(R"(["content"])");
      // Each piece is forwarded in the order the bundle writer produces it, from this thread.
      body = [streaming](std::string_view piece) { streaming->stream(piece); };
    }
    auto reply = context_bundle::generate_context_bundle_reply(root, paths, user_instructions, bundle_format, mode,
                                                               strictness, metadata, diff_options, {}, body);
    // Writing settings::Result<Json> on every return gives the lambda the same deduced return type
    // on each path.
    if (!reply) return settings::Result<Json>(std::unexpected(std::move(reply.error())));
#if defined(__GLIBC__)
    // The reading threads' freed buffers stay with the allocator's per-thread arenas: hand them
    // back while the reply waits to be sent.
    ::malloc_trim(0);
#endif
    // The reply is an optional text: when present it is delivered as written; when empty, the
    // bundle is generated again as a value below.
    if (*reply) return settings::Result<Json>(prewritten_json(std::move(**reply)));
    // A text that is not UTF-8 (instructions no JSON call can send): the JSON writer refuses it,
    // in its own words.
    auto bundle = context_bundle::generate_context_bundle(root, paths, user_instructions, bundle_format, mode,
                                                          strictness, metadata, diff_options);
    if (!bundle) return settings::Result<Json>(std::unexpected(std::move(bundle.error())));
    // to_json carries the non-UTF-8 text into the Json value; the responder's strict writer then
    // fails, and resolve turns that failure into a rejection with the writer's own message.
    return settings::Result<Json>(to_json(*bundle));
  });
}

std::expected<Work, std::string> decode_scan_context_bundle_for_secrets(const ArgReader& args, const AppHandle&) {
  LANTERNFOLD_READ_ARG(root, args.text("root"));
  LANTERNFOLD_READ_ARG(paths, args.texts("paths"));
  LANTERNFOLD_READ_ARG(user_instructions, args.text("userInstructions"));
  LANTERNFOLD_READ_ARG(diff_options, args.optional_value<context_bundle::ContextBundleDiffOptions>(
                                         "diffOptions", context_bundle::context_bundle_diff_options_from_json));
  // Unlike generate_context_bundle, diffOptions is read before secretScannerStrictness, so the
  // refusal order differs; no format or secret mode is taken.
  LANTERNFOLD_READ_ARG(strictness, args.optional_enum_index("secretScannerStrictness", kStrictness));
  LANTERNFOLD_REFUSE_NUL_PATHS(paths, root);
  return Work([root = std::move(root), paths = std::move(paths), user_instructions = std::move(user_instructions),
               diff_options = std::move(diff_options), strictness = strictness_or_disabled(strictness)] {
    return result_json(
        context_bundle::scan_context_bundle_for_secrets(root, paths, user_instructions, diff_options, strictness));
  });
}

// app_data_dir is captured as a function, not a path, so the directory is resolved, and may fail,
// only when the update code asks for it; the handle is copied into it.
app_updates::UpdateContext update_context(const AppHandle& app) {
  app_updates::UpdateContext context;
  context.app_data_dir = [app] { return app_data_dir(app); };
  context.current_version = std::string(package_version(app));
  return context;
}

// Absent stays absent here, unlike strictness, which becomes Disabled.
std::optional<app_updates::UpdateChannel> channel_of(const std::optional<std::size_t>& index) {
  if (!index) return std::nullopt;
  return *index == 0 ? app_updates::UpdateChannel::Current : app_updates::UpdateChannel::Stable;
}

std::expected<Work, std::string> decode_load_update_state(const ArgReader&, const AppHandle& app) {
  // Takes no arguments; everything comes through the handle.
  return Work([app] { return result_json(app_updates::load_update_state(update_context(app))); });
}

std::expected<Work, std::string> decode_check_for_updates(const ArgReader& args, const AppHandle& app) {
  LANTERNFOLD_READ_ARG(channel, args.optional_enum_index("channel", kUpdateChannel));
  // The channel is converted before capture, so the work holds an update channel, not an index.
  return Work([app, channel = channel_of(channel)] {
    return result_json(app_updates::check_for_updates(update_context(app), channel));
  });
}

std::expected<Work, std::string> decode_install_available_update(const ArgReader& args, const AppHandle& app) {
  // Same channel handling as check_for_updates; the two differ in the operation and in their
  // failure code in the table.
  LANTERNFOLD_READ_ARG(channel, args.optional_enum_index("channel", kUpdateChannel));
  return Work([app, channel = channel_of(channel)] {
    return result_json(app_updates::install_available_update(update_context(app), channel));
  });
}

// ---- Settings, user library and bundle export (main thread) ----

constexpr auto decode_load_app_settings = app_command(load_app_settings);

// Written by hand rather than with app_command so the path can be NUL-checked before the work is
// made.
std::expected<Work, std::string> decode_set_selected_repository(const ArgReader& args, const AppHandle& app) {
  LANTERNFOLD_READ_ARG(path, args.text("path"));
  LANTERNFOLD_REFUSE_NUL_PATHS({path});
  return Work([app, path = std::move(path)] { return result_json(set_selected_repository(app, path)); });
}

// With no readers, read_args yields an empty tuple and the operation gets only the store's path.
constexpr auto decode_clear_repository = store_command(kSettingsFile, kChange, clear_repository);
constexpr auto decode_set_preferred_editor = store_command(
    kSettingsFile, kChange, set_preferred_editor, value_arg("preferredEditor", settings::preferred_editor_from_json));
constexpr auto decode_save_app_preferences_command = store_command(
    kSettingsFile, kChange, save_app_preferences, value_arg("input", settings::app_preferences_input_from_json));

constexpr auto decode_load_feedback_logs = store_command(kFeedbackLogFile, kRead, feedback::load_feedback_logs);
constexpr auto decode_record_feedback_log = store_command(kFeedbackLogFile, kChange, feedback::record_feedback_log,
                                                          value_arg("input", feedback::feedback_log_input_from_json));
constexpr auto decode_clear_feedback_logs = store_command(kFeedbackLogFile, kChange, clear_feedback_logs);
constexpr auto decode_build_feedback_report =
    store_command(kFeedbackLogFile, kRead, feedback::build_feedback_report,
                  value_arg("input", feedback::feedback_report_input_from_json));

// The contact actions open fixed destinations only; nothing the page sends reaches the opener.
std::expected<Work, std::string> decode_open_support_email(const ArgReader&, const AppHandle&) {
  return Work([] { return result_json(feedback::open_fixed_external_target(feedback::kSupportEmailTarget)); });
}

std::expected<Work, std::string> decode_open_feedback_issues_url(const ArgReader&, const AppHandle&) {
  return Work([] { return result_json(feedback::open_fixed_external_target(feedback::kFeedbackIssuesUrl)); });
}

constexpr auto decode_load_prompt_history = store_command(kHistoryFile, kRead, prompt_history::load_prompt_history);
// Built with app_command rather than store_command, so the operation receives the handle itself
// and this decoder arranges no store lock.
constexpr auto decode_create_prompt_history_entry =
    app_command(create_prompt_history_entry, value_arg("input", prompt_history::prompt_history_entry_input_from_json));
// Runs on the pool, as its table row says, under the history file's change lock.
constexpr auto decode_delete_prompt_history_entry =
    store_command(kHistoryFile, kChange, prompt_history::delete_prompt_history_entry, text_arg("id"));
constexpr auto decode_clear_prompt_history = store_command(kHistoryFile, kChange, clear_prompt_history);

// Only path is NUL-checked; content is not checked.
std::expected<Work, std::string> decode_export_context_bundle(const ArgReader& args, const AppHandle&) {
  LANTERNFOLD_READ_ARG(path, args.text("path"));
  LANTERNFOLD_READ_ARG(content, args.text("content"));
  LANTERNFOLD_REFUSE_NUL_PATHS({path});
  return Work([path = std::move(path), content = std::move(content)] {
    return result_json(export_context_bundle(path, content));
  });
}

// all_templates is called with the file's path under a read lock; the template commands run on the
// main thread.
constexpr auto decode_load_prompt_templates = store_command(kTemplatesFile, kRead, prompt_templates::all_templates);
constexpr auto decode_create_prompt_template =
    store_command(kTemplatesFile, kChange, prompt_templates::create_prompt_template,
                  value_arg("input", prompt_templates::prompt_template_input_from_json));
constexpr auto decode_duplicate_prompt_template =
    store_command(kTemplatesFile, kChange, prompt_templates::duplicate_prompt_template, text_arg("templateId"));
constexpr auto decode_delete_prompt_template =
    store_command(kTemplatesFile, kChange, prompt_templates::delete_prompt_template, text_arg("templateId"));
constexpr auto decode_export_prompt_templates_json =
    store_command(kTemplatesFile, kRead, prompt_templates::export_prompt_templates_json);
// The templates to import arrive as the string argument "json", not as a parsed value, so parsing
// is left to the operation.
constexpr auto decode_import_prompt_templates_json =
    store_command(kTemplatesFile, kChange, prompt_templates::import_prompt_templates_json, text_arg("json"));

// One reader shared by create and update, so both refuse a bad "input" the same way.
constexpr auto kWorkspaceInput = value_arg("input", workspaces::workspace_preset_input_from_json);
constexpr auto decode_load_workspaces = store_command(kWorkspacesFile, kRead, workspaces::load_workspaces);
constexpr auto decode_create_workspace =
    store_command(kWorkspacesFile, kChange, workspaces::create_workspace, kWorkspaceInput);
// Refusal order is "id" then "input", matching the operation's parameter order after the path.
constexpr auto decode_update_workspace =
    store_command(kWorkspacesFile, kChange, workspaces::update_workspace, text_arg("id"), kWorkspaceInput);
constexpr auto decode_rename_workspace =
    store_command(kWorkspacesFile, kChange, workspaces::rename_workspace, text_arg("id"), text_arg("name"));
constexpr auto decode_delete_workspace =
    store_command(kWorkspacesFile, kChange, workspaces::delete_workspace, text_arg("id"));

#undef LANTERNFOLD_READ_ARG
#undef LANTERNFOLD_REFUSE_NUL_PATHS

// Main commands get no failure code; dispatch uses "internalError" for them instead.
CommandEntry main_command(std::string_view name, Decoder decode) {
  return CommandEntry{CommandInfo{name, CommandRuns::Main, {}}, std::move(decode)};
}
// failure_code becomes the error code of a throw caught by run_guarded and of the cancellation
// answer.
CommandEntry pool_command(std::string_view name, std::string_view failure_code, Decoder decode) {
  return CommandEntry{CommandInfo{name, CommandRuns::Pool, failure_code}, std::move(decode)};
}
CommandEntry task_command(std::string_view name, std::string_view failure_code, Decoder decode) {
  return CommandEntry{CommandInfo{name, CommandRuns::Task, failure_code}, std::move(decode)};
}

// The order here is the order command_table reports; names must differ, because the name map keeps
// the first entry of a duplicate name and the later one could never be called.
std::vector<CommandEntry> build_entries() {
  return {
      // Settings and repository
      main_command("ping_backend", decode_ping_backend),
      main_command("load_app_settings", decode_load_app_settings),
      main_command("set_selected_repository", decode_set_selected_repository),
      main_command("clear_repository", decode_clear_repository),
      main_command("set_preferred_editor", decode_set_preferred_editor),
      main_command("save_app_preferences_command", decode_save_app_preferences_command),
      main_command("refresh_repository", decode_refresh_repository),
      // Updates
      main_command("load_update_state", decode_load_update_state),
      task_command("check_for_updates", app_updates::kCheckFailedCode, decode_check_for_updates),
      task_command("install_available_update", app_updates::kInstallFailedCode, decode_install_available_update),
      // Feedback and path-list import
      main_command("load_feedback_logs", decode_load_feedback_logs),
      main_command("record_feedback_log", decode_record_feedback_log),
      main_command("clear_feedback_logs", decode_clear_feedback_logs),
      main_command("build_feedback_report", decode_build_feedback_report),
      main_command("open_support_email", decode_open_support_email),
      main_command("open_feedback_issues_url", decode_open_feedback_issues_url),
      main_command("read_selection_list_file", decode_read_selection_list_file),
      // Prompt history and bundle export
      // (the history's store work runs on the pool: a large history must never hold up the window)
      pool_command("load_prompt_history", "loadPromptHistoryTaskFailed", decode_load_prompt_history),
      pool_command("create_prompt_history_entry", "createPromptHistoryEntryTaskFailed",
                   decode_create_prompt_history_entry),
      pool_command("delete_prompt_history_entry", "deletePromptHistoryEntryTaskFailed",
                   decode_delete_prompt_history_entry),
      pool_command("clear_prompt_history", "clearPromptHistoryTaskFailed", decode_clear_prompt_history),
      main_command("export_context_bundle", decode_export_context_bundle),
      // Prompt templates
      main_command("load_prompt_templates", decode_load_prompt_templates),
      main_command("create_prompt_template", decode_create_prompt_template),
      main_command("duplicate_prompt_template", decode_duplicate_prompt_template),
      main_command("delete_prompt_template", decode_delete_prompt_template),
      main_command("export_prompt_templates_json", decode_export_prompt_templates_json),
      main_command("import_prompt_templates_json", decode_import_prompt_templates_json),
      // Workspaces
      main_command("load_workspaces", decode_load_workspaces),
      main_command("create_workspace", decode_create_workspace),
      main_command("update_workspace", decode_update_workspace),
      main_command("rename_workspace", decode_rename_workspace),
      main_command("delete_workspace", decode_delete_workspace),
      // Repository work on the pool for blocking work
      pool_command("scan_repository", "scanTaskFailed", decode_scan_repository),
      pool_command("read_file_preview", "previewTaskFailed", decode_read_file_preview),
      pool_command("open_file_in_editor", "openEditorTaskFailed", decode_open_file_in_editor),
      pool_command("reveal_file_in_finder", "revealFinderTaskFailed", decode_reveal_file_in_finder),
      pool_command("get_git_metadata", "gitMetadataTaskFailed", decode_get_git_metadata),
      pool_command("get_git_diff_defaults", "gitDiffDefaultsTaskFailed", decode_get_git_diff_defaults),
      pool_command("list_git_changed_files", "gitChangedFilesTaskFailed", decode_list_git_changed_files),
      pool_command("get_git_diff_text", "gitDiffTextTaskFailed", decode_get_git_diff_text),
      pool_command("get_git_file_diff_text", "gitFileDiffTextTaskFailed", decode_get_git_file_diff_text),
      pool_command("resolve_local_dependencies", "dependencyResolutionTaskFailed", decode_resolve_local_dependencies),
      pool_command("generate_context_bundle", "bundleTaskFailed", decode_generate_context_bundle),
      pool_command("scan_context_bundle_for_secrets", "secretScanTaskFailed", decode_scan_context_bundle_for_secrets),
  };
}

}  // namespace

std::span<const CommandEntry> command_entries() {
  // Made once on first use and never freed, so CommandInfo views and the entry pointers held by
  // the name map and the pool's work lambdas stay valid until the process ends, even while pool
  // threads still run.
  static const std::vector<CommandEntry>* entries = new std::vector<CommandEntry>(build_entries());
  return *entries;
}

}  // namespace lib
