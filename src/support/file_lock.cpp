#include "support/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

namespace support {

std::filesystem::path lock_file_path(const std::filesystem::path& file) {
  std::filesystem::path lock = file;
  lock += ".lock";
  return lock;
}

std::expected<FileLock, IoError> FileLock::acquire(const std::filesystem::path& file, LockMode mode) {
  const std::filesystem::path path = lock_file_path(file);
  // O_NOFOLLOW: a link planted under the lock's name must not make us create or lock another file.
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.valid()) return std::unexpected(IoError::from_errno(errno));
  // flock, not fcntl: fcntl locks belong to the process, so two threads of one process (the
  // blocking pool and the main thread) would not exclude each other.
  const int operation = mode == LockMode::Exclusive ? LOCK_EX : LOCK_SH;
  while (::flock(fd.get(), operation) != 0) {
    if (errno != EINTR) return std::unexpected(IoError::from_errno(errno));
  }
  return FileLock(std::move(fd));
}

}  // namespace support
