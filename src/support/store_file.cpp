/*
 * Writes store files so that a reader sees either the old content or the new content, whole.
 * atomic_write_text creates the parent folders and checks the name. It pins the parent folder by
 * descriptor and may ask the caller for an exact mode. It then writes a temporary beside the
 * target, fsyncs it and renames it over the target. remove_stale_temporaries clears temporaries
 * whose writer has gone or that have aged. move_aside and preserve_foreign_schema rename a file of
 * another schema version out of the way before it is replaced. A test hook runs before each atomic
 * write.
 */
#include "support/store_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>

#include "support/json.hpp"
#include "support/unicode.hpp"
#include "support/unique_fd.hpp"

namespace support {

namespace fs = std::filesystem;
using json::Json;

// Whole seconds since the epoch as decimal text, clamped to 0 when the clock reads before the
// epoch.
std::string current_timestamp() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const long long seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  return std::to_string(seconds < 0 ? 0 : seconds);
}

namespace {

// The tag of atomic_write_text's temporaries, which remove_stale_temporaries looks for.
constexpr std::string_view kStoreTemporaryTag = "tmp";

// Example: "state.json" with tag "tmp" from process 4242 gives
// ".state.json.tmp-4242-<nanoseconds>"; the process id lets remove_stale_temporaries check on the
// writer, and the nanoseconds keep one process's names apart.
std::string temporary_name(const std::string& final_name, std::string_view tag) {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const long long nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  return fmt::format(".{}.{}-{}-{}", final_name, tag, ::getpid(), nanos < 0 ? 0 : nanos);
}

// Loops over short writes and retries EINTR; on false, errno still holds the write failure.
bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// Allocated and never freed, so the mutex stays usable even during static destruction.
std::mutex& hook_mutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}

std::function<void()>& write_hook() {
  static auto* hook = new std::function<void()>;
  return *hook;
}

// The hook is copied under the lock and called outside it, so a hook that installs or restores
// another hook does not deadlock.
void run_write_hook() {
  std::function<void()> hook;
  {
    std::lock_guard lock(hook_mutex());
    hook = write_hook();
  }
  if (hook) hook();
}

}  // namespace

ScopedAtomicWriteHookForTesting::ScopedAtomicWriteHookForTesting(std::function<void()> hook) {
  std::lock_guard lock(hook_mutex());
  // The displaced hook is kept and put back by the destructor, so nested scopes unwind in order.
  previous_ = std::exchange(write_hook(), std::move(hook));
}

ScopedAtomicWriteHookForTesting::~ScopedAtomicWriteHookForTesting() {
  std::lock_guard lock(hook_mutex());
  write_hook() = std::move(previous_);
}

std::expected<UniqueFd, int> open_parent_folder(const fs::path& path) {
  const fs::path parent = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  // Resolved once; the folder found is held open and every later step works relative to it, so a
  // folder swapped for a link afterwards changes nothing, and a link put in its place before the
  // open is refused.
  char* resolved = ::realpath(parent.c_str(), nullptr);
  if (resolved == nullptr) return std::unexpected(errno);
  const std::string folder(resolved);
  std::free(resolved);
  int fd;
  do {
    // O_NOFOLLOW refuses the open when the resolved folder has been replaced by a link since
    // realpath ran.
    fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(errno);
  return UniqueFd(fd);
}

// `name` must be a single component inside `folder`; the data is fsynced before the rename, so the
// target never points at content that is not yet on disk.
std::expected<void, AtomicWriteFailure> write_file_atomically_at(int folder, const std::string& name,
                                                                 std::string_view bytes,
                                                                 const AtomicWriteOptions& options) {
  using Step = AtomicWriteFailure::Step;
  run_write_hook();
  const std::string temporary = temporary_name(name, options.temporary_tag);
  // O_EXCL fails on a leftover of the same name instead of reusing it; O_NOFOLLOW refuses a link
  // planted there.
  UniqueFd file(
      ::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, options.create_mode));
  if (!file.valid()) return std::unexpected(AtomicWriteFailure{Step::Create, errno});

  // Each later failure closes and unlinks the temporary and leaves the target untouched.
  auto fail = [&](Step step, int errnum) {
    file.reset();
    ::unlinkat(folder, temporary.c_str(), 0);
    return std::unexpected(AtomicWriteFailure{step, errnum});
  };
  if (!write_all(file.get(), bytes)) return fail(Step::Write, errno);
  if (options.exact_mode && ::fchmod(file.get(), *options.exact_mode) != 0) return fail(Step::SetMode, errno);
  if (::fsync(file.get()) != 0) return fail(Step::Flush, errno);
  // A failure reported by close counts like a failed write, since the rename would otherwise
  // publish incomplete content.
  if (const int closed = file.close_checked(); closed != 0) return fail(Step::Close, closed);
  if (::renameat(folder, temporary.c_str(), folder, name.c_str()) != 0) return fail(Step::Rename, errno);
  // Makes the rename itself durable; an error from this fsync is ignored because the new content
  // is already in place.
  if (options.sync_folder) ::fsync(folder);
  return {};
}

