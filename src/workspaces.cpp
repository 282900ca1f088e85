/*
 * Keeps a list of workspace presets in one JSON file and turns caller input into stored presets.
 * Each operation reads the whole file through read_store, changes the list in memory, writes it
 * back with write_store and then reloads it through load_workspaces, so callers get what the file
 * now holds, sorted. Input passes validate_workspace_input (trimming, repository check, path and
 * pattern clean-up, redaction of instructions) before it touches the list, and read_store hands
 * normalize_workspace to the shared reader for the records it loads. write_shared and read_shared
 * give the preset and its input one field order, and the file handling is left to
 * support::json_store with the texts in kStoreTexts.
 */
#include "workspaces.hpp"

#include <algorithm>
#include <unordered_set>

#include "secret_scanner.hpp"
#include "support/json_store.hpp"
#include "support/unicode.hpp"

namespace workspaces {

namespace fs = std::filesystem;
using settings::CommandError;
using support::json::Json;
using support::json::RecordReader;
using support::json_store::trimmed_or_none;

namespace {

// Texts handed to every support::json_store call in this file: the list key, and an error code and
// message prefix for each step that can fail (reading, creating the folder, serialising, writing).
constexpr support::json_store::StoreTexts kStoreTexts{
    .type_name = "WorkspaceStore",
    .list_key = "workspaces",
    .read_code = "workspaceStoreReadFailed",
    .read_prefix = "Unable to read workspaces: ",
    .create_code = "workspaceStoreCreateFailed",
    .create_prefix = "Unable to create workspace directory: ",
    .serialize_code = "workspaceStoreSerializeFailed",
    .serialize_prefix = "Unable to serialize workspaces: ",
    .write_context = "Unable to write workspaces",
};

// Shared by validation, normalisation and rename, so an empty or all-blank name gives the same
// code in all three.
CommandError name_required() {
  return CommandError::make("invalidWorkspace", "Workspace name is required");
}
// Returned by update, rename and delete when no stored preset has the id asked for.
CommandError workspace_missing() {
  return CommandError::make("workspaceMissing", "Workspace was not found");
}

// Writes the whole list under the current schema version, then reloads it from the file, so the
// caller sees the sorted list as read back rather than the vector passed in. A failed write is
// returned as is and nothing is reloaded.
settings::Result<std::vector<WorkspacePreset>> write_and_list(const fs::path& path,
                                                              std::vector<WorkspacePreset> presets) {
  if (auto written = write_store(path, WorkspaceStore{support::json_store::kSchemaVersion, std::move(presets)});
      !written) {
    return std::unexpected(std::move(written.error()));
  }
  return load_workspaces(path);
}

}  // namespace

// ---- JSON -----------------------------------------------------------------------------------------

namespace {

// A preset is its input with an id in front and two times behind; the fields they share are
// written and read in one order for both.
template <class Record>
void write_shared(Json& j, const Record& value) {
  j["name"] = value.name;
  j["repoRoot"] = value.repo_root;
  j["selectedRelativePaths"] = value.selected_relative_paths;
  j["outputFormat"] = context_bundle::to_string(value.output_format);
  // The key is set even when no template is chosen; support::json::nullable supplies its value.
  j["selectedTemplateId"] = support::json::nullable(value.selected_template_id);
  j["userInstructions"] = value.user_instructions;
  j["contextBudget"] = value.context_budget;
  j["customExcludePatterns"] = value.custom_exclude_patterns;
}

// Only selectedTemplateId may be absent; every other shared key is required, and outputFormat goes
// through the context bundle's own format reader.
template <class Record>
void read_shared(RecordReader& r, Record& record) {
  record.name = r.required<std::string>("name");
  record.repo_root = r.required<std::string>("repoRoot");
  record.selected_relative_paths = r.required<std::vector<std::string>>("selectedRelativePaths");
  record.output_format = r.required("outputFormat", context_bundle::context_bundle_format_from_json);
  record.selected_template_id = r.optional<std::string>("selectedTemplateId");
  record.user_instructions = r.required<std::string>("userInstructions");
  record.context_budget = r.required<std::uint64_t>("contextBudget");
  record.custom_exclude_patterns = r.required<std::vector<std::string>>("customExcludePatterns");
}

}  // namespace

// Keys come out as id, the shared fields, then createdAt and updatedAt.
Json to_json(const WorkspacePreset& value) {
  Json j = Json::object();
  j["id"] = value.id;
  write_shared(j, value);
  j["createdAt"] = value.created_at;
  j["updatedAt"] = value.updated_at;
  return j;
}

Json to_json(const WorkspacePresetInput& value) {
  Json j = Json::object();
  write_shared(j, value);
  return j;
}

Json to_json(const std::vector<WorkspacePreset>& presets) {
  return support::json_store::records_json(presets);
}

Json to_json(const WorkspaceStore& value) {
  return support::json_store::document_json(value.schema_version, to_json(value.workspaces), kStoreTexts);
}

std::expected<WorkspacePreset, std::string> workspace_preset_from_json(const Json& value) {
  // The 11 passed here equals the keys this function reads: id, the eight shared ones and the two
  // timestamps.
  RecordReader r(value, "WorkspacePreset", 11);
  WorkspacePreset p;
  p.id = r.required<std::string>("id");
  read_shared(r, p);
  p.created_at = r.required<std::string>("createdAt");
  p.updated_at = r.required<std::string>("updatedAt");
  // The record is returned only when finish() succeeds; otherwise its error text becomes the
  // result.
  if (auto done = r.finish(); !done) return std::unexpected(std::move(done.error()));
  return p;
}

std::expected<WorkspacePresetInput, std::string> workspace_preset_input_from_json(const Json& value) {
  // The 8 is the number of shared keys read_shared reads.
  RecordReader r(value, "WorkspacePresetInput", 8);
  WorkspacePresetInput in;
  read_shared(r, in);
  if (auto done = r.finish(); !done) return std::unexpected(std::move(done.error()));
  return in;
}

// Unlike read_store, which always stamps kSchemaVersion, this keeps the schema version found in
// the document.
std::expected<WorkspaceStore, std::string> workspace_store_from_json(const Json& value) {
  auto document = support::json_store::read_typed_document(value, kStoreTexts, &workspace_preset_from_json);
  if (!document) return std::unexpected(std::move(document.error()));
  return WorkspaceStore{document->schema_version, std::move(document->records)};
}

// ---- Store ------------------------------------------------------------------------------------------

std::string normalize_id(std::string_view text) {
  return support::json_store::normalize_id(text);
}

std::string current_timestamp() {
  return support::json_store::current_timestamp();
}

// The returned store always carries kSchemaVersion, whatever the file said; normalize_workspace is
// handed to read_records together with the parser.
settings::Result<WorkspaceStore> read_store(const fs::path& path) {
  auto presets = support::json_store::read_records<WorkspacePreset>(path, kStoreTexts, &workspace_preset_from_json,
                                                                    &normalize_workspace);
  if (!presets) return std::unexpected(std::move(presets.error()));
  return WorkspaceStore{support::json_store::kSchemaVersion, std::move(*presets)};
}

settings::Status write_store(const fs::path& path, const WorkspaceStore& store) {
  return support::json_store::write_records(path, store.workspaces, kStoreTexts);
}

// ---- Checks -----------------------------------------------------------------------------------------

settings::Result<std::vector<std::string>> normalize_relative_paths(std::vector<std::string> paths) {
  // Static, so both errors are built once; an absolute path and one that climbs out of the
  // repository report the same code and message.
  static const CommandError invalid =
      CommandError::make("invalidWorkspacePath", "Workspace selections must use relative paths inside the repository");
  // Blank selections are dropped rather than refused.
  static const support::json_store::RelativePathErrors errors{
      .empty = std::nullopt, .not_relative = invalid, .escapes = invalid};
  return support::json_store::normalize_relative_paths(std::move(paths), errors);
}

// Trims each entry, skips blanks and lines starting with '#', and keeps the first copy of each
// pattern in its original order. The loop stops once kMaxExcludePatterns are kept, so skipped
// entries do not count toward the cap. Example: "  *.log ", "#tmp", "", "*.log", "build/" gives
// "*.log", "build/".
std::vector<std::string> normalize_exclude_patterns(std::vector<std::string> patterns) {
  std::vector<std::string> kept;
  std::unordered_set<std::string> seen;
  for (const std::string& raw : patterns) {
    if (kept.size() >= kMaxExcludePatterns) break;
    const std::string_view pattern = support::trim(raw);
    if (pattern.empty() || pattern.front() == '#') continue;
    // seen holds trimmed text, so two entries differing only in outer whitespace count as one.
    if (seen.emplace(pattern).second) kept.emplace_back(pattern);
  }
  return kept;
}

// The instructions are scanned as a file called workspace_instructions at Strict strictness, and
// the scanner's redacted text is returned.
std::string redact_prompt_text(std::string_view text) {
  return secret_scanner::redact_content_with_strictness(
      secret_scanner::SecretScanFile{"workspace_instructions", "workspace_instructions", std::string(text)},
      settings::SecretScannerStrictness::Strict);
}

// Builds base-timestamp-counter. The counter starts at the number of existing presets plus one and
// rises until the id is unused: with three presets it tries base-ts-4, then base-ts-5 if that is
// taken. A name whose slug is empty uses the base "workspace". The timestamp is read once, so
// every candidate in one call shares it.
std::string unique_workspace_id(const std::vector<WorkspacePreset>& existing, std::string_view name) {
  std::string base = normalize_id(name);
  if (base.empty()) base = "workspace";
  const std::string seconds = current_timestamp();
  std::unordered_set<std::string_view> taken;
  for (const auto& preset : existing) taken.insert(preset.id);
  for (std::uint64_t counter = existing.size() + 1;; ++counter) {
    std::string candidate = base + "-" + seconds + "-" + std::to_string(counter);
    if (!taken.contains(candidate)) return candidate;
  }
}

// Checks run in this order and the first failure is returned: blank name, repository path,
// relative paths, then a non-Unicode repository path. Only after every check passes are the
// trimmed name, the root as text, the cleaned paths, the redacted instructions and the filtered
// exclude patterns written back; a budget of 0 becomes 1.
settings::Result<WorkspacePresetInput> validate_workspace_input(WorkspacePresetInput input) {
  const std::string name(support::trim(input.name));
  if (name.empty()) return std::unexpected(name_required());
  auto root = settings::validate_repository_path(input.repo_root);
  if (!root) return std::unexpected(std::move(root.error()));
  auto paths = normalize_relative_paths(std::move(input.selected_relative_paths));
  if (!paths) return std::unexpected(std::move(paths.error()));
  input.selected_template_id = trimmed_or_none(input.selected_template_id);
  // The root returned by validate_repository_path is stored, not the text the caller sent.
  std::string repo_root = root->string();
  if (!support::is_valid_utf8(repo_root)) {
    return std::unexpected(
        CommandError::make(support::kInvalidPathCode, "Workspace path contains non-Unicode characters"));
  }
  input.name = name;
  input.repo_root = std::move(repo_root);
  input.selected_relative_paths = std::move(*paths);
  input.user_instructions = redact_prompt_text(support::trim(input.user_instructions));
  input.custom_exclude_patterns = normalize_exclude_patterns(std::move(input.custom_exclude_patterns));
  if (input.context_budget == 0) input.context_budget = 1;
  return input;
}

// For records loaded from disk. Unlike validate_workspace_input it does not check the repository
// path. It normalises the stored id and, if that leaves it empty, makes one from the name against
// an empty list, so the counter is 1.
settings::Result<WorkspacePreset> normalize_workspace(WorkspacePreset preset) {
  const std::string name(support::trim(preset.name));
  if (name.empty()) return std::unexpected(name_required());
  preset.name = name;
  preset.id = normalize_id(preset.id);
  if (preset.id.empty()) preset.id = unique_workspace_id({}, preset.name);
  auto paths = normalize_relative_paths(std::move(preset.selected_relative_paths));
  if (!paths) return std::unexpected(std::move(paths.error()));
  preset.selected_relative_paths = std::move(*paths);
  preset.selected_template_id = trimmed_or_none(preset.selected_template_id);
  preset.user_instructions = redact_prompt_text(support::trim(preset.user_instructions));
  if (preset.context_budget == 0) preset.context_budget = 1;
  preset.custom_exclude_patterns = normalize_exclude_patterns(std::move(preset.custom_exclude_patterns));
  return preset;
}

// Lower-cased names are computed once into keyed instead of in every comparison. Example: "beta",
// "Alpha" (id b), "alpha" (id a) sort as alpha (a), Alpha (b), beta. Presets equal in both key and
// id keep their input order.
void sort_workspaces(std::vector<WorkspacePreset>& presets) {
  std::vector<std::pair<std::string, WorkspacePreset>> keyed;
  keyed.reserve(presets.size());
  for (auto& preset : presets) keyed.emplace_back(support::to_lower(preset.name), std::move(preset));
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return a.second.id < b.second.id;
  });
  // Every preset was moved out into keyed, so presets is cleared and refilled in sorted order.
  presets.clear();
  for (auto& [key, preset] : keyed) presets.push_back(std::move(preset));
}

