/*
 * Imports a user-chosen text file that lists paths, one per line. The file is checked on its path
 * with lstat, resolved to a canonical path, read through a descriptor that is checked again,
 * validated as UTF-8, and then parsed. Parsing keeps each distinct line in order and counts every
 * line it drops. to_json then serialises the result.
 */
#include "selection_import.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <set>

#include "support/file_read.hpp"
#include "support/unicode.hpp"

namespace selection_import {

namespace {

using settings::CommandError;
using support::IoError;

// Shared by the lstat failure and the realpath failure, so both report under the same code.
constexpr std::string_view kFileMissingCode = "selectionListFileMissing";
constexpr std::string_view kReadContext = "Unable to read selected path list as UTF-8 text";

CommandError symlink_error() {
  return CommandError::make("selectionListFileIsSymlink",
                            "Path list imports reject symlinked files; choose the real text file");
}
CommandError not_file_error() {
  return CommandError::make("selectionListFileNotFile", "Selected path list is not a regular file");
}
CommandError too_large_error() {
  return CommandError::make("selectionListFileTooLarge",
                            "Selected path list is too large. Use a plain text file under 256 KB.");
}
CommandError read_error(const IoError& error) {
  return CommandError::make("selectionListReadFailed", std::string(kReadContext) + ": " + error.text());
}

// The file may have been swapped between the checks on its path and the open, so the descriptor
// itself is checked again: O_NOFOLLOW refuses a link put in its place, O_NONBLOCK keeps a pipe
// from blocking the open, and fstat tells what was really opened. At most one byte beyond the
// limit is read, so a file that grew meanwhile is still refused without being read whole.
settings::Result<std::string> read_list_bytes(const std::string& canonical) {
  auto file = support::open_regular_file(AT_FDCWD, canonical.c_str());
  if (!file) {
    // Any open failure that is not an OS error is reported as "not a regular file"; among OS
    // errors, only ELOOP is treated as a symlink.
    if (file.error().kind != support::OpenFailure::Kind::Os) return std::unexpected(not_file_error());
    if (file.error().os_code == ELOOP) return std::unexpected(symlink_error());
    return std::unexpected(read_error(IoError::from_errno(file.error().os_code)));
  }
  if (file->status.st_size > static_cast<off_t>(kMaxFileBytes)) return std::unexpected(too_large_error());
  auto bytes = support::read_up_to(file->fd.get(), kMaxFileBytes + 1, static_cast<std::uint64_t>(file->status.st_size));
  if (!bytes) return std::unexpected(read_error(IoError::from_errno(bytes.error())));
  if (bytes->size() > kMaxFileBytes) return std::unexpected(too_large_error());
  return std::move(*bytes);
}

bool is_comment_or_empty(std::string_view line) {
  return line.empty() || line.front() == '#';
}

bool holds_nul(std::string_view line) {
  return line.find('\0') != std::string_view::npos;
}

// Strips only when both ends carry the same quote kind: "a b" becomes a b, but "a' and a lone
// quote stay as they are, and "" becomes empty.
std::string_view strip_one_quote_pair(std::string_view line) {
  if (line.size() < 2) return line;
  const char first = line.front();
  if ((first == '"' || first == '\'' || first == '`') && line.back() == first) {
    return line.substr(1, line.size() - 2);
  }
  return line;
}

}  // namespace

settings::Result<SelectionListImport> parse_selection_list_text(std::string_view text) {
  SelectionListImport result;
  std::set<std::string, std::less<>> accepted;

  // Empty text never enters the loop and yields no entries and a skipped count of zero. A trailing
  // newline adds no extra empty line, because start then equals the size.
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    const std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    // The CR is removed only from lines that ended in a newline, so a\r\n gives a.
    if (end < text.size() && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    start = next;

    line = support::trim(line);
    // These checks run both before and after quote stripping, because stripping can expose a
    // comment or an empty value: "#x" becomes #x and is skipped.
    if (is_comment_or_empty(line) || holds_nul(line)) {
      ++result.skipped_line_count;
      continue;
    }
    line = support::trim(strip_one_quote_pair(line));
    // A duplicate keeps its first occurrence and counts as skipped. The transparent std::less lets
    // the set be searched with a string_view directly.
    if (is_comment_or_empty(line) || holds_nul(line) || support::scalar_count(line) > kMaxLineChars ||
        accepted.contains(line)) {
      ++result.skipped_line_count;
      continue;
    }
    accepted.emplace(line);
    result.entries.emplace_back(line);
    // Checking after the insert allows exactly kMaxEntries entries. The next entry fails the whole
    // import, and no partial list is returned.
    if (result.entries.size() > kMaxEntries) {
      return std::unexpected(
          CommandError::make("selectionListTooManyEntries",
                             "Selected path list contains too many entries. Keep imports under 5,000 paths."));
    }
  }
  return result;
}

settings::Result<SelectionListImport> read_selection_list_file(std::string_view path) {
  const std::string owned(path);
  struct stat info {};
  // lstat does not follow a link, so a symlink at the given path itself is refused here. The size
  // test lets an oversized file fail before it is opened.
  if (::lstat(owned.c_str(), &info) != 0) {
    return std::unexpected(
        CommandError::make(std::string(kFileMissingCode),
                           "Unable to inspect selected path list file: " + IoError::from_errno(errno).text()));
  }
  if (S_ISLNK(info.st_mode)) return std::unexpected(symlink_error());
  if (!S_ISREG(info.st_mode)) return std::unexpected(not_file_error());
  if (info.st_size > static_cast<off_t>(kMaxFileBytes)) return std::unexpected(too_large_error());

  char* resolved = ::realpath(owned.c_str(), nullptr);
  if (resolved == nullptr) {
    return std::unexpected(
        CommandError::make(std::string(kFileMissingCode),
                           "Unable to access selected path list file: " + IoError::from_errno(errno).text()));
  }
  // realpath allocates its result with malloc, so it is copied into a string and then freed.
  const std::string canonical(resolved);
  std::free(resolved);

  auto bytes = read_list_bytes(canonical);
  if (!bytes) return std::unexpected(bytes.error());
  // The whole buffer is validated before parsing, so scalar_count only ever sees valid UTF-8.
  if (!support::is_valid_utf8(*bytes)) {
    return std::unexpected(CommandError::make(
        "selectionListInvalidUtf8", std::string(kReadContext) + ": " + std::string(support::kInvalidUtf8Text)));
  }
  auto parsed = parse_selection_list_text(*bytes);
  if (!parsed) return parsed;
  // source_path is set only on success; a canonical path that is not valid UTF-8 is converted
  // lossily.
  parsed->source_path = support::from_utf8_lossy(canonical);
  return parsed;
}

// ordered_json keeps the keys in the order they are written.
nlohmann::ordered_json to_json(const SelectionListImport& result) {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["sourcePath"] = result.source_path;
  json["entries"] = result.entries;
  json["skippedLineCount"] = result.skipped_line_count;
  return json;
}

}  // namespace selection_import
