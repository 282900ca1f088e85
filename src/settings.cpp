#include "settings.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "support/unicode.hpp"

namespace settings {

namespace fs = std::filesystem;
using support::IoError;
using support::json::Json;
using support::json::RecordReader;
using support::json::Variant;

Result<fs::path> validate_repository_path(std::string_view path) {
  if (holds_nul(path)) return std::unexpected(nul_in_path_error());
  const std::string owned(path);
  char* resolved = ::realpath(owned.c_str(), nullptr);
  if (resolved == nullptr) {
    return std::unexpected(CommandError::from_io("Unable to access selected path", IoError::from_errno(errno)));
  }
  fs::path canonical(resolved);
  std::free(resolved);

  struct stat info {};
  if (::stat(canonical.c_str(), &info) != 0) {
    return std::unexpected(CommandError::from_io("Unable to inspect selected path", IoError::from_errno(errno)));
  }
  if (!S_ISDIR(info.st_mode)) {
    return std::unexpected(CommandError::make("notDirectory", "Selected path is not a directory"));
  }
  DIR* dir = ::opendir(canonical.c_str());
  if (dir == nullptr) {
    return std::unexpected(CommandError::from_io("Unable to read selected directory", IoError::from_errno(errno)));
  }
  ::closedir(dir);
  return canonical;
}

namespace {

constexpr std::string_view kTemporaryInfix = ".tmp-";

std::string temporary_name(const std::string& final_name) {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const long long nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  return "." + final_name + std::string(kTemporaryInfix) + std::to_string(::getpid()) + "-" +
         std::to_string(nanos < 0 ? 0 : nanos);
}

bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace

Status atomic_write_text(const fs::path& path, std::string_view text, std::string_view context) {
  const fs::path parent = path.parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) {
      return std::unexpected(
          CommandError::from_io(std::string(context) + ": create directory", IoError::from_errno(ec.value())));
    }
  }
  const std::string final_name = path.filename().string();
  if (final_name.empty() || final_name == "." || final_name == ".." || !support::is_valid_utf8(final_name)) {
    return std::unexpected(CommandError::make("invalidPath", "Target path is not valid UTF-8"));
  }
  const fs::path temporary = parent / temporary_name(final_name);

  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(CommandError::from_io(context, IoError::from_errno(errno)));

  auto fail = [&](int errnum, bool is_open) -> Status {
    if (is_open) ::close(fd);
    ::unlink(temporary.c_str());
    return std::unexpected(CommandError::from_io(context, IoError::from_errno(errnum)));
  };
  if (!write_all(fd, text)) return fail(errno, true);
  if (::fsync(fd) != 0) return fail(errno, true);
  if (::close(fd) != 0) return fail(errno, false);
  if (::rename(temporary.c_str(), path.c_str()) != 0) return fail(errno, false);
  return {};
}

namespace {

bool all_digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// The writer's process id when `name` is one of atomic_write_text's temporaries for `final_name`
// (".<name>.tmp-<pid>-<nanoseconds>").
std::optional<pid_t> temporary_writer(std::string_view name, std::string_view final_name) {
  const std::string prefix = "." + std::string(final_name) + std::string(kTemporaryInfix);
  if (!name.starts_with(prefix)) return std::nullopt;
  const std::string_view rest = name.substr(prefix.size());
  const std::size_t dash = rest.find('-');
  if (dash == std::string_view::npos || !all_digits(rest.substr(0, dash)) || !all_digits(rest.substr(dash + 1))) {
    return std::nullopt;
  }
  const std::string pid(rest.substr(0, dash));
  if (pid.size() > 9) return std::nullopt;
  return static_cast<pid_t>(std::stol(pid));
}

}  // namespace

