#include "context_bundle.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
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

// Where a bundle's text goes: as it stands (a ContextBundle's content) or escaped for a JSON
// string (the reply). Counts the words and characters of everything written. The texts around
// the files are gathered and counted whole when the next file's text comes; a file's text comes
// counted already (on the thread that read it), and a line feed always lies before and after
// it, so its counts add to those of the texts around it.
class BundleWriter {
 public:
  // Writes into `out` (escaped for a JSON string when `json`), or hands every piece to `sink`
  // when it is set.
  BundleWriter(std::string& out, bool json, const TextSink* sink = nullptr) : out_(out), json_(json), sink_(sink) {}

  void text(std::string_view piece) { pending_ += piece; }

  // `content` between fences of `fence_length` backticks; `counts` are its own.
  void fenced(std::string_view language, std::string_view content, std::size_t fence_length, const TextCounts& counts) {
    fence_.assign(fence_length, '`');
    pending_ += fence_;
    pending_ += language;
    pending_ += '\n';
    flush();
    emit(content);
    counts_ += counts;
    pending_ += '\n';
    pending_ += fence_;
  }

  // Writes the texts gathered so far.
  void flush() {
    counts_ += count_text(pending_);
    emit(pending_);
    pending_.clear();
  }

  // The counts of everything flushed.
  const TextCounts& counts() const { return counts_; }

 private:
  void emit(std::string_view piece) {
    if (sink_ != nullptr) {
      if (!piece.empty()) (*sink_)(piece);
    } else if (json_) {
      support::json::append_escaped(out_, piece);
    } else {
      out_ += piece;
    }
  }

  std::string& out_;
  const bool json_;
  const TextSink* sink_;
  std::string pending_;
  std::string fence_;
  TextCounts counts_;
};

void write_fenced(BundleWriter& out, std::string_view language, std::string_view content) {
  out.fenced(language, content, code_fence_length(content), count_text(content));
}

