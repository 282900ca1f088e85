#include "secret_scanner.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fmt/format.h>
#include <re2/re2.h>
#include <unicode/uset.h>

#include "support/unicode.hpp"

namespace secret_scanner {
namespace {

// RE2's \s and \b are ASCII-only, while the rules mean Unicode white space and Unicode word
// boundaries. White space is therefore spelled out as the White_Space property, and a word
// boundary is written as a consumed neighbour character that is not a Unicode word character
// (or the edge of the text), with the secret itself captured in a group.

// The White_Space property, for use inside a character class.
constexpr std::string_view kWhiteSpaceClassBody =
    R"(\t\n\x{0B}\f\r \x{85}\x{A0}\x{1680}\x{2000}-\x{200A}\x{2028}\x{2029}\x{202F}\x{205F}\x{3000})";

// Unicode word characters (Alphabetic, marks, decimal digits, connector punctuation and the join
// controls), as the body of an RE2 character class built from ICU's property data.
const std::string& word_class_body() {
  static const std::string* const body = [] {
    UErrorCode status = U_ZERO_ERROR;
    const UChar pattern[] = u"[[:Alphabetic:][:M:][:Nd:][:Pc:][:Join_Control:]]";
    USet* set = uset_openPattern(pattern, -1, &status);
    if (U_FAILURE(status)) {
      std::fprintf(stderr, "secret scanner: cannot build the word character set\n");
      std::abort();
    }
    auto* text = new std::string();
    UChar32 low = 0;
    UChar32 high = 0;
    const int32_t count = uset_getItemCount(set);
    for (int32_t i = 0; i < count; ++i) {
      UErrorCode item_status = U_ZERO_ERROR;
      if (uset_getItem(set, i, &low, &high, nullptr, 0, &item_status) != 0) continue;  // strings
      *text += fmt::format(R"(\x{{{:X}}})", low);
      if (high != low) *text += fmt::format(R"(-\x{{{:X}}})", high);
    }
    uset_close(set);
    return text;
  }();
  return *body;
}

std::string whitespace_class() {
  return fmt::format("[{}]", kWhiteSpaceClassBody);
}

// Before the secret: the start of the text or a character that is not a word character.
std::string word_boundary_before() {
  return fmt::format("(?-i:^|[^{}])", word_class_body());
}
// After a secret ending in a word character: the end of the text or a non-word character.
std::string word_boundary_after_word() {
  return fmt::format("(?-i:$|[^{}])", word_class_body());
}

const re2::RE2& compile_once(const std::string& pattern) {
  re2::RE2::Options options;
  options.set_log_errors(false);
  // Large Unicode classes make big automata; a roomy budget keeps the DFA from falling back
  // to the much slower NFA on long texts.
  options.set_max_mem(std::int64_t{64} << 20);
  auto* compiled = new re2::RE2(pattern, options);
  if (!compiled->ok()) {
    std::fprintf(stderr, "secret scanner: pattern does not compile: %s\n", compiled->error().c_str());
    std::abort();
  }
  return *compiled;
}

std::string assignment_pattern(std::string_view names, int min_quoted, std::string_view bare_repeat) {
  const std::string ws = whitespace_class();
  return fmt::format(R"re((?i)(?:^|[{0}{{,])["']?([A-Za-z0-9_.-]*(?:{1})[A-Za-z0-9_.-]*)["']?{2}*[:=]{2}*)re"
                     R"re((?:"([^"\r\n]{{{3},}})"|'([^'\r\n]{{{3},}})'|([^{0},;#]{4})))re",
                     kWhiteSpaceClassBody, names, ws, min_quoted, bare_repeat);
}

struct Detector {
  const re2::RE2& (*pattern)();
  std::string_view id;
  SecretSeverity severity;
  std::string_view recommendation;
};

constexpr std::string_view kAssignmentRecommendation =
    "Replace the sensitive assignment value with a placeholder before copying context.";
constexpr std::string_view kStrictRecommendation =
    "Strict scanner mode flagged this credential-like assignment. Replace the value with a placeholder "
    "before sharing context.";

