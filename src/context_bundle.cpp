#include "context_bundle.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <exception>
#include <filesystem>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "file_preview.hpp"
#include "support/io_error.hpp"
#include "support/unicode.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace context_bundle {
namespace {

using settings::CommandError;
using settings::SecretScannerStrictness;

constexpr std::array<support::json::Variant<ContextBundleFormat>, 2> kFormatNames{{
    {"xml", ContextBundleFormat::Xml},
    {"markdown", ContextBundleFormat::Markdown},
}};
constexpr std::array<support::json::Variant<ContextBundleSecretMode>, 2> kSecretModeNames{{
    {"none", ContextBundleSecretMode::None},
    {"redact", ContextBundleSecretMode::Redact},
}};
constexpr std::array<support::json::Variant<ContextBundleDiffIncludeMode>, 3> kIncludeModeNames{{
    {"fullContents", ContextBundleDiffIncludeMode::FullContents},
    {"diffOnly", ContextBundleDiffIncludeMode::DiffOnly},
    {"diffAndFullContents", ContextBundleDiffIncludeMode::DiffAndFullContents},
}};

constexpr std::string_view kDiffLabel = "git-diff.patch";
constexpr std::string_view kInstructionsLabel = "user_instructions";
constexpr std::string_view kBranchReviewLabel = "branch review";

// Word and character counts of a text for the bundle's token estimate. Counts of two texts add
// up to those of their concatenation whenever white space lies at the seam.
struct TextCounts {
  std::uint64_t bytes = 0;
  std::uint64_t words = 0;
  std::uint64_t characters = 0;  // scalar values that are not white space

  TextCounts& operator+=(const TextCounts& other) {
    bytes += other.bytes;
    words += other.words;
    characters += other.characters;
    return *this;
  }
};

bool is_white_space_scalar(char32_t cp) {
  switch (cp) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000: return true;
    default: return cp >= 0x2000 && cp <= 0x200A;
  }
}

// Set bits of a 16-bit mask, without the library call that a population count becomes on
// baseline x86-64.
unsigned count_bits16(unsigned mask) {
  mask = mask - ((mask >> 1) & 0x5555u);
  mask = (mask & 0x3333u) + ((mask >> 2) & 0x3333u);
  mask = (mask + (mask >> 4)) & 0x0F0Fu;
  return (mask + (mask >> 8)) & 0x1Fu;
}

#if defined(__SSE2__)
// For a block of 16 bytes that are all ASCII: one bit per byte that is not white space (bit i
// for byte i). Returns false, with nothing set, when the block holds a byte from 0x80 on.
bool ascii_word_bytes(const char* p, unsigned& word_bytes) {
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  if (_mm_movemask_epi8(bytes) != 0) return false;
  const __m128i space = _mm_cmpeq_epi8(bytes, _mm_set1_epi8(' '));
  // 0x09 to 0x0D: the byte minus 9 is at most 4.
  const __m128i shifted = _mm_sub_epi8(bytes, _mm_set1_epi8(0x09));
  const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(shifted, _mm_set1_epi8(4)), shifted);
  word_bytes = ~static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(space, control))) & 0xFFFFu;
  return true;
}
#else
bool ascii_word_bytes(const char* p, unsigned& word_bytes) {
  word_bytes = 0;
  for (unsigned i = 0; i < 16; ++i) {
    const auto byte = static_cast<unsigned char>(p[i]);
    if (byte >= 0x80) return false;
    word_bytes |= static_cast<unsigned>(byte != ' ' && (byte < 0x09 || byte > 0x0D)) << i;
  }
  return true;
}
#endif

