#include "file_preview.hpp"

namespace file_preview {

settings::Result<FilePreview> read_file_preview(std::string_view, std::string_view, const FilePreviewOptions&) {
  return std::unexpected(settings::CommandError::make("ioError", "File preview is not available yet"));
}

settings::Result<bool> is_visible_by_ignore_rules(const std::filesystem::path&, const std::filesystem::path&) {
  return std::unexpected(settings::CommandError::make("ioError", "File preview is not available yet"));
}

settings::Result<std::string> decode_text(std::string_view, bool) {
  return std::unexpected(settings::CommandError::make("ioError", "File preview is not available yet"));
}

std::string language_for_path(const std::filesystem::path&) { return "plaintext"; }

nlohmann::ordered_json to_json(const FilePreview&) { return nlohmann::ordered_json::object(); }
nlohmann::ordered_json to_json(const FilePreviewOptions&) { return nlohmann::ordered_json::object(); }

std::expected<FilePreviewOptions, std::string> file_preview_options_from_json(const nlohmann::ordered_json&) {
  return std::unexpected(std::string("not available yet"));
}
std::expected<FilePreview, std::string> file_preview_from_json(const nlohmann::ordered_json&) {
  return std::unexpected(std::string("not available yet"));
}

}  // namespace file_preview
