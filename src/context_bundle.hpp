#pragma once
// The context bundle generator: turns chosen repository files, the repository's git facts, an
// optional git diff and the user's instructions into one text in the XML-tagged or Markdown
// layout, and tells which secrets such a bundle would carry.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bundle_file_map.hpp"
#include "git_metadata.hpp"
#include "secret_scanner.hpp"
#include "settings.hpp"
#include "support/json.hpp"

namespace context_bundle {

using support::json::Json;

// ---- Request records ----

enum class ContextBundleFormat { Xml, Markdown };
enum class ContextBundleSecretMode { None, Redact };
enum class ContextBundleDiffIncludeMode { FullContents, DiffOnly, DiffAndFullContents };

std::string_view to_string(ContextBundleFormat format);         // "xml", "markdown"
std::string_view to_string(ContextBundleDiffIncludeMode mode);  // "fullContents", "diffOnly", ...
[[nodiscard]] std::expected<ContextBundleFormat, std::string> context_bundle_format_from_json(const Json& json);
[[nodiscard]] std::expected<ContextBundleSecretMode, std::string> context_bundle_secret_mode_from_json(
    const Json& json);
[[nodiscard]] std::expected<ContextBundleDiffIncludeMode, std::string> context_bundle_diff_include_mode_from_json(
    const Json& json);

// The git part of a request. Unlike a plain diff request, the comparison mode is required.
struct ContextBundleDiffOptions {
  std::string base_ref;
  std::string head_ref;
  git_metadata::GitDiffComparisonMode comparison_mode = git_metadata::GitDiffComparisonMode::BranchReview;
  std::optional<std::string> scope_path;
  ContextBundleDiffIncludeMode include_mode = ContextBundleDiffIncludeMode::FullContents;

  // The references, mode and scope as given (untrimmed, unchecked: the git module checks them).
  git_metadata::GitDiffRequest request() const;

  bool operator==(const ContextBundleDiffOptions&) const = default;
};

Json to_json(const ContextBundleDiffOptions& options);
[[nodiscard]] std::expected<ContextBundleDiffOptions, std::string> context_bundle_diff_options_from_json(
    const Json& json);

// The interface's own figures sent with a generation request.
struct ContextBundleMetadataInput {
  std::uint64_t estimated_tokens = 0;            // printed by the first rendering
  std::optional<std::uint64_t> selected_tokens;  // accepted, not used

  bool operator==(const ContextBundleMetadataInput&) const = default;
};

Json to_json(const ContextBundleMetadataInput& input);
[[nodiscard]] std::expected<ContextBundleMetadataInput, std::string> context_bundle_metadata_input_from_json(
    const Json& json);

// ---- Result records ----

struct ContextBundleFileSummary {
  std::string path;
  std::string relative_path;
  std::uint64_t size_bytes = 0;

  bool operator==(const ContextBundleFileSummary&) const = default;
};

Json to_json(const ContextBundleFileSummary& summary);
[[nodiscard]] std::expected<ContextBundleFileSummary, std::string> context_bundle_file_summary_from_json(
    const Json& json);

struct ContextBundle {
  std::string content;
  std::uint64_t file_count = 0;
  std::uint64_t estimated_tokens = 0;  // estimate_bundle_tokens of `content`
  std::uint64_t output_size_bytes = 0;
  std::vector<ContextBundleFileSummary> included_files;
  // Set by the generation, which knows every piece of `content` to be UTF-8; never written out.
  // A bundle from anywhere else has its content checked again when it is written.
  bool content_known_utf8 = false;

