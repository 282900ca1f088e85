#pragma once
// How the application writes and keeps the files it owns: atomic replacement, the clean-up after
// killed writes, moving a file aside instead of losing it, and the schema-version guard every store
// runs before it replaces its file.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "support/command_error.hpp"
#include "support/io_error.hpp"
#include "support/unique_fd.hpp"

namespace support {

// Whole seconds since the Unix epoch in decimal; "0" before the epoch.
std::string current_timestamp();

// How write_file_atomically names and settles its temporary file.
struct AtomicWriteOptions {
  std::string_view temporary_tag;  // the temporary is ".<name>.<tag>-<pid>-<nanoseconds>"; always given
  mode_t create_mode = 0666;       // given to open(), so the umask applies
  std::optional<mode_t> exact_mode = std::nullopt;  // set with fchmod before the sync, whatever the umask
  bool sync_folder = false;                         // flush the folder too, so that the rename itself is durable
};

// The step at which write_file_atomically failed, and that step's errno.
struct AtomicWriteFailure {
  enum class Step { Create, Write, SetMode, Flush, Close, Rename };
  Step step;
  int errnum;
};

// Writes `bytes` to a temporary beside `path`, syncs it and renames it over `path`, so the file is
// at every moment either the old one or the complete new one. A failed write removes its
// temporary. The folder must exist. Callers word the failure themselves. The folder is opened
// once (open_parent_folder; a failure there is the Create step) and every step works relative to it.
[[nodiscard]] std::expected<void, AtomicWriteFailure> write_file_atomically(const std::filesystem::path& path,
                                                                            std::string_view bytes,
                                                                            const AtomicWriteOptions& options);

// The folder holding `path` (the working folder when it has none), resolved once and opened
// without following a link in the place of the resolved folder; fails with the errno.
[[nodiscard]] std::expected<UniqueFd, int> open_parent_folder(const std::filesystem::path& path);

// write_file_atomically inside an open folder: the temporary is made, renamed and, on failure,
// removed relative to `folder`, whatever becomes of the folder's path meanwhile.
[[nodiscard]] std::expected<void, AtomicWriteFailure> write_file_atomically_at(int folder, const std::string& name,
                                                                               std::string_view bytes,
                                                                               const AtomicWriteOptions& options);

// Runs `hook` inside every atomic write of this process once the target's folder is open, before
// the temporary is made, for the life of the object (tests only: they change the folder there).
class ScopedAtomicWriteHookForTesting {
 public:
  explicit ScopedAtomicWriteHookForTesting(std::function<void()> hook);
  ~ScopedAtomicWriteHookForTesting();
  ScopedAtomicWriteHookForTesting(const ScopedAtomicWriteHookForTesting&) = delete;
  ScopedAtomicWriteHookForTesting& operator=(const ScopedAtomicWriteHookForTesting&) = delete;

 private:
  std::function<void()> previous_;
};

// write_file_atomically for the application's own files: creates the folder, refuses a name that is
// not UTF-8, and words every failure as CommandError::from_io(context, ...).
// Creates the folders above `path` that are missing (nothing when the path has no parent).
[[nodiscard]] std::expected<void, IoError> create_parent_folders(const std::filesystem::path& path);

// Looks at the target inside the open folder before a write replaces it: an error refuses the
// write (and is its answer), a mode is given to the new file exactly (none: the usual mode).
using TargetInspection =
    std::function<std::expected<std::optional<mode_t>, CommandError>(int folder, const std::string& name)>;

[[nodiscard]] Status atomic_write_text(const std::filesystem::path& path, std::string_view text,
                                       std::string_view context, const TargetInspection& inspect = {});

// Removes what killed writes of `path` left behind: atomic_write_text's temporaries for that name
// whose writer process has ended, or that are older than kStaleTemporaryAge. Errors are ignored;
// every store calls it before it writes.
inline constexpr std::chrono::hours kStaleTemporaryAge{24};
void remove_stale_temporaries(const std::filesystem::path& path);

// Renames a file within its folder to its name followed by `suffix`, never replacing anything: when
// that name is taken, "-2", "-3", ... is appended to it. Returns the new path.
[[nodiscard]] std::expected<std::filesystem::path, IoError> move_aside(const std::filesystem::path& path,
                                                                       std::string_view suffix);

// The schema version a stored file declares: the number in "schemaVersion" of an object, or the
// first element of the array form. None when the text has no such number (not JSON, blank, ...).
std::optional<std::uint64_t> stored_schema_version(std::string_view text);

// Called before a store file is replaced. When the file holds data of another schema version than
// `version` (which every read ignores), it is moved aside to "<name>.schema-<v>-<unix seconds>" so
// that a newer program's data survives our write. Nothing happens for a missing, unreadable, blank
// or unparsable file or one of our version. A failed move is an error (code by kind, message
// `context`, ": keep the file of schema version <v>", ": ", error text): writing then would lose it.
[[nodiscard]] Status preserve_foreign_schema(const std::filesystem::path& path, std::uint64_t version,
                                             std::string_view context);

}  // namespace support