void remove_stale_temporaries(const fs::path& path) {
  const std::string final_name = path.filename().string();
  if (final_name.empty()) return;
  const fs::path parent = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  DIR* dir = ::opendir(parent.c_str());
  if (dir == nullptr) return;
  const auto now = std::chrono::system_clock::now();
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name(entry->d_name);
    const auto writer = temporary_writer(name, final_name);
    if (!writer) continue;
    struct stat info {};
    if (::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) continue;
    // A writer that still runs may be about to rename its file into place. A process id can be
    // taken again by another program, so a temporary left for a day goes whoever holds its id now.
    const bool writer_gone = ::kill(*writer, 0) != 0 && errno == ESRCH;
    const auto modified = std::chrono::system_clock::from_time_t(info.st_mtime);
    if (writer_gone || now - modified > kStaleTemporaryAge) ::unlinkat(::dirfd(dir), entry->d_name, 0);
  }
  ::closedir(dir);
}

std::string current_timestamp() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const long long seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  return std::to_string(seconds < 0 ? 0 : seconds);
}

// ---- Moving files aside ------------------------------------------------------------------------

namespace {

// rename() that fails with EEXIST instead of replacing the destination.
int rename_no_replace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  // The file system cannot rename without replacing: check first (a narrow race remains).
  struct stat info {};
  if (::lstat(to.c_str(), &info) == 0) {
    errno = EEXIST;
    return -1;
  }
  return ::rename(from.c_str(), to.c_str());
}

}  // namespace

std::expected<fs::path, IoError> move_aside(const fs::path& path, std::string_view suffix) {
  const std::string base = path.filename().string() + std::string(suffix);
  for (int attempt = 1; attempt <= 1000; ++attempt) {
    const std::string name = attempt == 1 ? base : base + "-" + std::to_string(attempt);
    const fs::path target = path.parent_path() / name;
    if (rename_no_replace(path, target) == 0) return target;
    if (errno != EEXIST && errno != ENOTEMPTY) return std::unexpected(IoError::from_errno(errno));
  }
  return std::unexpected(IoError::from_errno(EEXIST));
}

std::optional<std::uint64_t> stored_schema_version(std::string_view text) {
  if (support::is_blank(text)) return std::nullopt;
  const auto parsed = support::json::parse(text);
  if (!parsed) return std::nullopt;
  const Json* version = nullptr;
  if (parsed->is_object()) {
    const auto found = parsed->find("schemaVersion");
    if (found != parsed->end()) version = &*found;
  } else if (parsed->is_array() && !parsed->empty()) {
    version = &(*parsed)[0];
  }
  if (version == nullptr || !version->is_number_unsigned()) return std::nullopt;
  return version->get<std::uint64_t>();
}

Status preserve_foreign_schema(const fs::path& path, std::uint64_t version, std::string_view context) {
  const auto text = support::read_text_file(path);
  if (!text) return {};
  const auto stored = stored_schema_version(*text);
  if (!stored || *stored == version) return {};
  const auto moved = move_aside(path, fmt::format(".schema-{}-{}", *stored, current_timestamp()));
  if (!moved) {
    return std::unexpected(
        CommandError::from_io(fmt::format("{}: keep the file of schema version {}", context, *stored), moved.error()));
  }
  return {};
}

// ---- Settings store ----------------------------------------------------------------------------

namespace {

constexpr std::array<Variant<PreferredEditor>, 3> kPreferredEditors{{
    {"VS Code", PreferredEditor::VsCode},
    {"Cursor", PreferredEditor::Cursor},
    {"System Default", PreferredEditor::SystemDefault},
}};
constexpr std::array<Variant<DefaultOutputFormat>, 2> kOutputFormats{{
    {"xml", DefaultOutputFormat::Xml},
    {"markdown", DefaultOutputFormat::Markdown},
}};
constexpr std::array<Variant<SecretScannerStrictness>, 3> kStrictnesses{{
    {"disabled", SecretScannerStrictness::Disabled},
    {"balanced", SecretScannerStrictness::Balanced},
    {"strict", SecretScannerStrictness::Strict},
}};
constexpr std::array<Variant<UpdateChannel>, 2> kUpdateChannels{{
    {"current", UpdateChannel::Current},
    {"stable", UpdateChannel::Stable},
}};

}  // namespace