TextCounts count_text(std::string_view text) {
  TextCounts counts;
  counts.bytes = text.size();
  bool in_word = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    unsigned word_bytes = 0;
    if (pos + 16 <= text.size() && ascii_word_bytes(text.data() + pos, word_bytes)) {
      // Most of a bundle: sixteen ASCII bytes at a time. A word starts at a word byte whose
      // predecessor is not one.
      const unsigned before = ((word_bytes << 1) | static_cast<unsigned>(in_word)) & 0xFFFFu;
      counts.characters += count_bits16(word_bytes);
      counts.words += count_bits16(word_bytes & ~before);
      in_word = (word_bytes >> 15) != 0;
      pos += 16;
      continue;
    }
    // A block with other characters (or the last few bytes): one character at a time to the end
    // of the block; a character may reach past it.
    const std::size_t block_end = std::min(text.size(), pos + 16);
    while (pos < block_end) {
      const auto byte = static_cast<unsigned char>(text[pos]);
      bool space;
      if (byte < 0x80) {
        space = byte == ' ' || (byte >= 0x09 && byte <= 0x0D);
        ++pos;
      } else {
        space = is_white_space_scalar(support::decode_utf8(text, pos));
      }
      if (space) {
        in_word = false;
      } else {
        ++counts.characters;
        if (!in_word) ++counts.words;
        in_word = true;
      }
    }
  }
  return counts;
}

std::uint64_t estimate_from_counts(const TextCounts& counts) {
  if (counts.bytes == 0) return 0;
  return std::max<std::uint64_t>(1, counts.words + (counts.characters + 3) / 4);
}

std::string generation_time(const Clock& clock) {
  const auto now = clock ? clock() : std::chrono::system_clock::now();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  return std::to_string(seconds < 0 ? 0 : seconds);
}

struct BundleHeaderFacts {
  std::string root;
  bool git_known = true;  // false: git gave no facts in time, branch and commit are unknown
  std::optional<std::string> branch;
  std::optional<std::string> commit;
  std::optional<bool> dirty;  // none: unknown
  std::optional<std::string> git_warning;
  std::string generated_at;
  std::size_t file_count = 0;
};

constexpr std::string_view kUnknownFact = "unknown";

// The header's git facts. A bundle does not fail because git is slow: when its facts did not come
// in time the header says they are unknown and why.
BundleHeaderFacts git_header_facts(const settings::Result<git_metadata::GitMetadata>& git) {
  BundleHeaderFacts facts;
  if (!git) {
    facts.git_known = false;
    facts.git_warning = "git facts are unavailable: " + git.error().message;
    return facts;
  }
  facts.branch = git->branch;
  facts.commit = git->commit_sha;
  if (git->dirty_working_tree_known) {
    facts.dirty = git->dirty_working_tree;
  } else {
    facts.git_warning = "git could not read the state of the working tree";
  }
  return facts;
}

std::string metadata_block(const BundleHeaderFacts& facts, std::uint64_t printed_estimate) {
  std::string out = "<context_metadata>\nApp: Lanternfold\nRepo root: ";
  out += facts.root;
  out += "\nGit branch: ";
  out += facts.git_known ? facts.branch.value_or("none") : kUnknownFact;
  out += "\nGit commit: ";
  out += facts.git_known ? facts.commit.value_or("none") : kUnknownFact;
  out += "\nDirty working tree: ";
  out += facts.dirty ? (*facts.dirty ? "true" : "false") : kUnknownFact;
  if (facts.git_warning) {
    out += "\nWarning: ";
    out += *facts.git_warning;
  }
  out += "\nGenerated at: ";
  out += facts.generated_at;
  out += "\nSelected files: ";
  out += std::to_string(facts.file_count);
  out += "\nEstimated tokens: ";
  out += std::to_string(printed_estimate);
  out += "\n</context_metadata>";
  return out;
}

std::string diff_metadata_block(const ContextBundleDiffOptions& options,
                                const git_metadata::GitChangedFilesResult& listing) {
  std::string out = "<git_diff_metadata>\nBase: ";
  out += support::trim(options.base_ref);
  out += "\nHead: ";
  out += support::trim(options.head_ref);
  out += "\nComparison: ";
  out += comparison_label(options.comparison_mode);
  out += "\nRange: ";
  out += listing.range_label;
  out += "\nScope: ";
  out += listing.scope_path.value_or("repo root");
  out += "\nChanged files: ";
  out += std::to_string(listing.files.size());
  out += "\nDiff size bytes: ";
  out += std::to_string(listing.diff_size_bytes);
  out += "\nDiff truncated: ";
  out += listing.diff_truncated ? "true" : "false";
  out += "\n</git_diff_metadata>";
  return out;
}

