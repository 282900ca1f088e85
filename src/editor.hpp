#pragma once
// Hands one file of the opened repository to an outside program: the preferred editor through
// its command-line launcher (with the editor application as a fallback), the desktop's default
// application, or the file manager with the file shown in its folder.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "settings.hpp"

namespace editor {

// One program run: `program` is a bare name looked up through PATH.
struct EditorCommand {
  std::string program;
  std::vector<std::string> args;

  bool operator==(const EditorCommand&) const = default;
};

struct EditorOpenResult {
  std::string used_command;            // "code", "cursor" or "open"
  std::optional<std::string> warning;  // the fallback notice, if a fallback was taken

  bool operator==(const EditorOpenResult&) const = default;
};

[[nodiscard]] settings::Result<EditorOpenResult> open_file_in_editor(const std::filesystem::path& repo_root,
                                                                     const std::filesystem::path& file,
                                                                     settings::PreferredEditor editor,
                                                                     std::optional<std::uint32_t> line);
[[nodiscard]] settings::Result<EditorOpenResult> reveal_file_in_finder(const std::filesystem::path& repo_root,
                                                                       const std::filesystem::path& file);
// The canonical path of a regular file inside the canonical root.
[[nodiscard]] settings::Result<std::filesystem::path> resolve_file_inside_repo(const std::filesystem::path& repo_root,
                                                                               const std::filesystem::path& file);
// Opens the path with the named editor application instead of its launcher.
[[nodiscard]] settings::Result<EditorCommand> editor_app_fallback_command(std::string_view app_name,
                                                                          const std::filesystem::path& path);
// Runs the program to its end: "editorCommandUnavailable" when it cannot start,
// "editorOpenFailed" with its trimmed error output when it fails.
[[nodiscard]] settings::Status run_command(const EditorCommand& command);

// "usedCommand", "warning".
nlohmann::ordered_json to_json(const EditorOpenResult& result);

// ---- Platform layer ----
// How the hand-off is done on the desktop in use. The Linux layer uses xdg-open, desktop entries
// through gtk-launch and the file manager's D-Bus "ShowItems" call; another platform's layer
// (macOS `open`, `open -a`, `open -R`) would fill the same table.
struct HandOffPlatform {
  // Opens the path with the desktop's default application.
  EditorCommand (*open_with_default_app)(const std::string& path_text);
  // Opens the path with the named editor application (not its launcher).
  settings::Result<EditorCommand> (*open_with_app)(std::string_view app_name, const std::string& path_text);
  // Shows the file selected in the file manager; then, when that fails, the fallback (if any).
  EditorCommand (*reveal)(const std::string& path_text);
  std::optional<EditorCommand> (*reveal_fallback)(const std::string& path_text);
};

const HandOffPlatform& linux_hand_off();
// The layer in use.
const HandOffPlatform& hand_off_platform();

// The "file://" URI of an absolute path, every byte outside the unreserved set and "/" escaped.
std::string file_uri(std::string_view absolute_path);

}  // namespace editor