const std::array<Detector, 8>& pattern_detectors() {
  static const std::array<Detector, 8> detectors{{
      {aws_access_key_regex, "aws_access_key_id", SecretSeverity::Warning,
       "Rotate the AWS access key and remove it from the selected context."},
      {github_token_regex, "github_token", SecretSeverity::Critical,
       "Revoke the GitHub token and remove it from the selected context."},
      {openai_key_regex, "openai_api_key", SecretSeverity::Critical,
       "Revoke the OpenAI API key and remove it from the selected context."},
      {bearer_token_regex, "bearer_token", SecretSeverity::Warning,
       "Remove bearer tokens from generated context unless they are intentionally public test values."},
      {ssh_private_key_regex, "ssh_private_key_block", SecretSeverity::Critical,
       "Remove the SSH private key block and rotate the key if it was real."},
      {pem_private_key_regex, "pem_private_key_block", SecretSeverity::Critical,
       "Remove the PEM private key block and rotate the key if it was real."},
      {database_url_regex, "database_url_with_password", SecretSeverity::Critical,
       "Remove the database URL or replace the password with a placeholder."},
      {rpc_url_regex, "rpc_url_with_api_key", SecretSeverity::Warning,
       "Remove RPC provider API keys or replace them with placeholders before sharing context."},
  }};
  return detectors;
}

struct FilenameRule {
  std::string_view id;
  SecretSeverity severity;
  std::string_view recommendation;
};

constexpr FilenameRule kEnvFile{"risky_filename_env", SecretSeverity::Warning,
                                ".env-style files often contain credentials. Exclude the file or redact secret "
                                "values before copying."};
constexpr FilenameRule kPemFile{"risky_filename_pem", SecretSeverity::Critical,
                                "PEM files often contain private keys. Exclude this file unless it is a public "
                                "certificate."};
constexpr FilenameRule kKeyFile{"risky_filename_key", SecretSeverity::Critical,
                                "Key files often contain private material. Exclude this file unless it is known "
                                "public test data."};
constexpr FilenameRule kNpmrcFile{"risky_filename_npmrc", SecretSeverity::Warning,
                                  ".npmrc may contain package registry tokens. Exclude it or redact tokens."};
constexpr FilenameRule kPypircFile{"risky_filename_pypirc", SecretSeverity::Warning,
                                   ".pypirc may contain package registry credentials. Exclude it or redact "
                                   "credentials."};
constexpr FilenameRule kCredentialsFile{"risky_filename_credentials_json", SecretSeverity::Critical,
                                        "credentials.json often contains cloud credentials. Exclude it or redact "
                                        "all secrets."};
constexpr FilenameRule kKeystoreFile{"risky_filename_keystore", SecretSeverity::Critical,
                                     "Keystore files may contain encrypted private keys. Exclude them from shared "
                                     "context."};

bool contains(std::string_view text, std::string_view needle) {
  return text.find(needle) != std::string_view::npos;
}

bool contains_any(std::string_view text, std::initializer_list<std::string_view> needles) {
  return std::any_of(needles.begin(), needles.end(), [&](std::string_view n) { return contains(text, n); });
}

// The last component of a "/"-separated path the way a path library sees it: empty and "."
// pieces do not count, and a path ending in ".." has no name. Without a name, the whole text.
std::string_view last_path_component(std::string_view path) {
  std::string_view last;
  bool found = false;
  std::size_t pos = 0;
  while (pos <= path.size()) {
    const std::size_t slash = std::min(path.find('/', pos), path.size());
    const std::string_view piece = path.substr(pos, slash - pos);
    if (!piece.empty() && piece != ".") {
      last = piece;
      found = true;
    }
    pos = slash + 1;
  }
  if (!found || last == "..") return path;
  return last;
}

const FilenameRule* filename_rule(std::string_view relative_path) {
  const std::string name = support::to_lower(last_path_component(relative_path));
  const std::string path = support::to_lower(relative_path);
  if (name == ".env" || name.starts_with(".env.")) return &kEnvFile;
  if (name.ends_with(".pem")) return &kPemFile;
  if (name.ends_with(".key")) return &kKeyFile;
  if (name == ".npmrc") return &kNpmrcFile;
  if (name == ".pypirc") return &kPypircFile;
  if (name == "credentials.json") return &kCredentialsFile;
  if (contains(path, "keystore") || contains(path, "key-store")) return &kKeystoreFile;
  return nullptr;
}

// Line facts for the previews of one text, built on the first finding so that a text with
// many findings does not recount its lines for each of them.
class LineIndex {
 public:
  explicit LineIndex(std::string_view content) : content_(content) {}

