#include "token_counter.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <new>
#include <optional>
#include <span>

#include <fmt/format.h>

#include "support/siphash.hpp"
#include "support/unicode.hpp"
#include "support/unique_fd.hpp"

namespace token_counter {

std::uint64_t OpenAiTokenCounter::count_text(std::string_view text) const {
  return count_ordinary(*encoder_, text);
}

namespace {

// Pieces never span a safe cut, so the counts of the parts add up.
class SummingTally final : public TokenTally {
 public:
  explicit SummingTally(std::shared_ptr<const Encoder> encoder) : encoder_(std::move(encoder)) {}
  void add(std::string_view part) override { total_ += count_ordinary(*encoder_, part); }
  std::uint64_t total() const override { return total_; }

 private:
  std::shared_ptr<const Encoder> encoder_;
  std::uint64_t total_ = 0;
};

class WholeTextTally final : public TokenTally {
 public:
  explicit WholeTextTally(const TokenCounter& counter) : counter_(counter) {}
  void add(std::string_view part) override { text_.append(part); }
  std::uint64_t total() const override { return counter_.count_text(text_); }

 private:
  const TokenCounter& counter_;
  std::string text_;
};

bool is_ascii_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}  // namespace

std::unique_ptr<TokenTally> TokenCounter::tally() const {
  return std::make_unique<WholeTextTally>(*this);
}

std::unique_ptr<TokenTally> OpenAiTokenCounter::tally() const {
  return std::make_unique<SummingTally>(encoder_);
}

std::size_t last_safe_cut(std::string_view text, std::size_t from) {
  // A piece never runs on from a line feed into a letter, and a space before a letter always
  // starts the letter's piece (white space before it ends a piece of its own).
  for (std::size_t i = text.size(); i-- > std::max<std::size_t>(from, 1);) {
    if (!is_ascii_letter(text[i])) continue;
    if (text[i - 1] == '\n') return i;
    if (text[i - 1] == ' ' && i - 1 > 0) return i - 1;
  }
  return std::string_view::npos;
}

// ---------------------------------------------------------------------------------------------
// Heuristic

namespace {

// The heuristic's figures are sums over characters, with a word carried across parts.
class HeuristicTally final : public TokenTally {
 public:
  void add(std::string_view part) override {
    any_ = any_ || !part.empty();
    std::size_t pos = 0;
    while (pos < part.size()) {
      const char32_t cp = support::decode_utf8(part, pos);
      if (support::is_white_space(cp)) {
        in_word_ = false;
      } else {
        ++non_space_;
        if (!in_word_) ++words_;
        in_word_ = true;
      }
    }
  }
  std::uint64_t total() const override {
    if (!any_) return 0;
    const std::uint64_t count = non_space_ / 4 + words_;
    return count == 0 ? 1 : count;
  }