bool lists_deleted_file(const git_metadata::GitChangedFilesResult& listing) {
  return std::any_of(listing.files.begin(), listing.files.end(), [](const git_metadata::GitChangedFile& file) {
    return file.status == git_metadata::GitChangedFileStatus::Deleted;
  });
}

// Everything after the metadata block; it begins with the block's "\n\n" separator, so the
// estimate of a whole rendering is the sum of the counts of the block and of this text.
std::string render_body(ContextBundleFormat format, std::string_view root, std::span<const BundleFile> files,
                        const std::optional<std::string>& diff_metadata, const std::optional<std::string>& diff_text,
                        std::string_view instructions) {
  std::size_t capacity = 4096 + instructions.size() + (diff_text ? diff_text->size() : 0);
  for (const BundleFile& file : files) capacity += file.content.size() + 2 * file.path.size() + 64;
  std::string out;
  out.reserve(capacity);

  out += "\n\n";
  if (format == ContextBundleFormat::Markdown) {
    out += "# Context Bundle\n\n";
    push_git_diff_sections(out, diff_metadata, diff_text);
    if (!files.empty()) {
      out += "## File Map\n\n```text\n";
      out += generate_file_map(root, files);
      out += "\n```\n\n## File Contents\n\n";
      for (const BundleFile& file : files) {
        out += "### File: ";
        out += file.path;
        out += "\n\n";
        append_fenced_code_block(out, code_fence_language(file.extension), file.content);
        out += "\n\n";
      }
    }
    out += "## User Instructions\n\n";
    out += instructions;
    return out;
  }

  push_git_diff_sections(out, diff_metadata, diff_text);
  if (!files.empty()) {
    out += "<file_map>\n";
    out += generate_file_map(root, files);
    out += "\n</file_map>\n\n<file_contents>\n";
    for (std::size_t i = 0; i < files.size(); ++i) {
      if (i > 0) out += '\n';
      out += "File: ";
      out += files[i].path;
      out += '\n';
      append_fenced_code_block(out, code_fence_language(files[i].extension), files[i].content);
      out += '\n';
    }
    out += "</file_contents>\n\n";
  }
  out += "<user_instructions>\n";
  out += instructions;
  out += "\n</user_instructions>";
  return out;
}

settings::Result<std::string> canonical_root_text(std::string_view root) {
  std::error_code error;
  const std::filesystem::path canonical = std::filesystem::canonical(std::filesystem::path(std::string(root)), error);
  if (error) {
    return std::unexpected(
        CommandError::make(support::kPathMissingCode, support::IoError::from_errno(error.value()).text()));
  }
  std::string text = canonical.string();
  if (!support::is_valid_utf8(text)) {
    return std::unexpected(CommandError::make(support::kInvalidPathCode, "Bundle path is not valid UTF-8"));
  }
  return text;
}

std::string redact_text(std::string label, std::string relative_path, std::string content,
                        SecretScannerStrictness strictness) {
  const secret_scanner::SecretScanFile file{std::move(label), std::move(relative_path), std::move(content)};
  return secret_scanner::redact_content_with_strictness(file, strictness);
}

}  // namespace

// ---- Records ----

std::string_view to_string(ContextBundleFormat format) {
  return support::json::variant_name(kFormatNames, format);
}
std::string_view to_string(ContextBundleDiffIncludeMode mode) {
  return support::json::variant_name(kIncludeModeNames, mode);
}

std::expected<ContextBundleFormat, std::string> context_bundle_format_from_json(const Json& json) {
  return support::json::read_enum(json, kFormatNames);
}
std::expected<ContextBundleSecretMode, std::string> context_bundle_secret_mode_from_json(const Json& json) {
  return support::json::read_enum(json, kSecretModeNames);
}
std::expected<ContextBundleDiffIncludeMode, std::string> context_bundle_diff_include_mode_from_json(const Json& json) {
  return support::json::read_enum(json, kIncludeModeNames);
}

git_metadata::GitDiffRequest ContextBundleDiffOptions::request() const {
  return git_metadata::GitDiffRequest{base_ref, head_ref, comparison_mode, scope_path};
}

