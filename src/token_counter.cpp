#include "token_counter.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include <fmt/format.h>

#include "support/siphash.hpp"
#include "support/unicode.hpp"

namespace token_counter {

// ---------------------------------------------------------------------------------------------
// Encoder (placeholder until the byte-pair encoder lands)

class Encoder {};

std::expected<std::shared_ptr<const Encoder>, std::string> parse_encoder(std::string_view) {
  return std::unexpected(std::string("the o200k_base encoder is not available in this build"));
}

std::expected<std::shared_ptr<const Encoder>, std::string> embedded_o200k_encoder() {
  return std::unexpected(std::string("the o200k_base vocabulary is not embedded in this build"));
}

std::vector<std::uint32_t> encode_ordinary(const Encoder&, std::string_view) { return {}; }
std::uint64_t count_ordinary(const Encoder&, std::string_view) { return 0; }
std::vector<std::string_view> pre_tokenize(std::string_view text) {
  if (text.empty()) return {};
  return {text};
}

std::uint64_t OpenAiTokenCounter::count_text(std::string_view text) const {
  return count_ordinary(*encoder_, text);
}

// ---------------------------------------------------------------------------------------------
// Heuristic

std::uint64_t HeuristicTokenCounter::count_text(std::string_view text) const {
  if (text.empty()) return 0;
  std::uint64_t non_space = 0;
  std::uint64_t words = 0;
  bool in_word = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char32_t cp = support::decode_utf8(text, pos);
    if (support::is_white_space(cp)) {
      in_word = false;
    } else {
      ++non_space;
      if (!in_word) ++words;
      in_word = true;
    }
  }
  const std::uint64_t count = non_space / 4 + words;
  return count == 0 ? 1 : count;
}

TokenCounterHandle TokenCounterService::openai_or_heuristic() {
  if (auto encoder = embedded_o200k_encoder()) {
    return std::make_shared<const OpenAiTokenCounter>(std::move(*encoder));
  }
  return std::make_shared<const HeuristicTokenCounter>();
}

// ---------------------------------------------------------------------------------------------
// Files and the cache

namespace {

std::string_view kind_name(support::IoErrorKind kind) {
  switch (kind) {
    case support::IoErrorKind::NotFound:
      return "NotFound";
    case support::IoErrorKind::PermissionDenied:
      return "PermissionDenied";
    case support::IoErrorKind::Other:
      break;
  }
  return "Other";
}

std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

// The system's English description of an error number, without the " (os error N)" suffix.
std::string os_description(int errnum) {
  std::string text = support::os_error_text(errnum);
  const std::string suffix = fmt::format(" (os error {})", errnum);
  if (text.ends_with(suffix)) text.resize(text.size() - suffix.size());
  return text;
}

std::expected<std::string, support::IoError> read_whole_file(const std::filesystem::path& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(support::IoError::from_errno(errno));
  std::string data;
  std::size_t used = 0;
  std::size_t capacity = 64 * 1024;
  for (;;) {
    if (data.size() < used + 1) data.resize(std::max(capacity, used + 1));
    const ssize_t got = ::read(fd, data.data() + used, data.size() - used);
    if (got < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return std::unexpected(support::IoError::from_errno(err));
    }
    if (got == 0) break;
    used += static_cast<std::size_t>(got);
    if (used == data.size()) capacity = data.size() * 2;
  }
  ::close(fd);
  data.resize(used);
  return data;
}

}  // namespace

std::string io_error_diagnostic(const support::IoError& error) {
  if (error.os_code != 0) {
    return fmt::format("Os {{ code: {}, kind: {}, message: {} }}", error.os_code, kind_name(error.kind()),
                       debug_quoted(os_description(error.os_code)));
  }
  return fmt::format("Custom {{ kind: {}, error: {} }}", kind_name(error.kind()), debug_quoted(error.description));
}

