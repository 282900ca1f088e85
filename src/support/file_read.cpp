/*
 * Opens a file found in a listing and reads it into a string. open_regular_file checks the
 * descriptor it actually opened, not the name, and read_up_to drives append_read in growing chunks
 * until the end of the file or the limit.
 */
#include "support/file_read.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace support {

std::expected<OpenedFile, OpenFailure> open_regular_file(int dir_fd, const char* name,
                                                         std::optional<FileIdentity> listed) {
  int fd;
  do {
    // O_NONBLOCK keeps the open from waiting on a FIFO, and O_NOFOLLOW makes a link fail with
    // ELOOP.
    fd = ::openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(OpenFailure{OpenFailure::Kind::Os, errno});
  OpenedFile file{UniqueFd(fd), {}};
  if (::fstat(file.fd.get(), &file.status) != 0) return std::unexpected(OpenFailure{OpenFailure::Kind::Os, errno});
  if (!S_ISREG(file.status.st_mode)) return std::unexpected(OpenFailure{OpenFailure::Kind::NotRegular, 0});
  // Comparing device and inode catches a file swapped in under the same name after the listing.
  if (listed && (file.status.st_dev != listed->dev || file.status.st_ino != listed->ino)) {
    return std::unexpected(OpenFailure{OpenFailure::Kind::Replaced, 0});
  }
  return file;
}

std::expected<std::size_t, int> append_read(int fd, std::string& bytes, std::size_t count) {
  const std::size_t start = bytes.size();
  const std::size_t end = start + count;
  int error = 0;
  // g++ 12 hands the callback the new capacity, not the size asked for: only `end` is trusted.
  bytes.resize_and_overwrite(end, [&](char* data, std::size_t) {
    // The callback returns the bytes actually filled, so the string ends at the last byte read,
    // and on a failed read the earlier bytes are kept.
    std::size_t used = start;
    while (used < end) {
      const ssize_t got = ::read(fd, data + used, end - used);
      if (got < 0) {
        if (errno == EINTR) continue;
        error = errno;
        break;
      }
      if (got == 0) break;
      used += static_cast<std::size_t>(got);
    }
    return used;
  });
  if (error != 0) return std::unexpected(error);
  return bytes.size() - start;
}

// With limit 1000 and size_hint 100 the first read asks min(1000, max(65536, 101)) = 1000 bytes;
// getting all 1000 ends the loop at the limit. With a large limit and no hint the reads ask 64
// KiB, 64 KiB, 128 KiB and so on.
std::expected<std::string, int> read_up_to(int fd, std::uint64_t limit, std::uint64_t size_hint) {
  constexpr std::size_t kFirstRead = 64 * 1024;
  std::string bytes;
  while (bytes.size() < limit) {
    // The first read takes the announced size and one byte more (to see the end); later ones
    // double the text.
    const std::uint64_t wanted =
        bytes.empty() ? std::max<std::uint64_t>(kFirstRead, size_hint + 1) : std::max(kFirstRead, bytes.size());
    const auto room = static_cast<std::size_t>(std::min<std::uint64_t>(limit - bytes.size(), wanted));
    const auto got = append_read(fd, bytes, room);
    if (!got) return std::unexpected(got.error());
    // A short read can only mean the end of the file, since append_read loops until `room` or the
    // end.
    if (*got < room) break;  // the end of the file
  }
  return bytes;
}

}  // namespace support
