#pragma once
// Input/output failures and their texts. An IoError is either an operating-system error
// (an errno value) or one raised by our own I/O layer with a short description of its own.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace support {

enum class IoErrorKind { NotFound, PermissionDenied, Other };

struct IoError {
  int os_code = 0;                            // errno value; 0 when the error is our own
  std::string description;                    // used when os_code is 0, e.g. "stream did not contain valid UTF-8"
  IoErrorKind own_kind = IoErrorKind::Other;  // kind of an error of our own

  static IoError from_errno(int errnum) { return IoError{errnum, {}, IoErrorKind::Other}; }
  static IoError custom(std::string text, IoErrorKind kind = IoErrorKind::Other) {
    return IoError{0, std::move(text), kind};
  }

  IoErrorKind kind() const;
  // "No such file or directory (os error 2)" for an OS error, the description otherwise.
  std::string text() const;
};

// The English description of an errno value, independent of the process locale
// ("No such file or directory"), followed by " (os error N)".
std::string os_error_text(int errnum);

// The codes of input/output failures, by kind.
inline constexpr std::string_view kPathMissingCode = "pathMissing";
inline constexpr std::string_view kPermissionDeniedCode = "permissionDenied";
inline constexpr std::string_view kIoErrorCode = "ioError";

// The one mapping from an error kind to a command error code:
// "pathMissing", "permissionDenied" or "ioError".
std::string_view error_kind_code(IoErrorKind kind);

// The text used for invalid UTF-8 read from a file.
inline constexpr std::string_view kInvalidUtf8Text = "stream did not contain valid UTF-8";

// The whole content of a file (following links). A folder fails with "Is a directory".
[[nodiscard]] std::expected<std::string, IoError> read_file_bytes(const std::filesystem::path& path);
// The same, refusing content that is not valid UTF-8 with kInvalidUtf8Text (kind Other).
[[nodiscard]] std::expected<std::string, IoError> read_text_file(const std::filesystem::path& path);

}  // namespace support