std::expected<void, AtomicWriteFailure> write_file_atomically(const fs::path& path, std::string_view bytes,
                                                              const AtomicWriteOptions& options) {
  auto folder = open_parent_folder(path);
  // Failing to open the folder is reported as the Create step, with realpath's or open's errno.
  if (!folder) return std::unexpected(AtomicWriteFailure{AtomicWriteFailure::Step::Create, folder.error()});
  return write_file_atomically_at(folder->get(), path.filename().string(), bytes, options);
}

std::expected<void, IoError> create_parent_folders(const fs::path& path) {
  const fs::path parent = path.parent_path();
  if (parent.empty()) return {};
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) return std::unexpected(IoError::from_errno(ec.value()));
  return {};
}

Status atomic_write_text(const fs::path& path, std::string_view text, std::string_view context,
                         const TargetInspection& inspect) {
  if (auto created = create_parent_folders(path); !created) {
    return std::unexpected(CommandError::from_io(std::string(context) + ": create directory", created.error()));
  }
  const std::string final_name = path.filename().string();
  // ".", ".." and empty names would make the rename target a folder or nothing, so they are
  // refused along with names that are not valid UTF-8.
  if (final_name.empty() || final_name == "." || final_name == ".." || !support::is_valid_utf8(final_name)) {
    return std::unexpected(CommandError::make(kInvalidPathCode, "Target path is not valid UTF-8"));
  }
  auto folder = open_parent_folder(path);
  if (!folder) return std::unexpected(CommandError::from_io(context, IoError::from_errno(folder.error())));
  AtomicWriteOptions options{.temporary_tag = kStoreTemporaryTag};
  // The inspector sees the pinned folder and the final name; its error is returned unchanged, and
  // its mode is applied exactly with fchmod.
  if (inspect) {
    auto mode = inspect(folder->get(), final_name);
    if (!mode) return std::unexpected(std::move(mode.error()));
    options.exact_mode = *mode;
  }
  const auto written = write_file_atomically_at(folder->get(), final_name, text, options);
  // Only the errno reaches the caller; the failed step is dropped.
  if (!written) return std::unexpected(CommandError::from_io(context, IoError::from_errno(written.error().errnum)));
  return {};
}

namespace {

bool all_digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// The writer's process id when `name` is one of atomic_write_text's temporaries for `final_name`
// (".<name>.tmp-<pid>-<nanoseconds>").
std::optional<pid_t> temporary_writer(std::string_view name, std::string_view final_name) {
  // Example: ".state.json.tmp-4242-1234" for "state.json" yields 4242; both parts must be all
  // digits.
  const std::string prefix = fmt::format(".{}.{}-", final_name, kStoreTemporaryTag);
  if (!name.starts_with(prefix)) return std::nullopt;
  const std::string_view rest = name.substr(prefix.size());
  const std::size_t dash = rest.find('-');
  if (dash == std::string_view::npos || !all_digits(rest.substr(0, dash)) || !all_digits(rest.substr(dash + 1))) {
    return std::nullopt;
  }
  const std::string pid(rest.substr(0, dash));
  // At most 9 digits, so stol cannot overflow and the value fits pid_t.
  if (pid.size() > 9) return std::nullopt;
  return static_cast<pid_t>(std::stol(pid));
}

}  // namespace

