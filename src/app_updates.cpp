/*
 * Checks a signed update manifest for a newer release and, on request, replaces the running
 * executable with the downloaded package. A call starts by reading the channel from settings.json
 * (read_update_preferences). build_updater then takes the manifest URL and public key from the
 * environment, requiring HTTPS. Updater::check fetches and parses the manifest, and read_release
 * compares its semantic version with the current one and picks this platform's package entry.
 * download_and_install holds a process-wide try-lock while it downloads, verifies the signature,
 * checks the executable header and swaps the file atomically. Failures travel as UpdateError and
 * become CommandError codes through map_update_error.
 */
#include "app_updates.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

#include "app_updates_http.hpp"
#include "app_updates_signature.hpp"
#include "support/io_error.hpp"
#include "support/platform_facts.hpp"
#include "support/store_file.hpp"
#include "support/unicode.hpp"
#include "support/unique_fd.hpp"

namespace app_updates {

namespace fs = std::filesystem;
using settings::CommandError;
using Json = nlohmann::ordered_json;

namespace {

// These codes are shared by endpoint_for_channel and map_update_error, so a configuration failure
// found locally and one mapped from an UpdateError report the same code.
constexpr std::string_view kNotConfiguredCode = "updaterNotConfigured";
constexpr std::string_view kInvalidManifestUrlCode = "updaterInvalidManifestUrl";
constexpr std::string_view kInsecureEndpointCode = "updaterInsecureEndpoint";

// ---- Platform layer: what an install on this operating system needs to know. ----

struct PlatformFacts {
  // Built as "linux-" plus the architecture, e.g. "linux-x86_64", and looked up as a key of the
  // manifest's `platforms` object.
  std::string_view target;         // manifest platform key
  // Read with read_symlink by running_executable to find the file an install replaces.
  const char* executable_link;     // where the running executable is named
  // download_and_install rejects a verified package whose body does not start with these bytes.
  std::string_view package_magic;  // first bytes of an executable package
};

// Fixed at compile time from the compiler's architecture macro; an unlisted architecture gives the
// target "linux-unknown", which the manifest would have to list.
constexpr std::string_view kArchitecture =
#if defined(__x86_64__)
    "x86_64";
#elif defined(__aarch64__)
    "aarch64";
#elif defined(__i386__)
    "i686";
#elif defined(__arm__)
    "armv7";
#elif defined(__riscv)
    "riscv64";
#else
    "unknown";
#endif

// The target string is its own static because the facts hold only a string_view into it. The
// literal is split after "\x7f" because "\x7fELF" would read E and F as more hex digits of the
// escape, and the length 4 leaves out the terminating null.
const PlatformFacts& platform() {
  static const std::string target = std::string("linux-") + std::string(kArchitecture);
  static const PlatformFacts facts{target, "/proc/self/exe",
                                   std::string_view("\x7f"
                                                    "ELF",
                                                    4)};
  return facts;
}

UpdateError error(UpdateErrorKind kind, std::string description) {
  return UpdateError{kind, std::move(description)};
}

// ---- Environment ----

std::optional<std::string> env_value(std::string_view name) {
  // Unset, invalid UTF-8 or blank values all count as absent; any other value is returned trimmed,
  // so callers never see surrounding white space.
  const char* raw = std::getenv(std::string(name).c_str());
  if (raw == nullptr) return std::nullopt;
  const std::string_view value(raw);
  if (!support::is_valid_utf8(value) || support::is_blank(value)) return std::nullopt;
  return std::string(support::trim(value));
}

// ---- Versions ----

struct SemVer {
  // core is major, minor and patch; pre holds the pre-release identifiers in order. Build metadata
  // is validated and then dropped, so it never affects ordering.
  std::array<std::uint64_t, 3> core{};
  std::vector<std::string> pre;
};

bool parse_number(std::string_view text, std::uint64_t& out) {
  // "0" is accepted but "01" and "" are not; from_chars fails on values beyond 64 bits or a sign,
  // and the end check rejects trailing text such as "1a".
  if (text.empty() || (text.size() > 1 && text.front() == '0')) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc{} && end == text.data() + text.size();
}

bool is_identifier(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    // The unsigned char cast keeps isalnum defined for bytes above 127.
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-')) return false;
  }
  return true;
}

// Empty parts are kept, e.g. "1..2" gives {"1", "", "2"} and "" gives {""}, so callers reject
// empty identifiers through is_identifier.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t at = text.find(separator, start);
    parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  return parts;
}