Json to_json(const ContextBundleDiffOptions& options) {
  Json out = Json::object();
  out["baseRef"] = options.base_ref;
  out["headRef"] = options.head_ref;
  out["comparisonMode"] = git_metadata::to_string(options.comparison_mode);
  out["scopePath"] = support::json::nullable(options.scope_path);
  out["includeMode"] = to_string(options.include_mode);
  return out;
}

std::expected<ContextBundleDiffOptions, std::string> context_bundle_diff_options_from_json(const Json& json) {
  support::json::RecordReader reader(json, "ContextBundleDiffOptions", 5);
  ContextBundleDiffOptions options;
  options.base_ref = reader.required<std::string>("baseRef");
  options.head_ref = reader.required<std::string>("headRef");
  options.comparison_mode = reader.required("comparisonMode", git_metadata::git_diff_comparison_mode_from_json);
  options.scope_path = reader.optional<std::string>("scopePath");
  options.include_mode = reader.required("includeMode", context_bundle_diff_include_mode_from_json);
  if (auto done = reader.finish(); !done) return std::unexpected(std::move(done.error()));
  return options;
}

Json to_json(const ContextBundleMetadataInput& input) {
  Json out = Json::object();
  out["estimatedTokens"] = input.estimated_tokens;
  out["selectedTokens"] = support::json::nullable(input.selected_tokens);
  return out;
}

std::expected<ContextBundleMetadataInput, std::string> context_bundle_metadata_input_from_json(const Json& json) {
  support::json::RecordReader reader(json, "ContextBundleMetadataInput", 2);
  ContextBundleMetadataInput input;
  input.estimated_tokens = reader.required<std::uint64_t>("estimatedTokens");
  input.selected_tokens =
      reader.defaulted<std::optional<std::uint64_t>>("selectedTokens", std::optional<std::uint64_t>{});
  if (auto done = reader.finish(); !done) return std::unexpected(std::move(done.error()));
  return input;
}

Json to_json(const ContextBundleFileSummary& summary) {
  Json out = Json::object();
  out["path"] = summary.path;
  out["relativePath"] = summary.relative_path;
  out["sizeBytes"] = summary.size_bytes;
  return out;
}

std::expected<ContextBundleFileSummary, std::string> context_bundle_file_summary_from_json(const Json& json) {
  support::json::RecordReader reader(json, "ContextBundleFileSummary", 3);
  ContextBundleFileSummary summary;
  summary.path = reader.required<std::string>("path");
  summary.relative_path = reader.required<std::string>("relativePath");
  summary.size_bytes = reader.required<std::uint64_t>("sizeBytes");
  if (auto done = reader.finish(); !done) return std::unexpected(std::move(done.error()));
  return summary;
}

Json to_json(const ContextBundle& bundle) {
  Json files = Json::array();
  for (const auto& summary : bundle.included_files) files.push_back(to_json(summary));
  Json out = Json::object();
  out["content"] = bundle.content;
  out["fileCount"] = bundle.file_count;
  out["estimatedTokens"] = bundle.estimated_tokens;
  out["outputSizeBytes"] = bundle.output_size_bytes;
  out["includedFiles"] = std::move(files);
  return out;
}

std::optional<std::string> to_json_text(const ContextBundle& bundle) {
  if (!bundle.content_known_utf8 && !support::is_valid_utf8(bundle.content)) return std::nullopt;
  // Sized exactly ahead (the numbers take at most 20 digits each), so the reply is never grown
  // and copied on the way.
  std::size_t capacity = support::json::quoted_size(bundle.content) + 256;
  for (const auto& summary : bundle.included_files) {
    if (!support::is_valid_utf8(summary.path) || !support::is_valid_utf8(summary.relative_path)) return std::nullopt;
    capacity += support::json::quoted_size(summary.path) + support::json::quoted_size(summary.relative_path) + 64;
  }
  std::string out;
  out.reserve(capacity);
  out += "{\"content\":";
  support::json::append_quoted(out, bundle.content);
  out += ",\"fileCount\":";
  out += std::to_string(bundle.file_count);
  out += ",\"estimatedTokens\":";
  out += std::to_string(bundle.estimated_tokens);
  out += ",\"outputSizeBytes\":";
  out += std::to_string(bundle.output_size_bytes);
  out += ",\"includedFiles\":[";
  bool first = true;
  for (const auto& summary : bundle.included_files) {
    if (!first) out += ',';
    first = false;
    out += "{\"path\":";
    support::json::append_quoted(out, summary.path);
    out += ",\"relativePath\":";
    support::json::append_quoted(out, summary.relative_path);
    out += ",\"sizeBytes\":";
    out += std::to_string(summary.size_bytes);
    out += '}';
  }
  out += "]}";
  return out;
}