void remove_stale_temporaries(const fs::path& path) {
  const std::string final_name = path.filename().string();
  if (final_name.empty()) return;
  const fs::path parent = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  const DirStream stream(::opendir(parent.c_str()));
  if (!stream) return;
  DIR* dir = stream.get();
  const auto now = std::chrono::system_clock::now();
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name(entry->d_name);
    const auto writer = temporary_writer(name, final_name);
    if (!writer) continue;
    struct stat info {};
    // Links and anything that is not a regular file are left alone.
    if (::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) continue;
    // A writer that still runs may be about to rename its file into place. A process id can be
    // taken again by another program, so a temporary left for a day goes whoever holds its id now.
    const bool writer_gone = ::kill(*writer, 0) != 0 && errno == ESRCH;
    const auto modified = std::chrono::system_clock::from_time_t(info.st_mtime);
    // Either condition removes the temporary: its writer has gone, or it is older than
    // kStaleTemporaryAge.
    if (writer_gone || now - modified > kStaleTemporaryAge) ::unlinkat(::dirfd(dir), entry->d_name, 0);
  }
}

// ---- Moving files aside ------------------------------------------------------------------------

namespace {

// rename() that fails with EEXIST instead of replacing the destination.
int rename_no_replace(const fs::path& from, const fs::path& to) {
  // RENAME_NOREPLACE fails with EEXIST when the destination exists; EINVAL or ENOSYS means the
  // file system or kernel lacks it.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  // The file system cannot rename without replacing: check first (a narrow race remains).
  struct stat info {};
  if (::lstat(to.c_str(), &info) == 0) {
    errno = EEXIST;
    return -1;
  }
  return ::rename(from.c_str(), to.c_str());
}

}  // namespace

// Example: "state.json" with suffix ".bak" tries "state.json.bak", then "state.json.bak-2", up to
// "-1000"; ENOTEMPTY, from a non-empty folder at the destination, also counts as a taken name.
std::expected<fs::path, IoError> move_aside(const fs::path& path, std::string_view suffix) {
  const std::string base = path.filename().string() + std::string(suffix);
  for (int attempt = 1; attempt <= 1000; ++attempt) {
    const std::string name = attempt == 1 ? base : base + "-" + std::to_string(attempt);
    const fs::path target = path.parent_path() / name;
    if (rename_no_replace(path, target) == 0) return target;
    // Any other error stops the search at once, because a later name would fail the same way.
    if (errno != EEXIST && errno != ENOTEMPTY) return std::unexpected(IoError::from_errno(errno));
  }
  return std::unexpected(IoError::from_errno(EEXIST));
}

// The version is either an object's "schemaVersion" or an array's first element; blank or
// unparsable text, and negative or fractional numbers, give none.
std::optional<std::uint64_t> stored_schema_version(std::string_view text) {
  if (support::is_blank(text)) return std::nullopt;
  const auto parsed = support::json::parse(text);
  if (!parsed) return std::nullopt;
  const Json* version = nullptr;
  if (parsed->is_object()) {
    const auto found = parsed->find("schemaVersion");
    if (found != parsed->end()) version = &*found;
  } else if (parsed->is_array() && !parsed->empty()) {
    version = &(*parsed)[0];
  }
  if (version == nullptr || !version->is_number_unsigned()) return std::nullopt;
  return version->get<std::uint64_t>();
}

// Example: a file stored at version 3, with `version` 4, is renamed to
// "<name>.schema-3-<seconds>". A missing or unreadable file, one without a version, or one at the
// same version is left in place and counts as success. Only a failed move is reported.
Status preserve_foreign_schema(const fs::path& path, std::uint64_t version, std::string_view context) {
  const auto text = support::read_text_file(path);
  if (!text) return {};
  const auto stored = stored_schema_version(*text);
  if (!stored || *stored == version) return {};
  const auto moved = move_aside(path, fmt::format(".schema-{}-{}", *stored, current_timestamp()));
  if (!moved) {
    return std::unexpected(
        CommandError::from_io(fmt::format("{}: keep the file of schema version {}", context, *stored), moved.error()));
  }
  return {};
}

}  // namespace support