 private:
  std::uint64_t non_space_ = 0;
  std::uint64_t words_ = 0;
  bool in_word_ = false;
  bool any_ = false;
};

}  // namespace

std::uint64_t HeuristicTokenCounter::count_text(std::string_view text) const {
  HeuristicTally tally;
  tally.add(text);
  return tally.total();
}

std::unique_ptr<TokenTally> HeuristicTokenCounter::tally() const {
  return std::make_unique<HeuristicTally>();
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
    case support::IoErrorKind::NotFound: return "NotFound";
    case support::IoErrorKind::PermissionDenied: return "PermissionDenied";
    case support::IoErrorKind::Other: break;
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

// Checks UTF-8 handed over in chunks cut anywhere and counts its scalar values and line feeds.
class Utf8Stream {
 public:
  void feed(std::string_view bytes) {
    if (invalid_ || bytes.empty()) return;
    std::string joined;
    if (!pending_.empty()) {
      joined = std::move(pending_);
      joined.append(bytes);
      bytes = joined;
    }
    const std::size_t complete = support::complete_utf8_prefix(bytes);
    const auto counts = support::count_valid_utf8(bytes.substr(0, complete));
    if (!counts) {
      invalid_ = true;
      return;
    }
    counts_.scalars += counts->scalars;
    counts_.line_feeds += counts->line_feeds;
    pending_ = std::string(bytes.substr(complete));
  }
  // The counts of the whole stream, or nothing when it was not valid UTF-8.
  std::optional<support::Utf8TextCounts> finish() const {
    if (invalid_ || !pending_.empty()) return std::nullopt;
    return counts_;
  }

 private:
  std::string pending_;  // an unfinished sequence at the end of the last chunk
  support::Utf8TextCounts counts_;
  bool invalid_ = false;
};

support::IoError changed_while_read() {
  return support::IoError::custom("file changed while it was being read");
}

// Reads from `offset`, retrying when interrupted; 0 at the end of the file.
std::expected<std::size_t, support::IoError> read_at(int fd, std::span<char> buffer, std::uint64_t offset) {
  for (;;) {
    const ssize_t got = ::pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(offset));
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return std::unexpected(support::IoError::from_errno(errno));
  }
}

support::SipHasher content_hasher(std::uint64_t length) {
  support::SipHasher hasher(0, 0, 1, 3);
  char prefix[8];
  for (char& b : prefix) {
    b = static_cast<char>(length & 0xff);
    length >>= 8;
  }
  hasher.update(std::string_view(prefix, 8));
  return hasher;
}

// Counts tokens of a file larger than the counting window: reads it again, hands the counter one
// part at a time (each ended at a safe cut), and checks the bytes are those hashed the first time.
std::expected<std::uint64_t, TokenFileError> count_in_parts(int fd, std::uint64_t length, std::uint64_t hash,
                                                            const TokenCounter& counter) {
  auto tally = counter.tally();
  auto hasher = content_hasher(length);
  std::array<char, 65536> chunk;  // not cleared: only what a read wrote is looked at
  std::string text;
  std::size_t searched = 0;  // no safe cut before this position of `text`
  std::uint64_t offset = 0;
  for (;;) {
    const auto got = read_at(fd, chunk, offset);
    if (!got) return std::unexpected(TokenFileError::from_io(got.error()));
    if (*got == 0) break;
    const std::string_view piece(chunk.data(), *got);
    offset += *got;
    hasher.update(piece);
    text.append(piece);
    if (text.size() < kCountWindow) continue;
    const std::size_t cut = last_safe_cut(text, searched);
    if (cut == std::string_view::npos) {
      // A text with no safe cut has to be counted whole; it keeps growing until one comes.
      searched = text.size();
      continue;
    }
    tally->add(std::string_view(text).substr(0, cut));
    text.erase(0, cut);
    searched = text.size();
  }
  tally->add(text);
  if (offset != length || hasher.finish() != hash)
    return std::unexpected(TokenFileError::from_io(changed_while_read()));
  return tally->total();
}

// Both caches offer find and insert; the shared one takes its lock in each.
template <class Cache>
std::expected<FileTokenStats, TokenFileError> count_fd(int fd, std::string path, const FileMetadata& metadata,
                                                       const TokenCounter* counter, Cache& cache) {
  struct ::stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(TokenFileError::from_io(support::IoError::from_errno(errno)));
  const auto expected_length = static_cast<std::uint64_t>(std::max<off_t>(st.st_size, 0));

  // One pass checks every byte: a zero byte anywhere makes the file binary (even after invalid
  // UTF-8). A file that fits the window is kept and counted from memory; past the window the bytes
  // are only hashed and checked, and the file's announced length starts the hash.
  std::string window;
  std::optional<support::SipHasher> hasher;
  Utf8Stream utf8;
  std::uint64_t length = 0;
  char last = 0;
  std::array<char, 65536> chunk;  // not cleared: only what a read wrote is looked at
  if (expected_length <= kCountWindow) window.reserve(expected_length);
  for (;;) {
    // What the file announced goes straight into the window, a chunk's length at a time; past that
    // through the chunk (the final read that meets the end, or a file that grew).
    if (!hasher && length < expected_length && expected_length <= kCountWindow) {
      const std::size_t want = std::min<std::uint64_t>(expected_length - length, chunk.size());
      std::optional<support::IoError> failure;
      std::size_t got = 0;
      window.resize_and_overwrite(window.size() + want, [&](char* to, std::size_t n) {
        auto read = read_at(fd, std::span<char>(to + n - want, want), length);
        if (!read) {
          failure = std::move(read.error());
        } else {
          got = *read;
        }
        return n - want + got;
      });
      if (failure) return std::unexpected(TokenFileError::from_io(std::move(*failure)));
      if (got == 0) break;
      const std::string_view piece(window.data() + window.size() - got, got);
      if (piece.find('\0') != std::string_view::npos) return std::unexpected(TokenFileError::binary());
      length += got;
      last = piece.back();
      continue;
    }
    const auto got = read_at(fd, chunk, length);
    if (!got) return std::unexpected(TokenFileError::from_io(got.error()));
    if (*got == 0) break;
    const std::string_view piece(chunk.data(), *got);
    if (piece.find('\0') != std::string_view::npos) return std::unexpected(TokenFileError::binary());
    length += *got;
    last = piece.back();
    if (!hasher && window.size() + piece.size() <= kCountWindow) {
      window.append(piece);
      continue;
    }
    if (!hasher) {
      hasher = content_hasher(expected_length);
      hasher->update(window);
      utf8.feed(window);
      std::string().swap(window);
    }
    hasher->update(piece);
    utf8.feed(piece);
  }
  const bool whole = !hasher;
  if (whole) utf8.feed(window);
  const auto shape = utf8.finish();
  if (!shape) return std::unexpected(TokenFileError::invalid_utf8());
  if (!whole && length != expected_length) return std::unexpected(TokenFileError::from_io(changed_while_read()));
  const std::uint64_t hash = whole ? content_hash(window) : hasher->finish();

  CacheKey key{std::move(path), metadata.size, metadata.modified_time, hash};
  if (auto cached = cache.find(key)) return *cached;
  if (counter == nullptr) {
    return std::unexpected(TokenFileError::from_io(support::IoError::custom("the token counter could not be built")));
  }
  FileTokenStats stats;
  if (whole) {
    stats.tokens = counter->count_text(window);
  } else {
    auto tokens = count_in_parts(fd, length, hash, *counter);
    if (!tokens) return std::unexpected(std::move(tokens.error()));
    stats.tokens = *tokens;
  }
  stats.characters = shape->scalars;
  stats.size = metadata.size;
  stats.lines = length == 0 ? 0 : shape->line_feeds + (last != '\n' ? 1 : 0);
  stats.hash = hash;
  stats.tokenizer = std::string(counter->tokenizer_name());
  stats.estimated = counter->is_estimated();
  cache.insert(std::move(key), stats);
  return stats;
}

// Opens the file at `path` and counts it through the cache, the key's path being `path` as text.
template <class Cache>
std::expected<FileTokenStats, TokenFileError> count_path(const std::filesystem::path& path,
                                                         const FileMetadata& metadata, const TokenCounter& counter,
                                                         Cache& cache) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(TokenFileError::from_io(support::IoError::from_errno(errno)));
  const support::UniqueFd file(fd);
  return count_fd(file.get(), support::from_utf8_lossy(path.native()), metadata, &counter, cache);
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
    case TokenFileErrorKind::Binary: return "Binary";
    case TokenFileErrorKind::InvalidUtf8: return "InvalidUtf8";
    case TokenFileErrorKind::Io: break;
  }
  return "Io(" + io_error_diagnostic(io) + ")";
}