std::expected<ContextBundle, std::string> context_bundle_from_json(const Json& json) {
  support::json::RecordReader reader(json, "ContextBundle", 5);
  ContextBundle bundle;
  bundle.content = reader.required<std::string>("content");
  bundle.file_count = reader.required<std::uint64_t>("fileCount");
  bundle.estimated_tokens = reader.required<std::uint64_t>("estimatedTokens");
  bundle.output_size_bytes = reader.required<std::uint64_t>("outputSizeBytes");
  bundle.included_files = reader.required("includedFiles", [](const Json& value) {
    return support::json::read_list(value, context_bundle_file_summary_from_json);
  });
  if (auto done = reader.finish(); !done) return std::unexpected(std::move(done.error()));
  return bundle;
}

// ---- Building blocks ----

std::string_view comparison_label(git_metadata::GitDiffComparisonMode mode) {
  using Mode = git_metadata::GitDiffComparisonMode;
  switch (mode) {
    case Mode::Refs:
    case Mode::BranchReview: return kBranchReviewLabel;
    case Mode::CommitRange: return "commit range";
    case Mode::Direct: return "direct refs";
    case Mode::Staged: return "staged";
    case Mode::Unstaged: return "unstaged";
  }
  return kBranchReviewLabel;
}

std::uint64_t estimate_bundle_tokens(std::string_view text) {
  return estimate_from_counts(count_text(text));
}

namespace {

settings::Result<BundleFile> read_with(const file_preview::RepositoryReader& reader, std::string_view path) {
  file_preview::FilePreviewOptions options;
  options.load_full = true;
  options.allow_ignored = false;
  auto preview = reader.read(path, options);
  if (!preview) return std::unexpected(std::move(preview.error()));
  return BundleFile{std::move(preview->path), std::move(preview->relative_path), std::move(preview->content),
                    std::move(preview->extension), preview->size_bytes};
}

constexpr unsigned kMaxReadThreads = 8;

}  // namespace

settings::Result<BundleFile> read_bundle_file(std::string_view root, std::string_view path) {
  auto reader = file_preview::RepositoryReader::open(root);
  if (!reader) return std::unexpected(std::move(reader.error()));
  return read_with(**reader, path);
}

settings::Result<std::vector<BundleFile>> read_bundle_files(std::string_view root, std::span<const std::string> paths,
                                                            const std::function<void(BundleFile&)>& after_read) {
  std::vector<BundleFile> files;
  if (paths.empty()) return files;
  auto opened = file_preview::RepositoryReader::open(root);
  if (!opened) return std::unexpected(std::move(opened.error()));
  const file_preview::RepositoryReader& reader = **opened;

  std::vector<std::optional<settings::Result<BundleFile>>> results(paths.size());
  std::atomic<std::size_t> next{0};
  // Files after the first failure are not needed: the answer is that failure.
  std::atomic<std::size_t> first_failure{paths.size()};
  std::mutex fault_mutex;
  std::exception_ptr fault;
  auto work = [&] {
    try {
      for (;;) {
        const std::size_t i = next.fetch_add(1);
        if (i >= paths.size() || i > first_failure.load()) return;
        auto file = read_with(reader, paths[i]);
        if (file && after_read) after_read(*file);
        if (!file) {
          std::size_t seen = first_failure.load();
          while (i < seen && !first_failure.compare_exchange_weak(seen, i)) {
          }
        }
        results[i].emplace(std::move(file));
      }
    } catch (...) {
      std::lock_guard lock(fault_mutex);
      if (!fault) fault = std::current_exception();
      first_failure.store(0);
    }
  };
  const unsigned hardware = std::max(1u, std::thread::hardware_concurrency());
  const auto helpers =
      static_cast<unsigned>(std::min<std::size_t>(std::min(hardware, kMaxReadThreads), paths.size()) - 1);
  std::vector<std::thread> threads;
  threads.reserve(helpers);
  try {
    for (unsigned t = 0; t < helpers; ++t) threads.emplace_back(work);
  } catch (...) {
    // No more threads to be had: the ones started and this one share the work.
  }
  work();
  for (std::thread& thread : threads) thread.join();
  if (fault) std::rethrow_exception(fault);

  files.reserve(paths.size());
  for (auto& result : results) {
    if (!result) break;  // only past a failure
    if (!*result) return std::unexpected(std::move(result->error()));
    files.push_back(std::move(**result));
  }
  return files;
}

