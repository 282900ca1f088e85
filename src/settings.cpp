#include "settings.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>

#include "support/unicode.hpp"

namespace settings {

namespace fs = std::filesystem;
using support::IoError;

CommandError CommandError::from_io(std::string_view context, const IoError& error) {
  std::string message;
  message.reserve(context.size() + 2 + 48);
  message.append(context).append(": ").append(error.text());
  return CommandError{std::string(support::error_kind_code(error.kind())), std::move(message)};
}

Result<fs::path> validate_repository_path(std::string_view path) {
  const std::string owned(path);
  char* resolved = ::realpath(owned.c_str(), nullptr);
  if (resolved == nullptr) {
    return std::unexpected(CommandError::from_io("Unable to access selected path", IoError::from_errno(errno)));
  }
  fs::path canonical(resolved);
  std::free(resolved);

  struct stat info {};
  if (::stat(canonical.c_str(), &info) != 0) {
    return std::unexpected(CommandError::from_io("Unable to inspect selected path", IoError::from_errno(errno)));
  }
  if (!S_ISDIR(info.st_mode)) {
    return std::unexpected(CommandError::make("notDirectory", "Selected path is not a directory"));
  }
  DIR* dir = ::opendir(canonical.c_str());
  if (dir == nullptr) {
    return std::unexpected(CommandError::from_io("Unable to read selected directory", IoError::from_errno(errno)));
  }
  ::closedir(dir);
  return canonical;
}

namespace {

std::string temporary_name(const std::string& final_name) {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const long long nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  return "." + final_name + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(nanos < 0 ? 0 : nanos);
}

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

}  // namespace

Status atomic_write_text(const fs::path& path, std::string_view text, std::string_view context) {
  const fs::path parent = path.parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) {
      return std::unexpected(
          CommandError::from_io(std::string(context) + ": create directory", IoError::from_errno(ec.value())));
    }
  }
  const std::string final_name = path.filename().string();
  if (final_name.empty() || final_name == "." || final_name == ".." || !support::is_valid_utf8(final_name)) {
    return std::unexpected(CommandError::make("invalidPath", "Target path is not valid UTF-8"));
  }
  const fs::path temporary = parent / temporary_name(final_name);

  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(CommandError::from_io(context, IoError::from_errno(errno)));

  auto fail = [&](int errnum, bool is_open) -> Status {
    if (is_open) ::close(fd);
    ::unlink(temporary.c_str());
    return std::unexpected(CommandError::from_io(context, IoError::from_errno(errnum)));
  };
  if (!write_all(fd, text)) return fail(errno, true);
  if (::fsync(fd) != 0) return fail(errno, true);
  if (::close(fd) != 0) return fail(errno, false);
  if (::rename(temporary.c_str(), path.c_str()) != 0) return fail(errno, false);
  return {};
}

std::string current_timestamp() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const long long seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  return std::to_string(seconds < 0 ? 0 : seconds);
}

}  // namespace settings
