/*
 * Runs git against a chosen folder and turns its answers into repository facts, checked diff
 * requests, changed-file listings, bounded diff text and JSON records. A public operation
 * validates the folder and confirms it is exactly the top of a work tree (prepare,
 * ensure_git_repository), checks refs and paths, builds an argument list, then calls run_git or
 * run_git_dynamic_limited_stdout. Both go through run_hardened, which for runs that read the work
 * tree first lists filter drivers to disable and makes a private index copy, and then through
 * run_plain, which applies the time limit, strips inherited git variables and adds offline
 * settings. Time limits live in two process-wide atomics changed by scoped guards and in a
 * thread-local shared end set by SharedDeadline. Stale index copies from dead processes are swept
 * from the temporary folder before each new copy is made.
 */
#include "git_metadata.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <tuple>

#include <fmt/format.h>

#include "support/store_file.hpp"
#include "support/unicode.hpp"
#include "support/unique_fd.hpp"

namespace git_metadata {

using settings::CommandError;
using settings::Result;
using settings::Status;

namespace {

constexpr std::string_view kInvalidGitRefCode = "invalidGitRef";
constexpr std::string_view kInvalidGitPathCode = "invalidGitPath";
constexpr std::string_view kGitDiffFailedCode = "gitDiffFailed";
// measure_git_diff_size recognises an over-limit read by comparing an error's code with this
// constant, so validate_git_diff_size must keep producing exactly this code.
constexpr std::string_view kGitDiffTooLargeCode = "gitDiffTooLarge";
constexpr std::string_view kNotGitRepositoryMessage = "Selected repository is not a Git work tree";
constexpr std::string_view kWorkTreeMismatchMessage =
    "Selected folder is not the top of its Git work tree; Git would read files outside it";

// Wraps a code and message as the error side; the result converts to any Result or Status, so
// every check can return it directly.
std::unexpected<CommandError> fail(std::string_view code, std::string message) {
  return std::unexpected(CommandError::make(std::string(code), std::move(message)));
}

// Options that every run gets before its own arguments. Opening a folder must never start a
// program that the repository names: a file-system monitor, a hook (an index refresh runs
// "post-index-change"), a pager. Looking at a repository must not write to it (status would
// otherwise refresh the index and compete with the user's own git for its lock); a path we hand
// over must only ever mean that one path; and listed names are printed as they are on disk.
Arguments command_line(const std::string& root, const Arguments& arguments) {
  Arguments full{"-C",
                 root,
                 "--no-pager",
                 "--no-optional-locks",
                 "--literal-pathspecs",
                 "-c",
                 "core.fsmonitor=false",
                 "-c",
                 "core.quotePath=false",
                 "-c",
                 "core.hooksPath=/dev/null"};
  // The caller's arguments, and the "-c" overrides run_hardened puts at their front, follow these;
  // anything before the subcommand name is still read by git as a global option.
  full.insert(full.end(), arguments.begin(), arguments.end());
  return full;
}

// Variables through which the environment this process was started in would point git at
// another repository, index or object store, add configuration, or change what a path we pass
// means. Started from a git hook or alias, the application inherits them. The user's own choice of
// configuration files (GIT_CONFIG_GLOBAL, GIT_CONFIG_SYSTEM, GIT_CONFIG_NOSYSTEM) stays, and so
// does GIT_CEILING_DIRECTORIES, which can only stop the search for a repository earlier.
const std::vector<std::string> kCallerGitVariables{"GIT_DIR",
                                                   "GIT_WORK_TREE",
                                                   "GIT_IMPLICIT_WORK_TREE",
                                                   "GIT_INDEX_FILE",
                                                   "GIT_OBJECT_DIRECTORY",
                                                   "GIT_ALTERNATE_OBJECT_DIRECTORIES",
                                                   "GIT_COMMON_DIR",
                                                   "GIT_NAMESPACE",
                                                   "GIT_PREFIX",
                                                   "GIT_INTERNAL_SUPER_PREFIX",
                                                   "GIT_GRAFT_FILE",
                                                   "GIT_SHALLOW_FILE",
                                                   "GIT_NO_REPLACE_OBJECTS",
                                                   "GIT_REPLACE_REF_BASE",
                                                   "GIT_QUARANTINE_PATH",
                                                   "GIT_DISCOVERY_ACROSS_FILESYSTEM",
                                                   "GIT_CONFIG",
                                                   "GIT_CONFIG_PARAMETERS",
                                                   "GIT_CONFIG_COUNT",
                                                   "GIT_CONFIG_KEY_*",
                                                   "GIT_CONFIG_VALUE_*",
                                                   "GIT_LITERAL_PATHSPECS",
                                                   "GIT_GLOB_PATHSPECS",
                                                   "GIT_NOGLOB_PATHSPECS",
                                                   "GIT_ICASE_PATHSPECS"};

// No run reaches the network or starts a transport. A partial clone fetches a missing object from
// its promisor remote on demand, through a transport of the repository's choosing (core.sshCommand,
// an "ext::" command line). An empty list of allowed protocols refuses every transport before any
// configuration is consulted, for the fetching git started by ours too; GIT_NO_LAZY_FETCH stops the
// fetch itself where git knows it (2.45 and later). A missing object is then an error like any
// other.
const std::vector<std::pair<std::string, std::string>> kOfflineEnvironment{
    {"GIT_ALLOW_PROTOCOL", ""}, {"GIT_PROTOCOL_FROM_USER", "0"}, {"GIT_NO_LAZY_FETCH", "1"}};

// Held as millisecond counts in atomics, so a scoped guard on any thread changes the limit for
// runs started on every thread; each run reads the value when it starts.
std::atomic<std::int64_t> g_deadline_ms{std::chrono::duration_cast<std::chrono::milliseconds>(kGitDeadline).count()};
std::atomic<std::int64_t> g_metadata_deadline_ms{
    std::chrono::duration_cast<std::chrono::milliseconds>(kGitMetadataDeadline).count()};

std::chrono::milliseconds git_deadline() {
  return std::chrono::milliseconds(g_deadline_ms.load());
}
std::chrono::milliseconds metadata_deadline() {
  return std::chrono::milliseconds(g_metadata_deadline_ms.load());
}

using SteadyClock = std::chrono::steady_clock;

// The end of the time that all runs of the current operation on this thread share, if it has one.
thread_local std::optional<SteadyClock::time_point> t_shared_end;

// Sets the thread's shared end for one operation and restores the outer one when it goes out of
// scope. Nested guards keep the earlier end: an outer 5 s budget taken at t=0 and an inner 10 s
// one at t=1 leave the end at t=5.
class SharedDeadline {
 public:
  explicit SharedDeadline(std::chrono::milliseconds budget) : previous_(t_shared_end) {
    const SteadyClock::time_point end = SteadyClock::now() + budget;
    // Taking the minimum means an inner operation can shorten, but never stretch, the time its
    // caller granted.
    t_shared_end = previous_ ? std::min(*previous_, end) : end;
  }
  // Restoring the saved value requires guards to end in reverse order of creation, which local
  // objects on one thread do.
  ~SharedDeadline() { t_shared_end = previous_; }
  SharedDeadline(const SharedDeadline&) = delete;
  SharedDeadline& operator=(const SharedDeadline&) = delete;