  // Number of line feeds before `offset`.
  std::size_t line_feeds_before(std::size_t offset) {
    build();
    return static_cast<std::size_t>(std::lower_bound(feeds_.begin(), feeds_.end(), offset) - feeds_.begin());
  }
  std::size_t line_start(std::size_t offset) {
    const std::size_t before = line_feeds_before(offset);
    return before == 0 ? 0 : feeds_[before - 1] + 1;
  }
  // Position of the first line feed at or after `offset`, or the end of the text.
  std::size_t line_end(std::size_t offset) {
    build();
    const auto it = std::lower_bound(feeds_.begin(), feeds_.end(), offset);
    return it == feeds_.end() ? content_.size() : *it;
  }
  // First position of the line [start, end) that is not white space (end when all of it is).
  std::size_t first_non_space(std::size_t start, std::size_t end) {
    refresh(start, end);
    return first_non_space_;
  }
  // Position just after the last character of the line [start, end) that is not white space.
  std::size_t last_non_space_end(std::size_t start, std::size_t end) {
    refresh(start, end);
    return last_non_space_end_;
  }

 private:
  void build() {
    if (built_) return;
    built_ = true;
    for (std::size_t pos = content_.find('\n'); pos != std::string_view::npos; pos = content_.find('\n', pos + 1)) {
      feeds_.push_back(pos);
    }
  }
  void refresh(std::size_t start, std::size_t end) {
    if (cached_ && start == cached_start_ && end == cached_end_) return;
    const std::string_view line = content_.substr(start, end - start);
    const std::string_view trimmed_front = support::trim_start(line);
    first_non_space_ = end - trimmed_front.size();
    last_non_space_end_ = start + support::trim_end(line).size();
    cached_ = true;
    cached_start_ = start;
    cached_end_ = end;
  }

  std::string_view content_;
  std::vector<std::size_t> feeds_;
  bool built_ = false;
  bool cached_ = false;
  std::size_t cached_start_ = 0;
  std::size_t cached_end_ = 0;
  std::size_t first_non_space_ = 0;
  std::size_t last_non_space_end_ = 0;
};

// Appends at most `limit` scalar values of `text`; returns how many were appended.
std::size_t append_scalars(std::string& out, std::string_view text, std::size_t limit) {
  const std::string_view prefix = support::scalar_prefix(text, limit);
  out.append(prefix);
  return support::scalar_count(prefix);
}

using Range = std::pair<std::size_t, std::size_t>;

// Sorts ranges and merges those that overlap or touch.
std::vector<Range> merge_ranges(std::vector<Range> ranges) {
  std::sort(ranges.begin(), ranges.end());
  std::vector<Range> merged;
  for (const Range& range : ranges) {
    if (!merged.empty() && range.first <= merged.back().second) {
      merged.back().second = std::max(merged.back().second, range.second);
    } else {
      merged.push_back(range);
    }
  }
  return merged;
}

// The line around [start, end), less the leading white space of its first line and the trailing
// white space of its last, with every masked range shown as the marker, cut to 240 characters.
// `masks` is sorted and disjoint and covers [start, end).
std::string build_preview(std::string_view content, LineIndex& lines, std::size_t start, std::size_t end,
                          std::span<const Range> masks) {
  const std::size_t line_start = lines.line_start(start);
  const std::size_t line_end = lines.line_end(end);
  const std::size_t before_from = std::min(lines.first_non_space(line_start, lines.line_end(start)), start);
  const std::size_t after_to = std::max(lines.last_non_space_end(lines.line_start(end), line_end), end);

  std::string preview;
  std::size_t used = 0;
  std::size_t pos = before_from;
  auto mask = std::upper_bound(masks.begin(), masks.end(), before_from,
                               [](std::size_t offset, const Range& range) { return offset < range.second; });
  while (used < kPreviewMaxChars) {
    const bool mask_ahead = mask != masks.end() && mask->first < after_to;
    const std::size_t text_end = mask_ahead ? std::max(mask->first, pos) : after_to;
    if (pos < text_end) {
      used += append_scalars(preview, content.substr(pos, text_end - pos), kPreviewMaxChars - used);
      pos = text_end;
    } else if (mask_ahead) {
      used += append_scalars(preview, kRedactionMarker, kPreviewMaxChars - used);
      pos = mask->second;
      ++mask;
    } else {
      break;
    }
  }
  return preview;
}

