/*
 * Manages prompt templates: nine built-in ones defined in code, and custom ones kept in a JSON
 * store. Listings put the built-ins first in their fixed order, followed by the stored custom
 * templates sorted by lower-cased name. Each change reads the store, edits the custom list, then
 * writes it with write_and_list, which returns the fresh listing; built-ins are never written to
 * the file. validate_input checks names, bodies and tags on create, import and load, and it
 * redacts secrets from bodies. Export writes the custom list under "templates", the first of the
 * two shapes that import accepts.
 */
#include "prompt_templates.hpp"

#include <algorithm>
#include <unordered_set>

#include "secret_scanner.hpp"
#include "support/json_store.hpp"
#include "support/unicode.hpp"
#include "workspaces.hpp"

namespace prompt_templates {

namespace fs = std::filesystem;
using settings::CommandError;
using support::json::Json;
using support::json::RecordReader;

namespace {

// The code for every input problem validate_input reports: a missing name or a missing body.
constexpr std::string_view kInvalidTemplateCode = "invalidTemplate";
// Also used as the prefix for export failures, so store writes and exports report serialization
// errors with the same text.
constexpr std::string_view kSerializeContext = "Unable to serialize prompt templates: ";

constexpr support::json_store::StoreTexts kStoreTexts{
    .type_name = "PromptTemplateStore",
    .list_key = "customTemplates",
    .read_code = "templateStoreReadFailed",
    .read_prefix = "Unable to read prompt templates: ",
    .create_code = "templateStoreCreateFailed",
    .create_prefix = "Unable to create prompt template directory: ",
    .serialize_code = "templateStoreSerializeFailed",
    .serialize_prefix = kSerializeContext,
    .write_context = "Unable to write prompt templates",
};

// Returned as is whenever an import is neither an object holding "templates" nor a bare list.
constexpr std::string_view kImportShapeError = "data did not match any variant of untagged enum PromptTemplateImport";

// Used by both duplicate and delete when no template has the requested id.
CommandError template_missing() {
  return CommandError::make("templateMissing", "Prompt template was not found");
}

// Writes only the custom list, under the current schema version. It then rebuilds the listing by
// reading the file back, so the result includes the built-ins and shows the store as it loads.
settings::Result<std::vector<PromptTemplate>> write_and_list(const fs::path& path,
                                                             std::vector<PromptTemplate> custom_templates) {
  if (auto written =
          write_store(path, PromptTemplateStore{support::json_store::kSchemaVersion, std::move(custom_templates)});
      !written) {
    return std::unexpected(std::move(written.error()));
  }
  return all_templates(path);
}

}  // namespace

// ---- JSON -----------------------------------------------------------------------------------------

Json to_json(const PromptTemplate& value) {
  Json j = Json::object();
  j["id"] = value.id;
  j["name"] = value.name;
  j["description"] = value.description;
  j["body"] = value.body;
  j["tags"] = value.tags;
  j["createdAt"] = value.created_at;
  j["updatedAt"] = value.updated_at;
  // The store only ever holds false here, since normalize_custom_template resets it on each read
  // and every writer sets false.
  j["builtIn"] = value.built_in;
  return j;
}

Json to_json(const std::vector<PromptTemplate>& templates) {
  return support::json_store::records_json(templates);
}

std::expected<PromptTemplate, std::string> prompt_template_from_json(const Json& value) {
  RecordReader r(value, "PromptTemplate", 8);
  PromptTemplate t;
  t.id = r.required<std::string>("id");
  t.name = r.required<std::string>("name");
  t.description = r.required<std::string>("description");
  t.body = r.required<std::string>("body");
  t.tags = r.required<std::vector<std::string>>("tags");
  t.created_at = r.required<std::string>("createdAt");
  t.updated_at = r.required<std::string>("updatedAt");
  t.built_in = r.required<bool>("builtIn");
  if (auto done = r.finish(); !done) return std::unexpected(std::move(done.error()));
  return t;
}

std::expected<PromptTemplateInput, std::string> prompt_template_input_from_json(const Json& value) {
  RecordReader r(value, "PromptTemplateInput", 4);
  PromptTemplateInput in;
  in.name = r.required<std::string>("name");
  in.description = r.required<std::string>("description");
  in.body = r.required<std::string>("body");
  in.tags = r.required<std::vector<std::string>>("tags");
  if (auto done = r.finish(); !done) return std::unexpected(std::move(done.error()));
  return in;
}

std::expected<PromptTemplateStore, std::string> prompt_template_store_from_json(const Json& value) {
  // Keeps the schema version the document carries, whereas read_store reports kSchemaVersion.
  auto document = support::json_store::read_typed_document(value, kStoreTexts, &prompt_template_from_json);
  if (!document) return std::unexpected(std::move(document.error()));
  return PromptTemplateStore{document->schema_version, std::move(document->records)};
}

// The import form is lenient. Only name and body are required, description and tags default to
// empty, and id and timestamps may be absent; in that case import_prompt_templates_json supplies
// them.
std::expected<ImportPromptTemplate, std::string> import_prompt_template_from_json(const Json& value) {
  RecordReader r(value, "ImportPromptTemplate", 7);
  ImportPromptTemplate item;
  item.id = r.optional<std::string>("id");
  item.name = r.required<std::string>("name");
  item.description = r.defaulted<std::string>("description", std::string());
  item.body = r.required<std::string>("body");
  item.tags = r.defaulted<std::vector<std::string>>("tags", {});
  item.created_at = r.optional<std::string>("createdAt");
  item.updated_at = r.optional<std::string>("updatedAt");
  if (auto done = r.finish(); !done) return std::unexpected(std::move(done.error()));
  return item;
}

std::expected<std::vector<ImportPromptTemplate>, std::string> prompt_template_import_from_json(const Json& value) {
  // Tried in order: an object holding "templates" (an export document), then a bare list. Which item
  // or key failed is not reported, only that neither shape fits.
  if (value.is_object()) {
    if (auto templates = value.find("templates"); templates != value.end()) {
      // If the "templates" value fails to read, control falls through; an object is not an array,
      // so the shape error follows.
      if (auto items = support::json::read_list(*templates, import_prompt_template_from_json)) return items;
    }
  }
  if (value.is_array()) {
    if (auto items = support::json::read_list(value, import_prompt_template_from_json)) return items;
  }
  return std::unexpected(std::string(kImportShapeError));
}

// ---- Store ------------------------------------------------------------------------------------------

settings::Result<PromptTemplateStore> read_store(const fs::path& path) {
  // normalize_custom_template is handed to read_records with the parser, the same cleanup that new
  // templates get.
  auto templates = support::json_store::read_records<PromptTemplate>(path, kStoreTexts, &prompt_template_from_json,
                                                                     &normalize_custom_template);
  if (!templates) return std::unexpected(std::move(templates.error()));
  return PromptTemplateStore{support::json_store::kSchemaVersion, std::move(*templates)};
}

settings::Status write_store(const fs::path& path, const PromptTemplateStore& store) {
  // Only custom templates are stored; built-ins come from built_in_templates on each listing.
  return support::json_store::write_records(path, store.custom_templates, kStoreTexts);
}

// ---- Built-ins ----------------------------------------------------------------------------------------

PromptTemplate built_in(std::string_view id, std::string_view name, std::string_view description, std::string_view tag1,
                        std::string_view tag2, std::string_view tag3, std::string_view body) {
  // Built-ins use kBuiltInTimestamp for both times and carry exactly three tags. This is the only
  // place built_in is set to true.
  PromptTemplate t;
  t.id = std::string(id);
  t.name = std::string(name);
  t.description = std::string(description);
  t.body = std::string(body);
  t.tags = {std::string(tag1), std::string(tag2), std::string(tag3)};
  t.created_at = std::string(kBuiltInTimestamp);
  t.updated_at = std::string(kBuiltInTimestamp);
  t.built_in = true;
  return t;
}

std::vector<PromptTemplate> built_in_templates() {
  // The order here is the order in which built-ins appear in every listing. Their ids are the ones
  // delete_prompt_template refuses and the ones import treats as taken, so renaming one affects
  // both.
  return {
      built_in("deep-security-review", "Deep Security Review",
               "Broad but evidence-first review for critical and high severity code issues.", "security",
               "critical-high", "triage",
               R"~(Perform a professional security review of the selected codebase.

Prioritize high-confidence Critical and High severity issues first. Do not present speculation as a confirmed finding, and do not pad the report with vague filler.

For each confirmed issue, provide:
- Location down to the affected files and functions
- Precise root cause
- Exploit or failure path
- Concrete impact
- Minimal fix
- Confidence level and the reasons for it

Keep confirmed issues separate from hypotheses, assumptions, and open questions. For each hypothesis, state what evidence would confirm or refute it.)~"),
      built_in("critical-high-confidence-only", "Critical/High Confidence Only",
               "Strict filter for only high-confidence, high-impact vulnerabilities.", "critical-high", "confidence",
               "triage",
               R"~(Report only high-confidence Critical or High severity vulnerabilities in the selected code.

Ignore informational, low, medium, gas, style, and speculative issues unless they directly enable Critical or High impact.

For each issue, provide:
- File and function
- Exact vulnerable behavior
- Realistic exploit path
- Material impact
- Minimal fix recommendation
- Confidence

If nothing qualifies, say so clearly and directly. In that case list only the areas you reviewed and the uncertainty that remains.)~"),
      built_in("git-diff-review", "Git Diff Review",
               "Security-focused review of changed code and behavioral regressions.", "diff", "regression", "security",
               R"~(Perform a security-focused review of the provided git diff and the context near it.

Prioritize regressions first: data loss, authorization bypass, broken accounting, unsafe external calls, integration failure, and denial of service.

For each confirmed issue, provide:
- Changed file and function
- What changed and why it is unsafe
- The exploit or failure path the diff opens
- Impact
- Recommendation
- Confidence

Keep confirmed issues separate from hypotheses. Do not infer any behavior beyond the changed code and the context provided.)~"),
      built_in("sponsor-fix-review", "Sponsor Fix Review",
               "Checks whether a proposed fix fully resolves a reported issue without regressions.", "fix-review",
               "regression", "validation",
               R"~(Review the proposed sponsor fix against the intent of the issue it is said to address.

Answer these questions:
- Is the reported root cause entirely resolved?
- Is only the symptom masked?
- Does the fix introduce regressions or new edge cases?
- Are further tests or invariant checks needed?

For any confirmed residual risk, give the location, path, impact, recommendation, and confidence.

End with a verdict: complete, incomplete, or not verifiable from the provided context.)~"),
      built_in("invariant-discovery", "Invariant Discovery",
               "Extracts project invariants for later manual review and testing.", "invariants", "testing", "review",
               R"~(Identify the project's important invariants from the selected code, for later review and testing.

Focus on these areas:
- Data integrity and asset handling
- Accounting or state consistency
- Authorization boundaries
- External integration assumptions
- Ordering, replay, and lifecycle transitions
- Initialization and configuration safety

For each invariant, give its location, the security property it secures, what could break it, the likely impact, and the suggested unit, fuzz, or invariant tests.

Keep facts from the code separate from inferred intent.)~"),
      built_in("codebase-architecture-map", "Codebase Architecture Map",
               "Builds a review-oriented map of modules, roles, data flows, and trust boundaries.", "architecture",
               "mapping", "review",
               R"~(Build a review-oriented architecture map of the selected code for a careful security review.

Cover:
- Modules and their responsibilities
- Privileged roles and trust boundaries
- Data, asset, or permission flows
- External dependencies and integration assumptions
- State-changing entry points
- Lifecycle, initialization, and configuration paths
- The areas most likely to hold Critical or High issues

Do not report any speculative findings. Name uncertain areas as review targets, together with the evidence needed to resolve them.)~"),
      built_in("access-control-review", "Access Control Review",
               "Focused authorization, privilege, and role-boundary review.", "access-control", "roles",
               "authorization",
               R"~(Review access control and authorization boundaries in the selected code with a strict, narrow focus.

Look for:
- Missing or incorrect authorization checks
- Role confusion
- Unsafe owner, admin, operator, or service privileges
- Authorization errors during initialization or upgrade
- Unsafe caller assumptions across modules

For each confirmed issue, give the location, the unauthorized action, the exploit path, impact, recommendation, and confidence.

Expected privileged behavior is not a finding unless the code contradicts the stated trust model.)~"),
      built_in(
          "external-integration-review", "External Integration Review",
          "Focused review for external service, API, and data dependency risks.", "integration", "external-data",
          "dependencies",
          R"~(Review the external service, API, and data dependencies of the selected code and the risks they bring with them.

Look for these risks:
- Stale or manipulable external data
- Unsafe parsing, scaling, or normalization
- Replay or ordering failures
- Missing domain, tenant, environment, or message validation
- Trust in outside parties that can break accounting, access control, or data integrity
- Unsafe fallbacks when a dependency fails

For every confirmed issue, give the location, path, impact, recommendation, and confidence.

Keep assumptions that depend on deployment details separate from confirmed issues.)~"),
      built_in("regression-test-generation", "Regression Test Generation",
               "Generates focused regression tests for confirmed issues or important invariants.", "tests",
               "validation", "regression",
               R"~(Generate focused regression tests for the selected issue, invariant, or code path.

Write minimal tests that prove or disprove one concrete behavior each. Include:
- Test file and function names
- Setup assumptions and mocks
- Exact state transitions or calls
- Expected reverts, events, or balance and accounting changes
- Why the test validates the issue or invariant

Do not invent behavior that the code does not show. If context is missing, list what is missing before writing any test.)~"),
  };
}

// ---- Checks -----------------------------------------------------------------------------------------

settings::Result<PromptTemplateInput> validate_input(PromptTemplateInput input) {
  // Name, body and description are all trimmed; only name and body must be non-empty.
  const std::string name(support::trim(input.name));
  const std::string body(support::trim(input.body));
  const std::string description(support::trim(input.description));
  std::vector<std::string> tags;
  std::unordered_set<std::string> seen;
  for (const std::string& raw : input.tags) {
    // The cap counts kept tags, so blanks and duplicates do not use it up. Tags after the
    // kMaxTags-th kept one are dropped without an error.
    if (tags.size() >= kMaxTags) break;
    // Tags are trimmed, lower-cased and deduplicated in first-seen order: [" Sec", "sec", "",
    // "Diff"] gives ["sec", "diff"].
    std::string tag = support::to_lower(support::trim(raw));
    if (tag.empty() || seen.contains(tag)) continue;
    seen.insert(tag);
    tags.push_back(std::move(tag));
  }
  // The checks run on trimmed text, so a name or body of only spaces is rejected.
  if (name.empty()) {
    return std::unexpected(CommandError::make(std::string(kInvalidTemplateCode), "Prompt template name is required"));
  }
  if (body.empty()) {
    return std::unexpected(CommandError::make(std::string(kInvalidTemplateCode), "Prompt template body is required"));
  }
  PromptTemplateInput checked;
  checked.name = name;
  checked.description = description;
  // The trimmed body is redacted at Strict whatever strictness the settings hold, so the redacted
  // text is what gets stored.
  checked.body = secret_scanner::redact_content_with_strictness(
      secret_scanner::SecretScanFile{"prompt_template", "prompt_template", body},
      settings::SecretScannerStrictness::Strict);
  checked.tags = std::move(tags);
  return checked;
}

std::string unique_custom_id(const std::unordered_set<std::string>& taken, std::size_t custom_count,
                             std::string_view name) {
  // The base is the name as normalize_id renders it, or "custom-template" when that is empty; the
  // timestamp and a counter follow. The counter starts one past custom_count, so with two customs
  // the first try is "<base>-<now>-3", and it rises until the candidate is not taken.
  std::string base = workspaces::normalize_id(name);
  if (base.empty()) base = "custom-template";
  const std::string now = workspaces::current_timestamp();
  for (std::uint64_t counter = custom_count + 1;; ++counter) {
    std::string candidate = base + "-" + now + "-" + std::to_string(counter);
    if (!taken.contains(candidate)) return candidate;
  }
}

// The taken set holds only the ids of the given templates.
std::string unique_custom_id(const std::vector<PromptTemplate>& templates, std::string_view name) {
  std::unordered_set<std::string> taken;
  for (const auto& item : templates) taken.insert(item.id);
  return unique_custom_id(taken, templates.size(), name);
}

settings::Result<PromptTemplate> normalize_custom_template(PromptTemplate value) {
  // A stored record is always treated as custom, whatever builtIn the file says.
  value.built_in = false;
  // Runs the same checks as a new template, so a stored one with a blank name or body fails
  // normalization. The body is also redacted again on each load.
  auto checked = validate_input(PromptTemplateInput{value.name, value.description, value.body, value.tags});
  if (!checked) return std::unexpected(std::move(checked.error()));
  value.name = std::move(checked->name);
  value.description = std::move(checked->description);
  value.body = std::move(checked->body);
  value.tags = std::move(checked->tags);
  value.id = workspaces::normalize_id(value.id);
  // An empty taken set and a count of 0 give "<base>-<now>-1" for a blank id.
  if (value.id.empty()) value.id = unique_custom_id({}, value.name);
  return value;
}

// ---- Operations -------------------------------------------------------------------------------------

settings::Result<std::vector<PromptTemplate>> all_templates(const fs::path& path) {
  // Built-ins come first in their fixed order; the store is read only after them.
  std::vector<PromptTemplate> templates = built_in_templates();
  auto store = read_store(path);
  if (!store) return std::unexpected(std::move(store.error()));
  std::vector<std::pair<std::string, PromptTemplate>> keyed;
  keyed.reserve(store->custom_templates.size());
  // The lower-cased name is the sort key, so "alpha" sorts before "Beta"; ids break ties between
  // equal names.
  for (auto& item : store->custom_templates) keyed.emplace_back(support::to_lower(item.name), std::move(item));
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return a.second.id < b.second.id;
  });
  for (auto& [key, item] : keyed) templates.push_back(std::move(item));
  return templates;
}

