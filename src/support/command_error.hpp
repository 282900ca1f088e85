#pragma once
// The error record every fallible backend operation returns and every command answers with.
#include <expected>
#include <string>
#include <string_view>

#include "support/io_error.hpp"
#include "support/json.hpp"

namespace support {

struct CommandError {
  std::string code;
  std::string message;

  static CommandError make(std::string_view code, std::string message) {
    return CommandError{std::string(code), std::move(message)};
  }
  // Code by the error's kind; message "context: error text".
  static CommandError from_io(std::string_view context, const IoError& error);

  bool operator==(const CommandError&) const = default;
};

json::Json to_json(const CommandError& error);  // {"code", "message"}
[[nodiscard]] std::expected<CommandError, std::string> command_error_from_json(const json::Json& value);

// Codes that several components answer with.
inline constexpr std::string_view kInvalidPathCode = "invalidPath";
inline constexpr std::string_view kPathOutsideRootCode = "pathOutsideRoot";
inline constexpr std::string_view kNotFileCode = "notFile";
inline constexpr std::string_view kSymlinkSkippedCode = "symlinkSkipped";

template <typename T>
using Result = std::expected<T, CommandError>;
using Status = std::expected<void, CommandError>;

// The system reads a path only up to its first NUL byte, so "out.md\0.txt" would quietly name
// "out.md". Every path text from the page is checked with `holds_nul` and refused whole with
// `nul_in_path_error()` ("invalidPath").
bool holds_nul(std::string_view text);
CommandError nul_in_path_error();

}  // namespace support