SecretMatch build_match(const SecretScanFile& file, LineIndex& lines, std::size_t start, std::size_t end,
                        std::string_view detector_id, SecretSeverity severity, std::string_view recommendation) {
  const Range own{start, end};
  SecretMatch match;
  match.finding.file = file.file;
  match.finding.relative_path = file.relative_path;
  match.finding.line_number = 1 + lines.line_feeds_before(start);
  match.finding.detector_id = std::string(detector_id);
  match.finding.severity = severity;
  match.finding.redacted_preview = build_preview(file.content, lines, start, end, std::span<const Range>(&own, 1));
  match.finding.recommendation = std::string(recommendation);
  match.start = start;
  match.end = end;
  return match;
}

// A preview must not show another finding of the same text in clear (two secrets on one line,
// or an assignment value that is only part of a longer token), so once all findings of a text
// are known every preview masks all of them.
void mask_other_findings(const SecretScanFile& file, LineIndex& lines, std::vector<SecretMatch>& matches) {
  std::vector<Range> ranges;
  for (const SecretMatch& match : matches) {
    if (match.start && match.end && *match.start < *match.end) ranges.emplace_back(*match.start, *match.end);
  }
  if (ranges.size() < 2) return;
  const std::vector<Range> merged = merge_ranges(std::move(ranges));
  for (SecretMatch& match : matches) {
    if (!match.start || !match.end || *match.start >= *match.end) continue;
    match.finding.redacted_preview = build_preview(file.content, lines, *match.start, *match.end, merged);
  }
}

std::size_t offset_in(std::string_view text, const re2::StringPiece& piece) {
  return static_cast<std::size_t>(piece.data() - text.data());
}

// Start of the character before `pos` (0 at the start of the text).
std::size_t previous_char_start(std::string_view text, std::size_t pos) {
  if (pos == 0) return 0;
  --pos;
  while (pos > 0 && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) --pos;
  return pos;
}

// Value groups of the assignment patterns: double-quoted, single-quoted or bare.
struct Assignment {
  std::string_view name;
  std::size_t value_start;
  std::size_t value_end;
};

template <typename Visit>
void for_each_assignment(const re2::RE2& pattern, std::string_view content, Visit&& visit) {
  std::array<re2::StringPiece, 5> groups;
  const re2::StringPiece text(content.data(), content.size());
  std::size_t pos = 0;
  while (pos <= content.size() && pattern.Match(text, pos, content.size(), re2::RE2::UNANCHORED, groups.data(),
                                                static_cast<int>(groups.size()))) {
    const re2::StringPiece* value = nullptr;
    for (std::size_t g = 2; g <= 4; ++g) {
      if (groups[g].data() != nullptr) {
        value = &groups[g];
        break;
      }
    }
    const std::size_t match_end = offset_in(content, groups[0]) + groups[0].size();
    if (value != nullptr) {
      const std::size_t start = offset_in(content, *value);
      visit(Assignment{std::string_view(groups[1].data(), groups[1].size()), start, start + value->size()});
    }
    // Every match holds at least a name and a separator, so the scan always moves forward.
    pos = std::max(match_end, pos + 1);
  }
}

void scan_assignments(const SecretScanFile& file, LineIndex& lines, std::vector<SecretMatch>& matches) {
  const std::string_view content = file.content;
  for_each_assignment(assignment_regex(), content, [&](const Assignment& assignment) {
    const std::string name = support::to_lower(assignment.name);
    if (contains_any(name, {"public_key", "pubkey"})) return;
    const bool sensitive = contains_any(name, {"secret", "token", "password", "private_key", "privatekey", "mnemonic",
                                               "api_key", "apikey", "access_key"}) ||
                           name.ends_with("_key") || name == "key";
    if (!sensitive) return;
    const std::string_view value =
        content.substr(assignment.value_start, assignment.value_end - assignment.value_start);
    if (is_placeholder_value(value)) return;
    if (contains_any(name, {"private_key", "privatekey", "deployer_key", "wallet_key", "secret_key"}) &&
        re2::RE2::FullMatch(re2::StringPiece(value.data(), value.size()), ethereum_private_key_value_regex())) {
      matches.push_back(build_match(file, lines, assignment.value_start, assignment.value_end, "ethereum_private_key",
                                    SecretSeverity::Critical, kAssignmentRecommendation));
      return;
    }
    const SecretSeverity severity = contains_any(name, {"private", "mnemonic", "password", "secret"})
                                        ? SecretSeverity::Critical
                                        : SecretSeverity::Warning;
    matches.push_back(build_match(file, lines, assignment.value_start, assignment.value_end, "env_sensitive_assignment",
                                  severity, kAssignmentRecommendation));
  });
}

