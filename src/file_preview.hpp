#pragma once
// Reads one file of the selected repository for display or for a bundle, with every guard that
// keeps the read inside the repository, limited to text and (unless asked otherwise) limited to
// what the repository scan would show.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "settings.hpp"

namespace file_preview {

// Bytes read when the caller does not ask for the whole file.
inline constexpr std::uint64_t kPreviewLimitBytes = 262144;

// The largest file read whole ("loadFull", every file of a bundle): a larger text is refused with
// "fileTooLarge". Far more than any context budget holds.
inline constexpr std::uint64_t kMaxWholeReadBytes = 16 * 1024 * 1024;
inline constexpr std::string_view kFileTooLargeCode = "fileTooLarge";

// Lowers the whole-read limit for the life of the object (tests only).
class ScopedWholeReadLimitForTesting {
 public:
  explicit ScopedWholeReadLimitForTesting(std::uint64_t limit);
  ~ScopedWholeReadLimitForTesting();
  ScopedWholeReadLimitForTesting(const ScopedWholeReadLimitForTesting&) = delete;
  ScopedWholeReadLimitForTesting& operator=(const ScopedWholeReadLimitForTesting&) = delete;

 private:
  std::uint64_t previous_;
};

struct FilePreviewOptions {
  bool load_full = false;      // "loadFull": read the whole file instead of the preview limit
  bool allow_ignored = false;  // "allowIgnored": skip the ignore-rule check

  bool operator==(const FilePreviewOptions&) const = default;
};

struct FilePreview {
  std::string path;                            // canonical absolute path
  std::string relative_path;                   // below the canonical root, "/"-separated
  std::string name;                            // final component
  std::optional<std::string> extension;        // without the dot; null when none
  std::uint64_t size_bytes = 0;                // length before the read
  std::optional<std::uint64_t> modified_time;  // whole Unix seconds; null before the epoch
  std::string content;                         // decoded text of the bytes read
  bool truncated = false;                      // fewer bytes read than size_bytes
  std::uint64_t preview_limit_bytes = kPreviewLimitBytes;
  std::string language;  // highlighting language from the extension

  bool operator==(const FilePreview&) const = default;
};

// `root` is the repository folder as the caller has it; `path` is absolute or relative to it.
[[nodiscard]] settings::Result<FilePreview> read_file_preview(std::string_view root, std::string_view path,
                                                              const FilePreviewOptions& options);

// Reads many files of one repository, as a bundle does: the repository path is resolved once and
// each folder's ignore rules are loaded once, however many files are read. The answers are those
// of read_file_preview for each file. `read` may be called from several threads at once.
class RepositoryReader {
 public:
  [[nodiscard]] static settings::Result<std::unique_ptr<RepositoryReader>> open(std::string_view root);
  ~RepositoryReader();
  RepositoryReader(const RepositoryReader&) = delete;
  RepositoryReader& operator=(const RepositoryReader&) = delete;

  [[nodiscard]] settings::Result<FilePreview> read(std::string_view path, const FilePreviewOptions& options) const;
  // The same guards, reading at most the first `limit` bytes ("truncated" when the file is longer).
  [[nodiscard]] settings::Result<FilePreview> read_head(std::string_view path, bool allow_ignored,
                                                        std::uint64_t limit) const;

  struct Folders;  // what is known of each folder met so far

 private:
  explicit RepositoryReader(std::filesystem::path root);
  settings::Result<FilePreview> read_guarded(std::string_view path, const FilePreviewOptions& options,
                                             std::optional<std::uint64_t> head_limit) const;
  std::filesystem::path root_;  // canonical
  std::unique_ptr<Folders> folders_;
};

// read_head of a RepositoryReader for one file.
[[nodiscard]] settings::Result<FilePreview> read_file_head(std::string_view root, std::string_view path,
                                                           bool allow_ignored, std::uint64_t limit);

// True when `relative` below the canonical `root` is a regular file (a final link followed),
// however long the path: a path too long for one call is reached folder by folder.
bool is_regular_file_below(const std::string& root, std::string_view relative);

// True when the repository walk (same ignore files, precedence and pruning as the scan, without
// the scan's exclude patterns) would yield `target`. Both paths must be canonical. Only the ignore
// files of the target's ancestor directories are read.
[[nodiscard]] settings::Result<bool> is_visible_by_ignore_rules(const std::filesystem::path& root,
                                                                const std::filesystem::path& target);

// Decodes bytes read from a file: refuses a zero byte and invalid UTF-8, except that a character
// cut short at the end of a shortened read is dropped.
[[nodiscard]] settings::Result<std::string> decode_text(std::string_view bytes, bool truncated);

// "typescript", "javascript", "rust", "markdown", "json", "toml", "yaml" or "plaintext".
std::string language_for_path(const std::filesystem::path& path);

// JSON: keys in the documented order, absent values as null.
nlohmann::ordered_json to_json(const FilePreview& preview);
nlohmann::ordered_json to_json(const FilePreviewOptions& options);
[[nodiscard]] std::expected<FilePreviewOptions, std::string> file_preview_options_from_json(
    const nlohmann::ordered_json& json);
[[nodiscard]] std::expected<FilePreview, std::string> file_preview_from_json(const nlohmann::ordered_json& json);

}  // namespace file_preview