 private:
  std::optional<SteadyClock::time_point> previous_;
};

// Rounds the limit up to whole seconds for the message: 1500 ms reads "2 seconds", 1000 ms reads
// "1 seconds", 0 reads "0 seconds".
CommandError timed_out_error(std::chrono::milliseconds deadline) {
  return CommandError::make(kGitTimedOutCode, fmt::format("Git did not finish within {} seconds and was stopped",
                                                          (deadline.count() + 999) / 1000));
}

// run_plain reports an already exhausted shared budget with this same code, so one test covers
// both a run that was stopped and one that never started.
bool timed_out(const support::IoError& error) {
  return error.os_code == ETIMEDOUT;
}

// Whether a run compares against the work tree: status, and a diff without "--cached" and
// without a revision before the paths (revisions never start with "-", see validate_git_ref).
// Such runs read file contents, which is where filter drivers and submodules come in.
bool reads_work_tree(const Arguments& arguments) {
  // Worked cases: {"status", "--porcelain=v1"} is true; {"diff", "--cached"} is false; {"diff",
  // "main...feature"} is false because the range does not start with "-"; {"diff",
  // "--name-status", "--", "src"} is true because scanning stops at "--". An empty argument counts
  // as a revision.
  if (arguments.empty()) return false;
  if (arguments[0] == "status") return true;
  if (arguments[0] != "diff") return false;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--") break;
    if (argument == "--cached" || argument.empty() || argument.front() != '-') return false;
  }
  return true;
}

// C0 controls, DEL and the C1 range.
bool is_control(char32_t cp) {
  return cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F);
}

// Calls `visit` for every scalar value of a text; invalid UTF-8 counts as a control character so
// that it is refused wherever control characters are.
template <typename Visit>
bool any_scalar(std::string_view text, Visit visit) {
  // Returning true means "found", so invalid text is refused by every caller that refuses a match.
  // The loop relies on decode_utf8 advancing pos past each scalar.
  if (!support::is_valid_utf8(text)) return true;
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (visit(support::decode_utf8(text, pos))) return true;
  }
  return false;
}

bool has_control(std::string_view text) {
  return any_scalar(text, [](char32_t cp) { return is_control(cp); });
}

// Every piece between separators, empty ones included ("" gives one empty piece).
std::vector<std::string_view> split_pieces(std::string_view text, char separator) {
  // Worked case with "/": "a//b" gives "a", "", "b"; "a/" gives "a", "". The loop ends only when
  // no separator is left after start.
  std::vector<std::string_view> pieces;
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find(separator, start);
    pieces.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return pieces;
    start = end + 1;
  }
}

// The lines of git's output without their "\n" or "\r\n" ends. A final newline leaves an empty
// last line, which every reader skips like any other blank one.
std::vector<std::string_view> output_lines(std::string_view text) {
  // Worked case: "x\r\ny\n" gives "x", "y", "". A lone "\r" inside a line is kept.
  std::vector<std::string_view> lines = split_pieces(text, '\n');
  for (std::string_view& line : lines) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  }
  return lines;
}

// "/"-separated segments that are empty, "." or "..".
bool has_bad_segment(std::string_view path) {
  // Catches leading, trailing and doubled slashes as empty segments: "a/./b", "a//b", "a/b/" and
  // "/a" are all true, and so is "".
  return std::ranges::any_of(split_pieces(path, '/'), [](std::string_view segment) {
    return segment.empty() || segment == "." || segment == "..";
  });
}

std::string trimmed(std::string_view text) {
  return std::string(support::trim(text));
}

// Refs and BranchReview build the same "..." range, so results report the single name BranchReview
// for both.
GitDiffComparisonMode reported_mode(GitDiffComparisonMode mode) {
  return mode == GitDiffComparisonMode::Refs ? GitDiffComparisonMode::BranchReview : mode;
}

