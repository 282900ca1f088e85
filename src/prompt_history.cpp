/*
 * Keeps a history of delivered context bundles in a JSON store, and offers load, create and delete
 * over it. Each operation reads the whole store through read_store, which hands read_records both
 * the strict entry parser and normalize_entry. Each change then writes the whole list back through
 * write_store and returns a fresh sorted reading of the file. Creation turns a
 * PromptHistoryEntryInput into a PromptHistoryEntry: it validates the repository and paths,
 * redacts the instructions and replaces the output text with its SHA-256 hex digest. It then
 * bounds the entry and prunes the list by retention period and entry cap.
 */
#include "prompt_history.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <unordered_set>

#include "secret_scanner.hpp"
#include "support/json_store.hpp"
#include "support/unicode.hpp"

namespace prompt_history {

namespace fs = std::filesystem;
using settings::CommandError;
using support::json::Json;
using support::json::RecordReader;
using support::json_store::trimmed_or_none;

namespace {

// Error codes and message prefixes that the shared json_store helpers use for this store, and the
// key ("entries") under which the list of records sits in the file.
constexpr support::json_store::StoreTexts kStoreTexts{
    .type_name = "PromptHistoryStore",
    .list_key = "entries",
    .read_code = "historyStoreReadFailed",
    .read_prefix = "Unable to read prompt history: ",
    .create_code = "historyStoreCreateFailed",
    .create_prefix = "Unable to create prompt history directory: ",
    .serialize_code = "historyStoreSerializeFailed",
    .serialize_prefix = "Unable to serialize prompt history: ",
    .write_context = "Unable to write prompt history",
};

// One table serves both directions: to_string looks up the name for an action, and
// prompt_history_secret_action_from_json looks up the action for a name. A new action needs a row
// here before it can be written or read.
constexpr std::array<support::json::Variant<PromptHistorySecretAction>, 5> kSecretActionNames{{
    {"disabled", PromptHistorySecretAction::Disabled},
    {"allowed", PromptHistorySecretAction::Allowed},
    {"redacted", PromptHistorySecretAction::Redacted},
    {"excludedAffectedFiles", PromptHistorySecretAction::ExcludedAffectedFiles},
    {"continuedAnyway", PromptHistorySecretAction::ContinuedAnyway},
}};

// Every path error uses this code; only the message tells the cases apart.
constexpr std::string_view kInvalidPathCode = "invalidHistoryPath";
constexpr std::string_view kInvalidEntryCode = "invalidHistoryEntry";
constexpr std::string_view kRelativePathsMessage = "Prompt history selections must be relative paths";
constexpr std::string_view kEscapingPathMessage = "Prompt history selections cannot leave the repository";

// "+"? digits, no overflow; anything else is not a time the retention understands.
std::optional<std::uint64_t> parse_seconds(std::string_view text) {
  // One leading plus is allowed, so "+42" gives 42, but "++5" still fails at the digit loop. The
  // loop rejects signs, spaces and decimal points before from_chars runs, so "-3" or "1.5" is
  // never partly parsed.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t value = 0;
  // A value above 18446744073709551615, such as twenty nines, makes from_chars report an error,
  // and that gives nullopt rather than a wrapped value.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Takes the store by value and moves its entries out, so loading does not copy the list.
std::vector<PromptHistoryEntry> to_entries(PromptHistoryStore store) {
  return std::move(store.entries);
}

}  // namespace

// ---- JSON -----------------------------------------------------------------------------------------

std::string_view to_string(PromptHistorySecretAction action) {
  return support::json::variant_name(kSecretActionNames, action);
}

std::expected<PromptHistorySecretAction, std::string> prompt_history_secret_action_from_json(const Json& value) {
  return support::json::read_enum(value, kSecretActionNames);
}

Json to_json(const PromptHistorySecretScanSummary& value) {
  Json j = Json::object();
  j["findingsCount"] = value.findings_count;
  j["criticalCount"] = value.critical_count;
  j["warningCount"] = value.warning_count;
  j["affectedFilesCount"] = value.affected_files_count;
  j["detectorIds"] = value.detector_ids;
  j["action"] = to_string(value.action);
  return j;
}

Json to_json(const PromptHistoryDiffMode& value) {
  Json j = Json::object();
  j["baseRef"] = value.base_ref;
  j["headRef"] = value.head_ref;
  j["comparisonMode"] = git_metadata::to_string(value.comparison_mode);
  j["rangeLabel"] = support::json::nullable(value.range_label);
  j["scopePath"] = support::json::nullable(value.scope_path);
  j["includeMode"] = context_bundle::to_string(value.include_mode);
  j["changedFilesCount"] = value.changed_files_count;
  return j;
}

namespace {

// Writes null for an empty optional and otherwise the matching to_json overload for the held
// record; used for the optional diff mode.
Json optional_record(const auto& value) {
  if (!value) return Json(nullptr);
  return to_json(*value);
}

// An entry and the input it is made from share all their fields but a few: the entry adds its id
// and time in front and the output's hash in the middle, where the input has the output itself.
// The shared fields are written and read in the same order for both, around that middle.
template <class Record>
void write_shared_head(Json& j, const Record& value) {
  j["repoRoot"] = value.repo_root;
  j["repoName"] = value.repo_name;
  j["gitMetadata"] = value.git_metadata ? git_metadata::to_json(*value.git_metadata) : Json(nullptr);
  j["selectedRelativePaths"] = value.selected_relative_paths;
  j["outputFormat"] = context_bundle::to_string(value.output_format);
  j["templateId"] = support::json::nullable(value.template_id);
  j["userInstructions"] = value.user_instructions;
  j["estimatedTokens"] = value.estimated_tokens;
}

template <class Record>
void write_shared_tail(Json& j, const Record& value) {
  j["secretScanSummary"] = to_json(value.secret_scan_summary);
  j["diffMode"] = optional_record(value.diff_mode);
  j["bundleSavedPath"] = support::json::nullable(value.bundle_saved_path);
}

}  // namespace

Json to_json(const PromptHistoryEntry& value) {
  Json j = Json::object();
  // Only entries have id and createdAt; an input has neither, because creation assigns both.
  j["id"] = value.id;
  j["createdAt"] = value.created_at;
  write_shared_head(j, value);
  j["outputHashSha256"] = value.output_hash_sha256;
  write_shared_tail(j, value);
  // Only when set: an entry within the bounds is written as older releases wrote it.
  if (value.omitted_path_count != 0) j["omittedPathCount"] = value.omitted_path_count;
  if (value.instructions_shortened) j["instructionsShortened"] = true;
  return j;
}

// The input carries the full output text where an entry keeps only its digest.
Json to_json(const PromptHistoryEntryInput& value) {
  Json j = Json::object();
  write_shared_head(j, value);
  j["outputContent"] = value.output_content;
  write_shared_tail(j, value);
  return j;
}

Json to_json(const std::vector<PromptHistoryEntry>& entries) {
  return support::json_store::records_json(entries);
}

std::expected<PromptHistorySecretScanSummary, std::string> prompt_history_secret_scan_summary_from_json(
    const Json& value) {
  RecordReader r(value, "PromptHistorySecretScanSummary", 6);
  PromptHistorySecretScanSummary s;
  s.findings_count = r.required<std::uint64_t>("findingsCount");
  s.critical_count = r.required<std::uint64_t>("criticalCount");
  s.warning_count = r.required<std::uint64_t>("warningCount");
  s.affected_files_count = r.required<std::uint64_t>("affectedFilesCount");
  s.detector_ids = r.required<std::vector<std::string>>("detectorIds");
  // The action goes through the same name table as to_string, so an unknown name fails the whole
  // summary.
  s.action = r.required("action", prompt_history_secret_action_from_json);
  if (auto done = r.finish(); !done) return std::unexpected(std::move(done.error()));
  return s;
}

std::expected<PromptHistoryDiffMode, std::string> prompt_history_diff_mode_from_json(const Json& value) {
  RecordReader r(value, "PromptHistoryDiffMode", 7);
  PromptHistoryDiffMode m;
  m.base_ref = r.required<std::string>("baseRef");
  m.head_ref = r.required<std::string>("headRef");
  // A diff mode without comparisonMode reads as BranchReview, the same value PromptHistoryDiffMode
  // defaults to.
  m.comparison_mode = r.defaulted("comparisonMode", git_metadata::git_diff_comparison_mode_from_json,
                                  git_metadata::GitDiffComparisonMode::BranchReview);
  m.range_label = r.optional<std::string>("rangeLabel");
  m.scope_path = r.optional<std::string>("scopePath");
  m.include_mode = r.required("includeMode", context_bundle::context_bundle_diff_include_mode_from_json);
  m.changed_files_count = r.required<std::uint64_t>("changedFilesCount");
  if (auto done = r.finish(); !done) return std::unexpected(std::move(done.error()));
  return m;
}

namespace {

template <class Record>
void read_shared_head(RecordReader& r, Record& record) {
  record.repo_root = r.required<std::string>("repoRoot");
  record.repo_name = r.required<std::string>("repoName");
  record.git_metadata = r.optional("gitMetadata", git_metadata::git_metadata_from_json);
  record.selected_relative_paths = r.required<std::vector<std::string>>("selectedRelativePaths");
  record.output_format = r.required("outputFormat", context_bundle::context_bundle_format_from_json);
  record.template_id = r.optional<std::string>("templateId");
  record.user_instructions = r.required<std::string>("userInstructions");
  record.estimated_tokens = r.required<std::uint64_t>("estimatedTokens");
}

template <class Record>
void read_shared_tail(RecordReader& r, Record& record) {
  record.secret_scan_summary = r.required("secretScanSummary", prompt_history_secret_scan_summary_from_json);
  record.diff_mode = r.optional("diffMode", prompt_history_diff_mode_from_json);
  record.bundle_saved_path = r.optional<std::string>("bundleSavedPath");
}

}  // namespace

std::expected<PromptHistoryEntry, std::string> prompt_history_entry_from_json(const Json& value) {
  RecordReader r(value, "PromptHistoryEntry", 14);
  PromptHistoryEntry e;
  e.id = r.required<std::string>("id");
  e.created_at = r.required<std::string>("createdAt");
  read_shared_head(r, e);
  e.output_hash_sha256 = r.required<std::string>("outputHashSha256");
  read_shared_tail(r, e);
  // Both trailing keys are defaulted, so an entry without them reads as within bounds: zero
  // omitted paths and full instructions.
  e.omitted_path_count = r.defaulted<std::uint64_t>("omittedPathCount", 0);
  e.instructions_shortened = r.defaulted<bool>("instructionsShortened", false);
  if (auto done = r.finish(); !done) return std::unexpected(std::move(done.error()));
  return e;
}

std::expected<PromptHistoryEntryInput, std::string> prompt_history_entry_input_from_json(const Json& value) {
  RecordReader r(value, "PromptHistoryEntryInput", 12);
  PromptHistoryEntryInput in;
  read_shared_head(r, in);
  in.output_content = r.required<std::string>("outputContent");
  read_shared_tail(r, in);
  if (auto done = r.finish(); !done) return std::unexpected(std::move(done.error()));
  return in;
}

std::expected<PromptHistoryStore, std::string> prompt_history_store_from_json(const Json& value) {
  // Keeps the schema version the document carries, whereas read_store stamps kSchemaVersion on
  // what it returns.
  auto document = support::json_store::read_typed_document(value, kStoreTexts, &prompt_history_entry_from_json);
  if (!document) return std::unexpected(std::move(document.error()));
  return PromptHistoryStore{document->schema_version, std::move(document->records)};
}

// ---- Store ------------------------------------------------------------------------------------------

std::string normalize_id(std::string_view text) {
  return support::json_store::normalize_id(text);
}

std::string current_timestamp() {
  return support::json_store::current_timestamp();
}

settings::Result<PromptHistoryStore> read_store(const fs::path& path) {
  // normalize_entry is passed alongside the parser, so entries loaded from disk can go through the
  // same cleanup applied on creation.
  auto entries = support::json_store::read_records<PromptHistoryEntry>(
      path, kStoreTexts, &prompt_history_entry_from_json, &normalize_entry);
  if (!entries) return std::unexpected(std::move(entries.error()));
  return PromptHistoryStore{support::json_store::kSchemaVersion, std::move(*entries)};
}

settings::Status write_store(const fs::path& path, const PromptHistoryStore& store) {
  return support::json_store::write_records(path, store.entries, kStoreTexts);
}

// ---- Checks -----------------------------------------------------------------------------------------

settings::Result<std::vector<std::string>> normalize_relative_paths(std::vector<std::string> paths) {
  // Built once, on the first call. The empty and absolute cases both report kRelativePathsMessage;
  // only a path that climbs out of the repository reports kEscapingPathMessage.
  static const support::json_store::RelativePathErrors errors{
      .empty = CommandError::make(std::string(kInvalidPathCode), std::string(kRelativePathsMessage)),
      .not_relative = CommandError::make(std::string(kInvalidPathCode), std::string(kRelativePathsMessage)),
      .escapes = CommandError::make(std::string(kInvalidPathCode), std::string(kEscapingPathMessage)),
  };
  return support::json_store::normalize_relative_paths(std::move(paths), errors);
}

// Trims each detector id, drops blanks, then sorts and removes duplicates, so [" b", "a", "", "b"]
// becomes ["a", "b"]. The counts and the action are kept as given.
PromptHistorySecretScanSummary normalize_secret_summary(PromptHistorySecretScanSummary summary) {
  std::vector<std::string> ids;
  for (const std::string& id : summary.detector_ids) {
    const std::string_view trimmed = support::trim(id);
    if (!trimmed.empty()) ids.emplace_back(trimmed);
  }
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  summary.detector_ids = std::move(ids);
  return summary;
}

PromptHistoryDiffMode normalize_diff_mode(PromptHistoryDiffMode mode) {
  mode.base_ref = std::string(support::trim(mode.base_ref));
  mode.head_ref = std::string(support::trim(mode.head_ref));
  mode.range_label = trimmed_or_none(mode.range_label);
  if (mode.scope_path) {
    std::string_view scope = support::trim(*mode.scope_path);
    while (!scope.empty() && scope.front() == '/') scope.remove_prefix(1);
    while (!scope.empty() && scope.back() == '/') scope.remove_suffix(1);
    mode.scope_path = (scope.empty() || scope == ".") ? std::nullopt : std::optional<std::string>(scope);
  }
  return mode;
}

std::string redact_history_text(std::string_view text) {
  // Blank text is returned unchanged without a scan. Anything else is wrapped as a scan file and
  // redacted at Strict, whatever strictness the settings hold.
  if (support::is_blank(text)) return std::string(text);
  return secret_scanner::redact_content_with_strictness(context_bundle::secret_scan_file_from_user_instructions(text),
                                                        settings::SecretScannerStrictness::Strict);
}

std::string unique_history_id(const std::vector<PromptHistoryEntry>& existing, std::string_view repo_name,
                              std::string_view created_at) {
  // The base is normalize_id applied to "<repo_name>-<created_at>". If an existing entry already
  // uses it, base-2, base-3 and so on are tried until one is free.
  std::string joined(repo_name);
  joined.push_back('-');
  joined.append(created_at);
  const std::string base = normalize_id(joined);
  // The set holds views into existing, which therefore must outlive it; each candidate is looked
  // up by value.
  std::unordered_set<std::string_view> taken;
  for (const auto& entry : existing) taken.insert(entry.id);
  if (!taken.contains(base)) return base;
  for (std::uint64_t suffix = 2;; ++suffix) {
    std::string candidate = base + "-" + std::to_string(suffix);
    if (!taken.contains(candidate)) return candidate;
  }
}

// Cleans one entry read from disk: id, repo name, paths, optional texts, size bounds, instruction
// redaction, secret summary and diff mode. A path error is the only way it fails.
settings::Result<PromptHistoryEntry> normalize_entry(PromptHistoryEntry entry) {
  std::string id = normalize_id(entry.id);
  // With an empty list nothing counts as taken, so a blank id becomes the plain base built from
  // the repo name and createdAt.
  if (id.empty()) id = unique_history_id({}, entry.repo_name, entry.created_at);
  entry.id = std::move(id);
  const std::string_view name = support::trim(entry.repo_name);
  // A blank repo name is replaced with "Repository" here, where creation rejects it instead.
  entry.repo_name = name.empty() ? std::string("Repository") : std::string(name);
  auto paths = normalize_relative_paths(std::move(entry.selected_relative_paths));
  if (!paths) return std::unexpected(std::move(paths.error()));
  entry.selected_relative_paths = std::move(*paths);
  entry.template_id = trimmed_or_none(entry.template_id);
  entry.bundle_saved_path = trimmed_or_none(entry.bundle_saved_path);
  // Paths are normalised before bounding because bound_entry keeps a prefix of the sorted list.
  // The instructions are cut to kMaxStoredInstructionBytes before redaction runs on them.
  bound_entry(entry);
  entry.user_instructions = redact_history_text(entry.user_instructions);
  entry.secret_scan_summary = normalize_secret_summary(std::move(entry.secret_scan_summary));
  if (entry.diff_mode) entry.diff_mode = normalize_diff_mode(std::move(*entry.diff_mode));
  return entry;
}

void bound_entry(PromptHistoryEntry& entry) {
  std::vector<std::string>& paths = entry.selected_relative_paths;
  std::size_t kept = 0;
  std::size_t bytes = 0;
  // Keeps paths from the front while both the count and the running byte total stay within bounds.
  // With 1,001 paths of 10 bytes each, the count stops at 1,000 and one path is omitted.
  while (kept < paths.size() && kept < kMaxStoredPaths && bytes + paths[kept].size() <= kMaxStoredPathBytes) {
    bytes += paths[kept].size();
    ++kept;
  }
  if (kept < paths.size()) {
    // The count is added to, not set, so an entry that was already shortened keeps its earlier
    // count. On a later read the stored list fits, and nothing more is added.
    entry.omitted_path_count += paths.size() - kept;
    paths.resize(kept);
  }
  std::string& instructions = entry.user_instructions;
  if (instructions.size() > kMaxStoredInstructionBytes) {
    // Cut before a character's first byte, never inside a character.
    std::size_t cut = kMaxStoredInstructionBytes;
    while (cut > 0 && (static_cast<unsigned char>(instructions[cut]) & 0xC0) == 0x80) --cut;
    instructions.resize(cut);
    entry.instructions_shortened = true;
  }
}

void sort_history(std::vector<PromptHistoryEntry>& entries) {
  std::stable_sort(entries.begin(), entries.end(), [](const PromptHistoryEntry& a, const PromptHistoryEntry& b) {
    // createdAt is compared as text, descending. Ties are broken by repo name and then by id, both
    // ascending, and stable_sort keeps fully equal entries in their input order.
    if (a.created_at != b.created_at) return a.created_at > b.created_at;
    if (a.repo_name != b.repo_name) return a.repo_name < b.repo_name;
    return a.id < b.id;
  });
}

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // EVP_Digest sets length to the digest size, 32 for SHA-256. Each byte becomes two hex digits,
  // high nibble first, so byte 0xA7 gives "a7".
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    hex.push_back(kHex[digest[i] >> 4]);
    hex.push_back(kHex[digest[i] & 0x0f]);
  }
  return hex;
}