std::uint64_t content_hash(std::string_view bytes) {
  auto hasher = content_hasher(bytes.size());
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
  auto mix = [&h](std::uint64_t v) {
    h ^= std::hash<std::uint64_t>{}(v) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  };
  mix(key.size);
  mix(key.modified_time ? *key.modified_time + 1 : 0);
  mix(key.hash);
  return h;
}

std::expected<FileTokenStats, TokenFileError> TokenCountCache::count_file(const std::filesystem::path& path,
                                                                          const FileMetadata& metadata,
                                                                          const TokenCounter& counter) {
  return count_path(path, metadata, counter, *this);
}

void GenerationalCountCache::use(Entry& entry) {
  if (entry.place == first_current_) ++first_current_;
  order_.splice(order_.end(), order_, entry.place);
  if (first_current_ == order_.end()) first_current_ = entry.place;
  entry.generation = generation_;
}

GenerationalCountCache::Order::iterator GenerationalCountCache::victim() {
  if (entries_.find(*order_.front())->second.generation + 1 < generation_) return order_.begin();
  if (first_current_ != order_.begin()) return std::prev(first_current_);
  return std::prev(order_.end());
}

std::optional<FileTokenStats> GenerationalCountCache::find(const CacheKey& key) {
  const auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  if (it->second.generation == generation_) {
    ++generation_;
    first_current_ = order_.end();
  }
  use(it->second);
  return it->second.stats;
}