// Options that keep a diff's text independent of the user's and the repository's configuration:
// no colour codes, no external diff program, no text conversion filter, standard path prefixes.
void push_plain_diff_options(Arguments& arguments) {
  // Added after "--find-renames" and before the range by diff_args_head, so every diff run gets
  // the same output form whatever the configuration sets.
  for (const char* option : {"--no-color", "--no-ext-diff", "--no-textconv", "--src-prefix=a/", "--dst-prefix=b/"}) {
    arguments.emplace_back(option);
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Records

namespace {

// One table serves both to_string and read_enum, so every name written by to_json reads back to
// the same mode.
constexpr std::array<support::json::Variant<GitDiffComparisonMode>, 6> kModeNames{{
    {"refs", GitDiffComparisonMode::Refs},
    {"branchReview", GitDiffComparisonMode::BranchReview},
    {"commitRange", GitDiffComparisonMode::CommitRange},
    {"direct", GitDiffComparisonMode::Direct},
    {"staged", GitDiffComparisonMode::Staged},
    {"unstaged", GitDiffComparisonMode::Unstaged},
}};

constexpr std::array<support::json::Variant<GitChangedFileStatus>, 4> kStatusNames{{
    {"added", GitChangedFileStatus::Added},
    {"modified", GitChangedFileStatus::Modified},
    {"deleted", GitChangedFileStatus::Deleted},
    {"renamed", GitChangedFileStatus::Renamed},
}};

}  // namespace

// Looks the value up in the same table the readers use.
std::string_view to_string(GitDiffComparisonMode mode) {
  return support::json::variant_name(kModeNames, mode);
}
std::string_view to_string(GitChangedFileStatus status) {
  return support::json::variant_name(kStatusNames, status);
}

// The field names here are the ones git_metadata_from_json reads; changing one needs the same
// change there.
Json to_json(const GitMetadata& value) {
  Json json = Json::object();
  json["isGitRepo"] = value.is_git_repo;
  json["branch"] = support::json::nullable(value.branch);
  json["commitSha"] = support::json::nullable(value.commit_sha);
  json["shortCommitSha"] = support::json::nullable(value.short_commit_sha);
  json["dirtyWorkingTree"] = value.dirty_working_tree;
  json["stagedChangesCount"] = value.staged_changes_count;
  json["unstagedChangesCount"] = value.unstaged_changes_count;
  json["untrackedFilesCount"] = value.untracked_files_count;
  json["remoteOriginUrl"] = support::json::nullable(value.remote_origin_url);
  json["gitAvailable"] = value.git_available;
  json["dirtyWorkingTreeKnown"] = value.dirty_working_tree_known;
  return json;
}

Json to_json(GitDiffComparisonMode mode) {
  return Json(std::string(to_string(mode)));
}
Json to_json(GitChangedFileStatus status) {
  return Json(std::string(to_string(status)));
}

// Writes comparisonMode as stored, so a request can still carry Refs, unlike
// GitChangedFilesResult, which reports it through reported_mode.
Json to_json(const GitDiffRequest& value) {
  Json json = Json::object();
  json["baseRef"] = value.base_ref;
  json["headRef"] = value.head_ref;
  json["comparisonMode"] = to_json(value.comparison_mode);
  json["scopePath"] = support::json::nullable(value.scope_path);
  return json;
}

Json to_json(const GitDiffDefaults& value) {
  Json json = Json::object();
  json["baseRef"] = value.base_ref;
  json["headRef"] = value.head_ref;
  return json;
}

Json to_json(const GitChangedFile& value) {
  Json json = Json::object();
  json["status"] = to_json(value.status);
  json["relativePath"] = value.relative_path;
  json["oldRelativePath"] = support::json::nullable(value.old_relative_path);
  return json;
}

Json to_json(const GitDiffWarning& value) {
  Json json = Json::object();
  json["id"] = value.id;
  json["message"] = value.message;
  return json;
}

// Warnings and files keep vector order: warnings in the order git_diff_warnings adds them, files
// as parse_name_status_output sorted them.
Json to_json(const GitChangedFilesResult& value) {
  Json json = Json::object();
  json["baseRef"] = value.base_ref;
  json["headRef"] = value.head_ref;
  json["comparisonMode"] = to_json(value.comparison_mode);
  json["rangeLabel"] = value.range_label;
  json["scopePath"] = support::json::nullable(value.scope_path);
  json["diffSizeBytes"] = value.diff_size_bytes;
  json["diffTruncated"] = value.diff_truncated;
  Json warnings = Json::array();
  for (const auto& warning : value.warnings) warnings.push_back(to_json(warning));
  json["warnings"] = std::move(warnings);
  Json files = Json::array();
  for (const auto& file : value.files) files.push_back(to_json(file));
  json["files"] = std::move(files);
  return json;
}

Json to_json(const GitDiffText& value) {
  Json json = Json::object();
  json["baseRef"] = value.base_ref;
  json["headRef"] = value.head_ref;
  json["diff"] = value.diff;
  json["sizeBytes"] = value.size_bytes;
  return json;
}

// ---------------------------------------------------------------------------------------------
// Running git

namespace {

// The limit for one run is the smaller of the global deadline and what is left of the shared end,
// rounded up so 250.4 ms left becomes 251 ms rather than 250. With nothing left no process is
// started and ETIMEDOUT is returned at once, so the queries that follow a timeout fail fast
// instead of each waiting.
ProcessResult run_plain(const std::string& root, const Arguments& arguments, support::ProcessOptions options) {
  std::chrono::milliseconds deadline = git_deadline();
  if (t_shared_end) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*t_shared_end - SteadyClock::now());
    if (left <= std::chrono::milliseconds::zero()) return std::unexpected(support::IoError::from_errno(ETIMEDOUT));
    deadline = std::min(deadline, left);
  }
  options.deadline = deadline;
  // Appended to whatever the caller put in options, so entries added by run_hardened, such as the
  // index copy's GIT_INDEX_FILE, travel in the same options object.
  options.removed_environment.insert(options.removed_environment.end(), kCallerGitVariables.begin(),
                                     kCallerGitVariables.end());
  options.extra_environment.insert(options.extra_environment.end(), kOfflineEnvironment.begin(),
                                   kOfflineEnvironment.end());
  return support::run_process("git", command_line(root, arguments), options);
}

// Every filter driver the configuration defines, turned off by name: a clean, smudge or
// long-running process filter is a program of the repository's choosing, and git offers no
// switch for all of them at once. A name git cannot take back through "-c" (it holds "=") makes
// the run refuse to start.
std::expected<Arguments, support::IoError> filter_overrides(const std::string& root) {
  // "config -z --name-only" prints keys separated by NUL. The exit status is not looked at: only
  // the listed keys count, so empty output yields no overrides.
  auto listed = run_plain(root, {"config", "-z", "--name-only", "--get-regexp", "^filter\\."}, {});
  if (!listed) return std::unexpected(listed.error());
  Arguments overrides;
  std::vector<std::string> seen;
  for (const std::string_view key : split_pieces(listed->out.bytes, '\0')) {
    // The driver name lies between the first and the last dot: "filter.lfs.clean" gives "lfs", and
    // "filter.a.b.smudge" gives "a.b". A key with a single dot, such as "filter.x", has no name
    // and is skipped.
    const std::size_t first = key.find('.');
    const std::size_t last = key.rfind('.');
    if (first == std::string_view::npos || last <= first) continue;
    const std::string name(key.substr(first + 1, last - first - 1));
    // A driver usually has several keys; each name is overridden once.
    if (std::ranges::find(seen, name) != seen.end()) continue;
    if (name.find('=') != std::string::npos) {
      return std::unexpected(
          support::IoError::custom("the repository configures a filter driver that cannot be turned off"));
    }
    seen.push_back(name);
    // Each name adds four "-c" pairs (eight arguments): empty clean, smudge and process commands,
    // and required=false so git does not refuse to work when the driver does nothing.
    for (const char* setting : {"clean=", "smudge=", "process=", "required=false"}) {
      overrides.emplace_back("-c");
      overrides.push_back("filter." + name + "." + setting);
    }
  }
  return overrides;
}

// Private index copies live in "<temporary folder>/lanternfold-index-<pid>-XXXXXX", named for the
// process that made them so that a later one can tell a copy left by a process killed during a
// run (it is as large as the index: hundreds of megabytes for millions of entries).
constexpr std::string_view kIndexCopyPrefix = "lanternfold-index-";
constexpr std::size_t kIndexCopySuffixLength = 6;  // mkdtemp's "XXXXXX"

// Worked case: prefix + "1234-abc123" gives rest "1234-abc123", a dash at 4 and six characters
// after it, so the owner is 1234. At most nine digits are accepted, which keeps the value within
// what std::stol and pid_t hold; an empty or non-digit id, or a suffix of another length, gives
// nullopt.
std::optional<pid_t> index_copy_owner(std::string_view name) {
  if (!name.starts_with(kIndexCopyPrefix)) return std::nullopt;
  const std::string_view rest = name.substr(kIndexCopyPrefix.size());
  const std::size_t dash = rest.find('-');
  if (dash == std::string_view::npos || dash == 0 || dash > 9 || rest.size() - dash - 1 != kIndexCopySuffixLength ||
      rest.substr(0, dash).find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  return static_cast<pid_t>(std::stol(std::string(rest.substr(0, dash))));
}

// A private copy of the index for one work-tree run. git refreshes the index it compares with
// and writes it back (running hooks on the way); with the copy, whatever it writes lands in our
// temporary folder and the repository stays untouched. The copy is made only once everything
// else the run needs is ready, and removed as soon as git has ended.
class IndexCopy {
 public:
  // folder_ stays empty until mkdtemp succeeds, so the destructor removes only a folder this
  // object created, including after make fails partway.
  IndexCopy() = default;
  IndexCopy(const IndexCopy&) = delete;
  IndexCopy& operator=(const IndexCopy&) = delete;
  // Errors from removal are ignored; a folder left behind is later found by
  // remove_stale_index_copies.
  ~IndexCopy() {
    if (!folder_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(folder_, ignored);
    }
  }

  std::expected<void, support::IoError> make(const std::string& root) {
    // Run with "-C root", so a relative answer is relative to root; it is turned into an absolute
    // path below.
    auto located = run_plain(root, {"rev-parse", "--git-path", "index"}, {});
    if (!located) return std::unexpected(located.error());
    if (!located->status.success()) {
      return std::unexpected(
          support::IoError::custom(git_failure_message("Unable to locate the git index", located->err.bytes)));
    }
    std::string source(support::trim(located->out.bytes));
    if (source.empty() || source.front() != '/') source = root + "/" + source;

    // Sweeping before creating means this process's own new folder is never looked at, and its
    // live id would keep it anyway.
    remove_stale_index_copies();
    std::string folder =
        (std::filesystem::temp_directory_path() / fmt::format("{}{}-XXXXXX", kIndexCopyPrefix, ::getpid())).string();
    // mkdtemp rewrites the trailing "XXXXXX" in place inside folder's buffer, so folder holds the
    // real name afterwards.
    if (::mkdtemp(folder.data()) == nullptr) return std::unexpected(support::IoError::from_errno(errno));
    folder_ = folder;
    path_ = folder + "/index";

    // Never blocks on a pipe put in the index's place, and never follows a link out of the folder.
    const support::UniqueFd in(::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
    if (!in.valid()) {
      // path_ then names a file that was never written, which is what git sees as a missing index.
      if (errno == ENOENT) return {};  // no index yet: git reads the missing copy as empty too
      return std::unexpected(support::IoError::from_errno(errno));
    }
    struct ::stat st {};
    if (::fstat(in.get(), &st) != 0) return std::unexpected(support::IoError::from_errno(errno));
    if (!S_ISREG(st.st_mode)) return std::unexpected(support::IoError::custom("the git index is not a regular file"));
    // O_EXCL refuses anything already at the path, so the copy is always a new file inside the
    // fresh folder.
    const support::UniqueFd out(::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!out.valid()) return std::unexpected(support::IoError::from_errno(errno));
    // Reads in 64 KiB chunks; reads and writes interrupted by a signal are retried, and the inner
    // loop handles short writes until every byte read has been written.
    std::array<char, 65536> buffer{};
    for (;;) {
      const ssize_t got = ::read(in.get(), buffer.data(), buffer.size());
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return std::unexpected(support::IoError::from_errno(errno));
      if (got == 0) break;
      for (ssize_t done = 0; done < got;) {
        const ssize_t put = ::write(out.get(), buffer.data() + done, static_cast<std::size_t>(got - done));
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) return std::unexpected(support::IoError::from_errno(errno));
        done += put;
      }
    }
    // git tells racily clean entries by comparing them with the index file's own time stamp; the
    // copy must carry the original's, or a same-size change made just after it would be missed.
    const struct ::timespec times[2] = {st.st_atim, st.st_mtim};
    // The times come from fstat on the descriptor that was read, so they belong to exactly the
    // file that was copied.
    if (::futimens(out.get(), times) != 0) return std::unexpected(support::IoError::from_errno(errno));
    return {};
  }

  const std::string& path() const { return path_; }

 private:
  std::string folder_;
  std::string path_;
};

// Runs that do not read the work tree go straight to run_plain. Otherwise order matters: the
// filter listing and the index lookup are git runs of their own, and the copy is made last. Worked
// case for {"status", "--porcelain=v1"}: the filter "-c" pairs, "-c core.splitIndex=false",
// "status", "--ignore-submodules=dirty", "--porcelain=v1". The copy outlives run_plain and is
// removed when index leaves scope, once git has ended.
ProcessResult run_hardened(const std::string& root, const Arguments& arguments, support::ProcessOptions options) {
  if (!reads_work_tree(arguments)) return run_plain(root, arguments, std::move(options));
  auto overrides = filter_overrides(root);
  if (!overrides) return std::unexpected(overrides.error());
  IndexCopy index;
  if (auto made = index.make(root); !made) return std::unexpected(made.error());
  // A split index would have git write its shared part next to the real one.
  overrides->insert(overrides->end(), {"-c", "core.splitIndex=false"});
  Arguments full = std::move(*overrides);
  // The subcommand must come first among the non-global arguments, so it is split off before the
  // submodule option is added.
  full.push_back(arguments[0]);
  // Submodules would be looked at by a git of their own, under their own configuration.
  full.emplace_back("--ignore-submodules=dirty");
  full.insert(full.end(), arguments.begin() + 1, arguments.end());
  options.extra_environment.emplace_back("GIT_INDEX_FILE", index.path());
  return run_plain(root, full, std::move(options));
}

}  // namespace

// Skips names that do not match the copy pattern, entries that are not real directories (links are
// not followed) and folders of another user. Every failure is skipped quietly, and a removal error
// does not stop the scan.
void remove_stale_index_copies() {
  std::error_code error;
  const std::filesystem::path folder = std::filesystem::temp_directory_path(error);
  if (error) return;
  DIR* const dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;
  const auto now = std::chrono::system_clock::now();
  while (const dirent* entry = ::readdir(dir)) {
    const std::optional<pid_t> owner = index_copy_owner(entry->d_name);
    if (!owner) continue;
    struct ::stat info {};
    if (::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(info.st_mode) ||
        info.st_uid != ::geteuid()) {
      continue;
    }
    // A live owner may be running git on its copy right now. A process id can be taken again by
    // another program, so a copy left for a day goes whoever holds its id now (no run lasts that
    // long).
    const bool owner_gone = ::kill(*owner, 0) != 0 && errno == ESRCH;
    const auto changed = std::chrono::system_clock::from_time_t(info.st_ctime);
    if (owner_gone || now - changed > support::kStaleTemporaryAge) {
      std::filesystem::remove_all(folder / entry->d_name, error);
    }
  }
  ::closedir(dir);
}

// No output limits and no extra options: used for short queries whose output stays small.
ProcessResult run_git(const std::string& root, const Arguments& arguments) {
  return run_hardened(root, arguments, {});
}

// Kills git once its output passes kDiffStdoutLimit, so a huge diff costs neither unbounded memory
// nor time. A start failure becomes a CommandError here, and a cut-off read becomes the too-large
// error.
Result<support::ProcessOutput> run_git_dynamic_limited_stdout(const std::string& root, const Arguments& arguments) {
  support::ProcessOptions options;
  options.stdout_limit = kDiffStdoutLimit;
  options.stderr_limit = kDiffStderrLimit;
  options.kill_when_stdout_limit_passed = true;
  auto output = run_hardened(root, arguments, options);
  if (!output) return std::unexpected(git_execution_error(output.error()));
  if (output->out.truncated) {
    // The real size is unknown once reading stopped; report the first size past the limit.
    return std::unexpected(validate_git_diff_size(kDiffStdoutLimit + 1).error());
  }
  return std::move(*output);
}

// Process-wide: it saves the old value and restores it on destruction. Guards on different threads
// that overlap restore in whatever order they end.
ScopedGitDeadline::ScopedGitDeadline(std::chrono::milliseconds deadline) : previous_(g_deadline_ms.load()) {
  g_deadline_ms.store(deadline.count());
}
ScopedGitDeadline::~ScopedGitDeadline() {
  g_deadline_ms.store(previous_);
}

// Same scheme for the metadata budget that detect_git_metadata shares across its runs.
ScopedGitMetadataDeadline::ScopedGitMetadataDeadline(std::chrono::milliseconds deadline)
    : previous_(g_metadata_deadline_ms.load()) {
  g_metadata_deadline_ms.store(deadline.count());
}
ScopedGitMetadataDeadline::~ScopedGitMetadataDeadline() {
  g_metadata_deadline_ms.store(previous_);
}

// NotFound means the git program could not be started. A timeout message names the current global
// deadline, not any shared budget.
CommandError git_execution_error(const support::IoError& error) {
  if (error.kind() == support::IoErrorKind::NotFound) {
    return CommandError::make("gitUnavailable", "Git is not installed or is not on PATH");
  }
  if (timed_out(error)) return timed_out_error(git_deadline());
  return CommandError::make("gitExecutionFailed", "Unable to execute git: " + error.text());
}

// Worked case: context "Unable to read git diff" and stderr "  boom\n" give "Unable to read git
// diff: boom"; empty or blank stderr gives the context alone.
std::string git_failure_message(std::string_view context, std::string_view stderr_bytes) {
  const std::string decoded = support::from_utf8_lossy(stderr_bytes);
  const std::string_view detail = support::trim(decoded);
  if (detail.empty()) return std::string(context);
  return fmt::format("{}: {}", context, detail);
}

// Trimmed for single-value answers such as a SHA or a branch. The untrimmed form is for text where
// leading spaces carry meaning, such as a status line " M a.c" or diff text.
std::string output_stdout(std::string_view bytes) {
  return trimmed(support::from_utf8_lossy(bytes));
}
std::string output_stdout_untrimmed(std::string_view bytes) {
  return support::from_utf8_lossy(bytes);
}

// A failed start, a non-zero exit and empty output all give nullopt, so callers cannot tell them
// apart.
std::optional<std::string> optional_git_stdout(const std::string& root, const Arguments& arguments) {
  auto output = run_git(root, arguments);
  if (!output || !output->status.success()) return std::nullopt;
  std::string text = output_stdout(output->out.bytes);
  if (text.empty()) return std::nullopt;
  return text;
}

namespace {

// None covers both "not inside a work tree" and a git run that exited with failure.
enum class WorkTree { Here, None, Elsewhere };

// Whether `root` is the top of a git work tree. A folder inside a larger work tree, or a
// repository whose configuration (core.worktree, a ".git" file) puts its work tree somewhere else,
// would have git list and diff files outside the chosen folder.
std::expected<WorkTree, support::IoError> locate_work_tree(const std::string& root) {
  // Prints "true" then the top-level path when inside a work tree. Inside a ".git" folder the
  // first line is "false", and outside any repository git exits with failure.
  auto output = run_git(root, {"rev-parse", "--is-inside-work-tree", "--show-toplevel"});
  if (!output) return std::unexpected(output.error());
  if (!output->status.success()) return WorkTree::None;
  const std::vector<std::string_view> lines = output_lines(output->out.bytes);
  if (lines.empty() || lines[0] != "true") return WorkTree::None;
  // A byte-exact comparison: a root spelled differently from git's top-level path counts as
  // Elsewhere even when it names the same folder.
  return lines.size() >= 2 && lines[1] == root ? WorkTree::Here : WorkTree::Elsewhere;
}

}  // namespace

// Execution failures, including a missing git, come back as errors too; only a confirmed top-level
// work tree passes.
Status ensure_git_repository(const std::string& root) {
  auto where = locate_work_tree(root);
  if (!where) return std::unexpected(git_execution_error(where.error()));
  switch (*where) {
    case WorkTree::Here: return {};
    case WorkTree::None: break;
    case WorkTree::Elsewhere: return fail("gitWorkTreeMismatch", std::string(kWorkTreeMismatchMessage));
  }
  return fail("notGitRepository", std::string(kNotGitRepositoryMessage));
}

// "^{commit}" peels tags, so a tag naming a tree or blob does not count. A run that cannot start
// also reads as "does not exist".
bool git_ref_exists(const std::string& root, std::string_view reference) {
  auto output = run_git(root, {"rev-parse", "--verify", "--quiet", std::string(reference) + "^{commit}"});
  return output && output->status.success();
}

// ---------------------------------------------------------------------------------------------
// Repository facts

namespace {

struct StatusCounts {
  std::uint64_t staged = 0;
  std::uint64_t unstaged = 0;
  std::uint64_t untracked = 0;
};

StatusCounts count_status_lines(std::string_view text) {
  StatusCounts counts;
  for (const std::string_view line : output_lines(text)) {
    if (line.size() < 2) continue;
    std::size_t pos = 0;
    const char32_t x = support::decode_utf8(line, pos);
    // A line whose first scalar uses all of it has no second column, which is read as a space.
    const char32_t y = pos < line.size() ? support::decode_utf8(line, pos) : U' ';
    if (x == U'?' && y == U'?') {
      ++counts.untracked;
      continue;
    }
    if (x != U' ') ++counts.staged;
    if (y != U' ') ++counts.unstaged;
  }
  return counts;
}

}  // namespace

// Unlike the diff operations, a missing git or a folder that is not a top-level work tree is not
// an error here: those facts are returned with the remaining fields at their defaults.
Result<GitMetadata> detect_git_metadata(std::string_view path) {
  auto canonical = settings::validate_repository_path(path);
  if (!canonical) return std::unexpected(canonical.error());
  const std::string root = canonical->string();

  // Every run below, and those they start, share one bounded stretch of time.
  const SharedDeadline shared(metadata_deadline());
  // The most any single stop can have taken, used only to word the timeout message.
  const std::chrono::milliseconds limit = std::min(git_deadline(), metadata_deadline());

  GitMetadata metadata;
  auto where = locate_work_tree(root);
  if (!where) {
    // Without git the folder simply has no git facts.
    if (where.error().kind() == support::IoErrorKind::NotFound) return metadata;
    if (timed_out(where.error())) return std::unexpected(timed_out_error(limit));
    return std::unexpected(git_execution_error(where.error()));
  }
  metadata.git_available = true;
  // A work tree that is not exactly this folder has no facts to show: they would describe files
  // outside it.
  if (*where != WorkTree::Here) return metadata;
  metadata.is_git_repo = true;

  // A failed or empty query leaves its field empty; one that was stopped would pass an unknown
  // branch or commit off as none, so the facts as a whole are then unavailable.
  bool stopped = false;
  // Records whether any query was stopped, so one timeout is reported even though each query alone
  // just yields nullopt.
  auto query = [&](const Arguments& arguments) -> std::optional<std::string> {
    auto output = run_git(root, arguments);
    if (!output) {
      stopped = stopped || timed_out(output.error());
      return std::nullopt;
    }
    if (!output->status.success()) return std::nullopt;
    std::string text = output_stdout(output->out.bytes);
    if (text.empty()) return std::nullopt;
    return text;
  };
  // Fails on a detached HEAD, which leaves branch empty while the SHAs below are still filled.
  metadata.branch = query({"symbolic-ref", "--quiet", "--short", "HEAD"});
  metadata.commit_sha = query({"rev-parse", "HEAD"});
  metadata.short_commit_sha = query({"rev-parse", "--short", "HEAD"});
  // The remote is stored only after sanitize_remote_url, so credentials in it are never returned.
  if (auto remote = query({"config", "--get", "remote.origin.url"})) {
    metadata.remote_origin_url = sanitize_remote_url(*remote);
  }
  // Checked after all four queries; once the shared time is gone, run_plain refuses the later ones
  // at once, so this adds no waiting.
  if (stopped) return std::unexpected(timed_out_error(limit));

  // A status run reads the work tree, so it goes through the filter overrides and a private index
  // copy.
  auto status = run_git(root, {"status", "--porcelain=v1"});
  // A status that failed (an unreadable index, a missing object), could not start or was stopped
  // says nothing about the work tree: its state is unknown, never clean.
  if (!status || !status->status.success()) {
    metadata.dirty_working_tree_known = false;
    return metadata;
  }
  // Empty output leaves all three counts at zero, which yields a clean, known work tree.
  if (!status->out.bytes.empty()) {
    const StatusCounts counts = count_status_lines(output_stdout_untrimmed(status->out.bytes));
    metadata.staged_changes_count = counts.staged;
    metadata.unstaged_changes_count = counts.unstaged;
    metadata.untracked_files_count = counts.untracked;
  }
  metadata.dirty_working_tree =
      metadata.staged_changes_count > 0 || metadata.unstaged_changes_count > 0 || metadata.untracked_files_count > 0;
  return metadata;
}

std::string sanitize_remote_url(std::string_view url) {
  const std::string_view text = support::trim(url);
  std::string cleaned;
  if (const std::size_t marker = text.find("://"); marker != std::string_view::npos) {
    const std::string_view scheme = text.substr(0, marker);
    const std::string_view rest = text.substr(marker + 3);
    const std::size_t slash = rest.find('/');
    const std::string_view authority = rest.substr(0, slash);
    const std::size_t at = authority.rfind('@');
    if (at == std::string_view::npos) {
      cleaned = std::string(text);
    } else {
      cleaned = fmt::format("{}://***REDACTED***@{}", scheme, rest.substr(at + 1));
    }
  } else {
    const std::size_t at = text.rfind('@');
    if (at != std::string_view::npos && text.substr(0, at).find(':') != std::string_view::npos) {
      cleaned = fmt::format("***REDACTED***@{}", text.substr(at + 1));
    } else {
      cleaned = std::string(text);
    }
  }
  return redact_sensitive_query(cleaned);
}

// Only text after the first "?" is touched. A key is matched case-insensitively by substring:
// "apiKey=abc" becomes "apiKey=***REDACTED***", and so does "monkey=1". A piece without "=" is its
// own key, so "token" becomes "token=***REDACTED***". Empty pieces and their "&" separators are
// kept.
std::string redact_sensitive_query(std::string_view url) {
  const std::size_t question = url.find('?');
  if (question == std::string_view::npos) return std::string(url);
  std::string result(url.substr(0, question + 1));
  bool first = true;
  for (const std::string_view piece : split_pieces(url.substr(question + 1), '&')) {
    if (!first) result += '&';
    first = false;
    const std::string_view key = piece.substr(0, piece.find('='));
    const std::string lowered = support::to_lower(key);
    const bool sensitive =
        std::ranges::any_of(std::initializer_list<std::string_view>{"token", "password", "secret", "key"},
                            [&](std::string_view word) { return lowered.find(word) != std::string::npos; });
    if (sensitive) {
      result += key;
      result += "=***REDACTED***";
    } else {
      result += piece;
    }
  }
  return result;
}

// ---------------------------------------------------------------------------------------------
// Request checks

bool uses_refs(GitDiffComparisonMode mode) {
  // Staged and Unstaged compare the index or the work tree and ignore both refs; every other mode
  // checks refs and puts them in the range.
  return mode != GitDiffComparisonMode::Staged && mode != GitDiffComparisonMode::Unstaged;
}

// Works on the trimmed ref. Worked cases: "main", "HEAD~1" and "HEAD^" pass; "-p" is refused so it
// cannot read as an option; "a..b" is refused so ranges are built only by
// push_git_diff_range_args; "HEAD@{1}" is refused for its braces. The explicit length of 7 covers
// ":", "\", "*", "?", "[", "{" and "}".
Status validate_git_ref(std::string_view label, std::string_view reference) {
  const std::string_view ref = support::trim(reference);
  if (ref.empty()) return fail(kInvalidGitRefCode, fmt::format("Git {} ref cannot be empty", label));
  if (ref.size() > kMaxRefBytes) return fail(kInvalidGitRefCode, fmt::format("Git {} ref is too long", label));
  const bool unsupported = ref.front() == '-' || ref.find("..") != std::string_view::npos ||
                           ref.find_first_of(std::string_view(":\\*?[{}", 7)) != std::string_view::npos ||
                           any_scalar(ref, [](char32_t cp) { return support::is_white_space(cp) || is_control(cp); });
  if (unsupported) return fail(kInvalidGitRefCode, fmt::format("Git {} ref contains unsupported characters", label));
  return {};
}

// Worked cases: "./src/" becomes "src", " . " and "././" become no scope, and "src//x" or "../x"
// are refused. The explicit length of 9 is needed because the set contains a NUL, which would
// otherwise end the literal early.
Result<std::optional<std::string>> normalize_git_scope_path(const std::optional<std::string>& scope) {
  if (!scope) return std::optional<std::string>();
  std::string_view text = support::trim(*scope);
  if (text.empty() || text == ".") return std::optional<std::string>();
  while (text.starts_with("./")) text.remove_prefix(2);
  while (text.ends_with('/')) text.remove_suffix(1);
  // Stripping "./" and trailing slashes can leave nothing, which again means the whole repository.
  if (text.empty() || text == ".") return std::optional<std::string>();
  const bool refused = text.size() > kMaxRelativePathBytes || text.front() == '/' || text.front() == '-' ||
                       text.find_first_of(std::string_view("\\:\0*?[]{}", 9)) != std::string_view::npos ||
                       has_bad_segment(text) || has_control(text);
  if (refused) return fail("invalidGitScope", "Git diff scope must be a safe repository-relative path");
  return std::optional<std::string>(std::string(text));
}

// Refuses fewer characters than a scope: a leading "-" and glob characters are allowed, because
// these paths always follow "--" and every run sets "--literal-pathspecs". The length 2 keeps the
// NUL in the set.
Status validate_git_relative_path(std::string_view label, std::string_view path) {
  const std::string_view text = support::trim(path);
  if (text.empty()) return fail(kInvalidGitPathCode, fmt::format("Git diff {} cannot be empty", label));
  const bool refused = text.size() > kMaxRelativePathBytes || text.front() == '/' ||
                       text.find_first_of(std::string_view("\\\0", 2)) != std::string_view::npos ||
                       has_bad_segment(text) || has_control(text);
  if (refused) {
    return fail(kInvalidGitPathCode, fmt::format("Git diff {} is not a safe repository-relative path", label));
  }
  return {};
}

// Both refs are checked for syntax before either is handed to git, so a malformed ref never
// reaches a git run. Base is then resolved before head, and the scope is checked last.
Status validate_git_diff_request(const std::string& root, const GitDiffRequest& request) {
  if (uses_refs(request.comparison_mode)) {
    if (auto ok = validate_git_ref("base", request.base_ref); !ok) return ok;
    if (auto ok = validate_git_ref("head", request.head_ref); !ok) return ok;
    for (const std::string& reference : {trimmed(request.base_ref), trimmed(request.head_ref)}) {
      if (!git_ref_exists(root, reference)) {
        return fail(kInvalidGitRefCode, fmt::format("Git ref '{}' does not resolve to a commit", reference));
      }
    }
  }
  if (auto scope = normalize_git_scope_path(request.scope_path); !scope) return std::unexpected(scope.error());
  return {};
}

// Returns the full SHA printed by git; an unresolvable ref carries git's stderr in the message.
Result<std::string> resolve_commit_sha(const std::string& root, std::string_view reference) {
  auto output = run_git(root, {"rev-parse", "--verify", trimmed(reference) + "^{commit}"});
  if (!output) return std::unexpected(git_execution_error(output.error()));
  if (!output->status.success()) {
    return fail(kInvalidGitRefCode, git_failure_message("Unable to resolve git ref", output->err.bytes));
  }
  return output_stdout(output->out.bytes);
}

// ---------------------------------------------------------------------------------------------
// Arguments

Arguments git_diff_base_args(GitDiffComparisonMode mode) {
  // Staged compares the index with HEAD. Every other mode uses plain "diff": with no revision
  // added it compares the work tree with the index, and otherwise the range decides.
  if (mode == GitDiffComparisonMode::Staged) return {"diff", "--cached"};
  return {"diff"};
}

// Worked case with base "main" and head "feature": BranchReview and Refs add "main...feature",
// CommitRange adds "main..feature", Direct adds "main" and "feature". Staged and Unstaged add
// nothing, so their refs never reach git.
void push_git_diff_range_args(Arguments& arguments, const GitDiffRequest& request) {
  const std::string base = trimmed(request.base_ref);
  const std::string head = trimmed(request.head_ref);
  switch (request.comparison_mode) {
    case GitDiffComparisonMode::Refs:
    case GitDiffComparisonMode::BranchReview: arguments.push_back(base + "..." + head); break;
    case GitDiffComparisonMode::CommitRange: arguments.push_back(base + ".." + head); break;
    case GitDiffComparisonMode::Direct:
      arguments.push_back(base);
      arguments.push_back(head);
      break;
    case GitDiffComparisonMode::Staged:
    case GitDiffComparisonMode::Unstaged: break;
  }
}

// The scope goes after "--" so git can only read it as a path; no scope means the whole
// repository.
Status push_git_diff_scope_args(Arguments& arguments, const GitDiffRequest& request) {
  auto scope = normalize_git_scope_path(request.scope_path);
  if (!scope) return std::unexpected(scope.error());
  if (*scope) {
    arguments.emplace_back("--");
    arguments.push_back(**scope);
  }
  return {};
}

namespace {
// Base, the caller's output option if any, marker and plain-output options, then the range:
// everything before the paths. Renames are detected whatever diff.renames says, so a listing
// matches the diff texts.
Arguments diff_args_head(const GitDiffRequest& request, std::optional<std::string_view> output_option = std::nullopt) {
  // Worked case for BranchReview with "--name-status": "diff", "--name-status", "--find-renames",
  // "--no-color", "--no-ext-diff", "--no-textconv", "--src-prefix=a/", "--dst-prefix=b/",
  // "main...feature". Because the range does not start with "-", reads_work_tree is false for the
  // ref modes and true for Unstaged, whose arguments all start with "-".
  Arguments arguments = git_diff_base_args(request.comparison_mode);
  if (output_option) arguments.emplace_back(*output_option);
  arguments.emplace_back("--find-renames");
  push_plain_diff_options(arguments);
  push_git_diff_range_args(arguments, request);
  return arguments;
}
}  // namespace

// Fails only when the scope does not normalise.
Result<Arguments> git_diff_text_args(const GitDiffRequest& request) {
  Arguments arguments = diff_args_head(request);
  if (auto ok = push_git_diff_scope_args(arguments, request); !ok) return std::unexpected(ok.error());
  return arguments;
}

// Mirrors push_git_diff_range_args, except that Direct joins its refs with a space. The final
// return is reached only for a value outside the enumerators.
std::string diff_range_label(const GitDiffRequest& request) {
  const std::string base = trimmed(request.base_ref);
  const std::string head = trimmed(request.head_ref);
  switch (request.comparison_mode) {
    case GitDiffComparisonMode::Refs:
    case GitDiffComparisonMode::BranchReview: return base + "..." + head;
    case GitDiffComparisonMode::CommitRange: return base + ".." + head;
    case GitDiffComparisonMode::Direct: return base + " " + head;
    case GitDiffComparisonMode::Staged: return "staged";
    case GitDiffComparisonMode::Unstaged: return "unstaged";
  }
  return {};
}

// ---------------------------------------------------------------------------------------------
// Listing

std::vector<GitChangedFile> parse_name_status_output(std::string_view text) {
  // Each line is "<status>\t<path>", or for a rename "R<score>\t<old>\t<new>". Worked cases:
  // "M\tx.c" gives Modified x.c; "R087\ta.c\tb.c" gives Renamed b.c with old a.c. T, U and C also
  // map to Modified using the first path field. Lines with too few fields or an unknown letter are
  // dropped.
  std::vector<GitChangedFile> files;
  for (const std::string_view line : output_lines(text)) {
    if (support::is_blank(line)) continue;

    const std::vector<std::string_view> fields = split_pieces(line, '\t');
    const std::string_view status = support::trim(fields[0]);
    if (status.empty()) continue;
    switch (status.front()) {
      case 'A':
      case 'M':
      case 'T':
      case 'U':
      case 'C':
      case 'D': {
        if (fields.size() < 2) break;
        const GitChangedFileStatus kind = status.front() == 'A'   ? GitChangedFileStatus::Added
                                          : status.front() == 'D' ? GitChangedFileStatus::Deleted
                                                                  : GitChangedFileStatus::Modified;
        files.push_back(GitChangedFile{kind, std::string(fields[1]), std::nullopt});
        break;
      }
      case 'R':
        if (fields.size() < 3) break;
        files.push_back(GitChangedFile{GitChangedFileStatus::Renamed, std::string(fields[2]), std::string(fields[1])});
        break;
      default: break;
    }
  }
  // Ordered by path, then old path (no old path sorts first), then status, so the listing does not
  // depend on git's output order.
  std::ranges::stable_sort(files, [](const GitChangedFile& a, const GitChangedFile& b) {
    return std::tie(a.relative_path, a.old_relative_path, a.status) <
           std::tie(b.relative_path, b.old_relative_path, b.status);
  });
  return files;
}

// Exactly kMaxChangedFiles passes; one more fails.
Status validate_changed_file_count(std::size_t count) {
  if (count > kMaxChangedFiles) {
    return fail(kGitDiffTooLargeCode,
                fmt::format("Git diff changed file list is too large to load safely ({} files, limit {})", count,
                            kMaxChangedFiles));
  }
  return {};
}

// Runs the same diff the text operations would and keeps only its byte count. A read cut off at
// the limit becomes a truncated size of kDiffStdoutLimit + 1 instead of an error, so a listing can
// still be returned.
Result<DiffSize> measure_git_diff_size(const std::string& root, const GitDiffRequest& request) {
  auto arguments = git_diff_text_args(request);
  if (!arguments) return std::unexpected(arguments.error());
  auto output = run_git_dynamic_limited_stdout(root, *arguments);
  if (!output) {
    if (output.error().code == kGitDiffTooLargeCode) return DiffSize{kDiffStdoutLimit + 1, true};
    return std::unexpected(output.error());
  }
  if (!output->status.success()) {
    return fail(kGitDiffFailedCode, git_failure_message("Unable to measure git diff", output->err.bytes));
  }
  return DiffSize{output->out.bytes.size(), false};
}

// Warnings come in a fixed order: same commit, base not an ancestor, large diff. The ancestry
// check is skipped for Direct, which compares two commits with no range. A git failure other than
// exit code 1 fails the whole call.
Result<std::vector<GitDiffWarning>> git_diff_warnings(const std::string& root, const GitDiffRequest& request,
                                                      std::uint64_t size_bytes, bool truncated) {
  std::vector<GitDiffWarning> warnings;
  const GitDiffComparisonMode mode = request.comparison_mode;
  if (uses_refs(mode)) {
    auto base = resolve_commit_sha(root, request.base_ref);
    if (!base) return std::unexpected(base.error());
    auto head = resolve_commit_sha(root, request.head_ref);
    if (!head) return std::unexpected(head.error());
    if (*base == *head) {
      warnings.push_back({std::string(kWarningSameRefs), "Base and head resolve to the same commit."});
    }
  }
  if (uses_refs(mode) && mode != GitDiffComparisonMode::Direct) {
    auto output = run_git(root, {"merge-base", "--is-ancestor", trimmed(request.base_ref), trimmed(request.head_ref)});
    if (!output) return std::unexpected(git_execution_error(output.error()));
    // "merge-base --is-ancestor" exits 0 when base is an ancestor and 1 when it is not; any other
    // outcome is a failure.
    if (output->status.exited && output->status.code == 1) {
      warnings.push_back({std::string(kWarningBaseNotAncestor),
                          "Base is not an ancestor of head. Review the selected comparison strategy."});
    } else if (!output->status.success()) {
      return fail(kGitDiffFailedCode, git_failure_message("Unable to check git ancestry", output->err.bytes));
    }
  }
  if (truncated || size_bytes > kLargeDiffThreshold) {
    // A truncated size is unknown, so the message shows the first size past the limit.
    const std::uint64_t size = truncated ? kDiffStdoutLimit + 1 : size_bytes;
    warnings.push_back(
        {std::string(kWarningLargeDiff),
         fmt::format("Diff is large ({} bytes). Prefer diff-only or select files intentionally.", size)});
  }
  return warnings;
}

// Exactly kDiffStdoutLimit passes; one byte more fails.
Status validate_git_diff_size(std::uint64_t size_bytes) {
  if (size_bytes > kDiffStdoutLimit) {
    return fail(kGitDiffTooLargeCode, fmt::format("Git diff is too large to include safely ({} bytes, limit {} bytes)",
                                                  size_bytes, kDiffStdoutLimit));
  }
  return {};
}

// ---------------------------------------------------------------------------------------------
// Operations

namespace {

// Path validation, the work-tree check and the request check shared by every diff operation.
Result<std::string> prepare(std::string_view path, const GitDiffRequest* request) {
  // The path is canonicalised first, then the work tree must be exactly this folder. A null
  // request skips the request checks, as the defaults lookup needs.
  auto canonical = settings::validate_repository_path(path);
  if (!canonical) return std::unexpected(canonical.error());
  std::string root = canonical->string();
  if (auto ok = ensure_git_repository(root); !ok) return std::unexpected(ok.error());
  if (request != nullptr) {
    if (auto ok = validate_git_diff_request(root, *request); !ok) return std::unexpected(ok.error());
  }
  return root;
}

// The size check runs on the decoded text, which is what the caller receives.
Result<std::string> read_bounded_diff(const std::string& root, const Arguments& arguments, std::string_view context) {
  auto output = run_git_dynamic_limited_stdout(root, arguments);
  if (!output) return std::unexpected(output.error());
  if (!output->status.success()) return fail(kGitDiffFailedCode, git_failure_message(context, output->err.bytes));
  std::string text = output_stdout_untrimmed(output->out.bytes);
  if (auto ok = validate_git_diff_size(text.size()); !ok) return std::unexpected(ok.error());
  return text;
}

GitDiffText diff_text_result(const GitDiffRequest& request, std::string diff) {
  GitDiffText result{trimmed(request.base_ref), trimmed(request.head_ref), std::move(diff), 0};
  result.size_bytes = result.diff.size();
  return result;
}

}  // namespace

// Proposes "main" when it resolves to a commit, else "HEAD~1"; neither default is checked further
// here.
Result<GitDiffDefaults> get_git_diff_defaults(std::string_view path) {
  auto root = prepare(path, nullptr);
  if (!root) return std::unexpected(root.error());
  return GitDiffDefaults{git_ref_exists(*root, "main") ? "main" : "HEAD~1", "HEAD"};
}

// prepare has already confirmed that the refs resolve and the scope normalises. The listing is run
// and counted before the size measurement and the warnings, which each start further git runs.
Result<GitChangedFilesResult> list_git_changed_files(std::string_view path, const GitDiffRequest& request) {
  auto root = prepare(path, &request);
  if (!root) return std::unexpected(root.error());

  Arguments arguments = diff_args_head(request, "--name-status");
  if (auto ok = push_git_diff_scope_args(arguments, request); !ok) return std::unexpected(ok.error());

  auto output = run_git(*root, arguments);
  if (!output) return std::unexpected(git_execution_error(output.error()));
  if (!output->status.success()) {
    return fail(kGitDiffFailedCode, git_failure_message("Unable to list changed files", output->err.bytes));
  }
  std::vector<GitChangedFile> files = parse_name_status_output(output_stdout_untrimmed(output->out.bytes));
  if (auto ok = validate_changed_file_count(files.size()); !ok) return std::unexpected(ok.error());

  auto size = measure_git_diff_size(*root, request);
  if (!size) return std::unexpected(size.error());
  auto warnings = git_diff_warnings(*root, request, size->size_bytes, size->truncated);
  if (!warnings) return std::unexpected(warnings.error());

  GitChangedFilesResult result;
  result.base_ref = trimmed(request.base_ref);
  result.head_ref = trimmed(request.head_ref);
  result.comparison_mode = reported_mode(request.comparison_mode);
  result.range_label = diff_range_label(request);
  // Cannot fail here: prepare already ran the same normalisation through
  // validate_git_diff_request.
  result.scope_path = *normalize_git_scope_path(request.scope_path);
  result.diff_size_bytes = size->size_bytes;
  result.diff_truncated = size->truncated;
  result.warnings = std::move(*warnings);
  result.files = std::move(files);
  return result;
}

// The raw diff text for a whole request or its scope, bounded by the stdout limit.
Result<std::string> read_git_diff_text(std::string_view path, const GitDiffRequest& request) {
  auto root = prepare(path, &request);
  if (!root) return std::unexpected(root.error());
  auto arguments = git_diff_text_args(request);
  if (!arguments) return std::unexpected(arguments.error());
  return read_bounded_diff(*root, *arguments, "Unable to read git diff");
}

// Same text, wrapped with the trimmed refs and its byte size.
Result<GitDiffText> get_git_diff_text(std::string_view path, const GitDiffRequest& request) {
  auto text = read_git_diff_text(path, request);
  if (!text) return std::unexpected(text.error());
  return diff_text_result(request, std::move(*text));
}

// Both paths are validated before any argument is built. The old path is added first so that both
// sides of a rename are in the pathspec, which the rename detection from diff_args_head needs to
// pair them. The request's scope is not used here: the file paths take its place.
Result<GitDiffText> get_git_file_diff_text(std::string_view path, const GitDiffRequest& request,
                                           std::string_view relative_path,
                                           const std::optional<std::string>& old_relative_path) {
  auto root = prepare(path, &request);
  if (!root) return std::unexpected(root.error());
  if (auto ok = validate_git_relative_path("relative path", relative_path); !ok) return std::unexpected(ok.error());
  if (old_relative_path) {
    if (auto ok = validate_git_relative_path("old relative path", *old_relative_path); !ok) {
      return std::unexpected(ok.error());
    }
  }
  Arguments arguments = diff_args_head(request);
  arguments.emplace_back("--");
  if (old_relative_path) arguments.push_back(*old_relative_path);
  arguments.emplace_back(relative_path);
  auto text = read_bounded_diff(*root, arguments, "Unable to read file git diff");
  if (!text) return std::unexpected(text.error());
  return diff_text_result(request, std::move(*text));
}

// ---------------------------------------------------------------------------------------------
// Readers

namespace {
template <typename T>
std::expected<T, std::string> finished(support::json::RecordReader& reader, T value) {
  // The field reads above return plain values, so a record's problems surface only through finish;
  // every reader ends by returning through here.
  if (auto done = reader.finish(); !done) return std::unexpected(done.error());
  return value;
}
}  // namespace

// Uses the same table as to_string, so any name it writes reads back.
std::expected<GitDiffComparisonMode, std::string> git_diff_comparison_mode_from_json(const Json& json) {
  return support::json::read_enum(json, kModeNames);
}

std::expected<GitChangedFileStatus, std::string> git_changed_file_status_from_json(const Json& json) {
  return support::json::read_enum(json, kStatusNames);
}

std::expected<GitMetadata, std::string> git_metadata_from_json(const Json& json) {
  support::json::RecordReader reader(json, "GitMetadata", 10);
  GitMetadata value;
  value.is_git_repo = reader.required<bool>("isGitRepo");
  value.branch = reader.optional<std::string>("branch");
  value.commit_sha = reader.optional<std::string>("commitSha");
  value.short_commit_sha = reader.optional<std::string>("shortCommitSha");
  value.dirty_working_tree = reader.required<bool>("dirtyWorkingTree");
  value.staged_changes_count = reader.required<std::uint64_t>("stagedChangesCount");
  value.unstaged_changes_count = reader.required<std::uint64_t>("unstagedChangesCount");
  value.untracked_files_count = reader.required<std::uint64_t>("untrackedFilesCount");
  value.remote_origin_url = reader.optional<std::string>("remoteOriginUrl");
  value.git_available = reader.required<bool>("gitAvailable");
  // Absent from records stored before it existed.
  value.dirty_working_tree_known = reader.defaulted("dirtyWorkingTreeKnown", true);
  return finished(reader, std::move(value));
}

std::expected<GitDiffRequest, std::string> git_diff_request_from_json(const Json& json) {
  support::json::RecordReader reader(json, "GitDiffRequest", 4);
  GitDiffRequest value;
  value.base_ref = reader.required<std::string>("baseRef");
  value.head_ref = reader.required<std::string>("headRef");
  // Absent means branchReview; an explicit null is refused like any other non-name.
  value.comparison_mode =
      reader.defaulted("comparisonMode", git_diff_comparison_mode_from_json, GitDiffComparisonMode::BranchReview);
  // Both an absent field and, per the defaulted type, a missing value leave the request scoped to
  // the whole repository.
  value.scope_path = reader.defaulted<std::optional<std::string>>("scopePath", std::nullopt);
  return finished(reader, std::move(value));
}

std::expected<GitChangedFile, std::string> git_changed_file_from_json(const Json& json) {
  support::json::RecordReader reader(json, "GitChangedFile", 3);
  GitChangedFile value;
  value.status = reader.required("status", git_changed_file_status_from_json);
  value.relative_path = reader.required<std::string>("relativePath");
  value.old_relative_path = reader.optional<std::string>("oldRelativePath");
  return finished(reader, std::move(value));
}

std::expected<GitDiffWarning, std::string> git_diff_warning_from_json(const Json& json) {
  support::json::RecordReader reader(json, "GitDiffWarning", 2);
  GitDiffWarning value;
  value.id = reader.required<std::string>("id");
  value.message = reader.required<std::string>("message");
  return finished(reader, std::move(value));
}

// Unlike a request, comparisonMode is required here, and the warning and file lists are read item
// by item through their own readers.
std::expected<GitChangedFilesResult, std::string> git_changed_files_result_from_json(const Json& json) {
  support::json::RecordReader reader(json, "GitChangedFilesResult", 9);
  GitChangedFilesResult value;
  value.base_ref = reader.required<std::string>("baseRef");
  value.head_ref = reader.required<std::string>("headRef");
  value.comparison_mode = reader.required("comparisonMode", git_diff_comparison_mode_from_json);
  value.range_label = reader.required<std::string>("rangeLabel");
  value.scope_path = reader.optional<std::string>("scopePath");
  value.diff_size_bytes = reader.required<std::uint64_t>("diffSizeBytes");
  value.diff_truncated = reader.required<bool>("diffTruncated");
  value.warnings = reader.required(
      "warnings", [](const Json& item) { return support::json::read_list(item, git_diff_warning_from_json); });
  value.files = reader.required(
      "files", [](const Json& item) { return support::json::read_list(item, git_changed_file_from_json); });
  return finished(reader, std::move(value));
}

}  // namespace git_metadata
