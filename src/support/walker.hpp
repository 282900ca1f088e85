#pragma once
// The repository walker: a depth-first walk of a folder that honours ignore files with git's rules
// and never follows symbolic links. Every directory is listed in name-byte order, so two walks of
// an unchanged tree yield the same sequence. The walk keeps its own stack (no recursion) and a
// bounded number of open directories, so trees thousands of levels deep are fine.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/gitignore.hpp"
#include "support/io_error.hpp"
#include "support/unique_fd.hpp"

namespace support::walker {

// Names of the per-directory ignore files, from the lowest to the highest precedence.
inline constexpr std::string_view kGitignoreName = ".gitignore";
inline constexpr std::string_view kIgnoreName = ".ignore";
inline constexpr std::string_view kLanternfoldIgnoreName = ".lanternfoldignore";
// Ignore files larger than this are not read (git's own limit); each one is reported.
inline constexpr std::uint64_t kMaxIgnoreFileBytes = 100 * 1024 * 1024;

enum class EntryType { Directory, File, Symlink, Other };

// An open directory, shared by everything that still needs to open names inside it.
class DirHandle {
 public:
  explicit DirHandle(UniqueFd fd) : fd_(std::move(fd)) {}
  int fd() const { return fd_.get(); }

 private:
  UniqueFd fd_;
};

struct Entry {
  std::string path;      // absolute path bytes
  std::string relative;  // bytes below the root, "/"-separated; "" for the root
  std::string name;      // final component (the whole path for a root without one)
  std::size_t depth = 0;
  EntryType type = EntryType::Other;        // as listed, links not followed
  std::shared_ptr<const DirHandle> parent;  // the folder holding the entry; null for the root
  // Metadata without following links, or the errno of the failed lstat.
  std::optional<struct ::stat> metadata;
  int metadata_errno = 0;
};

struct WalkError {
  // Warning: something was passed over that the user should know about (`message` says what).
  enum class Kind { Io, Loop, Warning };
  Kind kind = Kind::Io;
  std::string message;              // for Warning
  IoError io;                       // for Io
  std::optional<std::string> path;  // the path concerned; for a loop, the looping child
  std::string ancestor;             // for a loop: the ancestor it leads back to

  // "path: error text" for an I/O error, a sentence for a loop.
  std::string text() const;
};

// The rules that one directory contributes, chained to those of its parent.
struct DirRules {
  std::shared_ptr<const DirRules> parent;
  std::string relative;  // the directory below the root ("" for the root)
  gitignore::Matcher lanternfold_ignore, ignore, gitignore, git_exclude;
  bool has_git = false;  // holds a ".git" entry: ancestors' .gitignore rules stop here
};

// Which of the ignore files (and a ".git" entry) a directory holds.
struct PresentNames {
  bool lanternfold_ignore = false, ignore = false, gitignore = false, git = false;
  bool any() const { return lanternfold_ignore || ignore || gitignore || git; }
};

// Reads the ignore files of one open directory. Files that are missing, unreadable or not regular
// files are skipped; a file larger than kMaxIgnoreFileBytes, or lines too long to be patterns, are
// skipped and added to `warnings` (when given) with `folder`, the directory's path, in the text.
// Returns `parent` itself when the directory adds nothing.
std::shared_ptr<const DirRules> load_dir_rules(int dir_fd, std::string relative, const PresentNames& present,
                                               std::shared_ptr<const DirRules> parent,
                                               std::vector<WalkError>* warnings = nullptr,
                                               std::string_view folder = {});

// Probes an open directory for the names of PresentNames without listing it.
PresentNames probe_present_names(int dir_fd);

// Whether the rules hide `relative` (below the root, never empty): the highest-precedence kind of
// ignore file with a matching line decides, and within a kind the deepest directory.
bool is_ignored(const DirRules* rules, std::string_view relative, bool is_dir);

struct Settings {
  // Patterns that exclude whatever they match before any ignore file is asked.
  std::optional<gitignore::Matcher> overrides;
  // Entries below the root for which this answers false are neither yielded nor entered.
  std::function<bool(const Entry&)> filter;
};

// Return false from on_entry to stop the walk.
using EntryVisitor = std::function<bool(const Entry&)>;
using ErrorVisitor = std::function<void(const WalkError&)>;

// Walks `root` (an absolute, canonical directory path). The root itself is yielded first at depth 0;
// its parent folders' ignore files are never read.
void walk(const std::string& root, const Settings& settings, const EntryVisitor& on_entry,
          const ErrorVisitor& on_error);

}  // namespace support::walker