// Traced on "v1.2.3-rc.1+b.5": the v is dropped, "b.5" is checked and cut off, pre becomes {"rc",
// "1"} and core {1, 2, 3}. '+' is handled first so a hyphen inside build metadata is not taken for
// a pre-release; after that the first '-' splits, so "1.2.3-x-y" has the single identifier "x-y".
std::optional<SemVer> parse_semver(std::string_view text) {
  if (!text.empty() && (text.front() == 'v' || text.front() == 'V')) text.remove_prefix(1);
  if (const std::size_t plus = text.find('+'); plus != std::string_view::npos) {
    for (auto part : split(text.substr(plus + 1), '.')) {
      if (!is_identifier(part)) return std::nullopt;
    }
    text = text.substr(0, plus);
  }
  SemVer version;
  if (const std::size_t dash = text.find('-'); dash != std::string_view::npos) {
    for (auto part : split(text.substr(dash + 1), '.')) {
      if (!is_identifier(part)) return std::nullopt;
      const bool numeric = part.find_first_not_of("0123456789") == std::string_view::npos;
      // Numeric identifiers may not have leading zeros ("01" fails), while alphanumeric ones like
      // "0a" may.
      if (numeric && part.size() > 1 && part.front() == '0') return std::nullopt;
      version.pre.emplace_back(part);
    }
    text = text.substr(0, dash);
  }
  const auto core = split(text, '.');
  if (core.size() != 3) return std::nullopt;
  for (std::size_t i = 0; i < 3; ++i) {
    if (!parse_number(core[i], version.core[i])) return std::nullopt;
  }
  return version;
}

// Numeric identifiers sort before alphanumeric ones ("2" < "alpha"). Two numeric ones compare by
// length first, so "9" < "10" without converting and without overflow; this equals numeric order
// only because parse_semver forbids leading zeros.
int compare_identifiers(std::string_view left, std::string_view right) {
  const bool left_numeric = left.find_first_not_of("0123456789") == std::string_view::npos;
  const bool right_numeric = right.find_first_not_of("0123456789") == std::string_view::npos;
  if (left_numeric && right_numeric) {
    if (left.size() != right.size()) return left.size() < right.size() ? -1 : 1;
  } else if (left_numeric != right_numeric) {
    return left_numeric ? -1 : 1;
  }
  const int order = left.compare(right);
  return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

// ---- Dates ----

struct Digits {
  std::string_view text;
  std::size_t pos = 0;
  // Reads exactly count ASCII digits and advances only on success; a failure may leave out partly
  // filled, which is harmless because every caller abandons the parse.
  bool take(std::size_t count, int& out) {
    if (pos + count > text.size()) return false;
    out = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const char c = text[pos + i];
      if (c < '0' || c > '9') return false;
      out = out * 10 + (c - '0');
    }
    pos += count;
    return true;
  }
  bool expect(char c) {
    if (pos >= text.size() || text[pos] != c) return false;
    ++pos;
    return true;
  }
};