void scan_strict_assignments(const SecretScanFile& file, LineIndex& lines, std::vector<SecretMatch>& matches) {
  const std::string_view content = file.content;
  for_each_assignment(strict_assignment_regex(), content, [&](const Assignment& assignment) {
    const std::string name = support::to_lower(assignment.name);
    if (contains(name, "public")) return;
    const std::string_view value =
        content.substr(assignment.value_start, assignment.value_end - assignment.value_start);
    if (is_placeholder_value(value)) return;
    matches.push_back(build_match(file, lines, assignment.value_start, assignment.value_end,
                                  "strict_sensitive_assignment", SecretSeverity::Warning, kStrictRecommendation));
  });
}

void detect_with_lines(const SecretScanFile& file, LineIndex& lines, const re2::RE2& pattern,
                       std::string_view detector_id, SecretSeverity severity, std::string_view recommendation,
                       std::vector<SecretMatch>& matches) {
  const std::string_view content = file.content;
  const re2::StringPiece text(content.data(), content.size());
  // Patterns with capture groups carry consumed word-boundary neighbours: the secret starts
  // where group 1 starts and ends where the last group that took part ends. Without groups the
  // whole match is the secret.
  const int group_count = pattern.NumberOfCapturingGroups();
  std::vector<re2::StringPiece> groups(static_cast<std::size_t>(group_count) + 1);
  std::size_t pos = 0;
  while (pos <= content.size() &&
         pattern.Match(text, pos, content.size(), re2::RE2::UNANCHORED, groups.data(), group_count + 1)) {
    std::size_t start = offset_in(content, groups[0]);
    std::size_t end = start + groups[0].size();
    if (group_count > 0) {
      start = offset_in(content, groups[1]);
      end = start + groups[1].size();
      for (int g = 2; g <= group_count; ++g) {
        if (groups[static_cast<std::size_t>(g)].data() == nullptr) continue;
        end = std::max(
            end, offset_in(content, groups[static_cast<std::size_t>(g)]) + groups[static_cast<std::size_t>(g)].size());
      }
    }
    const std::string_view matched = content.substr(start, end - start);
    if (!is_placeholder_value(matched)) {
      matches.push_back(build_match(file, lines, start, end, detector_id, severity, recommendation));
    }
    // The next secret may start right at `end`; its boundary looks at the character before it,
    // so the search resumes one character earlier to let the pattern consume that neighbour.
    // Every secret is many characters long, so the search still moves forward.
    std::size_t next = group_count > 0 ? previous_char_start(content, end) : end;
    if (next <= pos) next = std::max(end, pos + 1);
    pos = next;
  }
}

SecretMatch filename_match(const SecretScanFile& file, const FilenameRule& rule) {
  SecretMatch match;
  match.finding.file = file.file;
  match.finding.relative_path = file.relative_path;
  match.finding.detector_id = std::string(rule.id);
  match.finding.severity = rule.severity;
  match.finding.redacted_preview = std::string(kSensitiveFilenamePreview);
  match.finding.recommendation = std::string(rule.recommendation);
  return match;
}

}  // namespace

// ---- Compiled patterns ----

const re2::RE2& assignment_regex() {
  static const re2::RE2& re =
      compile_once(assignment_pattern("key|secret|token|password|private_key|mnemonic", 8, "+"));
  return re;
}

const re2::RE2& strict_assignment_regex() {
  static const re2::RE2& re =
      compile_once(assignment_pattern("auth|credential|session|cookie|jwt|alchemy|infura|rpc", 12, "{12,}"));
  return re;
}

const re2::RE2& ethereum_private_key_value_regex() {
  static const re2::RE2& re = compile_once("^(?:0x)?[a-fA-F0-9]{64}$");
  return re;
}

const re2::RE2& aws_access_key_regex() {
  static const re2::RE2& re = compile_once(
      fmt::format("{}((?:AKIA|ASIA)[A-Z0-9]{{16}}){}", word_boundary_before(), word_boundary_after_word()));
  return re;
}

