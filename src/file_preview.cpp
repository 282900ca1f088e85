#include "file_preview.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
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

// Reads at most `limit` bytes of the regular file `expected` describes, refusing anything else
// that may have taken its place.
settings::Result<std::string> read_prefix_checked(const fs::path& path, std::uint64_t limit,
                                                  const struct ::stat& expected) {
  auto file =
      support::open_regular_file(AT_FDCWD, path.c_str(), support::FileIdentity{expected.st_dev, expected.st_ino});
  if (!file) {
    if (file.error().kind == support::OpenFailure::Kind::Os) {
      return std::unexpected(io(kReadContext, file.error().os_code));
    }
    return std::unexpected(
        CommandError::from_io(kReadContext, support::IoError::custom("file was replaced while it was being read")));
  }
  auto bytes = support::read_up_to(file->fd.get(), limit, static_cast<std::uint64_t>(file->status.st_size));
  if (!bytes) return std::unexpected(io(kReadContext, bytes.error()));
  return std::move(*bytes);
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
    const std::string parent_path =
        slash == std::string_view::npos ? root.native() : root.native() + "/" + std::string(relative.substr(0, slash));
    support::UniqueFd parent_fd(::open(parent_path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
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
    if (::fstatat(AT_FDCWD, (root.native() + "/" + std::string(relative)).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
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

settings::Result<FilePreview> RepositoryReader::read(std::string_view path_text,
                                                     const FilePreviewOptions& options) const {
  const fs::path* const root = &root_;
  const fs::path given{std::string(path_text)};
  const fs::path target = given.is_absolute() ? given : *root / given;

  struct ::stat link_stat {};
  if (::lstat(target.c_str(), &link_stat) != 0) return std::unexpected(io("Unable to inspect preview path", errno));
  if (S_ISLNK(link_stat.st_mode)) {
    return std::unexpected(CommandError::make(support::kSymlinkSkippedCode,
                                              "Preview skipped symlinked files to avoid leaving the repository root"));
  }

  // The canonical path without asking the system for it, when the path is plainly below the root
  // and every folder on its way is already known to be a real directory; else resolved in full.
  fs::path canonical;
  const auto plain = support::relative_below(root->native(), target.native());
  // (Only where the folders are looked at anyway, for the ignore rules.)
  if (!options.allow_ignored && plain && is_plain_relative(*plain) &&
      target.native() == root->native() + "/" + *plain && folders_->folder_reached(*plain)) {
    canonical = target;
  } else {
    char* resolved = ::realpath(target.c_str(), nullptr);
    if (resolved == nullptr) return std::unexpected(io("Unable to access preview file", errno));
    canonical = fs::path{std::string(resolved)};
    std::free(resolved);
  }

  if (!support::relative_below(root->native(), canonical.native())) return std::unexpected(outside_root());

  struct ::stat st {};
  if (::stat(canonical.c_str(), &st) != 0) return std::unexpected(io("Unable to inspect preview file", errno));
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
  const std::uint64_t limit = options.load_full ? size : std::min(size, kPreviewLimitBytes);
  auto bytes = read_prefix_checked(canonical, limit, st);
  if (!bytes) return std::unexpected(bytes.error());
  const bool truncated = bytes->size() < size;
  // The bytes read become the text itself (a bundle reads whole files: no copy of each).
  const auto length = decoded_length(*bytes, truncated);
  if (!length) return std::unexpected(length.error());
  bytes->resize(*length);

  if (!support::is_valid_utf8(canonical.native())) return std::unexpected(invalid_path());
  auto relative = support::relative_below(root->native(), canonical.native());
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
  preview.content = std::move(*bytes);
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
