#pragma once
// Owns one open file descriptor and closes it when it goes out of scope; DirStream does the same
// for a directory stream.
#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <utility>

namespace support {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Gives up ownership without closing.
  int release() { return std::exchange(fd_, -1); }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // Closes now and answers close()'s errno, or 0. A write's late failures (a full disk on a network
  // file system, a quota) may surface only here. The descriptor is given up either way.
  int close_checked() {
    if (fd_ < 0) return 0;
    return ::close(std::exchange(fd_, -1)) == 0 ? 0 : errno;
  }

 private:
  int fd_ = -1;
};

struct DirStreamCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
// A directory stream from opendir or fdopendir (which then owns its descriptor).
using DirStream = std::unique_ptr<DIR, DirStreamCloser>;

}  // namespace support
