#include "file_preview.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "scanner.hpp"
#include "support/file_read.hpp"
#include "support/json.hpp"
#include "support/relative_path.hpp"
#include "support/unicode.hpp"
#include "support/walker.hpp"

namespace file_preview {

namespace {

constexpr std::string_view kReadContext = "Unable to read preview file";

namespace fs = std::filesystem;
using settings::CommandError;

CommandError io(std::string_view context, int errnum) {
  return CommandError::from_io(context, support::IoError::from_errno(errnum));
}

CommandError invalid_path() {
  return CommandError::make(support::kInvalidPathCode, "Preview path is not valid UTF-8");
}
CommandError outside_root() {
  return CommandError::make(support::kPathOutsideRootCode, "Preview file must be inside the selected repository");
}

// Length of the longest valid UTF-8 prefix, and whether what follows it is only the unfinished
// start of one character that the end of the bytes cut short.
std::pair<std::size_t, bool> utf8_valid_prefix(std::string_view bytes) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return {i, false};
    }
    std::size_t k = 1;
    for (; k < len && i + k < n; ++k) {
      const unsigned char b = s[i + k];
      const bool ok = k == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
      if (!ok) return {i, false};
    }
    if (k < len) return {i, true};  // cut short by the end of the bytes
    i += len;
  }
  return {n, false};
}

std::atomic<std::uint64_t>& whole_read_limit() {
  static std::atomic<std::uint64_t> limit{kMaxWholeReadBytes};
  return limit;
}

// Opens the folder `relative` below the canonical `root` ("" is the root itself). A path the
// system takes in one call is opened so, the last component not followed when it is a link; a
// longer one (the scan lists such folders: it walks by descriptor) is opened component by
// component, following no link on the way. Sets errno when it fails.
support::UniqueFd open_folder_below(const std::string& root, std::string_view relative) {
  constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  const std::string path = relative.empty() ? root : root + "/" + std::string(relative);
  if (path.size() < PATH_MAX) return support::UniqueFd(::open(path.c_str(), kFlags));
  support::UniqueFd fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  std::size_t start = 0;
  while (fd.valid() && start < relative.size()) {
    const std::size_t slash = relative.find('/', start);
    const std::size_t end = slash == std::string_view::npos ? relative.size() : slash;
    const std::string component(relative.substr(start, end - start));
    fd = support::UniqueFd(::openat(fd.get(), component.c_str(), kFlags));
    start = end + 1;
  }
  return fd;
}

// The metadata of `relative` below `root` without following a final link, however long the path.
int stat_below(const std::string& root, std::string_view relative, struct ::stat& st) {
  const std::string path = root + "/" + std::string(relative);
  if (path.size() < PATH_MAX) return ::fstatat(AT_FDCWD, path.c_str(), &st, AT_SYMLINK_NOFOLLOW);
  const std::size_t slash = relative.rfind('/');
  const support::UniqueFd folder =
      open_folder_below(root, slash == std::string_view::npos ? std::string_view{} : relative.substr(0, slash));
  if (!folder.valid()) return -1;
  const std::string name(slash == std::string_view::npos ? relative : relative.substr(slash + 1));
  return ::fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW);
}

// Opens the regular file `expected` describes (`name` relative to the folder `dir_fd`, or a path
// with AT_FDCWD), refusing anything else that may have taken its place.
settings::Result<support::OpenedFile> open_checked(int dir_fd, const char* name, const struct ::stat& expected) {
  auto file = support::open_regular_file(dir_fd, name, support::FileIdentity{expected.st_dev, expected.st_ino});
  if (!file) {
    if (file.error().kind == support::OpenFailure::Kind::Os) {
      return std::unexpected(io(kReadContext, file.error().os_code));
    }
    return std::unexpected(
        CommandError::from_io(kReadContext, support::IoError::custom("file was replaced while it was being read")));
  }
  return std::move(*file);
}

// What a checked read found.
struct CheckedRead {
  std::string text;        // every byte read, unless `over_limit`
  std::uint64_t read = 0;  // bytes read in all
  bool zero_byte = false;  // the read stopped at a zero byte
  bool invalid = false;    // not UTF-8, apart from a character that the end of the bytes cuts short
  bool cut_at_end = false;
  bool over_limit = false;  // more than `keep_limit` bytes to read: only checked, not kept
};

