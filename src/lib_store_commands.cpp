// The commands that read and write the application's own files (settings, history, templates,
// workspaces, feedback log) and the bundle export. Nothing is cached: every call resolves the
// application-data directory and reads its store again, so a change made elsewhere is seen.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "lib_commands.hpp"
#include "support/file_lock.hpp"
#include "support/unicode.hpp"

namespace lib {

namespace fs = std::filesystem;
using settings::CommandError;
using settings::Result;

namespace {

constexpr std::string_view kSettingsFile = "settings.json";
constexpr std::string_view kHistoryFile = "prompt_history.json";
constexpr std::string_view kTemplatesFile = "prompt_templates.json";
constexpr std::string_view kWorkspacesFile = "workspaces.json";
constexpr std::string_view kFeedbackLogFile = "feedback-errors.json";

constexpr std::uint64_t kMinContextBudget = 1000;
constexpr std::uint64_t kMaxContextBudget = 2000000;
constexpr std::uint32_t kMinRetentionDays = 1;
constexpr std::uint32_t kMaxRetentionDays = 3650;

Result<fs::path> store_path(const AppHandle& app, std::string_view file_name) {
  auto dir = app_data_dir(app);
  if (!dir) return std::unexpected(std::move(dir.error()));
  return *dir / file_name;
}

// A second window, or the harness beside the window, works on the same files. Every change is one
// read-change-write under the store's exclusive lock, so no acknowledged change is overwritten by
// a writer that read the file before it; reads take the shared lock so they never move aside a
// file that a writer has just replaced.
Result<std::optional<support::FileLock>> lock_store(const fs::path& path, support::LockMode mode) {
  const std::string context = "Unable to lock " + path.filename().string();
  if (mode == support::LockMode::Shared) {
    // Nothing to read yet: no folder, no store, and a read creates neither.
    std::error_code ec;
    if (!fs::is_directory(path.parent_path(), ec)) return std::optional<support::FileLock>{};
  } else {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) return std::unexpected(CommandError::from_io(context, support::IoError::from_errno(ec.value())));
  }
  auto lock = support::FileLock::acquire(path, mode);
  if (!lock) {
    // A folder we may read but not write (a read-only copy of the data) still reads unlocked.
    if (mode == support::LockMode::Shared) return std::optional<support::FileLock>{};
    return std::unexpected(CommandError::from_io(context, lock.error()));
  }
  return std::optional<support::FileLock>{std::move(*lock)};
}

// Runs `operation` on the store's path while holding its lock.
template <typename Operation>
auto locked(const fs::path& path, support::LockMode mode, Operation&& operation) -> decltype(operation(path)) {
  auto lock = lock_store(path, mode);
  if (!lock) return std::unexpected(std::move(lock.error()));
  return operation(path);
}

template <typename Operation>
auto with_store(const AppHandle& app, std::string_view file_name, support::LockMode mode, Operation&& operation)
    -> decltype(operation(std::declval<const fs::path&>())) {
  auto path = store_path(app, file_name);
  if (!path) return std::unexpected(std::move(path.error()));
  return locked(*path, mode, std::forward<Operation>(operation));
}

constexpr auto kRead = support::LockMode::Shared;
constexpr auto kChange = support::LockMode::Exclusive;

// Reads the settings, lets `change` alter them, and writes the whole record back. The write is
// the last step, so a failure leaves the file as it was.
template <typename Change>
Result<settings::AppSettings> update_settings_file(const fs::path& path, Change&& change) {
  auto current = settings::read_settings(path);
  if (!current) return std::unexpected(std::move(current.error()));
  settings::AppSettings updated = std::move(*current);
  if (auto changed = change(updated); !changed) return std::unexpected(std::move(changed.error()));
  updated.schema_version = settings::kSettingsSchemaVersion;
  if (auto written = settings::write_settings(path, updated); !written) {
    return std::unexpected(std::move(written.error()));
  }
  return updated;
}

template <typename Change>
Result<settings::AppSettings> update_settings(const AppHandle& app, Change&& change) {
  return with_store(app, kSettingsFile, kChange,
                    [&](const fs::path& path) { return update_settings_file(path, std::forward<Change>(change)); });
}

std::optional<std::string> normalized_template_id(const std::optional<std::string>& id) {
  if (!id) return std::nullopt;
  const std::string_view trimmed = support::trim(*id);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace

// ---- Settings ----------------------------------------------------------------------------------

Result<settings::SettingsLoadResult> load_app_settings(const AppHandle& app) {
  auto stored = with_store(app, kSettingsFile, kRead, settings::read_settings);
  if (!stored) return std::unexpected(std::move(stored.error()));

  settings::SettingsLoadResult result{std::move(*stored), std::nullopt};
  // The stored path is checked on every load but never rewritten here: the file keeps what the
  // user chose, so a folder that comes back (a remounted disk) is found again.
  if (result.settings.selected_repository_path) {
    auto metadata = settings::build_repository_metadata(*result.settings.selected_repository_path);
    if (metadata) {
      result.settings.selected_repository_path = std::move(metadata->path);
    } else {
      result.settings.selected_repository_path.reset();
      result.repository_error = std::move(metadata.error());
    }
  }
  return result;
}

Result<settings::AppSettings> set_selected_repository(const AppHandle& app, std::string_view path) {
  auto settings_path = store_path(app, kSettingsFile);
  if (!settings_path) return std::unexpected(std::move(settings_path.error()));
  // The folder is checked before the settings are read, so a bad choice changes nothing.
  auto canonical = settings::validate_repository_path(path);
  if (!canonical) return std::unexpected(std::move(canonical.error()));
  const auto choose = [&](settings::AppSettings& s) -> settings::Status {
    std::string text = canonical->string();
    if (!support::is_valid_utf8(text)) {
      return std::unexpected(
          CommandError::make("invalidPath", "Selected path contains non-Unicode characters that cannot be stored"));
    }
    s.selected_repository_path = std::move(text);
    return {};
  };
  return locked(*settings_path, kChange, [&](const fs::path& file) { return update_settings_file(file, choose); });
}

Result<settings::AppSettings> clear_repository(const AppHandle& app) {
  return update_settings(app, [](settings::AppSettings& s) -> settings::Status {
    s.selected_repository_path.reset();
    return {};
  });
}

Result<settings::AppSettings> set_preferred_editor(const AppHandle& app, settings::PreferredEditor editor) {
  return update_settings(app, [editor](settings::AppSettings& s) -> settings::Status {
    s.preferred_editor = editor;
    return {};
  });
}

Result<settings::AppSettings> save_app_preferences_command(const AppHandle& app,
                                                           const settings::AppPreferencesInput& input) {
  return update_settings(app, [&input](settings::AppSettings& s) -> settings::Status {
    s.preferred_editor = input.preferred_editor;
    s.default_output_format = input.default_output_format;
    s.secret_scanner_strictness = input.secret_scanner_strictness;
    s.update_channel = input.update_channel;
    s.auto_check_updates = input.auto_check_updates;
    s.default_context_budget = std::clamp(input.default_context_budget, kMinContextBudget, kMaxContextBudget);
    s.history_retention_days = std::clamp(input.history_retention_days, kMinRetentionDays, kMaxRetentionDays);
    s.default_prompt_template_id = normalized_template_id(input.default_prompt_template_id);
    return {};
  });
}

// ---- Prompt history ----------------------------------------------------------------------------

Result<std::vector<prompt_history::PromptHistoryEntry>> load_prompt_history(const AppHandle& app) {
  return with_store(app, kHistoryFile, kRead,
                    [&](const fs::path& path) { return prompt_history::load_prompt_history(path); });
}

Result<std::vector<prompt_history::PromptHistoryEntry>> create_prompt_history_entry(
    const AppHandle& app, prompt_history::PromptHistoryEntryInput input) {
  auto dir = app_data_dir(app);
  if (!dir) return std::unexpected(std::move(dir.error()));
  // Only read: a history entry never creates or rewrites the settings file.
  auto current = locked(*dir / kSettingsFile, kRead, settings::read_settings);
  if (!current) return std::unexpected(std::move(current.error()));
  return locked(*dir / kHistoryFile, kChange, [&](const fs::path& path) {
    return prompt_history::create_prompt_history_entry(path, std::move(input), current->history_retention_days,
                                                       kHistoryEntryCap);
  });
}

Result<std::vector<prompt_history::PromptHistoryEntry>> delete_prompt_history_entry(const AppHandle& app,
                                                                                    std::string_view id) {
  return with_store(app, kHistoryFile, kChange,
                    [&](const fs::path& path) { return prompt_history::delete_prompt_history_entry(path, id); });
}

Result<std::vector<prompt_history::PromptHistoryEntry>> clear_prompt_history(const AppHandle& app) {
  return with_store(app, kHistoryFile, kChange,
                    [](const fs::path& path) -> Result<std::vector<prompt_history::PromptHistoryEntry>> {
                      auto written = prompt_history::write_store(path, prompt_history::PromptHistoryStore{});
                      if (!written) return std::unexpected(std::move(written.error()));
                      return std::vector<prompt_history::PromptHistoryEntry>{};
                    });
}

// ---- Prompt templates --------------------------------------------------------------------------

Result<std::vector<prompt_templates::PromptTemplate>> load_prompt_templates(const AppHandle& app) {
  return with_store(app, kTemplatesFile, kRead,
                    [&](const fs::path& path) { return prompt_templates::all_templates(path); });
}

Result<std::vector<prompt_templates::PromptTemplate>> create_prompt_template(
    const AppHandle& app, prompt_templates::PromptTemplateInput input) {
  return with_store(app, kTemplatesFile, kChange, [&](const fs::path& path) {
    return prompt_templates::create_prompt_template(path, std::move(input));
  });
}

Result<std::vector<prompt_templates::PromptTemplate>> duplicate_prompt_template(const AppHandle& app,
                                                                                std::string_view id) {
  return with_store(app, kTemplatesFile, kChange,
                    [&](const fs::path& path) { return prompt_templates::duplicate_prompt_template(path, id); });
}

Result<std::vector<prompt_templates::PromptTemplate>> delete_prompt_template(const AppHandle& app,
                                                                             std::string_view id) {
  return with_store(app, kTemplatesFile, kChange,
                    [&](const fs::path& path) { return prompt_templates::delete_prompt_template(path, id); });
}

Result<std::string> export_prompt_templates_json(const AppHandle& app) {
  return with_store(app, kTemplatesFile, kRead,
                    [&](const fs::path& path) { return prompt_templates::export_prompt_templates_json(path); });
}

Result<std::vector<prompt_templates::PromptTemplate>> import_prompt_templates_json(const AppHandle& app,
                                                                                   std::string_view json) {
  return with_store(app, kTemplatesFile, kChange,
                    [&](const fs::path& path) { return prompt_templates::import_prompt_templates_json(path, json); });
}

// ---- Workspaces --------------------------------------------------------------------------------

Result<std::vector<workspaces::WorkspacePreset>> load_workspaces(const AppHandle& app) {
  return with_store(app, kWorkspacesFile, kRead,
                    [&](const fs::path& path) { return workspaces::load_workspaces(path); });
}

Result<std::vector<workspaces::WorkspacePreset>> create_workspace(const AppHandle& app,
                                                                  workspaces::WorkspacePresetInput input) {
  return with_store(app, kWorkspacesFile, kChange,
                    [&](const fs::path& path) { return workspaces::create_workspace(path, std::move(input)); });
}

Result<std::vector<workspaces::WorkspacePreset>> update_workspace(const AppHandle& app, std::string_view id,
                                                                  workspaces::WorkspacePresetInput input) {
  return with_store(app, kWorkspacesFile, kChange,
                    [&](const fs::path& path) { return workspaces::update_workspace(path, id, std::move(input)); });
}

Result<std::vector<workspaces::WorkspacePreset>> rename_workspace(const AppHandle& app, std::string_view id,
                                                                  std::string_view name) {
  return with_store(app, kWorkspacesFile, kChange,
                    [&](const fs::path& path) { return workspaces::rename_workspace(path, id, name); });
}

Result<std::vector<workspaces::WorkspacePreset>> delete_workspace(const AppHandle& app, std::string_view id) {
  return with_store(app, kWorkspacesFile, kChange,
                    [&](const fs::path& path) { return workspaces::delete_workspace(path, id); });
}

// ---- Feedback ----------------------------------------------------------------------------------

Result<std::vector<feedback::FeedbackLogEntry>> load_feedback_logs(const AppHandle& app) {
  return with_store(app, kFeedbackLogFile, kRead,
                    [&](const fs::path& path) { return feedback::load_feedback_logs(path); });
}

Result<std::vector<feedback::FeedbackLogEntry>> record_feedback_log(const AppHandle& app,
                                                                    feedback::FeedbackLogInput input) {
  return with_store(app, kFeedbackLogFile, kChange,
                    [&](const fs::path& path) { return feedback::record_feedback_log(path, std::move(input)); });
}

Result<std::vector<feedback::FeedbackLogEntry>> clear_feedback_logs(const AppHandle& app) {
  return with_store(app, kFeedbackLogFile, kChange,
                    [](const fs::path& path) -> Result<std::vector<feedback::FeedbackLogEntry>> {
                      auto written = feedback::write_feedback_logs(path, {});
                      if (!written) return std::unexpected(std::move(written.error()));
                      return std::vector<feedback::FeedbackLogEntry>{};
                    });
}

Result<feedback::FeedbackReport> build_feedback_report(const AppHandle& app,
                                                       const feedback::FeedbackReportInput& input) {
  return with_store(app, kFeedbackLogFile, kRead,
                    [&](const fs::path& path) { return feedback::build_feedback_report(path, input); });
}

// ---- Bundle export -----------------------------------------------------------------------------

settings::Status export_context_bundle(std::string_view path, std::string_view content) {
  const fs::path target{std::string(path)};
  // The target's own entry, not what a final link leads to: a link is refused whatever it
  // points at, so an export can never be redirected into another file.
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(target, ec);
  if (!ec) {
    if (fs::is_symlink(status)) {
      return std::unexpected(CommandError::make("exportPathIsSymlink",
                                                "Export path points to a symlink; choose a regular file path"));
    }
    if (fs::is_directory(status)) {
      return std::unexpected(CommandError::make("exportPathIsDirectory", "Export path points to a directory"));
    }
    // The write renames a new file over the target: a FIFO, a socket or a device node (as root,
    // /dev/null) would be replaced by a regular file rather than written to.
    if (fs::exists(status) && !fs::is_regular_file(status)) {
      return std::unexpected(CommandError::make(
          "exportPathNotRegularFile",
          "Export path points to a FIFO, socket or device, not a regular file; choose a regular file path"));
    }
  }
  auto written = settings::atomic_write_text(target, content, "Unable to write context bundle export");
  if (!written) {
    const bool denied = written.error().code == "permissionDenied";
    return std::unexpected(
        CommandError::make(denied ? "exportPermissionDenied" : "exportWriteFailed", written.error().message));
  }
  return {};
}

}  // namespace lib
