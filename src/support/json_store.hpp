#pragma once
// The file rules shared by the user library's stores (prompt history, custom templates, workspaces):
// one JSON object {"schemaVersion": 1, "<list key>": [records]} read whole at the start of every
// operation and written whole, pretty-printed, through support::atomic_write_text.
//
// Reading: a missing file (or one whose metadata cannot be read) and a blank file are the empty
// store; a file that does not parse as the document, records included, is renamed to
// "<name>.corrupt-<seconds>" and read as empty; a file of another schema version is read as empty
// and left alone; every record then passes its module's normaliser, whose first error fails the read.
// Writing: a file of another schema version is never overwritten: it is first renamed to
// "<name>.schema-<version>-<seconds>" so a newer program's data survives a downgrade.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/command_error.hpp"
#include "support/io_error.hpp"
#include "support/json.hpp"

namespace support::json_store {

inline constexpr std::uint32_t kSchemaVersion = 1;

// The texts that differ from store to store.
struct StoreTexts {
  std::string_view type_name;         // "WorkspaceStore", as the reader's errors name it
  std::string_view list_key;          // "workspaces"
  std::string_view read_code;         // "workspaceStoreReadFailed"
  std::string_view read_prefix;       // "Unable to read workspaces: "
  std::string_view create_code;       // "workspaceStoreCreateFailed"
  std::string_view create_prefix;     // "Unable to create workspace directory: "
  std::string_view serialize_code;    // "workspaceStoreSerializeFailed"
  std::string_view serialize_prefix;  // "Unable to serialize workspaces: "
  std::string_view write_context;     // "Unable to write workspaces"
};

// ---- Shared helpers -------------------------------------------------------------------------

// Whole seconds since the Unix epoch in decimal, "0" before the epoch (support::current_timestamp),
// unless a test has fixed the clock.
std::string current_timestamp();

// Fixes the store clock for the life of the object (tests only).
class ScopedTimestampForTesting {
 public:
  explicit ScopedTimestampForTesting(std::function<std::string()> clock);
  ~ScopedTimestampForTesting();
  ScopedTimestampForTesting(const ScopedTimestampForTesting&) = delete;
  ScopedTimestampForTesting& operator=(const ScopedTimestampForTesting&) = delete;

 private:
  std::function<std::string()> previous_;
};

// The id slug: lower-cased, every character but an ASCII letter or digit turned into "-", runs of
// "-" collapsed, no "-" at either end. May be empty.
std::string normalize_id(std::string_view text);

// True when the path's metadata (following links) can be read.
bool exists_following_links(const std::filesystem::path& path);

// The text trimmed, or none when it is absent or blank.
std::optional<std::string> trimmed_or_none(const std::optional<std::string>& text);

// How a store words the faults of a selection list.
struct RelativePathErrors {
  std::optional<CommandError> empty;  // a blank entry; none drops blank entries instead
  CommandError not_relative;          // an absolute path, or one holding a NUL byte
  CommandError escapes;               // a ".." component
};

// Selected paths as the stores keep them: trimmed, a backslash read as "/", checked to stay inside the
// repository, each once, sorted by bytes.
[[nodiscard]] Result<std::vector<std::string>> normalize_relative_paths(std::vector<std::string> paths,
                                                                        const RelativePathErrors& errors);

// ---- The document -----------------------------------------------------------------------------

// The parsed document before its records are read: the version and the list value (an array).
struct RawDocument {
  std::uint32_t schema_version = kSchemaVersion;
  support::json::Json list;
};

// Parses the whole text as the store document: an object with "schemaVersion" and the list key (any
// order, other keys skipped, none twice) or an array of exactly those two values.
support::json::ReadResult<RawDocument> parse_document(std::string_view text, const StoreTexts& texts);

// The document in its written form: "schemaVersion" first, then the list.
support::json::Json document_json(std::uint32_t schema_version, support::json::Json records, const StoreTexts& texts);

// Steps shared by every read before the records are typed: metadata, text, blank check, parse of
// the bare document. None when the store reads as empty (missing, blank, or damaged and moved aside).
[[nodiscard]] Result<std::optional<RawDocument>> read_raw(const std::filesystem::path& path, const StoreTexts& texts);

// Renames a damaged store aside as "<name>.corrupt-<seconds>"; a failure is ignored.
void move_damaged_aside(const std::filesystem::path& path);

// Writes the records as the store document (directory, serialisation, atomic write), moving a file
// of another schema version aside first (support::preserve_foreign_schema).
[[nodiscard]] Status write_document(const std::filesystem::path& path, support::json::Json records,
                                    const StoreTexts& texts);

// ---- Typed read and write -----------------------------------------------------------------------

template <typename Record>
using RecordReaderFn = support::json::ReadResult<Record> (*)(const support::json::Json&);
template <typename Record>
using NormalizerFn = Result<Record> (*)(Record);

// Reads the store's records (file order), each checked by `read` (a failure makes the file damaged)
// and then by `normalize` (a failure is the read's error).
template <typename Record>
[[nodiscard]] Result<std::vector<Record>> read_records(const std::filesystem::path& path, const StoreTexts& texts,
                                                       RecordReaderFn<Record> read, NormalizerFn<Record> normalize) {
  auto raw = read_raw(path, texts);
  if (!raw) return std::unexpected(std::move(raw.error()));
  if (!raw->has_value()) return std::vector<Record>{};
  auto typed = support::json::read_list((*raw)->list, read);
  if (!typed) {
    move_damaged_aside(path);
    return std::vector<Record>{};
  }
  // The version is looked at only once the whole document has parsed.
  if ((*raw)->schema_version != kSchemaVersion) return std::vector<Record>{};
  std::vector<Record> records;
  records.reserve(typed->size());
  for (Record& record : *typed) {
    auto checked = normalize(std::move(record));
    if (!checked) return std::unexpected(std::move(checked.error()));
    records.push_back(std::move(*checked));
  }
  return records;
}

// The records as a JSON array, each written by its module's to_json.
template <typename Record>
support::json::Json records_json(const std::vector<Record>& records) {
  support::json::Json list = support::json::Json::array();
  for (const Record& record : records) list.push_back(to_json(record));
  return list;
}

template <typename Record>
[[nodiscard]] Status write_records(const std::filesystem::path& path, const std::vector<Record>& records,
                                   const StoreTexts& texts) {
  return write_document(path, records_json(records), texts);
}

// A whole store document as a value, records typed, version as found.
template <typename Record>
struct TypedDocument {
  std::uint32_t schema_version = kSchemaVersion;
  std::vector<Record> records;
};

// Reads a store document value (as parse_document, but every record read by `read`); the first
// error in field order wins.
template <typename Record>
support::json::ReadResult<TypedDocument<Record>> read_typed_document(const support::json::Json& value,
                                                                     const StoreTexts& texts,
                                                                     RecordReaderFn<Record> read) {
  support::json::RecordReader reader(value, texts.type_name, 2);
  TypedDocument<Record> document;
  document.schema_version = reader.required<std::uint32_t>("schemaVersion");
  document.records = reader.required(
      texts.list_key, [read](const support::json::Json& list) { return support::json::read_list(list, read); });
  if (auto done = reader.finish(); !done) return std::unexpected(std::move(done.error()));
  return document;
}

}  // namespace support::json_store