// Reads at most `read_bound` bytes in chunks. Each chunk is checked for a zero byte (which ends the
// read at once) and for UTF-8 as it arrives; the bytes are kept only when there are no more than
// `keep_limit` of them to read, so a file of any size costs at most one chunk of memory besides
// what is kept.
std::expected<CheckedRead, int> read_checked(int fd, std::uint64_t read_bound, std::uint64_t keep_limit) {
  constexpr std::size_t kChunk = 256 * 1024;
  CheckedRead out;
  out.over_limit = read_bound > keep_limit;
  std::string scratch;
  if (!out.over_limit) out.text.reserve(static_cast<std::size_t>(read_bound));
  std::size_t checked = 0;  // bytes at the front of the buffer whose UTF-8 is checked
  while (out.read < read_bound) {
    std::string& buffer = out.over_limit ? scratch : out.text;
    if (out.over_limit) {
      // A new chunk: only the unchecked start of a character (at most three bytes) stays.
      buffer.erase(0, checked);
      checked = 0;
    }
    const std::size_t from = buffer.size();
    const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, read_bound - out.read));
    const auto appended = support::append_read(fd, buffer, wanted);
    if (!appended) return std::unexpected(appended.error());
    const std::size_t got = *appended;
    out.read += got;
    if (std::memchr(buffer.data() + from, 0, got) != nullptr) {
      out.zero_byte = true;
      return out;
    }
    if (!out.invalid) {
      const std::string_view pending(buffer.data() + checked, buffer.size() - checked);
      const std::size_t complete = support::complete_utf8_prefix(pending);
      if (!support::is_valid_utf8(pending.substr(0, complete))) out.invalid = true;
      checked += complete;
    }
    if (got < wanted) break;  // the end of the file, earlier than its size said
  }
  // What is left unchecked is the start of one character: cut short, or (a surrogate's or an
  // overlong form's start) one that could never be finished.
  const std::string& last = out.over_limit ? scratch : out.text;
  if (!out.invalid && checked < last.size()) {
    const bool cut_short = utf8_valid_prefix(std::string_view(last).substr(checked)).second;
    (cut_short ? out.cut_at_end : out.invalid) = true;
  }
  if (!out.over_limit && out.cut_at_end) out.text.resize(checked);
  return out;
}

std::optional<std::uint64_t> modified_seconds(const struct ::stat& st) {
  return scanner::modified_time(&st);
}

}  // namespace

namespace {

// How many of the bytes make the decoded text, or why they make none.
settings::Result<std::size_t> decoded_length(std::string_view bytes, bool truncated) {
  if (bytes.find('\0') != std::string_view::npos) {
    return std::unexpected(CommandError::make("binaryFile", "Preview skipped because the file appears to be binary"));
  }
  const auto [valid, cut_short] = utf8_valid_prefix(bytes);
  if (valid == bytes.size() || (truncated && cut_short)) return valid;
  return std::unexpected(CommandError::make("invalidUtf8", "Preview skipped because the file is not valid UTF-8 text"));
}

}  // namespace

ScopedWholeReadLimitForTesting::ScopedWholeReadLimitForTesting(std::uint64_t limit)
    : previous_(whole_read_limit().exchange(limit)) {}

ScopedWholeReadLimitForTesting::~ScopedWholeReadLimitForTesting() {
  whole_read_limit().store(previous_);
}

settings::Result<std::string> decode_text(std::string_view bytes, bool truncated) {
  auto length = decoded_length(bytes, truncated);
  if (!length) return std::unexpected(std::move(length.error()));
  return std::string(bytes.substr(0, *length));
}

std::string language_for_path(const fs::path& path) {
  const auto extension = support::name_extension(support::final_component(path.native()));
  if (!extension || !support::is_valid_utf8(*extension)) return "plaintext";
  const std::string lower = support::to_lower(*extension);
  if (lower == "ts" || lower == "tsx") return "typescript";
  if (lower == "js" || lower == "jsx" || lower == "mjs" || lower == "cjs") return "javascript";
  if (lower == "rs") return "rust";
  if (lower == "md" || lower == "mdx" || lower == "markdown") return "markdown";
  if (lower == "json") return "json";
  if (lower == "toml") return "toml";
  if (lower == "yml" || lower == "yaml") return "yaml";
  return "plaintext";
}