  bool operator==(const ContextBundle&) const = default;
};

Json to_json(const ContextBundle& bundle);
// The compact JSON text of to_json(bundle), written straight from the bundle (the content may be
// hundreds of megabytes); nothing when a text in it is not valid UTF-8.
std::optional<std::string> to_json_text(const ContextBundle& bundle);
[[nodiscard]] std::expected<ContextBundle, std::string> context_bundle_from_json(const Json& json);

// ---- Operations ----

// The source of the generation time; tests pass a fixed one.
using Clock = std::function<std::chrono::system_clock::time_point()>;

// Takes a text in pieces, in order, as it is written.
using TextSink = std::function<void(std::string_view)>;

[[nodiscard]] settings::Result<ContextBundle> generate_context_bundle(
    std::string_view root, std::span<const std::string> paths, std::string_view user_instructions,
    ContextBundleFormat format, ContextBundleSecretMode secret_mode, settings::SecretScannerStrictness strictness,
    const ContextBundleMetadataInput& metadata, const std::optional<ContextBundleDiffOptions>& diff_options,
    const Clock& clock = {});

// The compact JSON text of the bundle generate_context_bundle makes of the same inputs (the text
// to_json_text writes of it), written while the files are read: each file's text is escaped into
// the reply and freed, so the texts and the reply are never all held at once. Nothing when a text
// that did not come from a file (the instructions, a git name, the diff) is not UTF-8: the JSON
// writer is the one to refuse it.
// With `body`, everything of the content after its metadata block goes to `body` as it is written
// (unescaped, in order) instead of into the reply, whose content is then the metadata block alone:
// the whole content is that block followed by what `body` took.
[[nodiscard]] settings::Result<std::optional<std::string>> generate_context_bundle_reply(
    std::string_view root, std::span<const std::string> paths, std::string_view user_instructions,
    ContextBundleFormat format, ContextBundleSecretMode secret_mode, settings::SecretScannerStrictness strictness,
    const ContextBundleMetadataInput& metadata, const std::optional<ContextBundleDiffOptions>& diff_options,
    const Clock& clock = {}, const TextSink& body = {});

// Scans exactly the texts a bundle with the same inputs would carry: the files, the diff (when
// the include mode puts it in), then the instructions (unless blank).
[[nodiscard]] settings::Result<secret_scanner::SecretScanResult> scan_context_bundle_for_secrets(
    std::string_view root, std::span<const std::string> paths, std::string_view user_instructions,
    const std::optional<ContextBundleDiffOptions>& diff_options, settings::SecretScannerStrictness strictness);

// ---- Building blocks ----

// While a bundle is written, the files read ahead of the writer hold at most about this many
// bytes besides the one it waits for.
inline constexpr std::uint64_t kReadAheadBytes = 8 * 1024 * 1024;

// Lowers that allowance for the life of the object (tests only).
class ScopedReadAheadLimitForTesting {
 public:
  explicit ScopedReadAheadLimitForTesting(std::uint64_t bytes);
  ~ScopedReadAheadLimitForTesting();
  ScopedReadAheadLimitForTesting(const ScopedReadAheadLimitForTesting&) = delete;
  ScopedReadAheadLimitForTesting& operator=(const ScopedReadAheadLimitForTesting&) = delete;

 private:
  std::uint64_t previous_;
};

// Reads one file whole through the preview reader (ignore rules enforced).
[[nodiscard]] settings::Result<BundleFile> read_bundle_file(std::string_view root, std::string_view path);
// Reads the files of a bundle, several at a time: the files in the order of `paths`, or the
// error of the first one (in that order) that cannot be read, as reading them one by one would.
[[nodiscard]] settings::Result<std::vector<BundleFile>> read_bundle_files(std::string_view root,
                                                                          std::span<const std::string> paths);

secret_scanner::SecretScanFile secret_scan_file_from_user_instructions(std::string_view text);

// Appends the diff metadata block and the fenced diff text, each when present.
void push_git_diff_sections(std::string& output, const std::optional<std::string>& diff_metadata_block,
                            const std::optional<std::string>& diff_text);

// Words (runs of non-white-space) plus non-white-space characters divided by 4 rounded up; at
// least 1, and 0 for an empty text.
std::uint64_t estimate_bundle_tokens(std::string_view text);

// "branch review", "commit range", "direct refs", "staged" or "unstaged".
std::string_view comparison_label(git_metadata::GitDiffComparisonMode mode);

}  // namespace context_bundle
