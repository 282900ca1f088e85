#pragma once
// The one way the backend opens and reads a file it found while listing a folder: a regular file
// only, no link followed, no blocking on a FIFO put in its place, and no other file than the one
// listed. Callers turn the failures into their own error texts.
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "support/unique_fd.hpp"

namespace support {

// The device and inode a listing reported for a file.
struct FileIdentity {
  dev_t dev = 0;
  ino_t ino = 0;
};

struct OpenFailure {
  enum class Kind {
    Os,          // the open or the status call failed with `os_code` (ELOOP: a link was in the way)
    NotRegular,  // a folder, FIFO, device or socket
    Replaced,    // a regular file, but not the one listed
  };
  Kind kind = Kind::Os;
  int os_code = 0;
};

struct OpenedFile {
  UniqueFd fd;
  struct ::stat status {};
};

// Opens `name` relative to the folder `dir_fd` (AT_FDCWD: relative to the working folder, or an
// absolute path) for reading, retrying when interrupted. When `listed` is given, only that file.
[[nodiscard]] std::expected<OpenedFile, OpenFailure> open_regular_file(int dir_fd, const char* name,
                                                                       std::optional<FileIdentity> listed = {});

// Appends up to `count` bytes from the file's current offset to `bytes`, retrying when interrupted
// and reading straight into the string's storage. Gives how many bytes came (fewer than `count`
// only at the end of the file), or the errno of a failed read (the bytes read before it are kept).
[[nodiscard]] std::expected<std::size_t, int> append_read(int fd, std::string& bytes, std::size_t count);

// Reads from the file's current offset until its end or until `limit` bytes, retrying when
// interrupted; fails with the errno of a failed read. Reading `limit + 1` tells a file over the
// limit from one at it. `size_hint` (the size the file's status gave) sizes the first read.
[[nodiscard]] std::expected<std::string, int> read_up_to(int fd, std::uint64_t limit, std::uint64_t size_hint = 0);

}  // namespace support
