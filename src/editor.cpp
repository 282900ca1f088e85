/*
 * Opens a file in a chosen editor or the default application, or shows it in the file manager, on
 * Linux. Each entry point first resolves the file with realpath. It must lie under the canonical
 * repository root and be a regular file. The action then becomes an EditorCommand built by the
 * HandOffPlatform table of Linux functions and run through run_command. For VS Code and Cursor,
 * the command-line tool is first probed with `--version`. If it is missing, or if the open itself
 * fails, the editor's desktop entry is launched instead and a warning is returned. Reveal tries a
 * D-Bus ShowItems call and falls back to opening the containing folder.
 */
#include "editor.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include <fmt/format.h>

#include "support/io_error.hpp"
#include "support/platform_facts.hpp"
#include "support/process.hpp"
#include "support/unicode.hpp"

namespace editor {

namespace fs = std::filesystem;
using settings::CommandError;
using support::IoError;

namespace {

// The error code for a program that cannot be started, or an editor with no desktop entry found.
constexpr std::string_view kCommandUnavailableCode = "editorCommandUnavailable";
constexpr std::string_view kExecuteContext = "Unable to execute editor command: ";

// Largest piece of a program's error output kept for the message; the rest is drained.
constexpr std::size_t kMaxErrorOutputBytes = 64 * 1024;

// One supported editor. `launcher` is the command-line tool probed and run, and `app_name` picks
// the desktop entries for the fallback. The two warnings tell apart a tool that is missing from
// one that failed.
struct EditorEntry {
  std::string_view launcher;
  std::string_view app_name;
  std::string_view unavailable_warning;
  std::string_view failed_warning;
};

constexpr EditorEntry kVsCode{"code", "Visual Studio Code",
                              "VS Code CLI is unavailable; opened with the Visual Studio Code app fallback.",
                              "VS Code CLI failed; opened with the Visual Studio Code app fallback."};
constexpr EditorEntry kCursor{"cursor", "Cursor", "Cursor CLI is unavailable; opened with the Cursor app fallback.",
                              "Cursor CLI failed; opened with the Cursor app fallback."};

// What every fallback, default open and reveal reports as the program used.
constexpr std::string_view kOpenCommandName = "open";

std::expected<fs::path, IoError> canonical_path(const fs::path& path) {
  // With a null buffer realpath allocates the result, which is copied and freed. Symlinks are
  // resolved, so containment is checked on real locations, and a missing path fails with its
  // errno.
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return std::unexpected(IoError::from_errno(errno));
  fs::path result(resolved);
  std::free(resolved);
  return result;
}

// Compares component by component, so "/repo2/x" is not under "/repo". The root itself counts as
// under, and is later turned away as not a regular file.
bool lies_under(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

settings::Result<std::string> path_text(const fs::path& path) {
  // Paths whose bytes are not valid UTF-8 are rejected before they reach any command line or URI.
  if (!support::is_valid_utf8(path.native())) {
    return std::unexpected(CommandError::make(support::kInvalidPathCode, "Editor path is not valid UTF-8"));
  }
  return path.native();
}

bool launcher_answers(std::string_view launcher) {
  support::ProcessOptions options;
  options.stdout_mode = support::ChildOutput::Discard;
  options.stderr_mode = support::ChildOutput::Discard;
  // Any failure to start, or a non-zero exit, counts as the tool being unavailable; its output is
  // discarded.
  const auto probe = support::run_process(launcher, {std::string("--version")}, options);
  return probe && probe->status.success();
}

settings::Result<EditorOpenResult> open_with_app_fallback(const EditorEntry& entry, const fs::path& target,
                                                          std::string_view warning) {
  // Errors from building or running the fallback are returned; the reason the tool was skipped is
  // not.
  auto fallback = editor_app_fallback_command(entry.app_name, target);
  if (!fallback) return std::unexpected(fallback.error());
  if (auto ran = run_command(*fallback); !ran) return std::unexpected(ran.error());
  return EditorOpenResult{std::string(kOpenCommandName), std::string(warning)};
}

// ---- Linux layer ----

std::string opener_program() {
  return support::platform::opener_program().string();
}

// Desktop-entry ids under which each editor application installs itself.
std::vector<std::string_view> desktop_ids_for(std::string_view app_name) {
  // Unknown application names get no ids, so the desktop-entry search finds nothing.
  if (app_name == kVsCode.app_name) return {"code.desktop", "code_code.desktop", "visual-studio-code.desktop"};
  if (app_name == kCursor.app_name) return {"cursor.desktop", "cursor_cursor.desktop"};
  return {};
}

// The folders that hold desktop entries, most personal first (XDG base directories).
std::vector<fs::path> application_folders() {
  std::vector<fs::path> folders;
  const char* data_home = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  // Relative values are ignored. XDG_DATA_HOME wins over HOME, and only one personal folder is
  // added.
  if (data_home != nullptr && fs::path(data_home).is_absolute()) {
    folders.push_back(fs::path(data_home) / "applications");
  } else if (home != nullptr && fs::path(home).is_absolute()) {
    folders.push_back(fs::path(home) / ".local/share/applications");
  }
  const char* data_dirs = std::getenv("XDG_DATA_DIRS");
  // Unset or empty XDG_DATA_DIRS falls back to the standard pair. With "/opt/share::rel", only
  // "/opt/share/applications" is added.
  std::string_view dirs = data_dirs != nullptr && *data_dirs != '\0' ? data_dirs : "/usr/local/share:/usr/share";
  while (!dirs.empty()) {
    const std::size_t colon = dirs.find(':');
    const std::string_view dir = dirs.substr(0, colon);
    if (!dir.empty() && fs::path(dir).is_absolute()) folders.push_back(fs::path(dir) / "applications");
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return folders;
}

EditorCommand linux_open_with_default_app(const std::string& path_text) {
  return {opener_program(), {path_text}};
}

settings::Result<EditorCommand> linux_open_with_app(std::string_view app_name, const std::string& path_text) {
  // Folders are scanned in order, and each one's ids in order, so the first desktop entry found
  // wins over any later copy.
  for (const auto& folder : application_folders()) {
    for (const auto id : desktop_ids_for(app_name)) {
      std::error_code ec;
      if (fs::is_regular_file(folder / id, ec)) return EditorCommand{"gtk-launch", {std::string(id), path_text}};
    }
  }
  // No desktop entry anywhere is reported with the ENOENT text under the unavailable code.
  return std::unexpected(CommandError::make(std::string(kCommandUnavailableCode),
                                            std::string(kExecuteContext) + IoError::from_errno(ENOENT).text()));
}

EditorCommand linux_reveal(const std::string& path_text) {
  // The URI is fully percent-escaped, so it cannot break out of the quoted GVariant string.
  return {
      "gdbus",
      {"call", "--session", "--dest", "org.freedesktop.FileManager1", "--object-path", "/org/freedesktop/FileManager1",
       "--method", "org.freedesktop.FileManager1.ShowItems", "['" + file_uri(path_text) + "']", ""}};
}

std::optional<EditorCommand> linux_reveal_fallback(const std::string& path_text) {
  // Always returns a command, so a failed reveal always tries opening the parent folder.
  return EditorCommand{opener_program(), {fs::path(path_text).parent_path().native()}};
}

}  // namespace

const HandOffPlatform& linux_hand_off() {
  // The four functions fill the table's members in declaration order, and the table is built once.
  static const HandOffPlatform layer{&linux_open_with_default_app, &linux_open_with_app, &linux_reveal,
                                     &linux_reveal_fallback};
  return layer;
}

const HandOffPlatform& hand_off_platform() {
  return linux_hand_off();
}

std::string file_uri(std::string_view absolute_path) {
  std::string uri = "file://";
  for (const char c : absolute_path) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
      uri += c;
    } else {
      uri += fmt::format("%{:02X}", byte);
    }
  }
  return uri;
}

settings::Result<fs::path> resolve_file_inside_repo(const fs::path& repo_root, const fs::path& file) {
  const auto root = canonical_path(repo_root);
  if (!root) return std::unexpected(CommandError::make(support::kPathMissingCode, root.error().text()));
  const auto target = canonical_path(file);
  if (!target) return std::unexpected(CommandError::make(support::kPathMissingCode, target.error().text()));
  // Containment is checked on the canonical paths, after both are known to exist.
  if (!lies_under(*target, *root)) {
    return std::unexpected(CommandError::make(support::kPathOutsideRootCode,
                                              "Editor action blocked a path outside the selected repository"));
  }
  struct stat info {};
  if (::stat(target->c_str(), &info) != 0) {
    return std::unexpected(CommandError::make(support::kPathMissingCode,
                                              "Unable to inspect selected file: " + IoError::from_errno(errno).text()));
  }
  // Directories, including the repository root itself, are rejected here.
  if (!S_ISREG(info.st_mode)) {
    return std::unexpected(CommandError::make(support::kNotFileCode, "Editor action target is not a regular file"));
  }
  return *target;
}

settings::Result<EditorCommand> editor_app_fallback_command(std::string_view app_name, const fs::path& path) {
  auto text = path_text(path);
  if (!text) return std::unexpected(text.error());
  return hand_off_platform().open_with_app(app_name, *text);
}

settings::Status run_command(const EditorCommand& command) {
  support::ProcessOptions options;
  options.stdout_mode = support::ChildOutput::Discard;
  // Standard error is kept up to the limit for the message, and standard output is discarded.
  options.stderr_limit = kMaxErrorOutputBytes;
  // Launchers hand the file to a long-lived editor or file manager that may inherit our pipes;
  // the launcher's own exit is what counts.
  options.stop_reading_when_child_exits = true;
  const auto output = support::run_process(command.program, command.args, options);
  if (!output) {
    return std::unexpected(
        CommandError::make(std::string(kCommandUnavailableCode), std::string(kExecuteContext) + output.error().text()));
  }
  // A non-zero exit returns the trimmed, lossily decoded error output, or a generic message when
  // it is empty.
  if (!output->status.success()) {
    const std::string error_text = support::from_utf8_lossy(output->err.bytes);
    const std::string_view trimmed = support::trim(error_text);
    return std::unexpected(
        CommandError::make("editorOpenFailed", trimmed.empty() ? "Editor command failed" : std::string(trimmed)));
  }
  return {};
}

settings::Result<EditorOpenResult> open_file_in_editor(const fs::path& repo_root, const fs::path& file,
                                                       settings::PreferredEditor preferred,
                                                       std::optional<std::uint32_t> line) {
  const auto target = resolve_file_inside_repo(repo_root, file);
  if (!target) return std::unexpected(target.error());

  const EditorEntry* entry = nullptr;
  if (preferred == settings::PreferredEditor::VsCode) entry = &kVsCode;
  if (preferred == settings::PreferredEditor::Cursor) entry = &kCursor;
  // Any preference other than VS Code or Cursor opens the file in the default application, with no
  // warning.
  if (entry == nullptr) {
    auto text = path_text(*target);
    if (!text) return std::unexpected(text.error());
    if (auto ran = run_command(hand_off_platform().open_with_default_app(*text)); !ran) {
      return std::unexpected(ran.error());
    }
    return EditorOpenResult{std::string(kOpenCommandName), std::nullopt};
  }

  if (!launcher_answers(entry->launcher)) {
    return open_with_app_fallback(*entry, *target, entry->unavailable_warning);
  }
  auto text = path_text(*target);
  if (!text) return std::unexpected(text.error());
  std::string argument = *text;
  if (line && *line != 0) argument += ":" + std::to_string(*line);
  // Any failure of the tool, whether it fails to start or exits non-zero, sends the request to the
  // app fallback, and the tool's own error text is dropped.
  if (run_command(EditorCommand{std::string(entry->launcher), {"-g", argument}})) {
    return EditorOpenResult{std::string(entry->launcher), std::nullopt};
  }
  return open_with_app_fallback(*entry, *target, entry->failed_warning);
}

settings::Result<EditorOpenResult> reveal_file_in_finder(const fs::path& repo_root, const fs::path& file) {
  const auto target = resolve_file_inside_repo(repo_root, file);
  if (!target) return std::unexpected(target.error());
  auto text = path_text(*target);
  if (!text) return std::unexpected(text.error());
  const auto& layer = hand_off_platform();
  auto shown = run_command(layer.reveal(*text));
  if (!shown) {
    // No file manager answers on the session bus: open the containing folder instead.
    const auto fallback = layer.reveal_fallback(*text);
    // With no fallback the D-Bus error is returned; otherwise the fallback's own error, if any, is
    // returned.
    if (!fallback) return std::unexpected(shown.error());
    if (auto opened = run_command(*fallback); !opened) return std::unexpected(opened.error());
  }
  return EditorOpenResult{std::string(kOpenCommandName), std::nullopt};
}

nlohmann::ordered_json to_json(const EditorOpenResult& result) {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["usedCommand"] = result.used_command;
  // An absent warning is written as null, so the key is always present.
  json["warning"] = result.warning ? nlohmann::ordered_json(*result.warning) : nlohmann::ordered_json(nullptr);
  return json;
}

}  // namespace editor