// ---- Operations -------------------------------------------------------------------------------------

settings::Result<std::vector<WorkspacePreset>> load_workspaces(const fs::path& path) {
  // Sorting happens here, so every operation ending in write_and_list returns the sorted list.
  auto store = read_store(path);
  if (!store) return std::unexpected(std::move(store.error()));
  sort_workspaces(store->workspaces);
  return std::move(store->workspaces);
}

// The store is read before the input is checked, so an unreadable file is reported ahead of bad
// input.
settings::Result<std::vector<WorkspacePreset>> create_workspace(const fs::path& path, WorkspacePresetInput input) {
  auto store = read_store(path);
  if (!store) return std::unexpected(std::move(store.error()));
  auto checked = validate_workspace_input(std::move(input));
  if (!checked) return std::unexpected(std::move(checked.error()));
  // One timestamp for both fields, so a new preset has created_at equal to updated_at.
  const std::string now = current_timestamp();
  WorkspacePreset preset;
  // The id comes from the trimmed name and the ids already in the file.
  preset.id = unique_workspace_id(store->workspaces, checked->name);
  preset.name = std::move(checked->name);
  preset.repo_root = std::move(checked->repo_root);
  preset.selected_relative_paths = std::move(checked->selected_relative_paths);
  preset.output_format = checked->output_format;
  preset.selected_template_id = std::move(checked->selected_template_id);
  preset.user_instructions = std::move(checked->user_instructions);
  preset.context_budget = checked->context_budget;
  preset.custom_exclude_patterns = std::move(checked->custom_exclude_patterns);
  preset.created_at = now;
  preset.updated_at = now;
  store->workspaces.push_back(std::move(preset));
  return write_and_list(path, std::move(store->workspaces));
}