// What the repository walk does at one folder: whether it gets there (every folder on the way a
// real directory, not pruned, not ignored, not a loop) and the ignore rules in force inside it.
struct RepositoryReader::Folders {
  struct Folder {
    bool reached = false;
    std::shared_ptr<const support::walker::DirRules> rules;
    std::vector<std::pair<dev_t, ino_t>> chain;  // the folders from the root down to this one
  };

  explicit Folders(fs::path root) : root(std::move(root)) {}

  // The folder `relative` ("" for the root); computed once, from its parent's.
  std::shared_ptr<const Folder> folder(std::string_view relative) {
    std::lock_guard lock(mutex);
    // Find the deepest folder already known, then go down from there (no recursion: the path
    // may have thousands of components).
    std::vector<std::string_view> missing;
    std::string_view at = relative;
    std::shared_ptr<const Folder> known;
    for (;;) {
      if (auto it = known_folders.find(std::string(at)); it != known_folders.end()) {
        known = it->second;
        break;
      }
      missing.push_back(at);
      if (at.empty()) break;
      const std::size_t slash = at.rfind('/');
      at = slash == std::string_view::npos ? std::string_view{} : at.substr(0, slash);
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
      known = it->empty() ? root_folder() : child_folder(*known, *it);
      known_folders.emplace(std::string(*it), known);
    }
    return known;
  }