const re2::RE2& github_token_regex() {
  static const re2::RE2& re =
      compile_once(fmt::format("{}((?:gh[pousr]_[A-Za-z0-9_]{{20,}}|github_pat_[A-Za-z0-9_]{{20,}})){}",
                               word_boundary_before(), word_boundary_after_word()));
  return re;
}

const re2::RE2& openai_key_regex() {
  // The key's characters include the hyphen, a non-word character, so the closing boundary
  // depends on the last character: after a word character the next one must not be a word
  // character, after a hyphen it must be one. The last character gets a group of its own so
  // that the secret's end can be read back.
  static const re2::RE2& re =
      compile_once(fmt::format("{}(sk-(?:proj-)?[A-Za-z0-9_-]{{19,}})(?:([A-Za-z0-9_]){}|(-)(?-i:[{}]))",
                               word_boundary_before(), word_boundary_after_word(), word_class_body()));
  return re;
}

const re2::RE2& bearer_token_regex() {
  static const re2::RE2& re = compile_once(
      fmt::format("(?i){}(bearer{}+[A-Za-z0-9._~+/=-]{{20,}})", word_boundary_before(), whitespace_class()));
  return re;
}

const re2::RE2& ssh_private_key_regex() {
  static const re2::RE2& re =
      compile_once("(?s)-----BEGIN OPENSSH PRIVATE KEY-----.*?-----END OPENSSH PRIVATE KEY-----");
  return re;
}

const re2::RE2& pem_private_key_regex() {
  static const re2::RE2& re =
      compile_once("(?s)-----BEGIN (?:RSA |EC |DSA )?PRIVATE KEY-----.*?-----END (?:RSA |EC |DSA )?PRIVATE KEY-----");
  return re;
}

const re2::RE2& database_url_regex() {
  static const re2::RE2& re = compile_once(fmt::format(
      R"re((?i){0}((?:postgres(?:ql)?|mysql|mariadb|mongodb(?:\+srv)?|redis|amqp)://[^{1}:/?#]+:[^{1}@/]+@[^{1}"'<>]+))re",
      word_boundary_before(), kWhiteSpaceClassBody));
  return re;
}

const re2::RE2& rpc_url_regex() {
  static const re2::RE2& re = compile_once(fmt::format(
      R"re((?i)https?://[^{0}"'<>]*(?:infura\.io/v3/|alchemyapi\.io/v2/|alchemy\.com/v2/|quiknode\.pro|quicknode\.com)[^{0}"'<>]*)re",
      kWhiteSpaceClassBody));
  return re;
}

// ---- Records ----

namespace {
constexpr std::array<support::json::Variant<SecretSeverity>, 2> kSeverityNames{{
    {"critical", SecretSeverity::Critical},
    {"warning", SecretSeverity::Warning},
}};
}  // namespace

std::string_view to_string(SecretSeverity severity) {
  return support::json::variant_name(kSeverityNames, severity);
}

std::expected<SecretSeverity, std::string> secret_severity_from_json(const support::json::Json& json) {
  return support::json::read_enum(json, kSeverityNames);
}

support::json::Json to_json(const SecretFinding& finding) {
  support::json::Json out = support::json::Json::object();
  out["file"] = finding.file;
  out["relativePath"] = finding.relative_path;
  out["lineNumber"] = support::json::nullable(finding.line_number);
  out["detectorId"] = finding.detector_id;
  out["severity"] = to_string(finding.severity);
  out["redactedPreview"] = finding.redacted_preview;
  out["recommendation"] = finding.recommendation;
  return out;
}

support::json::Json to_json(const SecretScanResult& result) {
  support::json::Json findings = support::json::Json::array();
  for (const auto& finding : result.findings) findings.push_back(to_json(finding));
  support::json::Json out = support::json::Json::object();
  out["allowed"] = result.allowed;
  out["findings"] = std::move(findings);
  return out;
}

std::expected<SecretFinding, std::string> secret_finding_from_json(const support::json::Json& json) {
  support::json::RecordReader reader(json, "SecretFinding", 7);
  SecretFinding finding;
  finding.file = reader.required<std::string>("file");
  finding.relative_path = reader.required<std::string>("relativePath");
  finding.line_number = reader.optional<std::uint64_t>("lineNumber");
  finding.detector_id = reader.required<std::string>("detectorId");
  finding.severity = reader.required("severity", secret_severity_from_json);
  finding.redacted_preview = reader.required<std::string>("redactedPreview");
  finding.recommendation = reader.required<std::string>("recommendation");
  if (auto done = reader.finish(); !done) return std::unexpected(std::move(done.error()));
  return finding;
}