bool leap_year(int year) {
  // Gregorian rule: years divisible by 4 are leap except centuries not divisible by 400, so 1900
  // is not and 2000 is.
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int days_in_month(int year, int month) {
  // month must be 1 to 12; format_release_date checks that earlier in the same condition, so the
  // index stays in range.
  static constexpr std::array<int, 12> days{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && leap_year(year) ? 29 : days[static_cast<std::size_t>(month - 1)];
}

// ---- Installing ----

std::mutex& install_mutex() {
  // One mutex for the whole process, shared by every Updater, so two installs can never overlap.
  static std::mutex mutex;
  return mutex;
}

UpdateError io_error(std::string_view context, int errnum) {
  return error(UpdateErrorKind::Io, fmt::format("{}: {}", context, support::os_error_text(errnum)));
}

// Writes the new executable beside the old one and renames it into place, so the installed
// program is at every moment either the old one or the complete new one.
std::expected<void, UpdateError> replace_executable(const fs::path& target, std::string_view bytes) {
  struct stat current {};
  // An existing file keeps its permission bits (the 0777 mask drops setuid and similar bits); 0755
  // is used only when the file does not exist, and any other stat error stops before anything is
  // written.
  mode_t mode = 0755;
  if (::stat(target.c_str(), &current) == 0) {
    if (!S_ISREG(current.st_mode)) {
      return std::unexpected(error(UpdateErrorKind::Io, "The installed application is not a regular file"));
    }
    mode = current.st_mode & 0777;
  } else if (errno != ENOENT) {
    return std::unexpected(io_error("Unable to inspect the installed application", errno));
  }
  const auto written = support::write_file_atomically(
      target, bytes, {.temporary_tag = "update", .create_mode = 0700, .exact_mode = mode, .sync_folder = true});
  if (written) return {};
  // Turns the step reported by write_file_atomically into the message of the Io error; the switch
  // covers every step, so std::unreachable marks values outside the enumeration.
  const auto context = [](support::AtomicWriteFailure::Step step) -> std::string_view {
    using Step = support::AtomicWriteFailure::Step;
    switch (step) {
      case Step::Create: return "Unable to create the update file";
      case Step::Write: return "Unable to write the update file";
      case Step::SetMode: return "Unable to set the update file's permissions";
      case Step::Flush: return "Unable to flush the update file";
      case Step::Close: return "Unable to close the update file";
      case Step::Rename: return "Unable to replace the installed application";
    }
    std::unreachable();
  };
  return std::unexpected(io_error(context(written.error().step), written.error().errnum));
}

std::expected<UpdateRelease, UpdateError> read_release(const Json& manifest, std::string_view current_version,
                                                       bool& newer) {
  // Every structural problem becomes InvalidManifest with a prefixed detail.
  auto invalid = [](std::string detail) {
    return std::unexpected(error(UpdateErrorKind::InvalidManifest, "Update manifest is not valid: " + detail));
  };
  if (!manifest.is_object()) return invalid("expected a JSON object");
  const auto version = manifest.find("version");
  if (version == manifest.end()) return invalid("missing field `version`");
  if (!version->is_string()) return invalid("`version` must be a string");
  UpdateRelease release;
  release.version = version->get<std::string>();
  // `notes` and `pub_date` may be absent or null; only a present non-null value of the wrong type
  // fails.
  if (const auto notes = manifest.find("notes"); notes != manifest.end() && !notes->is_null()) {
    if (!notes->is_string()) return invalid("`notes` must be a string");
    release.notes = notes->get<std::string>();
  }
  if (const auto date = manifest.find("pub_date"); date != manifest.end() && !date->is_null()) {
    if (!date->is_string()) return invalid("`pub_date` must be a string");
    release.date = format_release_date(date->get_ref<const std::string&>());
    // A date that format_release_date cannot parse fails the whole manifest.
    if (!release.date) return invalid("`pub_date` is not an RFC 3339 time");
  }
  const auto platforms = manifest.find("platforms");
  if (platforms == manifest.end()) return invalid("missing field `platforms`");
  if (!platforms->is_object()) return invalid("`platforms` must be an object");

  // A version that is not semantic, on either side, is reported as Other, which map_update_error
  // turns into the caller's default code; a malformed current version therefore blocks every
  // check.
  const auto order = compare_versions(release.version, current_version);
  if (!order) {
    return std::unexpected(
        error(UpdateErrorKind::Other, fmt::format("Update version `{}` is not a semantic version", release.version)));
  }
  newer = *order > 0;
  // `newer` is written only here, so on earlier failures it keeps the caller's false. When the
  // manifest is not newer the platform entry is never inspected, so a missing entry for this
  // platform does not fail the check.
  if (!newer) return release;

  const auto entry = platforms->find(std::string(platform().target));
  if (entry == platforms->end()) {
    return std::unexpected(
        error(UpdateErrorKind::TargetNotFound,
              fmt::format("The update manifest lists no package for the platform `{}`", platform().target)));
  }
  if (!entry->is_object()) return invalid("a platform entry must be an object");
  const auto url = entry->find("url");
  const auto signature = entry->find("signature");
  if (url == entry->end() || !url->is_string()) return invalid("a platform entry needs a string `url`");
  if (signature == entry->end() || !signature->is_string()) {
    return invalid("a platform entry needs a string `signature`");
  }
  // The package URL has to parse and use HTTPS like the manifest URL; the parser's text is stored.
  const auto parsed = parse_absolute_url(url->get<std::string>());
  if (!parsed) {
    return std::unexpected(error(UpdateErrorKind::UrlParse, "Update package URL is invalid: " + parsed.error()));
  }
  if (parsed->scheme != "https") {
    return std::unexpected(error(UpdateErrorKind::InsecureTransport, "Update package URLs must use HTTPS"));
  }
  release.package_url = parsed->text;
  release.signature = signature->get<std::string>();
  return release;
}

std::string_view message_for_state(bool configured) {
  return configured ? "Updater is configured for signed update checks." : "Updater is not configured in this build.";
}

}  // namespace

// ---- Public functions ----

std::optional<std::string> build_env(std::string_view name) {
  // Reads the process environment at call time through getenv, so every caller sees the current
  // value rather than one fixed when the program was built.
  return env_value(name);
}

UpdateConfig UpdateConfig::from_build_env() {
  UpdateConfig config;
  config.current_manifest_url = build_env(kCurrentManifestUrlVariable);
  config.stable_manifest_url = build_env(kStableManifestUrlVariable);
  config.public_key = build_env(kPublicKeyVariable);
  // The second key variable is used only when the first is unset, blank or not valid UTF-8.
  if (!config.public_key) config.public_key = build_env(kShellPublicKeyVariable);
  return config;
}

settings::Result<std::string> UpdateConfig::endpoint_for_channel(UpdateChannel channel) const {
  // Stable selects the stable URL; any other channel uses the current manifest URL.
  const auto& url = channel == UpdateChannel::Stable ? stable_manifest_url : current_manifest_url;
  if (!url || support::is_blank(*url)) {
    return std::unexpected(CommandError::make(
        std::string(kNotConfiguredCode), fmt::format("No {} update manifest URL is configured", to_string(channel))));
  }
  // The URL is trimmed before parsing and must be absolute HTTPS; the parser's text is what the
  // Updater fetches.
  const auto parsed = parse_absolute_url(std::string(support::trim(*url)));
  if (!parsed) {
    return std::unexpected(
        CommandError::make(std::string(kInvalidManifestUrlCode), "Update manifest URL is invalid: " + parsed.error()));
  }
  if (parsed->scheme != "https") {
    return std::unexpected(
        CommandError::make(std::string(kInsecureEndpointCode), "Update manifest URLs must use HTTPS"));
  }
  return parsed->text;
}

CommandError map_update_error(const UpdateError& failure, std::string_view default_code) {
  std::string_view code = default_code;
  // Manifest, release and target problems all share "updaterInvalidManifest"; Other keeps
  // default_code, which differs between checking and installing.
  switch (failure.kind) {
    case UpdateErrorKind::EmptyEndpoints: code = kNotConfiguredCode; break;
    case UpdateErrorKind::Io: code = kInstallFailedCode; break;
    case UpdateErrorKind::InvalidManifest:
    case UpdateErrorKind::ReleaseNotFound:
    case UpdateErrorKind::TargetNotFound: code = "updaterInvalidManifest"; break;
    case UpdateErrorKind::UrlParse: code = kInvalidManifestUrlCode; break;
    case UpdateErrorKind::Network: code = "updateNetworkUnavailable"; break;
    case UpdateErrorKind::DownloadStatus:
    case UpdateErrorKind::DownloadTooLarge: code = "updateDownloadFailed"; break;
    case UpdateErrorKind::Signature: code = "updateInvalidSignature"; break;
    case UpdateErrorKind::InsecureTransport: code = kInsecureEndpointCode; break;
    case UpdateErrorKind::Other: break;
  }
  return CommandError::make(std::string(code), failure.description);
}

const std::optional<fs::path>& running_executable() {
  // Computed once per process, so after an update replaces the file the cached path still names
  // the installed location.
  static const std::optional<fs::path> executable = []() -> std::optional<fs::path> {
    std::error_code ec;
    std::string path = fs::read_symlink(platform().executable_link, ec).string();
    if (ec) return std::nullopt;
    // Once an update has replaced the file, the kernel names the old one "... (deleted)".
    constexpr std::string_view kReplaced = " (deleted)";
    // For example "/opt/app/bin (deleted)" becomes "/opt/app/bin", which matters when the first
    // call comes after a replacement.
    if (path.ends_with(kReplaced)) path.resize(path.size() - kReplaced.size());
    return fs::path(path);
  }();
  return executable;
}

std::string_view platform_target() {
  return platform().target;
}

std::optional<int> compare_versions(std::string_view left, std::string_view right) {
  const auto a = parse_semver(left);
  const auto b = parse_semver(right);
  if (!a || !b) return std::nullopt;
  // The three core numbers compare lexicographically through std::array's operator<, e.g. 1.10.0 >
  // 1.9.9.
  if (a->core != b->core) return a->core < b->core ? -1 : 1;
  if (a->pre.empty() || b->pre.empty()) {
    if (a->pre.empty() == b->pre.empty()) return 0;
    // So 1.2.3-rc.1 < 1.2.3, while two releases that differ only in build metadata compare equal.
    return a->pre.empty() ? 1 : -1;  // a pre-release comes before its release
  }
  for (std::size_t i = 0; i < std::min(a->pre.size(), b->pre.size()); ++i) {
    if (const int order = compare_identifiers(a->pre[i], b->pre[i]); order != 0) return order;
  }
  if (a->pre.size() == b->pre.size()) return 0;
  // When all shared identifiers match, the longer list wins: 1.0.0-alpha < 1.0.0-alpha.1.
  return a->pre.size() < b->pre.size() ? -1 : 1;
}

// Accepts an RFC 3339 time and rewrites it as "YYYY-MM-DD H:MM:SS.F ±HH:MM:00"; any malformed or
// out-of-range part gives nullopt instead of a partial result.
std::optional<std::string> format_release_date(std::string_view text) {
  Digits in{text};
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!in.take(4, year) || !in.expect('-') || !in.take(2, month) || !in.expect('-') || !in.take(2, day)) {
    return std::nullopt;
  }
  // The date and time may be separated by 'T', 't' or a space.
  if (in.pos >= text.size() || (text[in.pos] != 'T' && text[in.pos] != 't' && text[in.pos] != ' ')) {
    return std::nullopt;
  }
  ++in.pos;
  if (!in.take(2, hour) || !in.expect(':') || !in.take(2, minute) || !in.expect(':') || !in.take(2, second)) {
    return std::nullopt;
  }
  std::string fraction = "0";
  if (in.pos < text.size() && text[in.pos] == '.') {
    ++in.pos;
    std::string digits;
    while (in.pos < text.size() && text[in.pos] >= '0' && text[in.pos] <= '9') digits += text[in.pos++];
    if (digits.empty()) return std::nullopt;
    // Pads or truncates to nine digits and then strips trailing zeros, so ".120" becomes "12" and
    // ten zeros then a 1 become "0".
    digits.resize(9, '0');  // nanoseconds; finer digits are dropped
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    fraction = digits;
  }
  char sign = '+';
  int offset_hours = 0, offset_minutes = 0;
  if (in.pos < text.size() && (text[in.pos] == 'Z' || text[in.pos] == 'z')) {
    ++in.pos;
  } else if (in.pos < text.size() && (text[in.pos] == '+' || text[in.pos] == '-')) {
    sign = text[in.pos++];
    if (!in.take(2, offset_hours) || !in.expect(':') || !in.take(2, offset_minutes)) return std::nullopt;
    // "-00:00" is shown as "+00:00" so one instant has one spelling.
    if (sign == '-' && offset_hours == 0 && offset_minutes == 0) sign = '+';
  } else {
    return std::nullopt;
  }
  // Any trailing text after the offset rejects the whole time.
  if (in.pos != text.size()) return std::nullopt;
  // Ranges are checked only after the whole text has parsed; second 60 (a leap second) is
  // rejected, and February 29 passes only in a leap year.
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 || minute > 59 ||
      second > 59 || offset_hours > 23 || offset_minutes > 59) {
    return std::nullopt;
  }
  // The hour is not zero-padded, so hour 9 prints as "9", and a time with no fraction gets ".0".
  return fmt::format("{:04}-{:02}-{:02} {}:{:02}:{:02}.{} {}{:02}:{:02}:00", year, month, day, hour, minute, second,
                     fraction, sign, offset_hours, offset_minutes);
}

