#include "support/json_store.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <mutex>

#include "support/store_file.hpp"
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

bool is_ascii_alnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

std::string current_timestamp() {
  {
    std::lock_guard lock(clock_mutex());
    if (clock_override()) return clock_override()();
  }
  return support::current_timestamp();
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

bool exists_following_links(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

std::optional<std::string> trimmed_or_none(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const std::string_view trimmed = support::trim(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

Result<std::vector<std::string>> normalize_relative_paths(std::vector<std::string> paths,
                                                          const RelativePathErrors& errors) {
  // Each text is checked in the order given (the first fault is the answer), then the kept texts
  // are sorted and each kept once: the same list as keeping first sightings and sorting them, with
  // no set of copies (a history entry may list a hundred thousand paths).
  std::vector<std::string> kept;
  kept.reserve(paths.size());
  for (std::string& raw : paths) {
    const std::string_view trimmed = support::trim(raw);
    std::string path = trimmed.size() == raw.size() ? std::move(raw) : std::string(trimmed);
    if (path.empty()) {
      if (errors.empty) return std::unexpected(*errors.empty);
      continue;
    }
    std::replace(path.begin(), path.end(), '\\', '/');
    if (path.front() == '/' || path.find('\0') != std::string::npos) return std::unexpected(errors.not_relative);
    std::size_t start = 0;
    for (;;) {
      const std::size_t slash = path.find('/', start);
      const std::string_view component =
          std::string_view(path).substr(start, slash == std::string::npos ? std::string::npos : slash - start);
      if (component == "..") return std::unexpected(errors.escapes);
      if (slash == std::string::npos) break;
      start = slash + 1;
    }
    kept.push_back(std::move(path));
  }
  std::sort(kept.begin(), kept.end());
  kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
  return kept;
}

support::json::ReadResult<RawDocument> parse_document(std::string_view text, const StoreTexts& texts) {
  auto value = support::json::parse(text);
  if (!value) return std::unexpected(std::move(value.error()));
  support::json::RecordReader reader(*value, texts.type_name, 2);
  RawDocument document;
  document.schema_version = reader.required<std::uint32_t>("schemaVersion");
  // The list is moved out of the parsed value once it is known to be one, not copied.
  const Json* list = nullptr;
  (void)reader.required(texts.list_key, [&list](const Json& value) -> support::json::ReadResult<bool> {
    if (!value.is_array()) return std::unexpected(support::json::invalid_type(value, support::json::kExpectSequence));
    list = &value;
    return true;
  });
  if (auto done = reader.finish(); !done) return std::unexpected(std::move(done.error()));
  // `list` points into `*value`, which this function owns and drops.
  document.list = std::move(const_cast<Json&>(*list));
  return document;
}

Json document_json(std::uint32_t schema_version, Json records, const StoreTexts& texts) {
  Json document = Json::object();
  document["schemaVersion"] = schema_version;
  document[std::string(texts.list_key)] = std::move(records);
  return document;
}

void move_damaged_aside(const fs::path& path) {
  const std::string name = path.filename().string();
  if (name.empty() || !support::is_valid_utf8(name)) return;
  // The store is read as empty whether or not the rename succeeds.
  (void)support::move_aside(path, ".corrupt-" + current_timestamp());
}

Result<std::optional<RawDocument>> read_raw(const fs::path& path, const StoreTexts& texts) {
  if (!exists_following_links(path)) return std::optional<RawDocument>{};
  auto text = support::read_text_file(path);
  if (!text) {
    return std::unexpected(
        CommandError::make(std::string(texts.read_code), std::string(texts.read_prefix) + text.error().text()));
  }
  if (support::is_blank(*text)) return std::optional<RawDocument>{};
  auto document = parse_document(*text, texts);
  if (!document) {
    move_damaged_aside(path);
    return std::optional<RawDocument>{};
  }
  return std::optional<RawDocument>{std::move(*document)};
}

Status write_document(const fs::path& path, Json records, const StoreTexts& texts) {
  if (auto created = create_parent_folders(path); !created) {
    return std::unexpected(
        CommandError::make(std::string(texts.create_code), std::string(texts.create_prefix) + created.error().text()));
  }
  auto text = support::json::pretty_strict(document_json(kSchemaVersion, std::move(records), texts));
  if (!text) {
    return std::unexpected(
        CommandError::make(std::string(texts.serialize_code), std::string(texts.serialize_prefix) + text.error()));
  }
  // A file of another schema version belongs to another release of the program: it is kept aside
  // rather than replaced.
  if (auto kept = support::preserve_foreign_schema(path, kSchemaVersion, texts.write_context); !kept) return kept;
  support::remove_stale_temporaries(path);
  return support::atomic_write_text(path, *text, texts.write_context);
}

}  // namespace support::json_store
