#pragma once
// Application updates: the update configuration from the environment, our own update client
// (manifest over HTTPS, semantic-version comparison, package download, minisign/Ed25519 signature
// check, atomic replacement of the installed executable) and the replies of the three update
// commands. The transfers are in app_updates_http.*, the signature check in app_updates_signature.*.
#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "settings.hpp"

namespace app_updates {

inline constexpr std::string_view kCurrentManifestUrlVariable = "LANTERNFOLD_UPDATE_CURRENT_MANIFEST_URL";
inline constexpr std::string_view kStableManifestUrlVariable = "LANTERNFOLD_UPDATE_STABLE_MANIFEST_URL";
inline constexpr std::string_view kPublicKeyVariable = "LANTERNFOLD_UPDATER_PUBLIC_KEY";
// The window shell's own variable for the signing key, read when the one above is unset.
inline constexpr std::string_view kShellPublicKeyVariable = "LANTERNFOLD_SHELL_UPDATER_PUBLIC_KEY";
// What the window shell registers its updater with when no key is configured.
inline constexpr std::string_view kPublicKeyPlaceholder = "LANTERNFOLD_UPDATER_PUBLIC_KEY_NOT_CONFIGURED";

// The error codes of a failed check and of a failed install.
inline constexpr std::string_view kCheckFailedCode = "updateCheckFailed";
inline constexpr std::string_view kInstallFailedCode = "updateInstallFailed";

inline constexpr std::chrono::seconds kRequestTimeout{30};
// The package download: the whole transfer ends by this deadline, and earlier when it stays below
// the minimum speed for a whole time-out window (a server sending a byte now and then).
inline constexpr std::chrono::minutes kPackageDeadline{30};
inline constexpr std::size_t kPackageMinBytesPerSecond = 1024;
inline constexpr std::size_t kMaxManifestBytes = 1024 * 1024;
inline constexpr std::size_t kMaxPackageBytes = 512 * 1024 * 1024;

// "current" or "stable"; written and read by the settings store.
using settings::UpdateChannel;

// The trimmed value of an environment variable; unset, blank or non-UTF-8 values give nothing.
std::optional<std::string> build_env(std::string_view name);

struct UpdateConfig {
  std::optional<std::string> current_manifest_url;
  std::optional<std::string> stable_manifest_url;
  std::optional<std::string> public_key;

  // Read anew on every call: a change to the environment applies to the next command.
  static UpdateConfig from_build_env();
  // The channel's manifest URL, checked to be an absolute https URL.
  [[nodiscard]] settings::Result<std::string> endpoint_for_channel(UpdateChannel channel) const;

  bool operator==(const UpdateConfig&) const = default;
};

// Errors of the update client, by kind; `map_update_error` turns them into command errors.
enum class UpdateErrorKind {
  EmptyEndpoints,
  Io,
  InvalidManifest,
  ReleaseNotFound,
  TargetNotFound,
  UrlParse,
  Network,
  DownloadStatus,
  DownloadTooLarge,
  Signature,
  InsecureTransport,
  Other,
};

struct UpdateError {
  UpdateErrorKind kind = UpdateErrorKind::Other;
  std::string description;
};

settings::CommandError map_update_error(const UpdateError& error, std::string_view default_code);

// A newer release offered by a manifest.
struct UpdateRelease {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> date;  // publication date in the reply's text form
  std::string package_url;
  std::string signature;
};

// Everything the update commands take from the application, in one place so tests can point
// them at their own folders, executable and certificate authority.
struct UpdateContext {
  // The application-data directory ("appDataUnavailable" on failure); the platform's when empty.
  std::function<settings::Result<std::filesystem::path>()> app_data_dir;
  std::string current_version = LANTERNFOLD_VERSION;
  // The executable an install replaces; when absent, the one captured at start-up.
  std::optional<std::filesystem::path> executable;
  // Extra trust anchor for HTTPS (tests only; verification always stays on).
  std::optional<std::string> ca_file;
  std::size_t max_manifest_bytes = kMaxManifestBytes;
  std::size_t max_package_bytes = kMaxPackageBytes;
  // Time limits; tests shorten them. The request time-out bounds each connection and the whole
  // manifest request, and is the window of the package's minimum-speed rule.
  std::chrono::milliseconds request_timeout = kRequestTimeout;
  std::chrono::milliseconds package_deadline = kPackageDeadline;
  std::size_t package_min_bytes_per_second = kPackageMinBytesPerSecond;
};

// Remembers the running executable (from /proc/self/exe) before an update can replace it.
// Called once at start-up; later calls return the first answer.
const std::optional<std::filesystem::path>& running_executable();

class Updater {
 public:
  Updater(std::string endpoint, std::string public_key, std::string current_version, UpdateContext context);

  // Nothing when the manifest offers no newer version.
  [[nodiscard]] std::expected<std::optional<UpdateRelease>, UpdateError> check() const;
  // Downloads the package into memory, verifies its signature and only then replaces the
  // executable. One install runs at a time in the process.
  [[nodiscard]] std::expected<void, UpdateError> download_and_install(const UpdateRelease& release) const;

 private:
  std::string endpoint_;
  std::string public_key_;
  std::string current_version_;
  UpdateContext context_;
};

[[nodiscard]] settings::Result<Updater> build_updater(const UpdateContext& context, UpdateChannel channel);

struct UpdateState {
  std::string current_version;
  UpdateChannel channel = UpdateChannel::Current;
  bool auto_check_updates = false;
  bool configured = false;
  std::string message;
};

struct UpdateCheckResult {
  std::string current_version;
  UpdateChannel channel = UpdateChannel::Current;
  bool configured = true;
  bool available = false;
  std::optional<std::string> version;
  std::optional<std::string> date;
  std::optional<std::string> body;
  std::string message;
};

struct UpdateInstallResult {
  std::string installed_version;
};

// The channel and automatic-check preference stored in the settings.
struct StoredUpdatePreferences {
  UpdateChannel channel = UpdateChannel::Current;
  bool auto_check_updates = false;
};

[[nodiscard]] settings::Result<UpdateState> load_update_state(const UpdateContext& context);
[[nodiscard]] settings::Result<UpdateCheckResult> check_for_updates(const UpdateContext& context,
                                                                    std::optional<UpdateChannel> channel);
[[nodiscard]] settings::Result<UpdateCheckResult> check_for_updates_for_channel(const UpdateContext& context,
                                                                                UpdateChannel channel);
[[nodiscard]] settings::Result<UpdateInstallResult> install_available_update(const UpdateContext& context,
                                                                             std::optional<UpdateChannel> channel);
[[nodiscard]] settings::Result<UpdateInstallResult> install_update_for_channel(const UpdateContext& context,
                                                                               UpdateChannel channel);

// The state reply for given preferences and configuration (no network, no files).
UpdateState update_state_for(const UpdateContext& context, const StoredUpdatePreferences& preferences);

// Semantic versions (2.0.0 precedence; a leading "v" is tolerated). -1, 0 or 1; nothing when
// either text is not a semantic version.
std::optional<int> compare_versions(std::string_view left, std::string_view right);
// An RFC 3339 time as "2026-05-07 0:00:00.0 +00:00:00"; nothing when it does not parse.
std::optional<std::string> format_release_date(std::string_view rfc3339);
// "linux-x86_64" and the like: the manifest's platform key for this build.
std::string_view platform_target();

nlohmann::ordered_json to_json(const UpdateState& state);
nlohmann::ordered_json to_json(const UpdateCheckResult& result);
nlohmann::ordered_json to_json(const UpdateInstallResult& result);

}  // namespace app_updates