std::string_view to_string(PreferredEditor value) { return support::json::variant_name(kPreferredEditors, value); }
std::string_view to_string(DefaultOutputFormat value) { return support::json::variant_name(kOutputFormats, value); }
std::string_view to_string(SecretScannerStrictness value) {
  return support::json::variant_name(kStrictnesses, value);
}
std::string_view to_string(UpdateChannel value) { return support::json::variant_name(kUpdateChannels, value); }

std::expected<PreferredEditor, std::string> preferred_editor_from_json(const Json& value) {
  return support::json::read_enum(value, kPreferredEditors);
}
std::expected<DefaultOutputFormat, std::string> default_output_format_from_json(const Json& value) {
  return support::json::read_enum(value, kOutputFormats);
}
std::expected<SecretScannerStrictness, std::string> secret_scanner_strictness_from_json(const Json& value) {
  return support::json::read_enum(value, kStrictnesses);
}
std::expected<UpdateChannel, std::string> update_channel_from_json(const Json& value) {
  return support::json::read_enum(value, kUpdateChannels);
}

Json to_json(const AppSettings& settings) {
  Json j = Json::object();
  j["schemaVersion"] = settings.schema_version;
  j["selectedRepositoryPath"] = support::json::nullable(settings.selected_repository_path);
  j["preferredEditor"] = to_string(settings.preferred_editor);
  j["defaultOutputFormat"] = to_string(settings.default_output_format);
  j["defaultContextBudget"] = settings.default_context_budget;
  j["defaultPromptTemplateId"] = support::json::nullable(settings.default_prompt_template_id);
  j["secretScannerStrictness"] = to_string(settings.secret_scanner_strictness);
  j["historyRetentionDays"] = settings.history_retention_days;
  j["updateChannel"] = to_string(settings.update_channel);
  j["autoCheckUpdates"] = settings.auto_check_updates;
  return j;
}

std::expected<AppSettings, std::string> app_settings_from_json(const Json& value) {
  const AppSettings defaults;
  RecordReader r(value, "AppSettings", 10);
  AppSettings s;
  s.schema_version = r.required<std::uint32_t>("schemaVersion");
  s.selected_repository_path = r.optional<std::string>("selectedRepositoryPath");
  s.preferred_editor = r.defaulted("preferredEditor", preferred_editor_from_json, defaults.preferred_editor);
  s.default_output_format =
      r.defaulted("defaultOutputFormat", default_output_format_from_json, defaults.default_output_format);
  s.default_context_budget = r.defaulted("defaultContextBudget", defaults.default_context_budget);
  s.default_prompt_template_id = r.defaulted("defaultPromptTemplateId", defaults.default_prompt_template_id);
  s.secret_scanner_strictness =
      r.defaulted("secretScannerStrictness", secret_scanner_strictness_from_json, defaults.secret_scanner_strictness);
  s.history_retention_days = r.defaulted("historyRetentionDays", defaults.history_retention_days);
  s.update_channel = r.defaulted("updateChannel", update_channel_from_json, defaults.update_channel);
  s.auto_check_updates = r.defaulted("autoCheckUpdates", defaults.auto_check_updates);
  if (auto done = r.finish(); !done) return std::unexpected(done.error());
  return s;
}

std::expected<AppPreferencesInput, std::string> app_preferences_input_from_json(const Json& value) {
  RecordReader r(value, "AppPreferencesInput", 8);
  AppPreferencesInput p;
  p.preferred_editor = r.required("preferredEditor", preferred_editor_from_json);
  p.default_output_format = r.required("defaultOutputFormat", default_output_format_from_json);
  p.default_context_budget = r.required<std::uint64_t>("defaultContextBudget");
  p.default_prompt_template_id = r.optional<std::string>("defaultPromptTemplateId");
  p.secret_scanner_strictness = r.required("secretScannerStrictness", secret_scanner_strictness_from_json);
  p.history_retention_days = r.required<std::uint32_t>("historyRetentionDays");
  p.update_channel = r.required("updateChannel", update_channel_from_json);
  p.auto_check_updates = r.required<bool>("autoCheckUpdates");
  if (auto done = r.finish(); !done) return std::unexpected(done.error());
  return p;
}

