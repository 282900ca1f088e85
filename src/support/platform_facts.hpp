#pragma once
// What the backend needs to know about the platform it runs on, kept in one place so that another
// platform's layer can sit beside this one: where the application keeps its data, which program
// opens a file or folder in the desktop's file manager, and the operating-system version.
//
// The system facts are read afresh on every call (the environment may change between calls).
// Tests replace them with ScopedPlatformFacts.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "support/command_error.hpp"

namespace support::platform {

// The application's reverse-domain identifier: the name of its data directory.
inline constexpr std::string_view kAppIdentifier = "dev.lanternfold.app";

struct PlatformFacts {
  // The per-user application-data directory (not created here), or "appDataUnavailable".
  std::function<Result<std::filesystem::path>()> app_data_dir;
  // The program that opens a path with the desktop's default application or file manager.
  std::function<std::filesystem::path()> opener_program;
  // The operating-system version text ("12", "24.04"), "unknown" when it cannot be told.
  std::function<std::string()> os_version;
};

// The facts of this machine.
PlatformFacts system_facts();

// The facts in force: the system's, or a replacement installed by ScopedPlatformFacts.
[[nodiscard]] Result<std::filesystem::path> app_data_dir();
std::filesystem::path opener_program();
std::string os_version();

// Replaces the facts in force until destroyed (then the previous ones are back). A member left
// empty keeps the previous fact. Meant for tests; not for use while other threads ask.
class ScopedPlatformFacts {
 public:
  explicit ScopedPlatformFacts(PlatformFacts replacement);
  ~ScopedPlatformFacts();
  ScopedPlatformFacts(const ScopedPlatformFacts&) = delete;
  ScopedPlatformFacts& operator=(const ScopedPlatformFacts&) = delete;

 private:
  PlatformFacts previous_;
};

// The XDG rule behind the system's app_data_dir, given the values of XDG_DATA_HOME and HOME (null
// when unset): $XDG_DATA_HOME/<id> when that is an absolute path, else $HOME/.local/share/<id>
// when HOME is absolute, else "appDataUnavailable".
[[nodiscard]] Result<std::filesystem::path> resolve_app_data_dir(const char* xdg_data_home, const char* home);

// Whether the directory of DRM devices (/dev/dri here) holds a GPU render node ("renderD<n>") that
// this user may open. Without one, Mesa draws GL on the CPU.
bool has_render_node(const std::filesystem::path& dri_dir);

// VERSION_ID from the text of an os-release file (quotes removed), or none.
std::optional<std::string> os_release_version(std::string_view os_release_text);

}  // namespace support::platform