  std::shared_ptr<const Folder> root_folder() const {
    auto out = std::make_shared<Folder>();
    const support::UniqueFd fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) return out;  // the walk could not list the root: it never meets anything
    struct ::stat st {};
    if (::fstat(fd.get(), &st) == 0) {
      out->rules =
          support::walker::load_dir_rules(fd.get(), "", support::walker::probe_present_names(fd.get()), nullptr);
      out->chain.emplace_back(st.st_dev, st.st_ino);
      out->reached = true;
    }
    return out;
  }

  std::shared_ptr<const Folder> child_folder(const Folder& parent, std::string_view relative) const {
    auto out = std::make_shared<Folder>();
    if (!parent.reached) return out;
    const std::size_t slash = relative.rfind('/');
    const std::string name(slash == std::string_view::npos ? relative : relative.substr(slash + 1));
    support::UniqueFd parent_fd = open_folder_below(
        root.native(), slash == std::string_view::npos ? std::string_view{} : relative.substr(0, slash));
    if (!parent_fd.valid()) return out;
    struct ::stat st {};
    if (::fstatat(parent_fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) return out;
    support::walker::Entry entry;
    entry.name = name;
    entry.relative = std::string(relative);
    entry.depth = static_cast<std::size_t>(std::count(relative.begin(), relative.end(), '/')) + 1;
    entry.type = support::walker::EntryType::Directory;
    const auto settings = scanner::repository_walker_settings();
    const std::pair<dev_t, ino_t> id{st.st_dev, st.st_ino};
    if ((settings.filter && !settings.filter(entry)) ||
        support::walker::is_ignored(parent.rules.get(), relative, true) ||
        std::find(parent.chain.begin(), parent.chain.end(), id) != parent.chain.end()) {
      return out;
    }
    const support::UniqueFd fd(
        ::openat(parent_fd.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    parent_fd.reset();
    if (!fd.valid()) return out;
    out->rules = support::walker::load_dir_rules(fd.get(), std::string(relative),
                                                 support::walker::probe_present_names(fd.get()), parent.rules);
    out->chain = parent.chain;
    out->chain.push_back(id);
    out->reached = true;
    return out;
  }

  // True when the repository walk would yield `relative` (below the root, a file or a folder).
  settings::Result<bool> is_visible(std::string_view relative) {
    if (relative.empty()) return false;
    const std::size_t slash = relative.rfind('/');
    const auto folder_of =
        this->folder(slash == std::string_view::npos ? std::string_view{} : relative.substr(0, slash));
    if (!folder_of->reached) return false;
    struct ::stat st {};
    if (stat_below(root.native(), relative, st) != 0) {
      return std::unexpected(io("Unable to evaluate ignore rules", errno));
    }
    using support::walker::EntryType;
    support::walker::Entry entry;
    entry.name = std::string(slash == std::string_view::npos ? relative : relative.substr(slash + 1));
    entry.relative = std::string(relative);
    entry.depth = static_cast<std::size_t>(std::count(relative.begin(), relative.end(), '/')) + 1;
    entry.type = S_ISDIR(st.st_mode)   ? EntryType::Directory
                 : S_ISREG(st.st_mode) ? EntryType::File
                 : S_ISLNK(st.st_mode) ? EntryType::Symlink
                                       : EntryType::Other;
    // A link is yielded but never entered, and never counts as the target.
    if (entry.type == EntryType::Symlink) return false;
    const auto settings = scanner::repository_walker_settings();
    if (settings.filter && !settings.filter(entry)) return false;
    return !support::walker::is_ignored(folder_of->rules.get(), relative, entry.type == EntryType::Directory);
  }

  // True when the folder holding `relative` is one the walk reaches, so every folder on its way
  // was found to be a real directory and not a link.
  bool folder_reached(std::string_view relative) {
    const std::size_t slash = relative.rfind('/');
    return folder(slash == std::string_view::npos ? std::string_view{} : relative.substr(0, slash))->reached;
  }

  const fs::path root;
  std::mutex mutex;
  std::unordered_map<std::string, std::shared_ptr<const Folder>> known_folders;
};

bool is_regular_file_below(const std::string& root, std::string_view relative) {
  struct ::stat st {};
  const std::string path = root + "/" + std::string(relative);
  if (path.size() < PATH_MAX) return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  const std::size_t slash = relative.rfind('/');
  const support::UniqueFd folder =
      open_folder_below(root, slash == std::string_view::npos ? std::string_view{} : relative.substr(0, slash));
  const std::string name(slash == std::string_view::npos ? relative : relative.substr(slash + 1));
  return folder.valid() && ::fstatat(folder.get(), name.c_str(), &st, 0) == 0 && S_ISREG(st.st_mode);
}

settings::Result<bool> is_visible_by_ignore_rules(const fs::path& root, const fs::path& target) {
  // The answer of a full walk, found by reading only the ignore files of the target's folders.
  const auto relative = support::relative_below(root.native(), target.native());
  if (!relative || relative->empty()) return false;
  RepositoryReader::Folders folders(root);
  return folders.is_visible(*relative);
}

namespace {

// A relative path without empty, "." or ".." components: joined to a canonical root whose
// folders are all real directories, it is canonical as it stands.
bool is_plain_relative(std::string_view relative) {
  if (relative.empty()) return false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = relative.find('/', start);
    const std::string_view part = relative.substr(start, slash == std::string_view::npos ? slash : slash - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

}  // namespace

RepositoryReader::RepositoryReader(fs::path root)
    : root_(std::move(root)), folders_(std::make_unique<Folders>(root_)) {}
RepositoryReader::~RepositoryReader() = default;

settings::Result<std::unique_ptr<RepositoryReader>> RepositoryReader::open(std::string_view root_text) {
  auto root = settings::validate_repository_path(root_text);
  if (!root) return std::unexpected(root.error());
  return std::unique_ptr<RepositoryReader>(new RepositoryReader(std::move(*root)));
}

settings::Result<FilePreview> read_file_preview(std::string_view root_text, std::string_view path_text,
                                                const FilePreviewOptions& options) {
  auto reader = RepositoryReader::open(root_text);
  if (!reader) return std::unexpected(reader.error());
  return (*reader)->read(path_text, options);
}

settings::Result<FilePreview> read_file_head(std::string_view root_text, std::string_view path_text, bool allow_ignored,
                                             std::uint64_t limit) {
  auto reader = RepositoryReader::open(root_text);
  if (!reader) return std::unexpected(reader.error());
  return (*reader)->read_head(path_text, allow_ignored, limit);
}

settings::Result<FilePreview> RepositoryReader::read(std::string_view path_text,
                                                     const FilePreviewOptions& options) const {
  return read_guarded(path_text, options, std::nullopt);
}

settings::Result<FilePreview> RepositoryReader::read_head(std::string_view path_text, bool allow_ignored,
                                                          std::uint64_t limit) const {
  return read_guarded(path_text, FilePreviewOptions{false, allow_ignored}, limit);
}

settings::Result<FilePreview> RepositoryReader::read_guarded(std::string_view path_text,
                                                             const FilePreviewOptions& options,
                                                             std::optional<std::uint64_t> head_limit) const {
  const fs::path* const root = &root_;
  const fs::path given{std::string(path_text)};
  const fs::path target = given.is_absolute() ? given : *root / given;

  const auto plain = support::relative_below(root->native(), target.native());
  const bool plain_below = plain && is_plain_relative(*plain) && target.native() == root->native() + "/" + *plain;
  // A path longer than the system takes in one call (the scan lists such files) is reached from
  // its folder, opened component by component without following a link: it names the file itself.
  support::UniqueFd folder_fd;
  std::string leaf;
  if (target.native().size() >= PATH_MAX && plain_below) {
    const std::size_t slash = plain->rfind('/');
    leaf = slash == std::string::npos ? *plain : plain->substr(slash + 1);
    folder_fd = open_folder_below(
        root->native(), slash == std::string::npos ? std::string_view{} : std::string_view(*plain).substr(0, slash));
    if (!folder_fd.valid()) return std::unexpected(io("Unable to inspect preview path", errno));
  }
  const bool by_folder = folder_fd.valid();

  struct ::stat link_stat {};
  if ((by_folder ? ::fstatat(folder_fd.get(), leaf.c_str(), &link_stat, AT_SYMLINK_NOFOLLOW)
                 : ::lstat(target.c_str(), &link_stat)) != 0) {
    return std::unexpected(io("Unable to inspect preview path", errno));
  }
  if (S_ISLNK(link_stat.st_mode)) {
    return std::unexpected(CommandError::make(support::kSymlinkSkippedCode,
                                              "Preview skipped symlinked files to avoid leaving the repository root"));
  }

  // The canonical path without asking the system for it, when the path is plainly below the root
  // and every folder on its way is already known to be a real directory (looked at for the ignore
  // rules, or opened above); else resolved in full.
  fs::path canonical;
  if (by_folder || (!options.allow_ignored && plain_below && folders_->folder_reached(*plain))) {
    canonical = target;
  } else {
    char* resolved = ::realpath(target.c_str(), nullptr);
    if (resolved == nullptr) return std::unexpected(io("Unable to access preview file", errno));
    canonical = fs::path{std::string(resolved)};
    std::free(resolved);
  }

  if (!support::relative_below(root->native(), canonical.native())) return std::unexpected(outside_root());

  struct ::stat st = link_stat;  // not a link: the file itself
  if (!by_folder && ::stat(canonical.c_str(), &st) != 0) {
    return std::unexpected(io("Unable to inspect preview file", errno));
  }
  if (!S_ISREG(st.st_mode)) {
    return std::unexpected(CommandError::make(support::kNotFileCode, "Preview path is not a regular file"));
  }

  if (!options.allow_ignored) {
    const auto relative = support::relative_below(root->native(), canonical.native());
    auto visible = relative ? folders_->is_visible(*relative) : settings::Result<bool>(false);
    if (!visible) return std::unexpected(visible.error());
    if (!*visible) {
      return std::unexpected(CommandError::make("ignoredFile", "Preview file is ignored by repository ignore rules"));
    }
  }

  const auto size = static_cast<std::uint64_t>(st.st_size);
  std::uint64_t read_bound = std::min(size, kPreviewLimitBytes);
  std::uint64_t keep_limit = kPreviewLimitBytes;
  if (head_limit) {
    read_bound = std::min(size, *head_limit);
    keep_limit = *head_limit;
  } else if (options.load_full) {
    read_bound = size;
    keep_limit = whole_read_limit().load();
  }
  auto file =
      by_folder ? open_checked(folder_fd.get(), leaf.c_str(), st) : open_checked(AT_FDCWD, canonical.c_str(), st);
  if (!file) return std::unexpected(file.error());
  auto read = read_checked(file->fd.get(), read_bound, keep_limit);
  if (!read) return std::unexpected(io(kReadContext, read.error()));
  file->fd.reset();
  const bool truncated = read->read < size;
  if (read->zero_byte) {
    return std::unexpected(CommandError::make("binaryFile", "Preview skipped because the file appears to be binary"));
  }
  if (read->invalid || (read->cut_at_end && !truncated)) {
    return std::unexpected(
        CommandError::make("invalidUtf8", "Preview skipped because the file is not valid UTF-8 text"));
  }

  auto relative = support::relative_below(root->native(), canonical.native());
  if (read->over_limit) {
    return std::unexpected(CommandError::make(
        std::string(kFileTooLargeCode),
        fmt::format("{} is larger than {}, the most a file may hold to be read whole",
                    relative && support::is_valid_utf8(*relative) ? *relative : support::from_utf8_lossy(path_text),
                    keep_limit % (1024 * 1024) == 0 ? fmt::format("{} MiB", keep_limit / (1024 * 1024))
                                                    : fmt::format("{} bytes", keep_limit))));
  }
  // The bytes read become the text itself (a bundle reads whole files: no copy of each).
  std::string bytes = std::move(read->text);

  if (!support::is_valid_utf8(canonical.native())) return std::unexpected(invalid_path());
  if (!relative) return std::unexpected(outside_root());
  if (!support::is_valid_utf8(*relative)) return std::unexpected(invalid_path());

  FilePreview preview;
  preview.path = canonical.native();
  // A backslash is an ordinary character of a file name here, so it stays as it is.
  preview.relative_path = std::move(*relative);
  preview.name = std::string(support::final_component(canonical.native()));
  preview.extension = support::name_extension(preview.name);
  preview.size_bytes = size;
  preview.modified_time = modified_seconds(st);
  preview.content = std::move(bytes);
  preview.truncated = truncated;
  preview.preview_limit_bytes = kPreviewLimitBytes;
  preview.language = language_for_path(canonical);
  return preview;
}

nlohmann::ordered_json to_json(const FilePreview& preview) {
  support::json::Json j = support::json::Json::object();
  j["path"] = preview.path;
  j["relativePath"] = preview.relative_path;
  j["name"] = preview.name;
  j["extension"] = support::json::nullable(preview.extension);
  j["sizeBytes"] = preview.size_bytes;
  j["modifiedTime"] = support::json::nullable(preview.modified_time);
  j["content"] = preview.content;
  j["truncated"] = preview.truncated;
  j["previewLimitBytes"] = preview.preview_limit_bytes;
  j["language"] = preview.language;
  return j;
}

nlohmann::ordered_json to_json(const FilePreviewOptions& options) {
  support::json::Json j = support::json::Json::object();
  j["loadFull"] = options.load_full;
  j["allowIgnored"] = options.allow_ignored;
  return j;
}

std::expected<FilePreviewOptions, std::string> file_preview_options_from_json(const nlohmann::ordered_json& json) {
  support::json::RecordReader reader(json, "FilePreviewOptions", 2);
  FilePreviewOptions options;
  options.load_full = reader.required<bool>("loadFull");
  options.allow_ignored = reader.required<bool>("allowIgnored");
  if (auto done = reader.finish(); !done) return std::unexpected(done.error());
  return options;
}

std::expected<FilePreview, std::string> file_preview_from_json(const nlohmann::ordered_json& json) {
  support::json::RecordReader reader(json, "FilePreview", 10);
  FilePreview preview;
  preview.path = reader.required<std::string>("path");
  preview.relative_path = reader.required<std::string>("relativePath");
  preview.name = reader.required<std::string>("name");
  preview.extension = reader.optional<std::string>("extension");
  preview.size_bytes = reader.required<std::uint64_t>("sizeBytes");
  preview.modified_time = reader.optional<std::uint64_t>("modifiedTime");
  preview.content = reader.required<std::string>("content");
  preview.truncated = reader.required<bool>("truncated");
  preview.preview_limit_bytes = reader.required<std::uint64_t>("previewLimitBytes");
  preview.language = reader.required<std::string>("language");
  if (auto done = reader.finish(); !done) return std::unexpected(done.error());
  return preview;
}

}  // namespace file_preview
