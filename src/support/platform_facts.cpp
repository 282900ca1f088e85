/*
 * Keeps one process-wide set of platform lookups (app data folder, opener program, OS version),
 * each a callable, built by system_facts on first use and guarded by a mutex. The public getters
 * copy the set under the lock and call the copied function after releasing it. ScopedPlatformFacts
 * swaps in the replacements it is given and restores the whole earlier set when destroyed, so
 * nested scopes must end in reverse order.
 */
#include "support/platform_facts.hpp"

#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <utility>

#include "support/io_error.hpp"
#include "support/unicode.hpp"

namespace support::platform {

namespace fs = std::filesystem;

namespace {

// The freedesktop opener; a program called plain "open" is an unrelated console tool on Debian.
constexpr std::string_view kOpenerProgram = "/usr/bin/xdg-open";

std::mutex& facts_mutex() {
  static std::mutex mutex;
  return mutex;
}

PlatformFacts& facts_in_force() {
  static PlatformFacts facts = system_facts();
  return facts;
}

// Copying under the lock lets the lookup run unlocked, so a replacement function may itself call
// the getters without deadlocking on this non-recursive mutex.
PlatformFacts snapshot() {
  std::lock_guard lock(facts_mutex());
  return facts_in_force();
}

// The first file that can be read decides: if it has no usable VERSION_ID, the answer is "unknown"
// and the second file is not tried.
std::string system_os_version() {
  for (const char* file : {"/etc/os-release", "/usr/lib/os-release"}) {
    const auto text = read_text_file(file);
    if (!text) continue;
    if (auto version = os_release_version(*text)) return *version;
    return "unknown";
  }
  return "unknown";
}

}  // namespace

bool has_render_node(const fs::path& dri_dir) {
  std::error_code error;
  // A missing or unreadable folder gives false, and iteration stops at the first error; the node
  // must be both readable and writable.
  for (fs::directory_iterator entry(dri_dir, error), end; !error && entry != end; entry.increment(error)) {
    const std::string name = entry->path().filename().string();
    if (name.starts_with("renderD") && ::access(entry->path().c_str(), R_OK | W_OK) == 0) return true;
  }
  return false;
}

// E.g. with XDG_DATA_HOME unset or relative and HOME "/home/u", the result is
// /home/u/.local/share/ followed by kAppIdentifier.
Result<fs::path> resolve_app_data_dir(const char* xdg_data_home, const char* home) {
  // Relative values are invalid by the XDG rules and would depend on the working directory.
  if (xdg_data_home != nullptr && *xdg_data_home != '\0' && fs::path(xdg_data_home).is_absolute()) {
    return fs::path(xdg_data_home) / kAppIdentifier;
  }
  if (home == nullptr || *home == '\0') {
    return std::unexpected(CommandError::make(
        "appDataUnavailable",
        "Unable to locate the application data directory: HOME is not set and XDG_DATA_HOME is not an absolute path"));
  }
  if (!fs::path(home).is_absolute()) {
    return std::unexpected(CommandError::make(
        "appDataUnavailable", "Unable to locate the application data directory: HOME is not an absolute path (" +
                                  from_utf8_lossy(home) + ")"));
  }
  return fs::path(home) / ".local" / "share" / kAppIdentifier;
}

std::optional<std::string> os_release_version(std::string_view text) {
  std::optional<std::string> found;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    line = trim(line);
    constexpr std::string_view kKey = "VERSION_ID=";
    if (!line.starts_with(kKey)) continue;
    std::string_view value = line.substr(kKey.size());
    // Quotes are stripped only when both ends match: VERSION_ID="12" gives 12, while a value
    // opened with " and closed with ' is kept as written.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    // The last assignment wins, as when the file is sourced by a shell.
    found = value.empty() ? std::nullopt : std::optional<std::string>(value);
  }
  return found;
}

PlatformFacts system_facts() {
  PlatformFacts facts;
  // The environment is read at each call, not when the facts are built.
  facts.app_data_dir = [] { return resolve_app_data_dir(std::getenv("XDG_DATA_HOME"), std::getenv("HOME")); };
  facts.opener_program = [] { return fs::path(kOpenerProgram); };
  facts.os_version = system_os_version;
  return facts;
}

Result<fs::path> app_data_dir() {
  return snapshot().app_data_dir();
}
fs::path opener_program() {
  return snapshot().opener_program();
}
std::string os_version() {
  return snapshot().os_version();
}

// Fields left empty in the replacement keep the function in force.
ScopedPlatformFacts::ScopedPlatformFacts(PlatformFacts replacement) {
  std::lock_guard lock(facts_mutex());
  PlatformFacts& facts = facts_in_force();
  previous_ = facts;
  if (replacement.app_data_dir) facts.app_data_dir = std::move(replacement.app_data_dir);
  if (replacement.opener_program) facts.opener_program = std::move(replacement.opener_program);
  if (replacement.os_version) facts.os_version = std::move(replacement.os_version);
}

ScopedPlatformFacts::~ScopedPlatformFacts() {
  std::lock_guard lock(facts_mutex());
  facts_in_force() = std::move(previous_);
}

}  // namespace support::platform