settings::Result<std::vector<PromptTemplate>> create_prompt_template(const fs::path& path, PromptTemplateInput input) {
  auto store = read_store(path);
  if (!store) return std::unexpected(std::move(store.error()));
  // The timestamp is taken before validation and used for both createdAt and updatedAt.
  const std::string now = workspaces::current_timestamp();
  auto checked = validate_input(std::move(input));
  if (!checked) return std::unexpected(std::move(checked.error()));
  PromptTemplate created;
  // The taken ids come from the stored customs only, and the counter starts from their count.
  created.id = unique_custom_id(store->custom_templates, checked->name);
  created.name = std::move(checked->name);
  created.description = std::move(checked->description);
  created.body = std::move(checked->body);
  created.tags = std::move(checked->tags);
  created.created_at = now;
  created.updated_at = now;
  created.built_in = false;
  store->custom_templates.push_back(std::move(created));
  return write_and_list(path, std::move(store->custom_templates));
}

settings::Result<std::vector<PromptTemplate>> duplicate_prompt_template(const fs::path& path, std::string_view id) {
  // The search runs on the full listing, so built-ins can be duplicated as well as custom
  // templates.
  auto listing = all_templates(path);
  if (!listing) return std::unexpected(std::move(listing.error()));
  const auto source =
      std::find_if(listing->begin(), listing->end(), [id](const PromptTemplate& t) { return t.id == id; });
  if (source == listing->end()) return std::unexpected(template_missing());
  // The listing mixes built-ins with customs, so the custom-only list to write is read from the
  // store again.
  auto store = read_store(path);
  if (!store) return std::unexpected(std::move(store.error()));
  const std::string now = workspaces::current_timestamp();
  PromptTemplate copy;
  // Duplicating "Git Diff Review" gives "Git Diff Review Copy". The copy gets a new id from that
  // name and is not passed through validate_input.
  copy.name = source->name + " Copy";
  copy.id = unique_custom_id(store->custom_templates, copy.name);
  // Only a copy of a built-in gets the description prefix; a copy of a custom template keeps its
  // text.
  copy.description =
      source->built_in ? "Custom copy of built-in template: " + source->description : source->description;
  copy.body = source->body;
  copy.tags = source->tags;
  copy.created_at = now;
  copy.updated_at = now;
  copy.built_in = false;
  store->custom_templates.push_back(std::move(copy));
  return write_and_list(path, std::move(store->custom_templates));
}