secret_scanner::SecretScanFile secret_scan_file_from_user_instructions(std::string_view text) {
  return secret_scanner::SecretScanFile{std::string(kInstructionsLabel), std::string(kInstructionsLabel),
                                        std::string(text)};
}

void push_git_diff_sections(std::string& output, const std::optional<std::string>& diff_metadata_block,
                            const std::optional<std::string>& diff_text) {
  if (diff_metadata_block) {
    output += *diff_metadata_block;
    output += "\n\n";
  }
  if (diff_text) {
    output += "<git_diff>\n";
    append_fenced_code_block(output, "diff", *diff_text);
    output += "\n</git_diff>\n\n";
  }
}

// ---- Operations ----

settings::Result<ContextBundle> generate_context_bundle(std::string_view root, std::span<const std::string> paths,
                                                        std::string_view user_instructions, ContextBundleFormat format,
                                                        ContextBundleSecretMode secret_mode,
                                                        SecretScannerStrictness strictness,
                                                        const ContextBundleMetadataInput& metadata,
                                                        const std::optional<ContextBundleDiffOptions>& diff_options,
                                                        const Clock& clock) {
  const bool diff_only = diff_options && diff_options->include_mode == ContextBundleDiffIncludeMode::DiffOnly;
  if (!diff_only && paths.empty()) {
    return std::unexpected(
        CommandError::make("emptySelection", "Select at least one file before generating a context bundle"));
  }

  const bool redact = secret_mode == ContextBundleSecretMode::Redact;
  std::vector<BundleFile> files;
  if (!diff_only) {
    // Each file is redacted on the thread that read it; the texts are independent of one another.
    std::function<void(BundleFile&)> redact_file;
    if (redact) {
      redact_file = [strictness](BundleFile& file) {
        file.content = redact_text(file.path, file.relative_path, std::move(file.content), strictness);
      };
    }
    auto read = read_bundle_files(root, paths, redact_file);
    if (!read) return std::unexpected(std::move(read.error()));
    files = std::move(*read);
  }

  std::string instructions(user_instructions);
  if (redact && !support::is_blank(instructions)) {
    instructions = redact_text(std::string(kInstructionsLabel), std::string(kInstructionsLabel),
                               std::move(instructions), strictness);
  }

  std::stable_sort(files.begin(), files.end(), [](const BundleFile& a, const BundleFile& b) {
    if (a.relative_path != b.relative_path) return a.relative_path < b.relative_path;
    return a.path < b.path;
  });

  auto canonical_root = canonical_root_text(root);
  if (!canonical_root) return std::unexpected(std::move(canonical_root.error()));

  auto git = git_metadata::detect_git_metadata(root);
  if (!git && git.error().code != git_metadata::kGitTimedOutCode) return std::unexpected(std::move(git.error()));

  BundleHeaderFacts facts = git_header_facts(git);
  facts.root = *canonical_root;
  facts.generated_at = generation_time(clock);
  facts.file_count = files.size();

  std::optional<std::string> diff_metadata;
  std::optional<std::string> diff_text;
  if (diff_options) {
    const git_metadata::GitDiffRequest request = diff_options->request();
    auto listing = git_metadata::list_git_changed_files(root, request);
    if (!listing) return std::unexpected(std::move(listing.error()));
    diff_metadata = diff_metadata_block(*diff_options, *listing);
    const bool include_text =
        diff_options->include_mode != ContextBundleDiffIncludeMode::FullContents || lists_deleted_file(*listing);
    if (include_text) {
      auto text = git_metadata::read_git_diff_text(root, request);
      if (!text) return std::unexpected(std::move(text.error()));
      diff_text = redact ? redact_text(*canonical_root + "/" + std::string(kDiffLabel), std::string(kDiffLabel),
                                       std::move(*text), strictness)
                         : std::move(*text);
    }
  }

  // Only the printed estimate in the metadata block changes between renderings, so the rest of
  // the text is built and counted once; the result is the same as rendering it all again.
  std::string body = render_body(format, *canonical_root, files, diff_metadata, diff_text, instructions);
  const TextCounts body_counts = count_text(body);
  std::uint64_t printed = metadata.estimated_tokens;
  std::string header;
  std::uint64_t estimate = 0;
  for (int round = 1; round <= 3; ++round) {
    header = metadata_block(facts, printed);
    TextCounts counts = count_text(header);
    counts += body_counts;
    estimate = estimate_from_counts(counts);
    if (estimate == printed) break;
    if (round < 3) printed = estimate;
  }

  ContextBundle bundle;
  // The body was given room for the header: it moves up in place instead of being copied.
  bundle.content = std::move(body);
  bundle.content.insert(0, header);
  bundle.file_count = files.size();
  bundle.estimated_tokens = estimate;
  bundle.output_size_bytes = bundle.content.size();
  bundle.included_files.reserve(files.size());
  for (const BundleFile& file : files) {
    bundle.included_files.push_back(ContextBundleFileSummary{file.path, file.relative_path, file.size_bytes});
  }
  // The files' texts and paths were checked when read (redaction puts the marker in place of
  // whole characters) and the root when resolved; what came from elsewhere is checked here.
  bundle.content_known_utf8 =
      support::is_valid_utf8(instructions) && support::is_valid_utf8(facts.branch.value_or("")) &&
      support::is_valid_utf8(facts.commit.value_or("")) && support::is_valid_utf8(diff_metadata.value_or("")) &&
      (!diff_text || support::is_valid_utf8(*diff_text));
  return bundle;
}