Updater::Updater(std::string endpoint, std::string public_key, std::string current_version, UpdateContext context)
    : endpoint_(std::move(endpoint)),
      public_key_(std::move(public_key)),
      current_version_(std::move(current_version)),
      context_(std::move(context)) {}

std::expected<std::optional<UpdateRelease>, UpdateError> Updater::check() const {
  if (endpoint_.empty()) return std::unexpected(error(UpdateErrorKind::EmptyEndpoints, "No update endpoints were set"));
  auto response = https_get(endpoint_, TransferKind::Manifest, context_);
  if (!response) return std::unexpected(response.error());
  // HTTP 204 means no update, the same empty result as a manifest that is not newer.
  if (response->status == 204) return std::optional<UpdateRelease>{};
  if (response->status < 200 || response->status >= 300) {
    return std::unexpected(error(
        UpdateErrorKind::ReleaseNotFound,
        fmt::format("Could not fetch a valid release from the update manifest (HTTP status {})", response->status)));
  }
  // Parsing with exceptions off yields a discarded value on bad JSON, which becomes
  // InvalidManifest instead of throwing.
  const Json manifest = Json::parse(response->body, nullptr, false);
  if (manifest.is_discarded()) {
    return std::unexpected(error(UpdateErrorKind::InvalidManifest, "Update manifest is not valid JSON"));
  }
  bool newer = false;
  auto release = read_release(manifest, current_version_, newer);
  if (!release) return std::unexpected(release.error());
  if (!newer) return std::optional<UpdateRelease>{};
  return std::optional<UpdateRelease>(std::move(*release));
}

