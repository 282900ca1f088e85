#include "support/json_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "support/unicode.hpp"

namespace support::json_store {

namespace fs = std::filesystem;
using support::json::Json;

namespace {

std::mutex& clock_mutex() {
  static std::mutex* mutex = new std::mutex;
  return *mutex;
}

std::function<std::string()>& clock_override() {
  static auto* clock = new std::function<std::string()>;
  return *clock;
}

bool is_ascii_alnum(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

}  // namespace

std::string current_timestamp() {
  {
    std::lock_guard lock(clock_mutex());
    if (clock_override()) return clock_override()();
  }
  return settings::current_timestamp();
}

ScopedTimestampForTesting::ScopedTimestampForTesting(std::function<std::string()> clock) {
  std::lock_guard lock(clock_mutex());
  previous_ = std::exchange(clock_override(), std::move(clock));
}

ScopedTimestampForTesting::~ScopedTimestampForTesting() {
  std::lock_guard lock(clock_mutex());
  clock_override() = std::move(previous_);
}

std::string normalize_id(std::string_view text) {
  // Lower-case first: some characters only become ASCII letters through the mapping (the Kelvin
  // sign becomes "k").
  const std::string lowered = support::to_lower(text);
  std::string slug;
  slug.reserve(lowered.size());
  for (const char ch : lowered) {
    const auto c = static_cast<unsigned char>(ch);
    if (is_ascii_alnum(c)) {
      slug.push_back(static_cast<char>(c));
    } else if (!slug.empty() && slug.back() != '-') {
      // Every byte of a non-ASCII character lands here; the run collapses to one hyphen.
      slug.push_back('-');
    }
  }
  if (!slug.empty() && slug.back() == '-') slug.pop_back();
  return slug;
}

std::expected<std::string, IoError> read_utf8_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(IoError::from_errno(errno));
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      const int errnum = errno;
      ::close(fd);
      return std::unexpected(IoError::from_errno(errnum));
    }
    if (got == 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  if (!support::is_valid_utf8(text)) return std::unexpected(IoError::custom(std::string(kInvalidUtf8Text)));
  return text;
}

bool exists_following_links(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

std::expected<fs::path, int> move_aside(const fs::path& path, std::string_view aside_name) {
  const fs::path base = path.parent_path() / std::string(aside_name);
  fs::path target = base;
  struct stat info {};
  for (int suffix = 2; ::lstat(target.c_str(), &info) == 0; ++suffix) {
    target = base;
    target += "-" + std::to_string(suffix);
  }
  if (::rename(path.c_str(), target.c_str()) != 0) return std::unexpected(errno);
  return target;
}

support::json::ReadResult<RawDocument> parse_document(std::string_view text, const StoreTexts& texts) {
  auto value = support::json::parse(text);
  if (!value) return std::unexpected(std::move(value.error()));
  support::json::RecordReader reader(*value, texts.type_name, 2);
  RawDocument document;
  document.schema_version = reader.required<std::uint32_t>("schemaVersion");
  document.list = reader.required(texts.list_key, [](const Json& list) -> support::json::ReadResult<Json> {
    if (!list.is_array()) return std::unexpected(support::json::invalid_type(list, "a sequence"));
    return list;
  });
  if (auto done = reader.finish(); !done) return std::unexpected(std::move(done.error()));
  return document;
}

Json document_json(Json records, const StoreTexts& texts) {
  Json document = Json::object();
  document["schemaVersion"] = kSchemaVersion;
  document[std::string(texts.list_key)] = std::move(records);
  return document;
}

void move_damaged_aside(const fs::path& path) {
  const std::string name = path.filename().string();
  if (name.empty() || !support::is_valid_utf8(name)) return;
  // The store is read as empty whether or not the rename succeeds.
  (void)move_aside(path, name + ".corrupt-" + current_timestamp());
}

settings::Result<std::optional<RawDocument>> read_raw(const fs::path& path, const StoreTexts& texts) {
  if (!exists_following_links(path)) return std::optional<RawDocument>{};
  auto text = read_utf8_file(path);
  if (!text) {
    return std::unexpected(
        settings::CommandError::make(std::string(texts.read_code), std::string(texts.read_prefix) + text.error().text()));
  }
  if (support::is_blank(*text)) return std::optional<RawDocument>{};
  auto document = parse_document(*text, texts);
  if (!document) {
    move_damaged_aside(path);
    return std::optional<RawDocument>{};
  }
  return std::optional<RawDocument>{std::move(*document)};
}

namespace {

// A file that parses as a store document of another schema version belongs to another release of
// the program; it is renamed aside instead of being replaced.
settings::Status keep_other_version(const fs::path& path, const StoreTexts& texts) {
  if (!exists_following_links(path)) return {};
  auto text = read_utf8_file(path);
  if (!text || support::is_blank(*text)) return {};
  auto document = parse_document(*text, texts);
  if (!document || document->schema_version == kSchemaVersion) return {};
  const std::string name = path.filename().string();
  if (name.empty() || !support::is_valid_utf8(name)) return {};
  auto moved = move_aside(path, name + ".schema-" + std::to_string(document->schema_version) + "-" +
                                    current_timestamp());
  if (!moved) {
    return std::unexpected(settings::CommandError::from_io(
        std::string(texts.write_context) + ": move aside a file of another version", IoError::from_errno(moved.error())));
  }
  return {};
}

}  // namespace

settings::Status write_document(const fs::path& path, Json records, const StoreTexts& texts) {
  const fs::path parent = path.parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) {
      return std::unexpected(settings::CommandError::make(
          std::string(texts.create_code), std::string(texts.create_prefix) + IoError::from_errno(ec.value()).text()));
    }
  }
  auto text = support::json::pretty_strict(document_json(std::move(records), texts));
  if (!text) {
    return std::unexpected(
        settings::CommandError::make(std::string(texts.serialize_code), std::string(texts.serialize_prefix) + text.error()));
  }
  if (auto kept = keep_other_version(path, texts); !kept) return kept;
  return settings::atomic_write_text(path, *text, texts.write_context);
}

}  // namespace support::json_store