std::string TokenFileError::diagnostic() const {
  switch (kind) {
    case TokenFileErrorKind::Binary:
      return "Binary";
    case TokenFileErrorKind::InvalidUtf8:
      return "InvalidUtf8";
    case TokenFileErrorKind::Io:
      break;
  }
  return "Io(" + io_error_diagnostic(io) + ")";
}

std::uint64_t content_hash(std::string_view bytes) {
  support::SipHasher hasher(0, 0, 1, 3);
  char prefix[8];
  std::uint64_t length = bytes.size();
  for (char& b : prefix) {
    b = static_cast<char>(length & 0xff);
    length >>= 8;
  }
  hasher.update(std::string_view(prefix, 8));
  hasher.update(bytes);
  return hasher.finish();
}

std::uint64_t count_lines(std::string_view text) {
  if (text.empty()) return 0;
  std::uint64_t lines = 0;
  for (const char c : text) lines += c == '\n';
  if (text.back() != '\n') ++lines;
  return lines;
}

std::size_t CacheKeyHash::operator()(const CacheKey& key) const noexcept {
  std::size_t h = std::hash<std::string>{}(key.path);
  auto mix = [&h](std::uint64_t v) { h ^= std::hash<std::uint64_t>{}(v) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
  mix(key.size);
  mix(key.modified_time ? *key.modified_time + 1 : 0);
  mix(key.hash);
  return h;
}

std::expected<FileTokenStats, TokenFileError> TokenCountCache::count_file(const std::filesystem::path& path,
                                                                          const FileMetadata& metadata,
                                                                          const TokenCounter& counter) {
  auto bytes = read_whole_file(path);
  if (!bytes) return std::unexpected(TokenFileError::from_io(std::move(bytes.error())));
  const std::string_view text = *bytes;
  if (text.find('\0') != std::string_view::npos) return std::unexpected(TokenFileError::binary());
  const std::uint64_t hash = content_hash(text);
  if (!support::is_valid_utf8(text)) return std::unexpected(TokenFileError::invalid_utf8());

  CacheKey key{support::from_utf8_lossy(path.native()), metadata.size, metadata.modified_time, hash};
  if (const auto it = entries_.find(key); it != entries_.end()) return it->second;

  FileTokenStats stats;
  stats.tokens = counter.count_text(text);
  stats.characters = support::scalar_count(text);
  stats.size = metadata.size;
  stats.lines = count_lines(text);
  stats.hash = hash;
  stats.tokenizer = std::string(counter.tokenizer_name());
  stats.estimated = counter.is_estimated();
  entries_.emplace(std::move(key), stats);
  return stats;
}

std::expected<FileTokenStats, TokenFileError> SharedTokenCountCache::count_file(const std::filesystem::path& path,
                                                                                const FileMetadata& metadata,
                                                                                const TokenCounter& counter) {
  std::lock_guard lock(mutex_);
  if (cache_.size() >= limit_) cache_ = TokenCountCache{};
  // Nothing here may leave the cache unusable: a count that fails (even by running out of memory)
  // is reported for this one file and the cache stays as it was.
  try {
    return cache_.count_file(path, metadata, counter);
  } catch (const std::bad_alloc&) {
    return std::unexpected(TokenFileError::from_io(support::IoError::custom("out of memory while counting tokens")));
  } catch (const std::exception& e) {
    return std::unexpected(TokenFileError::from_io(support::IoError::custom(e.what())));
  }
}

std::size_t SharedTokenCountCache::size() const {
  std::lock_guard lock(mutex_);
  return cache_.size();
}

SharedTokenCountCache& shared_token_count_cache() {
  static SharedTokenCountCache cache;
  return cache;
}

std::expected<FileTokenStats, TokenFileError> count_file_shared(const std::filesystem::path& path,
                                                                const FileMetadata& metadata,
                                                                const TokenCounter& counter) {
  return shared_token_count_cache().count_file(path, metadata, counter);
}

}  // namespace token_counter