std::expected<void, UpdateError> Updater::download_and_install(const UpdateRelease& release) const {
  // A second concurrent install fails at once with Io instead of waiting; the lock is held through
  // download and replacement.
  std::unique_lock lock(install_mutex(), std::try_to_lock);
  if (!lock.owns_lock()) {
    return std::unexpected(error(UpdateErrorKind::Io, "Another update is being installed; try again when it ends"));
  }
  // An executable path in the context takes precedence over the path found from the running
  // process.
  const auto target = context_.executable ? context_.executable : running_executable();
  if (!target) {
    return std::unexpected(error(UpdateErrorKind::Io, "Unable to find the installed application to replace"));
  }
  auto response = https_get(release.package_url, TransferKind::Package, context_);
  if (!response) return std::unexpected(response.error());
  if (response->status < 200 || response->status >= 300) {
    return std::unexpected(error(UpdateErrorKind::DownloadStatus,
                                 fmt::format("Download request failed with status: {}", response->status)));
  }
  // Nothing touches the disk before the signature holds.
  if (auto verified = verify_signature(response->body, release.signature, public_key_); !verified) {
    return std::unexpected(verified.error());
  }
  // The header check runs only after the signature holds, so an unsigned package is reported as a
  // signature failure first.
  if (!response->body.starts_with(platform().package_magic)) {
    return std::unexpected(error(UpdateErrorKind::Other, "The update package is not an executable for this platform"));
  }
  return replace_executable(*target, response->body);
}

