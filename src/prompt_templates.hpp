#pragma once
// Prompt templates: nine built-in templates fixed in the program, and the user's own custom
// templates kept in "prompt_templates.json" (created, duplicated, imported from JSON, deleted,
// exported as JSON). Listings give the built-ins in their fixed order, then the custom templates
// by lower-cased name, then id. Template bodies are redacted at the strict level before storing.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "settings.hpp"
#include "support/json.hpp"

namespace prompt_templates {

inline constexpr std::size_t kMaxTags = 12;
inline constexpr std::string_view kBuiltInTimestamp = "2026-05-07T00:00:00Z";

struct PromptTemplate {
  std::string id;
  std::string name;
  std::string description;
  std::string body;
  std::vector<std::string> tags;
  std::string created_at;
  std::string updated_at;
  bool built_in = false;

  bool operator==(const PromptTemplate&) const = default;
};

struct PromptTemplateInput {
  std::string name;
  std::string description;
  std::string body;
  std::vector<std::string> tags;

  bool operator==(const PromptTemplateInput&) const = default;
};

struct PromptTemplateStore {
  std::uint32_t schema_version = 1;
  std::vector<PromptTemplate> custom_templates;
};

// One item of an imported document.
struct ImportPromptTemplate {
  std::optional<std::string> id;
  std::string name;
  std::string description;
  std::string body;
  std::vector<std::string> tags;
  std::optional<std::string> created_at;
  std::optional<std::string> updated_at;
};

support::json::Json to_json(const PromptTemplate& value);
support::json::Json to_json(const std::vector<PromptTemplate>& templates);
[[nodiscard]] std::expected<PromptTemplate, std::string> prompt_template_from_json(const support::json::Json& value);
[[nodiscard]] std::expected<PromptTemplateInput, std::string> prompt_template_input_from_json(
    const support::json::Json& value);
[[nodiscard]] std::expected<PromptTemplateStore, std::string> prompt_template_store_from_json(
    const support::json::Json& value);
[[nodiscard]] std::expected<ImportPromptTemplate, std::string> import_prompt_template_from_json(
    const support::json::Json& value);
// The import document: an object with "templates", or a bare array of items.
[[nodiscard]] std::expected<std::vector<ImportPromptTemplate>, std::string> prompt_template_import_from_json(
    const support::json::Json& value);

// ---- Operations (the store path first) ----

[[nodiscard]] settings::Result<std::vector<PromptTemplate>> all_templates(const std::filesystem::path& path);
[[nodiscard]] settings::Result<std::vector<PromptTemplate>> create_prompt_template(const std::filesystem::path& path,
                                                                                   PromptTemplateInput input);
[[nodiscard]] settings::Result<std::vector<PromptTemplate>> duplicate_prompt_template(const std::filesystem::path& path,
                                                                                      std::string_view id);
[[nodiscard]] settings::Result<std::vector<PromptTemplate>> delete_prompt_template(const std::filesystem::path& path,
                                                                                   std::string_view id);
[[nodiscard]] settings::Result<std::string> export_prompt_templates_json(const std::filesystem::path& path);
[[nodiscard]] settings::Result<std::vector<PromptTemplate>> import_prompt_templates_json(
    const std::filesystem::path& path, std::string_view json_text);

// ---- Building blocks ----

std::vector<PromptTemplate> built_in_templates();
PromptTemplate built_in(std::string_view id, std::string_view name, std::string_view description, std::string_view tag1,
                        std::string_view tag2, std::string_view tag3, std::string_view body);
[[nodiscard]] settings::Result<PromptTemplateInput> validate_input(PromptTemplateInput input);
// "<slug of name>-<seconds>-<n>", n counting up from the number of custom templates plus one
// past every id already taken.
std::string unique_custom_id(const std::vector<PromptTemplate>& templates, std::string_view name);
// The same with the taken ids given as a set, so that a caller adding many templates keeps one set
// rather than building it again for each (`custom_count` templates exist).
std::string unique_custom_id(const std::unordered_set<std::string>& taken, std::size_t custom_count,
                             std::string_view name);
[[nodiscard]] settings::Result<PromptTemplate> normalize_custom_template(PromptTemplate value);

[[nodiscard]] settings::Result<PromptTemplateStore> read_store(const std::filesystem::path& path);
[[nodiscard]] settings::Status write_store(const std::filesystem::path& path, const PromptTemplateStore& store);

}  // namespace prompt_templates