// ---- Operations -------------------------------------------------------------------------------------

settings::Result<std::vector<PromptHistoryEntry>> load_prompt_history(const fs::path& path) {
  auto store = read_store(path);
  if (!store) return std::unexpected(std::move(store.error()));
  std::vector<PromptHistoryEntry> entries = to_entries(std::move(*store));
  // Returns entries in history order; the file itself is not rewritten.
  sort_history(entries);
  return entries;
}

settings::Result<std::vector<PromptHistoryEntry>> create_prompt_history_entry(const fs::path& path,
                                                                              PromptHistoryEntryInput input,
                                                                              std::uint32_t retention_days,
                                                                              std::size_t max_entries) {
  // The store is read first, so an unreadable file fails the call before the input is validated or
  // hashed.
  auto store = read_store(path);
  if (!store) return std::unexpected(std::move(store.error()));
  // The validated path returned here, not the input text, is what gets stored as repoRoot after
  // the UTF-8 check below.
  auto root = settings::validate_repository_path(input.repo_root);
  if (!root) return std::unexpected(std::move(root.error()));
  auto paths = normalize_relative_paths(std::move(input.selected_relative_paths));
  if (!paths) return std::unexpected(std::move(paths.error()));
  // The trimmed name is what the entry stores; an all-space name is rejected here, unlike in
  // normalize_entry.
  const std::string repo_name(support::trim(input.repo_name));
  if (repo_name.empty()) {
    return std::unexpected(
        CommandError::make(std::string(kInvalidEntryCode), "Prompt history repo name cannot be empty"));
  }
  if (input.output_content.empty()) {
    return std::unexpected(
        CommandError::make(std::string(kInvalidEntryCode), "Prompt history output content cannot be empty"));
  }
  std::string repo_root = root->string();
  if (!support::is_valid_utf8(repo_root)) {
    return std::unexpected(CommandError::make(support::kInvalidPathCode, "Prompt history path is not valid UTF-8"));
  }

  PromptHistoryEntry entry;
  entry.template_id = trimmed_or_none(input.template_id);
  entry.bundle_saved_path = trimmed_or_none(input.bundle_saved_path);
  entry.user_instructions = redact_history_text(input.user_instructions);
  entry.secret_scan_summary = normalize_secret_summary(std::move(input.secret_scan_summary));
  if (input.diff_mode) entry.diff_mode = normalize_diff_mode(std::move(*input.diff_mode));
  // The id is derived from this same createdAt, with the stored entries as the taken set. Two
  // entries with identical createdAt and repo name therefore still get distinct ids.
  entry.created_at = current_timestamp();
  entry.id = unique_history_id(store->entries, repo_name, entry.created_at);
  // Only the digest is kept. The output text is then cleared and its buffer released, so the full
  // bundle is not held for the rest of the call.
  entry.output_hash_sha256 = sha256_hex(input.output_content);
  input.output_content.clear();
  input.output_content.shrink_to_fit();
  entry.repo_root = std::move(repo_root);
  entry.repo_name = repo_name;
  entry.git_metadata = std::move(input.git_metadata);
  entry.selected_relative_paths = std::move(*paths);
  entry.output_format = input.output_format;
  entry.estimated_tokens = input.estimated_tokens;
  // Paths were normalised above, as bound_entry requires.
  bound_entry(entry);

  const std::string created_at = entry.created_at;
  std::vector<PromptHistoryEntry> entries = std::move(store->entries);
  entries.push_back(std::move(entry));
  // Sorting before the limit below means that truncation drops the oldest entries.
  sort_history(entries);

  // retention_days 0 counts as one day. With 30 days the period is 2,592,000 seconds, and with now
  // = 10,000,000 the cutoff is 7,408,000. If createdAt does not parse, now is 0 and so is the
  // cutoff, and nothing is pruned by age; a period longer than now also gives a cutoff of 0.
  const std::uint64_t period = static_cast<std::uint64_t>(retention_days == 0 ? 1 : retention_days) * 86400ULL;
  const std::uint64_t now = parse_seconds(created_at).value_or(0);
  const std::uint64_t cutoff = period > now ? 0 : now - period;
  // An entry whose createdAt does not parse is kept, since only a parsed time below the cutoff
  // removes one.
  std::erase_if(entries, [cutoff](const PromptHistoryEntry& e) {
    const auto seconds = parse_seconds(e.created_at);
    return seconds && *seconds < cutoff;
  });

  // max_entries 0 counts as 1, and anything above kMaxEntries is capped, so 800 keeps 500.
  const std::size_t limit = max_entries == 0 ? 1 : std::min(max_entries, kMaxEntries);
  if (entries.size() > limit) entries.resize(limit);

  if (auto written = write_store(path, PromptHistoryStore{support::json_store::kSchemaVersion, std::move(entries)});
      !written) {
    return std::unexpected(std::move(written.error()));
  }
  // The returned list comes from reading the file back, so it shows entries as normalize_entry
  // leaves them after a load.
  return load_prompt_history(path);
}

settings::Result<std::vector<PromptHistoryEntry>> delete_prompt_history_entry(const fs::path& path,
                                                                              std::string_view id) {
  auto store = read_store(path);
  if (!store) return std::unexpected(std::move(store.error()));
  // Every entry with this id is removed; ids are compared exactly, without normalize_id.
  const std::size_t removed = std::erase_if(store->entries, [id](const PromptHistoryEntry& e) { return e.id == id; });
  if (removed == 0) {
    return std::unexpected(CommandError::make("historyEntryMissing", "Prompt history entry was not found"));
  }
  // The store is written back whole, with its remaining entries as they were read.
  if (auto written = write_store(path, *store); !written) return std::unexpected(std::move(written.error()));
  return load_prompt_history(path);
}

}  // namespace prompt_history
