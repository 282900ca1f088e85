#pragma once
// Advisory whole-file locks between processes (and between threads: every lock is its own open
// file description). A store's lock lives in a file of its own beside it, "<name>.lock", which is
// never removed: removing it would let two writers lock two different files.
#include <expected>
#include <filesystem>

#include "support/io_error.hpp"
#include "support/unique_fd.hpp"

namespace support {

enum class LockMode { Shared, Exclusive };

// "<name>.lock" in the folder of `file`.
std::filesystem::path lock_file_path(const std::filesystem::path& file);

class FileLock {
 public:
  // Creates the lock file when it is missing (not its folder) and waits until the lock is granted.
  [[nodiscard]] static std::expected<FileLock, IoError> acquire(const std::filesystem::path& file, LockMode mode);

  FileLock(FileLock&&) = default;
  FileLock& operator=(FileLock&&) = default;
  // Closing the descriptor releases the lock.
  ~FileLock() = default;

 private:
  explicit FileLock(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

}  // namespace support