settings::Result<Updater> build_updater(const UpdateContext& context, UpdateChannel channel) {
  // The configuration is read afresh on every call. The endpoint is checked before the key, so a
  // build missing both reports the URL first; both report updaterNotConfigured.
  const UpdateConfig config = UpdateConfig::from_build_env();
  auto endpoint = config.endpoint_for_channel(channel);
  if (!endpoint) return std::unexpected(endpoint.error());
  if (!config.public_key || support::is_blank(*config.public_key)) {
    return std::unexpected(CommandError::make(std::string(kNotConfiguredCode), "No updater public key is configured"));
  }
  return Updater(std::move(*endpoint), std::string(support::trim(*config.public_key)), context.current_version,
                 context);
}

UpdateState update_state_for(const UpdateContext& context, const StoredUpdatePreferences& preferences) {
  const UpdateConfig config = UpdateConfig::from_build_env();
  // No network access: configured means a key is present and the channel's URL passes the same
  // checks build_updater applies.
  const bool configured = config.public_key.has_value() && config.endpoint_for_channel(preferences.channel).has_value();
  return UpdateState{context.current_version, preferences.channel, preferences.auto_check_updates, configured,
                     std::string(message_for_state(configured))};
}

namespace {

settings::Result<StoredUpdatePreferences> read_update_preferences(const UpdateContext& context) {
  // An app_data_dir function in the context overrides the platform's data directory.
  auto dir = context.app_data_dir ? context.app_data_dir() : support::platform::app_data_dir();
  if (!dir) return std::unexpected(dir.error());
  auto stored = settings::read_settings(*dir / "settings.json");
  if (!stored) return std::unexpected(stored.error());
  return StoredUpdatePreferences{stored->update_channel, stored->auto_check_updates};
}

}  // namespace