settings::Result<std::vector<WorkspacePreset>> update_workspace(const fs::path& path, std::string_view id,
                                                                WorkspacePresetInput input) {
  auto store = read_store(path);
  if (!store) return std::unexpected(std::move(store.error()));
  // Input is checked before the id is looked up, so bad input is reported even for an unknown id.
  auto checked = validate_workspace_input(std::move(input));
  if (!checked) return std::unexpected(std::move(checked.error()));
  // Ids are compared exactly as given; the id passed in is not normalised first.
  auto found = std::find_if(store->workspaces.begin(), store->workspaces.end(),
                            [id](const WorkspacePreset& p) { return p.id == id; });
  if (found == store->workspaces.end()) return std::unexpected(workspace_missing());
  // id and created_at are kept; every other field is replaced from the checked input.
  found->name = std::move(checked->name);
  found->repo_root = std::move(checked->repo_root);
  found->selected_relative_paths = std::move(checked->selected_relative_paths);
  found->output_format = checked->output_format;
  found->selected_template_id = std::move(checked->selected_template_id);
  found->user_instructions = std::move(checked->user_instructions);
  found->context_budget = checked->context_budget;
  found->custom_exclude_patterns = std::move(checked->custom_exclude_patterns);
  found->updated_at = current_timestamp();
  return write_and_list(path, std::move(store->workspaces));
}