settings::Result<std::vector<PromptTemplate>> delete_prompt_template(const fs::path& path, std::string_view id) {
  // Built-in ids are refused before the store is read, since they never live in it.
  for (const auto& item : built_in_templates()) {
    if (item.id == id) {
      return std::unexpected(CommandError::make("builtInTemplate", "Built-in prompt templates cannot be deleted"));
    }
  }
  auto store = read_store(path);
  if (!store) return std::unexpected(std::move(store.error()));
  // Removes every custom template with this exact id; if none is removed, the result is
  // templateMissing.
  const std::size_t removed =
      std::erase_if(store->custom_templates, [id](const PromptTemplate& t) { return t.id == id; });
  if (removed == 0) return std::unexpected(template_missing());
  return write_and_list(path, std::move(store->custom_templates));
}

settings::Result<std::string> export_prompt_templates_json(const fs::path& path) {
  auto store = read_store(path);
  if (!store) return std::unexpected(std::move(store.error()));
  Json document = Json::object();
  // Only custom templates are exported, under "templates" beside the schema version. That object
  // shape is the first one import tries.
  document["schemaVersion"] = support::json_store::kSchemaVersion;
  document["templates"] = to_json(store->custom_templates);
  // A pretty_strict failure becomes templateExportFailed, with the shared serialize prefix in
  // front of the reason.
  auto text = support::json::pretty_strict(document);
  if (!text) {
    return std::unexpected(CommandError::make("templateExportFailed", std::string(kSerializeContext) + text.error()));
  }
  return std::move(*text);
}