std::expected<SecretScanResult, std::string> secret_scan_result_from_json(const support::json::Json& json) {
  support::json::RecordReader reader(json, "SecretScanResult", 2);
  SecretScanResult result;
  result.allowed = reader.required<bool>("allowed");
  result.findings = reader.required("findings", [](const support::json::Json& value) {
    return support::json::read_list(value, secret_finding_from_json);
  });
  if (auto done = reader.finish(); !done) return std::unexpected(std::move(done.error()));
  return result;
}

// ---- Rules ----

bool is_placeholder_value(std::string_view value) {
  std::string_view trimmed = support::trim(value);
  while (!trimmed.empty() && trimmed.front() == '"') trimmed.remove_prefix(1);
  while (!trimmed.empty() && trimmed.back() == '"') trimmed.remove_suffix(1);
  while (!trimmed.empty() && trimmed.front() == '\'') trimmed.remove_prefix(1);
  while (!trimmed.empty() && trimmed.back() == '\'') trimmed.remove_suffix(1);
  const std::string lowered = support::to_lower(trimmed);
  if (lowered.empty()) return true;
  if (contains_any(lowered, {"example", "placeholder", "changeme", "dummy", "your_", "<"})) return true;
  if (lowered == "token" || lowered == "test") return true;
  return lowered.find_first_not_of("x*") == std::string::npos;
}

std::vector<SecretMatch> scan_file(const SecretScanFile& file, SecretScannerStrictness strictness) {
  std::vector<SecretMatch> result;
  if (strictness == SecretScannerStrictness::Disabled) return result;

  if (const FilenameRule* rule = filename_rule(file.relative_path)) result.push_back(filename_match(file, *rule));

  LineIndex lines(file.content);
  std::vector<SecretMatch> content_matches;
  scan_assignments(file, lines, content_matches);
  if (strictness == SecretScannerStrictness::Strict) scan_strict_assignments(file, lines, content_matches);
  for (const Detector& detector : pattern_detectors()) {
    detect_with_lines(file, lines, detector.pattern(), detector.id, detector.severity, detector.recommendation,
                      content_matches);
  }

  std::stable_sort(content_matches.begin(), content_matches.end(), [](const SecretMatch& a, const SecretMatch& b) {
    if (*a.start != *b.start) return *a.start < *b.start;
    return a.finding.detector_id < b.finding.detector_id;
  });
  for (auto& match : content_matches) {
    if (!result.empty()) {
      const SecretMatch& kept = result.back();
      if (kept.start && kept.finding.detector_id == match.finding.detector_id &&
          kept.finding.relative_path == match.finding.relative_path && kept.start == match.start &&
          kept.end == match.end) {
        continue;
      }
    }
    result.push_back(std::move(match));
  }
  mask_other_findings(file, lines, result);
  return result;
}

SecretScanResult scan_files_with_strictness(std::span<const SecretScanFile> files, SecretScannerStrictness strictness) {
  SecretScanResult result;
  if (strictness == SecretScannerStrictness::Disabled) return result;
  for (const SecretScanFile& file : files) {
    for (SecretMatch& match : scan_file(file, strictness)) result.findings.push_back(std::move(match.finding));
  }
  result.allowed = result.findings.empty();
  return result;
}

std::string redact_content_with_strictness(const SecretScanFile& file, SecretScannerStrictness strictness) {
  if (strictness == SecretScannerStrictness::Disabled) return file.content;
  const std::vector<SecretMatch> matches = scan_file(file, strictness);

  std::vector<Range> ranges;
  for (const SecretMatch& match : matches) {
    if (!match.start || !match.end) return std::string(kRedactionMarker);
    if (*match.start < *match.end) ranges.emplace_back(*match.start, *match.end);
  }
  if (ranges.empty()) return file.content;
  const std::vector<Range> merged = merge_ranges(std::move(ranges));

  const std::string_view content = file.content;
  std::string out;
  out.reserve(content.size());
  std::size_t copied = 0;
  for (const auto& [start, end] : merged) {
    out.append(content.substr(copied, start - copied));
    out.append(kRedactionMarker);
    copied = end;
  }
  out.append(content.substr(copied));
  return out;
}

}  // namespace secret_scanner