settings::Result<secret_scanner::SecretScanResult> scan_context_bundle_for_secrets(
    std::string_view root, std::span<const std::string> paths, std::string_view user_instructions,
    const std::optional<ContextBundleDiffOptions>& diff_options, SecretScannerStrictness strictness) {
  std::vector<secret_scanner::SecretScanFile> texts;
  const bool diff_only = diff_options && diff_options->include_mode == ContextBundleDiffIncludeMode::DiffOnly;
  if (!diff_only) {
    auto files = read_bundle_files(root, paths);
    if (!files) return std::unexpected(std::move(files.error()));
    texts.reserve(files->size() + 2);
    for (BundleFile& file : *files) {
      texts.push_back(
          secret_scanner::SecretScanFile{std::move(file.path), std::move(file.relative_path), std::move(file.content)});
    }
  }

  if (diff_options) {
    const git_metadata::GitDiffRequest request = diff_options->request();
    bool include_text = true;
    if (diff_options->include_mode == ContextBundleDiffIncludeMode::FullContents) {
      auto listing = git_metadata::list_git_changed_files(root, request);
      if (!listing) return std::unexpected(std::move(listing.error()));
      include_text = lists_deleted_file(*listing);
    }
    if (include_text) {
      auto text = git_metadata::read_git_diff_text(root, request);
      if (!text) return std::unexpected(std::move(text.error()));
      texts.push_back(
          secret_scanner::SecretScanFile{std::string(kDiffLabel), std::string(kDiffLabel), std::move(*text)});
    }
  }

  if (!support::is_blank(user_instructions))
    texts.push_back(secret_scan_file_from_user_instructions(user_instructions));

  return secret_scanner::scan_files_with_strictness(texts, strictness);
}

}  // namespace context_bundle
