/*
 * Walks a folder tree depth first, in name-byte order, handing each entry to one visitor and each
 * error or warning to another, and skipping what the folders' ignore files exclude. Walk keeps one
 * Frame per folder on the current chain, holding its fully listed children, a cursor and the
 * ignore rules in force there. ancestors_ maps each stacked folder's device and inode to its stack
 * index to catch loops. Deep chains close their descriptors outside a window and reopen them by
 * name, checking identity. An entry visitor answering false stops the walk.
 */
#include "support/walker.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "support/file_read.hpp"
#include "support/relative_path.hpp"

namespace support::walker {

namespace {

// The name shown in warnings about a folder's git exclude file, relative to that folder.
constexpr std::string_view kGitExcludeName = ".git/info/exclude";

// Directories of the current chain kept open; deeper chains reopen evicted ones from the nearest
// open ancestor when they need them again.
constexpr std::size_t kOpenWindow = 64;

// Retries openat while it is interrupted and always adds O_CLOEXEC; on failure the returned handle
// is invalid and errno still holds openat's error, which callers read right after.
UniqueFd retry_openat(int dir_fd, const char* name, int flags) {
  int fd;
  do {
    fd = ::openat(dir_fd, name, flags | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return UniqueFd(fd);
}

// O_NOFOLLOW makes a link standing in a folder's place fail to open instead of being followed;
// only the root is opened without it.
constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW;

// Warnings about ignore files of one folder, named by their paths.
struct IgnoreWarnings {
  // When null, warnings are dropped.
  std::vector<WalkError>* out = nullptr;
  std::string_view folder;

  // `overlong_lines` is 0 for a file passed over whole.
  void add(std::string_view name, std::size_t overlong_lines) {
    if (out == nullptr) return;
    std::string path(folder);
    if (path.empty() || path.back() != '/') path.push_back('/');
    path.append(name);
    WalkError warning;
    warning.kind = WalkError::Kind::Warning;
    warning.message = overlong_lines == 0
                          ? fmt::format("Ignore file {} is larger than {} MiB; its rules were not applied", path,
                                        kMaxIgnoreFileBytes / (1024 * 1024))
                          : fmt::format("Ignore file {} has {} line(s) longer than {} bytes; they were not applied",
                                        path, overlong_lines, gitignore::kMaxLineBytes);
    warning.path = std::move(path);
    out->push_back(std::move(warning));
  }
};

// Gives nothing for a missing or unreadable file, silently, and for an oversized one with a
// warning; the announced size is checked first so a huge file is never read.
std::optional<std::string> read_ignore_file(int dir_fd, const char* name, IgnoreWarnings& warnings,
                                            std::string_view shown_name) {
  // Only a regular file counts; anything else in its place is passed over without a word.
  auto file = open_regular_file(dir_fd, name);
  if (!file) return std::nullopt;
  const auto announced = static_cast<std::uint64_t>(file->status.st_size);
  if (announced > kMaxIgnoreFileBytes) {
    warnings.add(shown_name, 0);
    return std::nullopt;
  }
  // Reads one byte past the cap: a file that grew from under the cap to the cap plus five returns
  // cap plus one bytes, which the check below refuses.
  auto text = read_up_to(file->fd.get(), kMaxIgnoreFileBytes + 1, announced);
  if (!text) return std::nullopt;
  // A file that grew past the cap while we read it is skipped like any oversized one.
  if (text->size() > kMaxIgnoreFileBytes) {
    warnings.add(shown_name, 0);
    return std::nullopt;
  }
  return std::move(*text);
}

// A missing text gives an empty matcher; overlong lines are warned about while the file's other
// lines still apply.
gitignore::Matcher parse_ignore_file(std::optional<std::string> text, IgnoreWarnings& warnings,
                                     std::string_view shown_name) {
  if (!text) return {};
  gitignore::Matcher matcher = gitignore::Matcher::from_text(*text);
  if (matcher.overlong_lines() > 0) warnings.add(shown_name, matcher.overlong_lines());
  return matcher;
}

// The copy gives openat a NUL-terminated name.
gitignore::Matcher matcher_from(int dir_fd, std::string_view name, IgnoreWarnings& warnings) {
  const std::string z(name);
  return parse_ignore_file(read_ignore_file(dir_fd, z.c_str(), warnings, name), warnings, name);
}

// Both steps refuse links, so a linked .git or info folder, or a .git that is a file, gives no
// exclude rules.
gitignore::Matcher git_exclude_matcher(int dir_fd, IgnoreWarnings& warnings) {
  const UniqueFd git = retry_openat(dir_fd, ".git", kDirFlags);
  if (!git.valid()) return {};
  const UniqueFd info = retry_openat(git.get(), "info", kDirFlags);
  if (!info.valid()) return {};
  return parse_ignore_file(read_ignore_file(info.get(), "exclude", warnings, kGitExcludeName), warnings,
                           kGitExcludeName);
}

// Used when readdir gave no type and the type comes from fstatat.
EntryType type_from_mode(mode_t mode) {
  if (S_ISDIR(mode)) return EntryType::Directory;
  if (S_ISREG(mode)) return EntryType::File;
  if (S_ISLNK(mode)) return EntryType::Symlink;
  return EntryType::Other;
}

// d_type is DT_UNKNOWN on file systems that leave it unset; process_child then stats the entry.
struct Child {
  std::string name;
  unsigned char d_type = DT_UNKNOWN;
};

// children are listed once when the folder is entered and consumed through next; dev and ino
// identify the folder for loop checks and for verifying a reopened handle.
struct Frame {
  std::shared_ptr<DirHandle> handle;  // null once evicted
  std::shared_ptr<const DirRules> rules;
  std::vector<Child> children;
  std::size_t next = 0;
  std::string path;
  std::string relative;
  std::string name;
  std::size_t depth = 0;
  dev_t dev = 0;
  ino_t ino = 0;
};

struct Identity {
  dev_t dev;
  ino_t ino;
  bool operator==(const Identity&) const = default;
};
// Mixes the inode, scaled by a constant, with the device.
struct IdentityHash {
  std::size_t operator()(const Identity& id) const noexcept {
    return std::hash<std::uint64_t>{}(static_cast<std::uint64_t>(id.ino) * 1000003u ^
                                      static_cast<std::uint64_t>(id.dev));
  }
};

WalkError io_error(int errnum, std::string path) {
  WalkError error;
  error.kind = WalkError::Kind::Io;
  error.io = IoError::from_errno(errnum);
  error.path = std::move(path);
  return error;
}

// Lists an open directory in name-byte order. "." and ".." are left out.
bool list_directory(int fd, std::vector<Child>& out, int& errnum) {
  // fdopendir takes over its descriptor and closedir closes it, so a duplicate is handed over and
  // the frame's own descriptor stays open.
  UniqueFd copy(::dup(fd));
  if (!copy.valid()) {
    errnum = errno;
    return false;
  }
  // The stream owns its descriptor once it is opened.
  const DirStream dir(::fdopendir(copy.get()));
  if (!dir) {
    errnum = errno;
    return false;
  }
  // Released only after fdopendir succeeded; on failure the copy still closes itself.
  copy.release();
  for (;;) {
    // readdir returns null both at the end and on error; only a changed errno tells them apart.
    errno = 0;
    const dirent* ent = ::readdir(dir.get());
    if (ent == nullptr) {
      if (errno != 0) {
        errnum = errno;
        return false;
      }
      break;
    }
    const std::string_view name(ent->d_name);
    if (name == "." || name == "..") continue;
    out.push_back(Child{std::string(name), ent->d_type});
  }
  // std::string comparison orders by bytes, so the order is the same on every file system.
  std::sort(out.begin(), out.end(), [](const Child& a, const Child& b) { return a.name < b.name; });
  return true;
}

class Walk {
 public:
  Walk(const Settings& settings, const EntryVisitor& on_entry, const ErrorVisitor& on_error)
      : settings_(settings), on_entry_(on_entry), on_error_(on_error) {}

  void run(const std::string& root);

 private:
  // Opens, lists and pushes a directory whose entry has been yielded. False when it was not entered.
  void enter(UniqueFd fd, Entry&& entry, std::shared_ptr<const DirRules> parent_rules);
  bool ensure_handle(std::size_t index);
  // Levels outside the window around `current` are closed, except the root and every
  // kOpenWindow-th level, so that reopening one never costs more than a window of opens.
  static bool evictable(std::size_t level, std::size_t current) {
    // With a window of 64: level 10 is closed once current reaches 74; level 0 and level 64 never
    // are.
    return level % kOpenWindow != 0 && level + kOpenWindow <= current;
  }
  // False only when the entry visitor asked to stop.
  bool process_child(std::size_t index, Child child);

  const Settings& settings_;
  const EntryVisitor& on_entry_;
  const ErrorVisitor& on_error_;
  std::vector<Frame> stack_;
  // Erased when a frame is popped, so a folder met again after leaving it is not taken for a loop.
  std::unordered_map<Identity, std::size_t, IdentityHash> ancestors_;
  bool stopped_ = false;
};

// The root is yielded even when it cannot be opened, and only then is the open error reported. A
// root that ends in a slash or has no final component is named by the whole path.
void Walk::run(const std::string& root) {
  Entry entry;
  entry.path = root;
  entry.name = std::string(final_component(root));
  if (entry.name.empty()) entry.name = root;
  entry.depth = 0;
  entry.type = EntryType::Directory;
  UniqueFd fd = retry_openat(AT_FDCWD, root.c_str(), O_RDONLY | O_DIRECTORY);
  // Saved at once because the stat calls below may overwrite errno.
  const int open_errno = errno;
  struct ::stat st {};
  if (fd.valid() ? ::fstat(fd.get(), &st) == 0 : ::lstat(root.c_str(), &st) == 0) {
    entry.metadata = st;
  } else {
    entry.metadata_errno = errno;
  }
  // A visitor refusing the root ends the walk with no error.
  if (!on_entry_(entry)) return;
  if (!fd.valid()) {
    on_error_(io_error(open_errno, root));
    return;
  }
  enter(std::move(fd), std::move(entry), nullptr);
  while (!stack_.empty() && !stopped_) {
    const std::size_t top = stack_.size() - 1;
    Frame& frame = stack_[top];
    // A finished folder leaves both the stack and the ancestor map.
    if (frame.next >= frame.children.size()) {
      ancestors_.erase(Identity{frame.dev, frame.ino});
      stack_.pop_back();
      continue;
    }
    // When the folder cannot be reopened the error is already reported; its remaining children are
    // skipped.
    if (!ensure_handle(top)) {
      stack_[top].next = stack_[top].children.size();
      continue;
    }
    // The cursor advances before process_child because entering a child pushes onto stack_, which
    // can move the vector and leave `frame` dangling.
    Child child = std::move(frame.children[frame.next]);
    ++frame.next;
    process_child(top, std::move(child));
  }
}

// Reopens every closed level from the nearest open ancestor down to `index`, by name and without
// following links, closing parents again as it goes. The root and every 64th level stay open, so
// index 100 with level 64 open costs 36 opens.
bool Walk::ensure_handle(std::size_t index) {
  if (stack_[index].handle) return true;
  std::size_t base = index;
  while (base > 0 && !stack_[base].handle) --base;  // the root and every checkpoint stay open
  for (std::size_t level = base + 1; level <= index; ++level) {
    UniqueFd fd = retry_openat(stack_[level - 1].handle->fd(), stack_[level].name.c_str(), kDirFlags);
    if (!fd.valid()) {
      on_error_(io_error(errno, stack_[level].path));
      return false;
    }
    struct ::stat st {};
    // A folder replaced by another with the same name fails the identity check and is reported as
    // missing.
    if (::fstat(fd.get(), &st) != 0 || st.st_dev != stack_[level].dev || st.st_ino != stack_[level].ino) {
      // The folder was replaced while we were below it: do not list a different one under its name.
      on_error_(io_error(ENOENT, stack_[level].path));
      return false;
    }
    stack_[level].handle = std::make_shared<DirHandle>(std::move(fd));
    if (evictable(level - 1, index)) stack_[level - 1].handle.reset();
  }
  return true;
}

// A folder that cannot be stat'ed, loops back to an ancestor or cannot be listed is reported and
// not pushed, so its entry was yielded but never descended into.
void Walk::enter(UniqueFd fd, Entry&& entry, std::shared_ptr<const DirRules> parent_rules) {
  struct ::stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    on_error_(io_error(errno, entry.path));
    return;
  }
  const Identity id{st.st_dev, st.st_ino};
  if (auto it = ancestors_.find(id); it != ancestors_.end()) {
    WalkError error;
    error.kind = WalkError::Kind::Loop;
    error.path = entry.path;
    error.ancestor = stack_[it->second].path;
    on_error_(error);
    return;
  }
  Frame frame;
  int errnum = 0;
  if (!list_directory(fd.get(), frame.children, errnum)) {
    on_error_(io_error(errnum, entry.path));
    return;
  }
  // Only ignore files seen in the listing are opened by load_dir_rules.
  PresentNames present;
  for (const Child& child : frame.children) {
    if (child.name == kGitignoreName)
      present.gitignore = true;
    else if (child.name == kIgnoreName)
      present.ignore = true;
    else if (child.name == kLanternfoldIgnoreName)
      present.lanternfold_ignore = true;
    else if (child.name == ".git")
      present.git = true;
  }
  std::vector<WalkError> warnings;
  frame.rules = load_dir_rules(fd.get(), entry.relative, present, std::move(parent_rules), &warnings, entry.path);
  for (const WalkError& warning : warnings) on_error_(warning);
  frame.handle = std::make_shared<DirHandle>(std::move(fd));
  frame.path = std::move(entry.path);
  frame.relative = std::move(entry.relative);
  frame.name = std::move(entry.name);
  frame.depth = entry.depth;
  frame.dev = st.st_dev;
  frame.ino = st.st_ino;
  // The current stack size is the index the new frame is about to take.
  ancestors_.emplace(id, stack_.size());
  stack_.push_back(std::move(frame));
  const std::size_t index = stack_.size() - 1;
  // Pushing index 70 closes level 6; pushing index 128 leaves level 64 open, since it is a
  // checkpoint.
  if (index >= kOpenWindow && evictable(index - kOpenWindow, index)) stack_[index - kOpenWindow].handle.reset();
}

// Filters run before the second stat, so skipped entries cost no stat and skipped folders are
// never opened.
bool Walk::process_child(std::size_t index, Child child) {
  const int dir_fd = stack_[index].handle->fd();
  Entry entry;
  entry.depth = stack_[index].depth + 1;
  entry.relative = join_relative(stack_[index].relative, child.name);
  entry.path.reserve(stack_[index].path.size() + 1 + child.name.size());
  entry.path.append(stack_[index].path);
  if (entry.path.empty() || entry.path.back() != '/') entry.path.push_back('/');
  entry.path.append(child.name);
  // Shares the folder's handle so the visitor can open the entry relative to it; it is dropped
  // before entering, where the new frame holds its own handle.
  entry.parent = stack_[index].handle;

  bool have_stat = false;
  struct ::stat st {};
  switch (child.d_type) {
    case DT_DIR: entry.type = EntryType::Directory; break;
    case DT_REG: entry.type = EntryType::File; break;
    case DT_LNK: entry.type = EntryType::Symlink; break;
    case DT_UNKNOWN:
      // AT_SYMLINK_NOFOLLOW types a link as Symlink rather than as what it points to.
      if (::fstatat(dir_fd, child.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        on_error_(io_error(errno, entry.path));
        return true;
      }
      have_stat = true;
      entry.type = type_from_mode(st.st_mode);
      break;
    default: entry.type = EntryType::Other; break;
  }
  entry.name = std::move(child.name);
  const bool is_dir = entry.type == EntryType::Directory;

  if (settings_.filter && !settings_.filter(entry)) return true;
  // Only an override's Ignore answer skips; any other answer still leaves the entry to the ignore
  // files.
  if (settings_.overrides && settings_.overrides->matched(entry.relative, is_dir) == gitignore::Match::Ignore) {
    return true;
  }
  if (is_ignored(stack_[index].rules.get(), entry.relative, is_dir)) return true;

  // A failed stat is not fatal: the entry is yielded with metadata_errno set.
  if (!have_stat && ::fstatat(dir_fd, entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) have_stat = true;
  if (have_stat) {
    entry.metadata = st;
    if (is_dir) {
      // A folder that is one of its own ancestors, for example through a bind mount, is reported
      // instead of yielded.
      if (auto it = ancestors_.find(Identity{st.st_dev, st.st_ino}); it != ancestors_.end()) {
        WalkError error;
        error.kind = WalkError::Kind::Loop;
        error.path = entry.path;
        error.ancestor = stack_[it->second].path;
        on_error_(error);
        return true;
      }
    }
  } else {
    entry.metadata_errno = errno;
  }

  if (!on_entry_(entry)) {
    stopped_ = true;
    return false;
  }
  // A folder whose metadata could not be read was yielded with that error; opening it would only
  // report the same failure a second time.
  if (!is_dir || !have_stat) return true;
  // If a link replaced the folder since the stat, the no-follow open fails; enter checks the
  // opened folder's identity again.
  UniqueFd fd = retry_openat(dir_fd, entry.name.c_str(), kDirFlags);
  if (!fd.valid()) {
    on_error_(io_error(errno, entry.path));
    return true;
  }
  entry.parent.reset();
  enter(std::move(fd), std::move(entry), stack_[index].rules);
  return true;
}

}  // namespace

// Loop errors name both paths; I/O errors are prefixed by their path when one is known.
std::string WalkError::text() const {
  if (kind == Kind::Warning) return message;
  if (kind == Kind::Loop) {
    return fmt::format("File system loop found: {} points to an ancestor {}", path.value_or(""), ancestor);
  }
  if (path) return fmt::format("{}: {}", *path, io.text());
  return io.text();
}

PresentNames probe_present_names(int dir_fd) {
  PresentNames present;
  // The three ignore files are not looked up here; load_dir_rules tries to open each one and an
  // absent file gives an empty matcher.
  present.lanternfold_ignore = present.ignore = present.gitignore = true;  // opening tells
  struct ::stat st {};
  // Any kind of .git entry counts, a file as much as a folder, and a link is not followed.
  present.git = ::fstatat(dir_fd, ".git", &st, AT_SYMLINK_NOFOLLOW) == 0;
  return present;
}

// Returns the parent unchanged when the folder has none of the names or yields no rules, so
// rule-less folders share their parent's object. A .git alone still makes a node, because
// is_ignored stops at that repository boundary.
std::shared_ptr<const DirRules> load_dir_rules(int dir_fd, std::string relative, const PresentNames& present,
                                               std::shared_ptr<const DirRules> parent, std::vector<WalkError>* warnings,
                                               std::string_view folder) {
  if (!present.any()) return parent;
  IgnoreWarnings report{warnings, folder};
  auto rules = std::make_shared<DirRules>();
  rules->relative = std::move(relative);
  rules->has_git = present.git;
  if (present.lanternfold_ignore) rules->lanternfold_ignore = matcher_from(dir_fd, kLanternfoldIgnoreName, report);
  if (present.ignore) rules->ignore = matcher_from(dir_fd, kIgnoreName, report);
  if (present.gitignore) rules->gitignore = matcher_from(dir_fd, kGitignoreName, report);
  if (present.git) rules->git_exclude = git_exclude_matcher(dir_fd, report);
  if (!rules->has_git && rules->lanternfold_ignore.empty() && rules->ignore.empty() && rules->gitignore.empty()) {
    return parent;
  }
  rules->parent = std::move(parent);
  return rules;
}

// The four kinds are asked in order, and the first that gives an answer decides: Ignore means
// ignored, any other answer means kept. Within a kind the nearest folder answers first.
bool is_ignored(const DirRules* rules, std::string_view relative, bool is_dir) {
  using gitignore::Match;
  auto below = [&](const DirRules& dir) {
    // Strips the folder's own path and slash: rules in "src" see "src/a/b.c" as "a/b.c". The entry
    // must lie below that folder.
    return dir.relative.empty() ? relative : relative.substr(dir.relative.size() + 1);
  };
  auto decide = [&](auto member, bool stop_at_git) -> Match {
    for (const DirRules* dir = rules; dir != nullptr; dir = dir->parent.get()) {
      const gitignore::Matcher& matcher = dir->*member;
      if (!matcher.empty()) {
        const Match m = matcher.matched(below(*dir), is_dir);
        if (m != Match::None) return m;
      }
      // A nested repository's files answer to its own .gitignore files only.
      if (stop_at_git && dir->has_git) break;
    }
    return Match::None;
  };
  // A lanternfold_ignore answer wins over the ignore file, which wins over .gitignore and then the
  // git exclude file.
  for (const auto& [member, git_kind] :
       {std::pair{&DirRules::lanternfold_ignore, false}, std::pair{&DirRules::ignore, false},
        std::pair{&DirRules::gitignore, true}, std::pair{&DirRules::git_exclude, true}}) {
    const Match m = decide(member, git_kind);
    if (m != Match::None) return m == Match::Ignore;
  }
  return false;
}

// Each call uses a fresh Walk, so no state carries from one walk to the next.
void walk(const std::string& root, const Settings& settings, const EntryVisitor& on_entry,
          const ErrorVisitor& on_error) {
  Walk(settings, on_entry, on_error).run(root);
}

}  // namespace support::walker
