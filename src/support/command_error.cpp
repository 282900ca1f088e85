/*
 * Builds and converts the shared error record: from_io joins a context with an IoError's text and
 * takes the code from the error's kind, the JSON pair maps the record to and from {"code",
 * "message"}, and the NUL helpers refuse path texts that the system would truncate.
 */
#include "support/command_error.hpp"

namespace support {

using json::Json;

CommandError CommandError::from_io(std::string_view context, const IoError& error) {
  std::string message;
  // The reserve only sizes the buffer for the context, ": " and a typical error text; a longer
  // text still fits.
  message.reserve(context.size() + 2 + 48);
  message.append(context).append(": ").append(error.text());
  return CommandError{std::string(error_kind_code(error.kind())), std::move(message)};
}

Json to_json(const CommandError& error) {
  Json j = Json::object();
  j["code"] = error.code;
  j["message"] = error.message;
  return j;
}

// Both keys are required.
std::expected<CommandError, std::string> command_error_from_json(const Json& value) {
  json::RecordReader r(value, "CommandError", 2);
  CommandError error;
  error.code = r.required<std::string>("code");
  error.message = r.required<std::string>("message");
  if (auto done = r.finish(); !done) return std::unexpected(done.error());
  return error;
}

bool holds_nul(std::string_view text) {
  return text.find('\0') != std::string_view::npos;
}

CommandError nul_in_path_error() {
  return CommandError::make(kInvalidPathCode, "Path contains a NUL byte");
}

}  // namespace support