Json to_json(const RepositoryMetadata& metadata) {
  Json j = Json::object();
  j["path"] = metadata.path;
  j["name"] = metadata.name;
  j["refreshedAt"] = metadata.refreshed_at;
  return j;
}

std::expected<RepositoryMetadata, std::string> repository_metadata_from_json(const Json& value) {
  RecordReader r(value, "RepositoryMetadata", 3);
  RepositoryMetadata m;
  m.path = r.required<std::string>("path");
  m.name = r.required<std::string>("name");
  m.refreshed_at = r.required<std::string>("refreshedAt");
  if (auto done = r.finish(); !done) return std::unexpected(done.error());
  return m;
}

Json to_json(const SettingsLoadResult& result) {
  Json j = Json::object();
  j["settings"] = to_json(result.settings);
  j["repositoryError"] = result.repository_error ? to_json(*result.repository_error) : Json(nullptr);
  return j;
}

std::expected<SettingsLoadResult, std::string> settings_load_result_from_json(const Json& value) {
  RecordReader r(value, "SettingsLoadResult", 2);
  SettingsLoadResult result;
  result.settings = r.required("settings", app_settings_from_json);
  result.repository_error = r.optional("repositoryError", command_error_from_json);
  if (auto done = r.finish(); !done) return std::unexpected(done.error());
  return result;
}

Result<AppSettings> read_settings(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return AppSettings{};

  const auto text = support::read_text_file(path);
  if (!text) return std::unexpected(CommandError::from_io("Unable to read app settings", text.error()));
  if (support::is_blank(*text)) return AppSettings{};

  const auto document = support::json::parse(*text);
  auto parsed = document ? app_settings_from_json(*document) : std::unexpected(document.error());
  if (!parsed) {
    // Keep the damaged file for the user to inspect; the next save writes a fresh one.
    if (support::is_valid_utf8(path.filename().string())) {
      (void)move_aside(path, ".corrupt-" + current_timestamp());
    }
    return AppSettings{};
  }
  // Another program version's file: ignored here, and kept aside by the next write.
  if (parsed->schema_version != kSettingsSchemaVersion) return AppSettings{};
  return std::move(*parsed);
}

Status write_settings(const fs::path& path, const AppSettings& settings) {
  const fs::path parent = path.parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) {
      return std::unexpected(
          CommandError::from_io("Unable to create app settings directory", IoError::from_errno(ec.value())));
    }
  }
  const auto text = support::json::pretty_strict(to_json(settings));
  if (!text) {
    return std::unexpected(
        CommandError::make("settingsSerializeFailed", "Unable to serialize app settings: " + text.error()));
  }
  if (auto kept = preserve_foreign_schema(path, kSettingsSchemaVersion, "Unable to write app settings"); !kept) {
    return kept;
  }
  remove_stale_temporaries(path);
  return atomic_write_text(path, *text, "Unable to write app settings");
}

Result<RepositoryMetadata> build_repository_metadata(std::string_view path) {
  auto canonical = validate_repository_path(path);
  if (!canonical) return std::unexpected(std::move(canonical.error()));
  const std::string text = canonical->string();
  if (!support::is_valid_utf8(text)) {
    return std::unexpected(
        CommandError::make("invalidPath", "Selected path contains non-Unicode characters that cannot be stored"));
  }
  RepositoryMetadata metadata;
  metadata.path = text;
  const std::string last = canonical->filename().string();
  metadata.name = last.empty() ? text : last;
  metadata.refreshed_at = current_timestamp();
  return metadata;
}

}  // namespace settings