void write_git_diff_sections(BundleWriter& out, const std::optional<std::string>& diff_metadata_block,
                             const std::optional<std::string>& diff_text) {
  if (diff_metadata_block) {
    out.text(*diff_metadata_block);
    out.text("\n\n");
  }
  if (diff_text) {
    out.text("<git_diff>\n");
    write_fenced(out, "diff", *diff_text);
    out.text("\n</git_diff>\n\n");
  }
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

namespace {

// The reply's text is written directly (the content may be hundreds of megabytes) in the form of
// the JSON writer: the content, the figures, then the files.
constexpr std::string_view kReplyOpening = "{\"content\":\"";
constexpr std::size_t kReplyFiguresSize = 128;  // room for the figures (at most 20 digits each)
constexpr std::size_t kReplySummaryExtra = 64;  // room for a summary besides its two quoted paths

// Closes the content and writes the figures, up to the opening of the file list.
void append_reply_figures(std::string& out, std::uint64_t file_count, std::uint64_t estimated_tokens,
                          std::uint64_t output_size_bytes) {
  out += "\",\"fileCount\":";
  out += std::to_string(file_count);
  out += ",\"estimatedTokens\":";
  out += std::to_string(estimated_tokens);
  out += ",\"outputSizeBytes\":";
  out += std::to_string(output_size_bytes);
  out += ",\"includedFiles\":[";
}

void append_reply_summary(std::string& out, bool first, std::string_view path, std::string_view relative_path,
                          std::uint64_t size_bytes) {
  if (!first) out += ',';
  out += "{\"path\":";
  support::json::append_quoted(out, path);
  out += ",\"relativePath\":";
  support::json::append_quoted(out, relative_path);
  out += ",\"sizeBytes\":";
  out += std::to_string(size_bytes);
  out += '}';
}

constexpr std::string_view kReplyClosing = "]}";

}  // namespace

std::optional<std::string> to_json_text(const ContextBundle& bundle) {
  if (!bundle.content_known_utf8 && !support::is_valid_utf8(bundle.content)) return std::nullopt;
  // Sized exactly ahead, so the reply is never grown and copied on the way.
  std::size_t capacity = kReplyOpening.size() + support::json::escaped_size(bundle.content) + kReplyFiguresSize;
  for (const auto& summary : bundle.included_files) {
    if (!support::is_valid_utf8(summary.path) || !support::is_valid_utf8(summary.relative_path)) return std::nullopt;
    capacity += support::json::quoted_size(summary.path) + support::json::quoted_size(summary.relative_path) +
                kReplySummaryExtra;
  }
  std::string out;
  out.reserve(capacity);
  out += kReplyOpening;
  support::json::append_escaped(out, bundle.content);
  append_reply_figures(out, bundle.file_count, bundle.estimated_tokens, bundle.output_size_bytes);
  bool first = true;
  for (const auto& summary : bundle.included_files) {
    append_reply_summary(out, first, summary.path, summary.relative_path, summary.size_bytes);
    first = false;
  }
  out += kReplyClosing;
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

// Every guard of a whole read (the path, the ignore rules, the kind of file), without the text:
// the file as a bundle places and lists it. A file that passes may still fail when read whole.
settings::Result<BundleFile> resolve_with(const file_preview::RepositoryReader& reader, std::string_view path) {
  auto preview = reader.read_head(path, false, 0);
  if (!preview) return std::unexpected(std::move(preview.error()));
  return BundleFile{std::move(preview->path), std::move(preview->relative_path), std::string(),
                    std::move(preview->extension), preview->size_bytes};
}

constexpr unsigned kMaxReadThreads = 8;

unsigned reading_threads(std::size_t files) {
  const unsigned hardware = std::max(1u, std::thread::hardware_concurrency());
  return static_cast<unsigned>(std::min<std::size_t>(std::min(hardware, kMaxReadThreads), files));
}

// Runs `work` (which must not throw) on `threads` threads, this one among them, and waits for
// them all. When the system gives no more threads, those started share the work.
void run_on_threads(unsigned threads, const std::function<void()>& work) {
  std::vector<std::thread> helpers;
  try {
    helpers.reserve(threads > 1 ? threads - 1 : 0);
    for (unsigned t = 1; t < threads; ++t) helpers.emplace_back(work);
  } catch (...) {
  }
  work();
  for (std::thread& helper : helpers) helper.join();
}

// Calls `attempt(i)` for each i below `count`, several at a time, and returns the first i (in
// that order) for which it returned false, or `count`: the answer of trying them one by one.
// Indices past a failure already seen are not tried.
std::size_t first_failing(std::size_t count, const std::function<bool(std::size_t)>& attempt) {
  if (count == 0) return 0;
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> first_failure{count};
  std::mutex fault_mutex;
  std::exception_ptr fault;
  run_on_threads(reading_threads(count), [&] {
    try {
      for (;;) {
        const std::size_t i = next.fetch_add(1);
        if (i >= count || i > first_failure.load()) return;
        if (attempt(i)) continue;
        std::size_t seen = first_failure.load();
        while (i < seen && !first_failure.compare_exchange_weak(seen, i)) {
        }
      }
    } catch (...) {
      std::lock_guard lock(fault_mutex);
      if (!fault) fault = std::current_exception();
      first_failure.store(0);
    }
  });
  if (fault) std::rethrow_exception(fault);
  return first_failure.load();
}

// The error that reading the files one by one, in order, would stop at, given that the file at
// `limit` fails with `error_at_limit` (a failure of something after all the files when `limit`
// is past the last). Files marked in `read_whole` were read whole already.
CommandError first_read_error(const file_preview::RepositoryReader& reader, std::span<const std::string> paths,
                              std::size_t limit, const std::vector<char>& read_whole, CommandError error_at_limit) {
  std::vector<std::optional<CommandError>> errors(limit);
  const std::size_t failed = first_failing(limit, [&](std::size_t i) {
    if (i < read_whole.size() && read_whole[i]) return true;
    auto file = read_with(reader, paths[i]);
    if (file) return true;
    errors[i] = std::move(file.error());
    return false;
  });
  return failed < limit ? std::move(*errors[failed]) : std::move(error_at_limit);
}

}  // namespace

settings::Result<BundleFile> read_bundle_file(std::string_view root, std::string_view path) {
  auto reader = file_preview::RepositoryReader::open(root);
  if (!reader) return std::unexpected(std::move(reader.error()));
  return read_with(**reader, path);
}

settings::Result<std::vector<BundleFile>> read_bundle_files(std::string_view root, std::span<const std::string> paths) {
  std::vector<BundleFile> files;
  if (paths.empty()) return files;
  auto opened = file_preview::RepositoryReader::open(root);
  if (!opened) return std::unexpected(std::move(opened.error()));
  const file_preview::RepositoryReader& reader = **opened;

  std::vector<std::optional<settings::Result<BundleFile>>> results(paths.size());
  const std::size_t failed = first_failing(paths.size(), [&](std::size_t i) {
    auto file = read_with(reader, paths[i]);
    const bool read = file.has_value();
    results[i].emplace(std::move(file));
    return read;
  });
  if (failed < paths.size()) return std::unexpected(std::move(results[failed]->error()));

  files.reserve(paths.size());
  for (auto& result : results) files.push_back(std::move(**result));
  return files;
}

secret_scanner::SecretScanFile secret_scan_file_from_user_instructions(std::string_view text) {
  return secret_scanner::SecretScanFile{std::string(kInstructionsLabel), std::string(kInstructionsLabel),
                                        std::string(text)};
}

void push_git_diff_sections(std::string& output, const std::optional<std::string>& diff_metadata_block,
                            const std::optional<std::string>& diff_text) {
  BundleWriter writer(output, false);
  write_git_diff_sections(writer, diff_metadata_block, diff_text);
  writer.flush();
}

// ---- Operations ----

namespace {

// Everything a bundle needs before the files' texts are read: its files (placed and listed, not
// read), the root, the git facts and the diff.
struct BundlePlan {
  std::unique_ptr<file_preview::RepositoryReader> reader;  // none when no file is read
  std::vector<BundleFile> files;                           // in the order of the request, without texts
  std::vector<std::size_t> order;                          // indices into `files`, in the bundle's order
  std::string root;                                        // canonical
  BundleHeaderFacts facts;
  std::optional<std::string> diff_metadata;
  std::optional<std::string> diff_text;
  std::string instructions;  // redacted when asked
};

settings::Result<BundlePlan> plan_bundle(std::string_view root, std::span<const std::string> paths,
                                         std::string_view user_instructions, bool redact,
                                         SecretScannerStrictness strictness,
                                         const std::optional<ContextBundleDiffOptions>& diff_options,
                                         const Clock& clock) {
  const bool diff_only = diff_options && diff_options->include_mode == ContextBundleDiffIncludeMode::DiffOnly;
  if (!diff_only && paths.empty()) {
    return std::unexpected(
        CommandError::make("emptySelection", "Select at least one file before generating a context bundle"));
  }

  BundlePlan plan;
  if (!diff_only) {
    auto opened = file_preview::RepositoryReader::open(root);
    if (!opened) return std::unexpected(std::move(opened.error()));
    plan.reader = std::move(*opened);
    const file_preview::RepositoryReader& reader = *plan.reader;
    std::vector<std::optional<settings::Result<BundleFile>>> resolved(paths.size());
    const std::size_t failed = first_failing(paths.size(), [&](std::size_t i) {
      resolved[i].emplace(resolve_with(reader, paths[i]));
      return resolved[i]->has_value();
    });
    if (failed < paths.size()) {
      // An earlier file may fail only when read whole.
      return std::unexpected(first_read_error(reader, paths, failed, {}, std::move(resolved[failed]->error())));
    }
    plan.files.reserve(paths.size());
    for (auto& file : resolved) plan.files.push_back(std::move(**file));
    plan.order.resize(plan.files.size());
    for (std::size_t i = 0; i < plan.order.size(); ++i) plan.order[i] = i;
    std::stable_sort(plan.order.begin(), plan.order.end(), [&](std::size_t a, std::size_t b) {
      const BundleFile& x = plan.files[a];
      const BundleFile& y = plan.files[b];
      if (x.relative_path != y.relative_path) return x.relative_path < y.relative_path;
      return x.path < y.path;
    });
  }
  // A later step's failure is the answer only when every file can be read: reading them comes
  // first.
  auto fail = [&](CommandError error) -> settings::Result<BundlePlan> {
    if (!plan.reader) return std::unexpected(std::move(error));
    return std::unexpected(first_read_error(*plan.reader, paths, paths.size(), {}, std::move(error)));
  };

  plan.instructions = std::string(user_instructions);
  if (redact && !support::is_blank(plan.instructions)) {
    plan.instructions = redact_text(std::string(kInstructionsLabel), std::string(kInstructionsLabel),
                                    std::move(plan.instructions), strictness);
  }

  auto canonical_root = canonical_root_text(root);
  if (!canonical_root) return fail(std::move(canonical_root.error()));
  plan.root = std::move(*canonical_root);

  auto git = git_metadata::detect_git_metadata(root);
  if (!git && git.error().code != git_metadata::kGitTimedOutCode) return fail(std::move(git.error()));
  plan.facts = git_header_facts(git);
  plan.facts.root = plan.root;
  plan.facts.generated_at = generation_time(clock);
  plan.facts.file_count = plan.files.size();

  if (diff_options) {
    const git_metadata::GitDiffRequest request = diff_options->request();
    auto listing = git_metadata::list_git_changed_files(root, request);
    if (!listing) return fail(std::move(listing.error()));
    plan.diff_metadata = diff_metadata_block(*diff_options, *listing);
    const bool include_text =
        diff_options->include_mode != ContextBundleDiffIncludeMode::FullContents || lists_deleted_file(*listing);
    if (include_text) {
      auto text = git_metadata::read_git_diff_text(root, request);
      if (!text) return fail(std::move(text.error()));
      plan.diff_text = redact ? redact_text(plan.root + "/" + std::string(kDiffLabel), std::string(kDiffLabel),
                                            std::move(*text), strictness)
                              : std::move(*text);
    }
  }
  return plan;
}

// True when every text of the plan that did not come from a file checked when read is UTF-8.
bool plan_texts_are_utf8(const BundlePlan& plan) {
  return support::is_valid_utf8(plan.instructions) && support::is_valid_utf8(plan.facts.branch.value_or("")) &&
         support::is_valid_utf8(plan.facts.commit.value_or("")) &&
         support::is_valid_utf8(plan.diff_metadata.value_or("")) &&
         (!plan.diff_text || support::is_valid_utf8(*plan.diff_text));
}

// A file's text as the writer takes it: read, redacted when asked, counted and measured for its
// fences on a reading thread.
struct FileText {
  std::string content;
  TextCounts counts;
  std::size_t fence_length = 0;
};

// How far the reading threads may run ahead of the writer: the files read and not yet written
// count with their sizes on disk, each at least kSmallestReadCharge.
constexpr std::uint64_t kSmallestReadCharge = 4096;

std::atomic<std::uint64_t>& read_ahead_limit() {
  static std::atomic<std::uint64_t> limit{kReadAheadBytes};
  return limit;
}

struct ReadFailure {
  std::size_t position;  // in the bundle's order
  CommandError error;
};

// Reads the plan's files in the bundle's order on several threads and hands each text in turn to
// `write` on this thread, freeing it once written: the texts are never all held at once. Stops at
// the first file (in the bundle's order) that cannot be read.
std::optional<ReadFailure> stream_files(const BundlePlan& plan, std::span<const std::string> paths,
                                        const std::function<FileText(BundleFile&&)>& prepare,
                                        const std::function<void(const BundleFile&, const FileText&)>& write) {
  const std::size_t count = plan.order.size();
  const std::uint64_t allowance = read_ahead_limit().load();
  std::vector<std::optional<settings::Result<FileText>>> slots(count);
  std::mutex mutex;
  std::condition_variable filled;  // the writer waits for its next file
  std::condition_variable room;    // the readers wait for the writer to move on
  std::size_t next = 0;            // the next position to read
  std::uint64_t ahead = 0;         // the charge of the positions read or being read, not written
  std::size_t awaited = count;     // the position the writer waits for, if any
  bool stop = false;
  std::exception_ptr fault;

  auto charge = [&](std::size_t position) {
    return std::max(plan.files[plan.order[position]].size_bytes, kSmallestReadCharge);
  };
  auto read_one = [&](std::size_t position) -> settings::Result<FileText> {
    const std::size_t index = plan.order[position];
    auto file = read_with(*plan.reader, paths[index]);
    if (!file) return std::unexpected(std::move(file.error()));
    if (file->path != plan.files[index].path) {
      // Its place in the bundle and in the map were decided by the file found before.
      return std::unexpected(CommandError::from_io(
          "Unable to read preview file", support::IoError::custom("file was replaced while it was being read")));
    }
    return prepare(std::move(*file));
  };
  auto read_ahead = [&] {
    try {
      for (;;) {
        std::size_t position = 0;
        {
          std::unique_lock lock(mutex);
          room.wait(lock, [&] { return stop || next >= count || ahead == 0 || ahead + charge(next) <= allowance; });
          if (stop || next >= count) return;
          position = next++;
          ahead += charge(position);
        }
        auto text = read_one(position);
        bool wanted = false;
        {
          std::lock_guard lock(mutex);
          slots[position].emplace(std::move(text));
          wanted = position == awaited;
        }
        if (wanted) filled.notify_one();
      }
    } catch (...) {
      {
        std::lock_guard lock(mutex);
        if (!fault) fault = std::current_exception();
        stop = true;
      }
      filled.notify_one();
      room.notify_all();
    }
  };

  std::vector<std::thread> readers;
  auto stop_readers = [&] {
    {
      std::lock_guard lock(mutex);
      stop = true;
    }
    room.notify_all();
    for (std::thread& reader : readers) reader.join();
    readers.clear();
  };
  struct JoinOnExit {
    decltype(stop_readers)& join;
    ~JoinOnExit() { join(); }
  } join_on_exit{stop_readers};
  try {
    const unsigned threads = reading_threads(count);
    readers.reserve(threads);
    for (unsigned t = 0; t < threads; ++t) readers.emplace_back(read_ahead);
  } catch (...) {
    // No more threads to be had: the ones started read, and the writer reads what nobody has.
  }

  std::optional<ReadFailure> failure;
  for (std::size_t position = 0; position < count; ++position) {
    std::optional<settings::Result<FileText>> text;
    {
      std::unique_lock lock(mutex);
      awaited = position;
      filled.wait(lock, [&] { return slots[position].has_value() || fault || next == position; });
      awaited = count;
      if (fault) break;
      if (slots[position]) {
        text = std::move(slots[position]);
        slots[position].reset();
      } else {
        next = position + 1;  // nobody reads it: the writer does
        ahead += charge(position);
      }
    }
    if (!text) text.emplace(read_one(position));
    if (!*text) {
      failure = ReadFailure{position, std::move(text->error())};
      break;
    }
    write(plan.files[plan.order[position]], **text);
    text.reset();
    bool refill = false;
    {
      std::lock_guard lock(mutex);
      ahead -= charge(position);
      // The readers start again once half the allowance is free, not for every file written.
      refill = ahead <= allowance / 2;
    }
    if (refill) room.notify_all();
  }
  stop_readers();
  if (fault) std::rethrow_exception(fault);
  return failure;
}

// The generated text: the content, or the reply holding it.
struct GeneratedText {
  std::string text;
  std::uint64_t estimated_tokens = 0;
  std::uint64_t output_size_bytes = 0;
};

// Writes the bundle of `plan`, as it stands or (`json`) as its whole reply; with `body`, what
// follows the metadata block goes there instead.
settings::Result<GeneratedText> write_bundle(const BundlePlan& plan, std::span<const std::string> paths,
                                             ContextBundleFormat format, bool redact,
                                             SecretScannerStrictness strictness,
                                             const ContextBundleMetadataInput& metadata, bool json,
                                             const TextSink& body_sink = {}) {
  const bool markdown = format == ContextBundleFormat::Markdown;
  const std::string file_map = plan.files.empty() ? std::string() : generate_file_map(plan.root, plan.files);

  // Room for the text as it stands: every piece but the files' fences is known (they are rarely
  // longer than a dozen backticks), and a file larger than a whole read allows is refused. The
  // header takes at most its size with an estimate of twenty digits. The text grows if it has to.
  const std::size_t header_room = 4096 + metadata_block(plan.facts, std::numeric_limits<std::uint64_t>::max()).size();
  std::size_t plain = header_room + plan.instructions.size() + file_map.size() +
                      plan.diff_metadata.value_or("").size() + plan.diff_text.value_or("").size();
  for (const BundleFile& file : plan.files) {
    plain += std::min(file.size_bytes, file_preview::kMaxWholeReadBytes) + file.path.size() + 64;
  }
  // Redaction may put the marker in place of something shorter.
  if (redact) plain += plain / 16;
  GeneratedText out;
  if (json) {
    // Twice the text holds its escaped form when no more than every other byte is a line feed, a
    // tab, a quote or a backslash; a text with more to escape (control characters) grows the
    // reply. A page of it is backed by memory only once written, so the room left over costs
    // address space alone.
    std::size_t summaries = kReplyFiguresSize + kReplyClosing.size();
    for (const BundleFile& file : plan.files) {
      summaries +=
          support::json::quoted_size(file.path) + support::json::quoted_size(file.relative_path) + kReplySummaryExtra;
    }
    out.text.reserve(kReplyOpening.size() + 2 * (body_sink ? header_room : plain) + summaries);
    out.text += kReplyOpening;
  } else {
    out.text.reserve(plain);
  }
  const std::size_t content_start = out.text.size();

  // Everything after the metadata block; it begins with the block's "\n\n" separator, so the
  // estimate of the whole text is the sum of the counts of the block and of this part.
  BundleWriter body(out.text, json, body_sink ? &body_sink : nullptr);
  body.text("\n\n");
  if (markdown) body.text("# Context Bundle\n\n");
  write_git_diff_sections(body, plan.diff_metadata, plan.diff_text);
  if (!plan.files.empty()) {
    body.text(markdown ? "## File Map\n\n```text\n" : "<file_map>\n");
    body.text(file_map);
    body.text(markdown ? "\n```\n\n## File Contents\n\n" : "\n</file_map>\n\n<file_contents>\n");

    auto prepare = [&](BundleFile&& file) {
      if (redact) file.content = redact_text(file.path, file.relative_path, std::move(file.content), strictness);
      FileText text;
      text.counts = count_text(file.content);
      text.fence_length = code_fence_length(file.content);
      text.content = std::move(file.content);
      return text;
    };
    bool first = true;
    auto write = [&](const BundleFile& file, const FileText& text) {
      if (markdown) {
        body.text("### File: ");
        body.text(file.path);
        body.text("\n\n");
      } else {
        if (!first) body.text("\n");
        body.text("File: ");
        body.text(file.path);
        body.text("\n");
      }
      first = false;
      body.fenced(code_fence_language(file.extension), text.content, text.fence_length, text.counts);
      body.text(markdown ? "\n\n" : "\n");
    };
    if (auto failure = stream_files(plan, paths, prepare, write)) {
      std::vector<char> read_whole(paths.size(), 0);
      for (std::size_t position = 0; position < failure->position; ++position) read_whole[plan.order[position]] = 1;
      return std::unexpected(
          first_read_error(*plan.reader, paths, plan.order[failure->position], read_whole, std::move(failure->error)));
    }
    if (!markdown) body.text("</file_contents>\n\n");
  }
  if (markdown) {
    body.text("## User Instructions\n\n");
    body.text(plan.instructions);
  } else {
    body.text("<user_instructions>\n");
    body.text(plan.instructions);
    body.text("\n</user_instructions>");
  }
  body.flush();

  // The printed estimate is the only part of the header that changes between renderings: the
  // body is written and counted once, and the result is the same as rendering it all again.
  std::uint64_t printed = metadata.estimated_tokens;
  std::string header;
  TextCounts counts;
  for (int round = 1; round <= 3; ++round) {
    header = metadata_block(plan.facts, printed);
    counts = count_text(header);
    counts += body.counts();
    out.estimated_tokens = estimate_from_counts(counts);
    if (out.estimated_tokens == printed) break;
    if (round < 3) printed = out.estimated_tokens;
  }
  out.output_size_bytes = counts.bytes;
  // There is room for the header: the body moves up in place instead of being copied.
  if (json) {
    std::string escaped;
    support::json::append_escaped(escaped, header);
    out.text.insert(content_start, escaped);
    append_reply_figures(out.text, plan.files.size(), out.estimated_tokens, out.output_size_bytes);
    bool first = true;
    for (const std::size_t index : plan.order) {
      const BundleFile& file = plan.files[index];
      append_reply_summary(out.text, first, file.path, file.relative_path, file.size_bytes);
      first = false;
    }
    out.text += kReplyClosing;
  } else {
    out.text.insert(content_start, header);
  }
  return out;
}

}  // namespace

ScopedReadAheadLimitForTesting::ScopedReadAheadLimitForTesting(std::uint64_t bytes)
    : previous_(read_ahead_limit().exchange(bytes)) {}

ScopedReadAheadLimitForTesting::~ScopedReadAheadLimitForTesting() {
  read_ahead_limit().store(previous_);
}

settings::Result<ContextBundle> generate_context_bundle(std::string_view root, std::span<const std::string> paths,
                                                        std::string_view user_instructions, ContextBundleFormat format,
                                                        ContextBundleSecretMode secret_mode,
                                                        SecretScannerStrictness strictness,
                                                        const ContextBundleMetadataInput& metadata,
                                                        const std::optional<ContextBundleDiffOptions>& diff_options,
                                                        const Clock& clock) {
  const bool redact = secret_mode == ContextBundleSecretMode::Redact;
  auto plan = plan_bundle(root, paths, user_instructions, redact, strictness, diff_options, clock);
  if (!plan) return std::unexpected(std::move(plan.error()));
  auto written = write_bundle(*plan, paths, format, redact, strictness, metadata, false);
  if (!written) return std::unexpected(std::move(written.error()));

  ContextBundle bundle;
  bundle.content = std::move(written->text);
  bundle.file_count = plan->files.size();
  bundle.estimated_tokens = written->estimated_tokens;
  bundle.output_size_bytes = written->output_size_bytes;
  bundle.included_files.reserve(plan->files.size());
  for (const std::size_t index : plan->order) {
    BundleFile& file = plan->files[index];
    bundle.included_files.push_back(
        ContextBundleFileSummary{std::move(file.path), std::move(file.relative_path), file.size_bytes});
  }
  // The files' texts and paths were checked when read (redaction puts the marker in place of
  // whole characters) and the root when resolved; what came from elsewhere is checked here.
  bundle.content_known_utf8 = plan_texts_are_utf8(*plan);
  return bundle;
}

settings::Result<std::optional<std::string>> generate_context_bundle_reply(
    std::string_view root, std::span<const std::string> paths, std::string_view user_instructions,
    ContextBundleFormat format, ContextBundleSecretMode secret_mode, SecretScannerStrictness strictness,
    const ContextBundleMetadataInput& metadata, const std::optional<ContextBundleDiffOptions>& diff_options,
    const Clock& clock, const TextSink& body) {
  const bool redact = secret_mode == ContextBundleSecretMode::Redact;
  auto plan = plan_bundle(root, paths, user_instructions, redact, strictness, diff_options, clock);
  if (!plan) return std::unexpected(std::move(plan.error()));
  if (!plan_texts_are_utf8(*plan)) return std::optional<std::string>();
  auto written = write_bundle(*plan, paths, format, redact, strictness, metadata, true, body);
  if (!written) return std::unexpected(std::move(written.error()));
  return std::optional<std::string>(std::move(written->text));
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