settings::Result<UpdateState> load_update_state(const UpdateContext& context) {
  auto preferences = read_update_preferences(context);
  if (!preferences) return std::unexpected(preferences.error());
  return update_state_for(context, *preferences);
}

settings::Result<UpdateCheckResult> check_for_updates(const UpdateContext& context,
                                                      std::optional<UpdateChannel> channel) {
  // The settings are read on every call, also when a channel is given, and never written.
  auto preferences = read_update_preferences(context);
  if (!preferences) return std::unexpected(preferences.error());
  // An explicit channel wins over the stored one.
  return check_for_updates_for_channel(context, channel.value_or(preferences->channel));
}

settings::Result<UpdateInstallResult> install_available_update(const UpdateContext& context,
                                                               std::optional<UpdateChannel> channel) {
  auto preferences = read_update_preferences(context);
  if (!preferences) return std::unexpected(preferences.error());
  return install_update_for_channel(context, channel.value_or(preferences->channel));
}

settings::Result<UpdateCheckResult> check_for_updates_for_channel(const UpdateContext& context, UpdateChannel channel) {
  auto updater = build_updater(context, channel);
  if (!updater) return std::unexpected(updater.error());
  // configured is true only because build_updater has already succeeded; any configuration failure
  // returns before a result exists.
  auto release = updater->check();
  if (!release) return std::unexpected(map_update_error(release.error(), kCheckFailedCode));
  UpdateCheckResult result;
  result.current_version = context.current_version;
  result.channel = channel;
  result.configured = true;
  if (*release) {
    result.available = true;
    result.version = (*release)->version;
    result.date = (*release)->date;
    result.body = (*release)->notes;
    result.message = "A signed update is available.";
  } else {
    result.message = "Lanternfold is up to date for this channel.";
  }
  return result;
}

settings::Result<UpdateInstallResult> install_update_for_channel(const UpdateContext& context, UpdateChannel channel) {
  auto updater = build_updater(context, channel);
  if (!updater) return std::unexpected(updater.error());
  // The manifest is fetched again rather than taken from an earlier check, so the release
  // installed is the one listed now, and a release that is not newer gives updateUnavailable.
  auto release = updater->check();
  if (!release) return std::unexpected(map_update_error(release.error(), kCheckFailedCode));
  if (!*release) {
    return std::unexpected(
        CommandError::make("updateUnavailable", "No update is currently available for this channel"));
  }
  if (auto installed = updater->download_and_install(**release); !installed) {
    return std::unexpected(map_update_error(installed.error(), kInstallFailedCode));
  }
  return UpdateInstallResult{(*release)->version};
}

Json to_json(const UpdateState& state) {
  Json json = Json::object();
  json["currentVersion"] = state.current_version;
  json["channel"] = to_string(state.channel);
  json["autoCheckUpdates"] = state.auto_check_updates;
  json["configured"] = state.configured;
  json["message"] = state.message;
  return json;
}

Json to_json(const UpdateCheckResult& result) {
  // Absent optional strings are written as JSON null, so the keys are always present.
  auto optional = [](const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); };
  Json json = Json::object();
  json["currentVersion"] = result.current_version;
  json["channel"] = to_string(result.channel);
  json["configured"] = result.configured;
  json["available"] = result.available;
  json["version"] = optional(result.version);
  json["date"] = optional(result.date);
  json["body"] = optional(result.body);
  json["message"] = result.message;
  return json;
}

Json to_json(const UpdateInstallResult& result) {
  Json json = Json::object();
  json["installedVersion"] = result.installed_version;
  return json;
}

}  // namespace app_updates
