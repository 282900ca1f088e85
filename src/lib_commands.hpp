#pragma once
// The command table's rows: each command's name, where it runs, and how it decodes its
// arguments into a work item. Internal to the command layer (src/lib_*.cpp).
#include <expected>
#include <functional>
#include <span>
#include <string>

#include "feedback.hpp"
#include "lib.hpp"
#include "prompt_history.hpp"
#include "prompt_templates.hpp"
#include "workspaces.hpp"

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
// The synchronous commands of the settings, the user library and the bundle export. Each takes
// the application handle first, resolves the application-data directory anew on every call and
// passes its component's errors through unchanged.

// Settings and the selected repository
settings::Result<settings::SettingsLoadResult> load_app_settings(const AppHandle& app);
settings::Result<settings::AppSettings> set_selected_repository(const AppHandle& app, std::string_view path);
settings::Result<settings::AppSettings> clear_repository(const AppHandle& app);
settings::Result<settings::AppSettings> set_preferred_editor(const AppHandle& app, settings::PreferredEditor editor);
settings::Result<settings::AppSettings> save_app_preferences_command(const AppHandle& app,
                                                                     const settings::AppPreferencesInput& input);

// Prompt history
inline constexpr std::size_t kHistoryEntryCap = 500;
settings::Result<std::vector<prompt_history::PromptHistoryEntry>> load_prompt_history(const AppHandle& app);
settings::Result<std::vector<prompt_history::PromptHistoryEntry>> create_prompt_history_entry(
    const AppHandle& app, prompt_history::PromptHistoryEntryInput input);
settings::Result<std::vector<prompt_history::PromptHistoryEntry>> delete_prompt_history_entry(const AppHandle& app,
                                                                                              std::string_view id);
settings::Result<std::vector<prompt_history::PromptHistoryEntry>> clear_prompt_history(const AppHandle& app);

// Prompt templates
settings::Result<std::vector<prompt_templates::PromptTemplate>> load_prompt_templates(const AppHandle& app);
settings::Result<std::vector<prompt_templates::PromptTemplate>> create_prompt_template(
    const AppHandle& app, prompt_templates::PromptTemplateInput input);
settings::Result<std::vector<prompt_templates::PromptTemplate>> duplicate_prompt_template(const AppHandle& app,
                                                                                          std::string_view id);
settings::Result<std::vector<prompt_templates::PromptTemplate>> delete_prompt_template(const AppHandle& app,
                                                                                       std::string_view id);
settings::Result<std::string> export_prompt_templates_json(const AppHandle& app);
settings::Result<std::vector<prompt_templates::PromptTemplate>> import_prompt_templates_json(const AppHandle& app,
                                                                                             std::string_view json);

// Workspaces
settings::Result<std::vector<workspaces::WorkspacePreset>> load_workspaces(const AppHandle& app);
settings::Result<std::vector<workspaces::WorkspacePreset>> create_workspace(const AppHandle& app,
                                                                            workspaces::WorkspacePresetInput input);
settings::Result<std::vector<workspaces::WorkspacePreset>> update_workspace(const AppHandle& app, std::string_view id,
                                                                            workspaces::WorkspacePresetInput input);
settings::Result<std::vector<workspaces::WorkspacePreset>> rename_workspace(const AppHandle& app, std::string_view id,
                                                                            std::string_view name);
settings::Result<std::vector<workspaces::WorkspacePreset>> delete_workspace(const AppHandle& app, std::string_view id);

// Feedback
settings::Result<std::vector<feedback::FeedbackLogEntry>> load_feedback_logs(const AppHandle& app);
settings::Result<std::vector<feedback::FeedbackLogEntry>> record_feedback_log(const AppHandle& app,
                                                                              feedback::FeedbackLogInput input);
settings::Result<std::vector<feedback::FeedbackLogEntry>> clear_feedback_logs(const AppHandle& app);
settings::Result<feedback::FeedbackReport> build_feedback_report(const AppHandle& app,
                                                                 const feedback::FeedbackReportInput& input);

// Bundle export: writes `content` byte for byte to a file the user chose.
settings::Status export_context_bundle(std::string_view path, std::string_view content);

}  // namespace lib
