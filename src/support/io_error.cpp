/*
 * Turns errno values into fixed English texts and command error codes, and reads whole files into
 * strings. An IoError holds either an errno value, which then decides both its kind and its text,
 * or a description and kind of its own; kind() and text() choose between the two by whether
 * os_code is zero. read_text_file builds on read_file_bytes and adds only the UTF-8 check.
 */
#include "support/io_error.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "support/file_read.hpp"
#include "support/unicode.hpp"

namespace support {

namespace {

// strerror() follows LC_MESSAGES; the user's locale must not change what we report, so the
// common descriptions are spelt out here and anything rarer falls back to the C library.
std::string_view english_description(int errnum) {
  // Each listed errno gets a fixed text; any other value gives an empty view, which os_error_text
  // takes as the cue to ask the C library instead.
  switch (errnum) {
    case EPERM: return "Operation not permitted";
    case ENOENT: return "No such file or directory";
    case ESRCH: return "No such process";
    case EINTR: return "Interrupted system call";
    case EIO: return "Input/output error";
    case ENXIO: return "No such device or address";
    case E2BIG: return "Argument list too long";
    case ENOEXEC: return "Exec format error";
    case EBADF: return "Bad file descriptor";
    case ECHILD: return "No child processes";
    case EAGAIN: return "Resource temporarily unavailable";
    case ENOMEM: return "Cannot allocate memory";
    case EACCES: return "Permission denied";
    case EFAULT: return "Bad address";
    case EBUSY: return "Device or resource busy";
    case EEXIST: return "File exists";
    case EXDEV: return "Invalid cross-device link";
    case ENODEV: return "No such device";
    case ENOTDIR: return "Not a directory";
    case EISDIR: return "Is a directory";
    case EINVAL: return "Invalid argument";
    case ENFILE: return "Too many open files in system";
    case EMFILE: return "Too many open files";
    case ETXTBSY: return "Text file busy";
    case EFBIG: return "File too large";
    case ENOSPC: return "No space left on device";
    case ESPIPE: return "Illegal seek";
    case EROFS: return "Read-only file system";
    case EMLINK: return "Too many links";
    case EPIPE: return "Broken pipe";
    case ERANGE: return "Numerical result out of range";
    case EDEADLK: return "Resource deadlock avoided";
    case ENAMETOOLONG: return "File name too long";
    case ENOSYS: return "Function not implemented";
    case ENOTEMPTY: return "Directory not empty";
    case ELOOP: return "Too many levels of symbolic links";
    case EOVERFLOW: return "Value too large for defined data type";
    case EILSEQ: return "Invalid or incomplete multibyte or wide character";
    case ENOTSUP: return "Operation not supported";
    case ETIMEDOUT: return "Connection timed out";
    case ECONNREFUSED: return "Connection refused";
    case EDQUOT: return "Disk quota exceeded";
    case ESTALE: return "Stale file handle";
    default: return {};
  }
}

// Both branches of os_error_text use this, so a listed and an unlisted errno differ only in where
// the description comes from.
constexpr std::string_view kOsErrorFormat = "{} (os error {})";

}  // namespace

std::string os_error_text(int errnum) {
  std::string_view known = english_description(errnum);
  if (!known.empty()) return fmt::format(kOsErrorFormat, known, errnum);
  // Only values without a fixed text reach this point, so only their description can vary with the
  // locale.
  char buffer[256];
  // GNU strerror_r returns a pointer that may or may not be the buffer.
  const char* text = strerror_r(errnum, buffer, sizeof buffer);
  return fmt::format(kOsErrorFormat, text, errnum);
}

IoErrorKind IoError::kind() const {
  // An error of our own keeps the kind it was built with, while an errno decides its kind here:
  // ENOENT is NotFound, EACCES and EPERM are PermissionDenied, anything else is Other.
  if (os_code == 0) return own_kind;
  if (os_code == ENOENT) return IoErrorKind::NotFound;
  if (os_code == EACCES || os_code == EPERM) return IoErrorKind::PermissionDenied;
  return IoErrorKind::Other;
}

std::string IoError::text() const {
  // When os_code is set, the description is ignored even if one was filled in.
  return os_code != 0 ? os_error_text(os_code) : description;
}

std::string_view error_kind_code(IoErrorKind kind) {
  // Other, and any value outside the three named kinds, leaves the switch and gets kIoErrorCode.
  switch (kind) {
    case IoErrorKind::NotFound: return kPathMissingCode;
    case IoErrorKind::PermissionDenied: return kPermissionDeniedCode;
    case IoErrorKind::Other: break;
  }
  return kIoErrorCode;
}

std::expected<std::string, IoError> read_file_bytes(const std::filesystem::path& path) {
  int fd;
  // open is retried only while a signal interrupts it; O_CLOEXEC keeps the descriptor from passing
  // to programs this process executes.
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  const UniqueFd file(fd);
  if (!file.valid()) return std::unexpected(IoError::from_errno(errno));
  // The size the file reports sizes the first read, so a large file is not read in doubling steps.
  struct ::stat status {};
  // If fstat fails, the hint is 0. The read limit is the largest uint64 value, so the hint only
  // sizes the first read and never cuts the file short.
  const std::uint64_t size_hint = ::fstat(file.get(), &status) == 0 ? static_cast<std::uint64_t>(status.st_size) : 0;
  auto bytes = read_up_to(file.get(), std::numeric_limits<std::uint64_t>::max(), size_hint);
  // read_up_to reports an errno value, wrapped here so callers see the same kinds as for a failed
  // open.
  if (!bytes) return std::unexpected(IoError::from_errno(bytes.error()));
  return std::move(*bytes);
}

std::expected<std::string, IoError> read_text_file(const std::filesystem::path& path) {
  auto bytes = read_file_bytes(path);
  // A failed read passes through unchanged; only bytes that were actually read are checked, and
  // invalid UTF-8 becomes an error of our own with kind Other.
  if (bytes && !is_valid_utf8(*bytes)) return std::unexpected(IoError::custom(std::string(kInvalidUtf8Text)));
  return bytes;
}

}  // namespace support
