#pragma once
// The command table's rows: each command's name, where it runs, and how it decodes its
// arguments into a work item; and the locked access to the application's own files that the
// store commands share. Internal to the command layer (src/lib_*.cpp).
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "feedback.hpp"
#include "lib.hpp"
#include "prompt_history.hpp"
#include "support/file_lock.hpp"

namespace lib {

// A work item: owns the decoded arguments and runs the command's work when called.
using Work = std::function<settings::Result<Json>()>;

// Reads the command's arguments in their declared order and yields its work item, or the
// refusal text of the first argument that cannot be read.
using Decoder = std::function<std::expected<Work, std::string>(const ArgReader& args, const AppHandle& app)>;

struct CommandEntry {
  CommandInfo info;
  Decoder decode;
};

std::span<const CommandEntry> command_entries();

// ---------------------------------------------------------------------------------------------
// The application's own files: settings, prompt history, templates, workspaces and the feedback
// log, each one store file in the application-data directory. Nothing is cached: every command
// resolves the directory anew and reads its store again, so a change made elsewhere is seen.

inline constexpr std::string_view kSettingsFile = "settings.json";
inline constexpr std::string_view kHistoryFile = "prompt_history.json";
inline constexpr std::string_view kTemplatesFile = "prompt_templates.json";
inline constexpr std::string_view kWorkspacesFile = "workspaces.json";
inline constexpr std::string_view kFeedbackLogFile = "feedback-errors.json";

inline constexpr auto kRead = support::LockMode::Shared;
inline constexpr auto kChange = support::LockMode::Exclusive;

[[nodiscard]] settings::Result<std::filesystem::path> store_path(const AppHandle& app, std::string_view file_name);

// A second window, or the harness beside the window, works on the same files. Every change is one
// read-change-write under the store's exclusive lock, so no acknowledged change is overwritten by
// a writer that read the file before it; reads take the shared lock so they never move aside a
// file that a writer has just replaced. A read that finds nothing to lock goes on unlocked.
[[nodiscard]] settings::Result<std::optional<support::FileLock>> lock_store(const std::filesystem::path& path,
                                                                            support::LockMode mode);

// Runs `operation` on the store's path while holding its lock.
template <typename Operation>
[[nodiscard]] auto locked(const std::filesystem::path& path, support::LockMode mode, Operation&& operation)
    -> decltype(operation(path)) {
  auto lock = lock_store(path, mode);
  if (!lock) return std::unexpected(std::move(lock.error()));
  return operation(path);
}

template <typename Operation>
[[nodiscard]] auto with_store(const AppHandle& app, std::string_view file_name, support::LockMode mode,
                              Operation&& operation)
    -> decltype(operation(std::declval<const std::filesystem::path&>())) {
  auto path = store_path(app, file_name);
  if (!path) return std::unexpected(std::move(path.error()));
  return locked(*path, mode, std::forward<Operation>(operation));
}

// The settings changes, each a whole read-change-write of the settings file (under its lock).
[[nodiscard]] settings::Result<settings::AppSettings> clear_repository(const std::filesystem::path& settings_file);
[[nodiscard]] settings::Result<settings::AppSettings> set_preferred_editor(const std::filesystem::path& settings_file,
                                                                           settings::PreferredEditor editor);
[[nodiscard]] settings::Result<settings::AppSettings> save_app_preferences(const std::filesystem::path& settings_file,
                                                                           const settings::AppPreferencesInput& input);

// Emptying a store (under its lock) answers with the empty list.
[[nodiscard]] settings::Result<std::vector<prompt_history::PromptHistoryEntry>> clear_prompt_history(
    const std::filesystem::path& history_file);
[[nodiscard]] settings::Result<std::vector<feedback::FeedbackLogEntry>> clear_feedback_logs(
    const std::filesystem::path& log_file);

// The commands that do more than run one store operation under one lock.
[[nodiscard]] settings::Result<settings::SettingsLoadResult> load_app_settings(const AppHandle& app);
[[nodiscard]] settings::Result<settings::AppSettings> set_selected_repository(const AppHandle& app,
                                                                              std::string_view path);
[[nodiscard]] settings::Result<std::vector<prompt_history::PromptHistoryEntry>> create_prompt_history_entry(
    const AppHandle& app, prompt_history::PromptHistoryEntryInput input);

// Bundle export: writes `content` byte for byte to a file the user chose.
[[nodiscard]] settings::Status export_context_bundle(std::string_view path, std::string_view content);

}  // namespace lib