std::size_t GenerationalCountCache::footprint(const CacheKey& key) {
  constexpr std::size_t kAllocationHeader = 16;
  // A map node holds the key and entry, the next node's address and the stored hash; a list node
  // two links and the key's address; the bucket array one address per count.
  constexpr std::size_t kMapNode = sizeof(std::pair<const CacheKey, Entry>) + 2 * sizeof(void*);
  constexpr std::size_t kListNode = 3 * sizeof(void*);
  constexpr std::size_t kFixed = kMapNode + kAllocationHeader + kListNode + kAllocationHeader + sizeof(void*);
  const std::size_t inline_capacity = std::string().capacity();
  const std::size_t path = key.path.capacity() > inline_capacity ? key.path.capacity() + 1 + kAllocationHeader : 0;
  return kFixed + path;
}

void GenerationalCountCache::evict() {
  const auto out = victim();
  if (out == first_current_) ++first_current_;
  const auto it = entries_.find(**out);
  bytes_ -= footprint(it->first);
  entries_.erase(it);
  order_.erase(out);
}

void GenerationalCountCache::insert(CacheKey key, FileTokenStats stats) {
  if (const auto it = entries_.find(key); it != entries_.end()) {
    it->second.stats = std::move(stats);
    use(it->second);
    return;
  }
  const std::size_t cost = footprint(key);
  if (limit_ == 0 || cost > byte_limit_) return;
  while (!entries_.empty() && (entries_.size() >= limit_ || bytes_ + cost > byte_limit_)) evict();
  // The list node first: if the map cannot take the entry, the node goes again and nothing is lost.
  const auto place = order_.insert(order_.end(), nullptr);
  try {
    const auto [it, inserted] = entries_.try_emplace(std::move(key), Entry{std::move(stats), generation_, place});
    *place = &it->first;
  } catch (...) {
    order_.erase(place);
    throw;
  }
  bytes_ += cost;
  if (first_current_ == order_.end()) first_current_ = place;
}

std::expected<FileTokenStats, TokenFileError> SharedTokenCountCache::count_file(const std::filesystem::path& path,
                                                                                const FileMetadata& metadata,
                                                                                const TokenCounter& counter) {
  std::lock_guard lock(mutex_);
  // Nothing here may leave the cache unusable: a count that fails (even by running out of memory)
  // is reported for this one file and the cache stays as it was.
  try {
    return count_path(path, metadata, counter, cache_);
  } catch (const std::bad_alloc&) {
    return std::unexpected(TokenFileError::from_io(support::IoError::custom(std::string(kOutOfMemoryText))));
  } catch (const std::exception& e) {
    return std::unexpected(TokenFileError::from_io(support::IoError::custom(e.what())));
  }
}

std::optional<FileTokenStats> TokenCountCache::find(const CacheKey& key) const {
  if (const auto it = entries_.find(key); it != entries_.end()) return it->second;
  return std::nullopt;
}

std::optional<FileTokenStats> SharedTokenCountCache::find(const CacheKey& key) {
  std::lock_guard lock(mutex_);
  return cache_.find(key);
}

void SharedTokenCountCache::insert(CacheKey key, FileTokenStats stats) {
  std::lock_guard lock(mutex_);
  cache_.insert(std::move(key), std::move(stats));
}

std::size_t SharedTokenCountCache::size() const {
  std::lock_guard lock(mutex_);
  return cache_.size();
}

std::size_t SharedTokenCountCache::bytes() const {
  std::lock_guard lock(mutex_);
  return cache_.bytes();
}

SharedTokenCountCache& shared_token_count_cache() {
  static SharedTokenCountCache cache;
  return cache;
}

std::expected<FileTokenStats, TokenFileError> count_open_file(int fd, std::string path, const FileMetadata& metadata,
                                                              const TokenCounter* counter,
                                                              SharedTokenCountCache& cache) {
  return count_fd(fd, std::move(path), metadata, counter, cache);
}

std::expected<FileTokenStats, TokenFileError> count_file_shared(const std::filesystem::path& path,
                                                                const FileMetadata& metadata,
                                                                const TokenCounter& counter) {
  return shared_token_count_cache().count_file(path, metadata, counter);
}

}  // namespace token_counter