settings::Result<std::vector<PromptTemplate>> import_prompt_templates_json(const fs::path& path,
                                                                           std::string_view json_text) {
  // Parse errors and shape errors both use invalidTemplateJson, with the reason appended.
  const auto invalid = [](std::string_view why) {
    return CommandError::make("invalidTemplateJson", "Prompt template JSON is invalid: " + std::string(why));
  };
  auto value = support::json::parse(json_text);
  if (!value) return std::unexpected(invalid(value.error()));
  auto items = prompt_template_import_from_json(*value);
  if (!items) return std::unexpected(invalid(items.error()));
  // An empty list, or an empty "templates" array, is rejected before the store is read.
  if (items->empty()) {
    return std::unexpected(
        CommandError::make("emptyTemplateImport", "No prompt templates were found in the imported JSON"));
  }

  auto store = read_store(path);
  if (!store) return std::unexpected(std::move(store.error()));
  std::unordered_set<std::string> taken;
  // Seeded with both built-in and stored ids, so an imported id cannot repeat either.
  for (const auto& item : built_in_templates()) taken.insert(item.id);
  for (const auto& item : store->custom_templates) taken.insert(item.id);

  std::vector<PromptTemplate> custom_templates = std::move(store->custom_templates);
  // Items are checked one at a time, and nothing is written until every item passes. One invalid
  // item therefore ends the whole import and leaves the store as it was.
  for (ImportPromptTemplate& item : *items) {
    auto checked = validate_input(PromptTemplateInput{std::move(item.name), std::move(item.description),
                                                      std::move(item.body), std::move(item.tags)});
    if (!checked) return std::unexpected(std::move(checked.error()));
    // Each item takes its own time, used only where it lacks createdAt or updatedAt.
    const std::string now = workspaces::current_timestamp();
    PromptTemplate imported;
    // A supplied id is kept after normalize_id only if it is non-empty and not taken; otherwise a
    // fresh id is built from the checked name.
    std::string slug = item.id ? workspaces::normalize_id(*item.id) : std::string();
    if (!slug.empty() && !taken.contains(slug)) {
      imported.id = std::move(slug);
    } else {
      // `taken` holds every id so far (built-in, stored, imported): one set for the whole import
      // keeps it linear in the number of templates.
      imported.id = unique_custom_id(taken, custom_templates.size(), checked->name);
    }
    imported.name = std::move(checked->name);
    imported.description = std::move(checked->description);
    imported.body = std::move(checked->body);
    imported.tags = std::move(checked->tags);
    // Supplied timestamps are kept as given, without any check of their form.
    imported.created_at = item.created_at.value_or(now);
    imported.updated_at = item.updated_at.value_or(now);
    imported.built_in = false;
    // Recorded at once, so a later item in the same import that asks for this id gets a generated
    // one.
    taken.insert(imported.id);
    custom_templates.push_back(std::move(imported));
  }
  return write_and_list(path, std::move(custom_templates));
}

}  // namespace prompt_templates
