// The locked access to the application's own files (settings, history, templates, workspaces,
// feedback log), the commands that do more than one store operation, and the bundle export.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "lib_commands.hpp"
#include "support/unicode.hpp"

namespace lib {

namespace fs = std::filesystem;
using settings::CommandError;
using settings::Result;

namespace {

constexpr std::uint64_t kMinContextBudget = 1000;
constexpr std::uint64_t kMaxContextBudget = 2000000;
constexpr std::uint32_t kMinRetentionDays = 1;
constexpr std::uint32_t kMaxRetentionDays = 3650;
constexpr std::size_t kHistoryEntryCap = 500;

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

std::optional<std::string> normalized_template_id(const std::optional<std::string>& id) {
  if (!id) return std::nullopt;
  const std::string_view trimmed = support::trim(*id);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// The empty list a cleared store answers with, once `written` says the empty store is on disk.
template <typename Entry>
Result<std::vector<Entry>> emptied(settings::Status&& written) {
  if (!written) return std::unexpected(std::move(written.error()));
  return std::vector<Entry>{};
}

}  // namespace

// ---- Locked store access -----------------------------------------------------------------------

Result<fs::path> store_path(const AppHandle& app, std::string_view file_name) {
  auto dir = app_data_dir(app);
  if (!dir) return std::unexpected(std::move(dir.error()));
  return *dir / file_name;
}

Result<std::optional<support::FileLock>> lock_store(const fs::path& path, support::LockMode mode) {
  const std::string context = "Unable to lock " + path.filename().string();
  if (mode == support::LockMode::Shared) {
    // Nothing to read yet: no folder, no store, and a read creates neither.
    std::error_code ec;
    if (!fs::is_directory(path.parent_path(), ec)) return std::optional<support::FileLock>{};
  } else {
    if (auto created = support::create_parent_folders(path); !created) {
      return std::unexpected(CommandError::from_io(context, created.error()));
    }
  }
  auto lock = support::FileLock::acquire(path, mode);
  if (!lock) {
    // A folder we may read but not write (a read-only copy of the data) still reads unlocked.
    if (mode == support::LockMode::Shared) return std::optional<support::FileLock>{};
    return std::unexpected(CommandError::from_io(context, lock.error()));
  }
  return std::optional<support::FileLock>{std::move(*lock)};
}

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
      return std::unexpected(settings::unstorable_path_error());
    }
    s.selected_repository_path = std::move(text);
    return {};
  };
  return locked(*settings_path, kChange, [&](const fs::path& file) { return update_settings_file(file, choose); });
}

Result<settings::AppSettings> clear_repository(const fs::path& settings_file) {
  return update_settings_file(settings_file, [](settings::AppSettings& s) -> settings::Status {
    s.selected_repository_path.reset();
    return {};
  });
}

Result<settings::AppSettings> set_preferred_editor(const fs::path& settings_file, settings::PreferredEditor editor) {
  return update_settings_file(settings_file, [editor](settings::AppSettings& s) -> settings::Status {
    s.preferred_editor = editor;
    return {};
  });
}

Result<settings::AppSettings> save_app_preferences(const fs::path& settings_file,
                                                   const settings::AppPreferencesInput& input) {
  return update_settings_file(settings_file, [&input](settings::AppSettings& s) -> settings::Status {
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

// ---- Prompt history and feedback log -----------------------------------------------------------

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

Result<std::vector<prompt_history::PromptHistoryEntry>> clear_prompt_history(const fs::path& history_file) {
  return emptied<prompt_history::PromptHistoryEntry>(
      prompt_history::write_store(history_file, prompt_history::PromptHistoryStore{}));
}

Result<std::vector<feedback::FeedbackLogEntry>> clear_feedback_logs(const fs::path& log_file) {
  return emptied<feedback::FeedbackLogEntry>(feedback::write_feedback_logs(log_file, {}));
}

// ---- Bundle export -----------------------------------------------------------------------------

settings::Status export_context_bundle(std::string_view path, std::string_view content) {
  const fs::path target{std::string(path)};
  // The target is looked at inside the folder the write then works in (held open, so the checks
  // and the rename meet the same folder whatever happens to its path). Its own entry counts, not
  // what a final link leads to: a link is refused whatever it points at, so an export can never be
  // redirected into another file. A file it replaces keeps its permissions.
  bool refused = false;
  const auto inspect = [&refused](int folder, const std::string& name) -> Result<std::optional<mode_t>> {
    struct ::stat status {};
    if (::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    refused = true;
    if (S_ISLNK(status.st_mode)) {
      return std::unexpected(
          CommandError::make("exportPathIsSymlink", "Export path points to a symlink; choose a regular file path"));
    }
    if (S_ISDIR(status.st_mode)) {
      return std::unexpected(CommandError::make("exportPathIsDirectory", "Export path points to a directory"));
    }
    // The write renames a new file over the target: a FIFO, a socket or a device node (as root,
    // /dev/null) would be replaced by a regular file rather than written to.
    if (!S_ISREG(status.st_mode)) {
      return std::unexpected(CommandError::make(
          "exportPathNotRegularFile",
          "Export path points to a FIFO, socket or device, not a regular file; choose a regular file path"));
    }
    refused = false;
    return static_cast<mode_t>(status.st_mode & 0777);
  };
  auto written = settings::atomic_write_text(target, content, "Unable to write context bundle export", inspect);
  if (!written) {
    if (refused) return std::unexpected(std::move(written.error()));
    const bool denied = written.error().code == support::kPermissionDeniedCode;
    return std::unexpected(
        CommandError::make(denied ? "exportPermissionDenied" : "exportWriteFailed", written.error().message));
  }
  return {};
}

}  // namespace lib