// The name is checked before the file is read. Only the trimmed name and updated_at change; the
// name gets no other processing.
settings::Result<std::vector<WorkspacePreset>> rename_workspace(const fs::path& path, std::string_view id,
                                                                std::string_view name) {
  const std::string trimmed(support::trim(name));
  if (trimmed.empty()) return std::unexpected(name_required());
  auto store = read_store(path);
  if (!store) return std::unexpected(std::move(store.error()));
  auto found = std::find_if(store->workspaces.begin(), store->workspaces.end(),
                            [id](const WorkspacePreset& p) { return p.id == id; });
  if (found == store->workspaces.end()) return std::unexpected(workspace_missing());
  found->name = trimmed;
  found->updated_at = current_timestamp();
  return write_and_list(path, std::move(store->workspaces));
}

settings::Result<std::vector<WorkspacePreset>> delete_workspace(const fs::path& path, std::string_view id) {
  auto store = read_store(path);
  if (!store) return std::unexpected(std::move(store.error()));
  // erase_if removes every preset carrying that id; a count of 0 means none matched.
  const std::size_t removed = std::erase_if(store->workspaces, [id](const WorkspacePreset& p) { return p.id == id; });
  if (removed == 0) return std::unexpected(workspace_missing());
  return write_and_list(path, std::move(store->workspaces));
}

}  // namespace workspaces
