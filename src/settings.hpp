#pragma once
// Core services: the command error record, repository-path validation, atomic writes and
// time stamps. The settings store lives here too.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "support/io_error.hpp"

namespace settings {

struct CommandError {
  std::string code;
  std::string message;

  static CommandError make(std::string code, std::string message) {
    return CommandError{std::move(code), std::move(message)};
  }
  // Code by the error's kind; message "context: error text".
  static CommandError from_io(std::string_view context, const support::IoError& error);

  bool operator==(const CommandError&) const = default;
};

template <typename T>
using Result = std::expected<T, CommandError>;
using Status = std::expected<void, CommandError>;

// The secret-scanner level kept in the settings; it selects which rules the scanner runs.
enum class SecretScannerStrictness { Disabled, Balanced, Strict };

// Canonical absolute path of an existing, listable directory.
Result<std::filesystem::path> validate_repository_path(std::string_view path);

// Writes a hidden sibling temporary file, syncs it and renames it over the target.
Status atomic_write_text(const std::filesystem::path& path, std::string_view text, std::string_view context);

// Whole seconds since the Unix epoch in decimal; "0" before the epoch.
std::string current_timestamp();

}  // namespace settings
