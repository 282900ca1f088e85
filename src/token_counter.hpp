#pragma once
// Token, line and character counts of text files, and the process-wide cache of those counts.
//
// Counting sits behind one small interface, TokenCounter, with two implementations: the exact
// "o200k_base" byte-pair encoder and a heuristic used only when that encoder cannot be built.
// Counters are immutable and may be shared between threads.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "support/io_error.hpp"

namespace token_counter {

// The count of a text handed over in consecutive parts, each part ending at a safe cut (see
// last_safe_cut) or at the end of the text: total() equals count_text of the whole text.
class TokenTally {
 public:
  virtual ~TokenTally() = default;
  virtual void add(std::string_view part) = 0;
  virtual std::uint64_t total() const = 0;
};

class TokenCounter {
 public:
  virtual ~TokenCounter() = default;
  // Number of tokens of a UTF-8 text.
  virtual std::uint64_t count_text(std::string_view text) const = 0;
  // The name reported with the counts.
  virtual std::string_view tokenizer_name() const = 0;
  // Whether the counts are estimates.
  virtual bool is_estimated() const = 0;
  // A tally for counting a long text in parts. This one keeps the parts and counts them together;
  // counters whose counts add up over safe cuts hold only running figures.
  virtual std::unique_ptr<TokenTally> tally() const;
};

// The position of the last safe cut in a text, or npos when it has none. A safe cut is a place
// where the o200k_base pre-tokenizer always ends a piece whatever follows and precedes it: just
// after a line feed followed by an ASCII letter, and just before a space followed by an ASCII
// letter. Only positions from `from` on are looked at (a caller that grows a text looks at the new
// end only).
std::size_t last_safe_cut(std::string_view text, std::size_t from = 0);

// Shared, reference-counted handle; a scan keeps it for its whole run.
using TokenCounterHandle = std::shared_ptr<const TokenCounter>;

// The "o200k_base" byte-pair encoder: vocabulary, pre-tokenizer and merges. Immutable once built.
class Encoder;

// The encoder over the o200k_base tables built into the executable (made once per process, at no
// cost beyond a few checks). Fails with a description when the embedded tables are damaged.
[[nodiscard]] std::expected<std::shared_ptr<const Encoder>, std::string> embedded_o200k_encoder();

// Builds an encoder from vocabulary text: one token a line, its bytes in base64, a space, its rank.
[[nodiscard]] std::expected<std::shared_ptr<const Encoder>, std::string> parse_encoder(std::string_view vocabulary);

// The encoder's lookup tables as one block of bytes that encoder_from_table can use in place. The
// build writes the o200k_base block into the executable; embedded_o200k_encoder uses it.
std::string encoder_table(const Encoder& encoder);
// An encoder over a block written by encoder_table, used where it lies (not copied): the block must
// stay alive as long as the encoder and be aligned to 64 bytes. Fails when it is not such a block.
[[nodiscard]] std::expected<std::shared_ptr<const Encoder>, std::string> encoder_from_table(const unsigned char* data,
                                                                                            std::size_t size);

// Encodes a text with the encoder (special-token texts are ordinary text) and returns the ranks.
std::vector<std::uint32_t> encode_ordinary(const Encoder& encoder, std::string_view text);
// The number of tokens encode_ordinary would return, without building the list.
std::uint64_t count_ordinary(const Encoder& encoder, std::string_view text);
// Splits a text into the pieces the byte-pair merges run on (the o200k_base pattern).
std::vector<std::string_view> pre_tokenize(std::string_view text);

class OpenAiTokenCounter final : public TokenCounter {
 public:
  explicit OpenAiTokenCounter(std::shared_ptr<const Encoder> encoder) : encoder_(std::move(encoder)) {}
  std::uint64_t count_text(std::string_view text) const override;
  std::string_view tokenizer_name() const override { return "o200k_base"; }
  bool is_estimated() const override { return false; }
  std::unique_ptr<TokenTally> tally() const override;

 private:
  std::shared_ptr<const Encoder> encoder_;
};

class HeuristicTokenCounter final : public TokenCounter {
 public:
  // Non-white-space characters / 4 (rounded down) + words; at least 1 for a non-empty text.
  std::uint64_t count_text(std::string_view text) const override;
  std::string_view tokenizer_name() const override { return "heuristic_bytes_per_token"; }
  bool is_estimated() const override { return true; }
  std::unique_ptr<TokenTally> tally() const override;
};

struct TokenCounterService {
  // The exact counter when the encoder can be built, the heuristic otherwise. Never fails.
  static TokenCounterHandle openai_or_heuristic();
};

struct FileTokenStats {
  std::uint64_t tokens = 0;
  std::uint64_t characters = 0;  // Unicode scalar values
  std::uint64_t size = 0;        // from the metadata passed in
  std::uint64_t lines = 0;       // 0 when empty; line feeds, +1 when the text does not end with one
  std::uint64_t hash = 0;        // content hash
  std::string tokenizer;
  bool estimated = false;

  bool operator==(const FileTokenStats&) const = default;
};

// What the caller already read about a file: its length and modification time.
struct FileMetadata {
  std::uint64_t size = 0;
  std::optional<std::uint64_t> modified_time;  // whole seconds since the epoch; none before it or unknown

  bool operator==(const FileMetadata&) const = default;
};

struct CacheKey {
  std::string path;  // the path's bytes as UTF-8, invalid sequences replaced by U+FFFD
  std::uint64_t size = 0;
  std::optional<std::uint64_t> modified_time;
  std::uint64_t hash = 0;

  bool operator==(const CacheKey&) const = default;
};

struct CacheKeyHash {
  std::size_t operator()(const CacheKey& key) const noexcept;
};

enum class TokenFileErrorKind { Binary, InvalidUtf8, Io };

// The input/output error text of a count that ran out of memory.
inline constexpr std::string_view kOutOfMemoryText = "out of memory while counting tokens";

// Why a file was not counted.
struct TokenFileError {
  TokenFileErrorKind kind = TokenFileErrorKind::Io;
  support::IoError io;  // meaningful for Io only

  static TokenFileError binary() { return {TokenFileErrorKind::Binary, {}}; }
  static TokenFileError invalid_utf8() { return {TokenFileErrorKind::InvalidUtf8, {}}; }
  static TokenFileError from_io(support::IoError error) { return {TokenFileErrorKind::Io, std::move(error)}; }

  // "Binary", "InvalidUtf8", or "Io(...)" with the input/output error's diagnostic form.
  std::string diagnostic() const;

  friend bool operator==(const TokenFileError& a, const TokenFileError& b) {
    return a.kind == b.kind && a.io.os_code == b.io.os_code && a.io.description == b.io.description &&
           a.io.own_kind == b.io.own_kind;
  }
};

// The diagnostic form of an input/output error, e.g.
// Os { code: 2, kind: NotFound, message: "No such file or directory" }.
std::string io_error_diagnostic(const support::IoError& error);

// SipHash-1-3 with both keys zero over the byte count (8 bytes, little-endian) and the bytes.
std::uint64_t content_hash(std::string_view bytes);

// Line count: 0 for an empty text, else line feeds plus 1 when the text does not end with one.
std::uint64_t count_lines(std::string_view text);

// A file up to this size is read once and counted whole. A larger one is read twice in chunks
// (once to check and hash it, once more on a cache miss to count its tokens part by part), so
// counting any file holds about this much of it at a time.
inline constexpr std::size_t kCountWindow = std::size_t{1} << 20;

class TokenCountCache {
 public:
  // Reads the file, rejects zero bytes and invalid UTF-8, and returns the cached statistics
  // for (path, size, modification time, content hash) or counts the text and stores them.
  // A failed count leaves the cache unchanged.
  [[nodiscard]] std::expected<FileTokenStats, TokenFileError> count_file(const std::filesystem::path& path,
                                                                         const FileMetadata& metadata,
                                                                         const TokenCounter& counter);

  std::size_t size() const { return entries_.size(); }

  // The lookup and the store of count_file, for a caller that has read and checked the bytes itself.
  std::optional<FileTokenStats> find(const CacheKey& key) const;
  void insert(CacheKey key, FileTokenStats stats) { entries_.insert_or_assign(std::move(key), std::move(stats)); }

 private:
  std::unordered_map<CacheKey, FileTokenStats, CacheKeyHash> entries_;
};

// The memory a shared cache's counts may take, paths included (GenerationalCountCache::footprint):
// about 75,000 counts of files whose paths are some 70 bytes long.
inline constexpr std::size_t kSharedCacheBytes = std::size_t{24} << 20;

// The counts of a shared cache, at most `limit` of them taking at most `byte_limit` bytes
// (footprint), with a stamp of the generation in which each was last used (found or stored). A generation ends when a
// count is used a second time within it: a new scan of the same tree has begun. A count not used in this generation or
// the one before is stale (its file changed, moved, or was not scanned again). A new count that finds the cache full
// displaces, in this order of preference: the least recently used count if it is stale; else the
// count of the previous generation used last, since a scan goes over a tree in the same order every
// time and so needs that one the latest; else the count used last. So a tree of more files than the
// bound keeps all but the excess from one scan to the next (a cache emptied whole would keep none).
class GenerationalCountCache {
 public:
  explicit GenerationalCountCache(std::size_t limit, std::size_t byte_limit = SIZE_MAX)
      : limit_(limit), byte_limit_(byte_limit) {}
  GenerationalCountCache(const GenerationalCountCache&) = delete;
  GenerationalCountCache& operator=(const GenerationalCountCache&) = delete;

  std::optional<FileTokenStats> find(const CacheKey& key);
  void insert(CacheKey key, FileTokenStats stats);
  std::size_t size() const { return entries_.size(); }
  // The footprints of the counts held.
  std::size_t bytes() const { return bytes_; }

  // The memory one count takes in the cache: its entry, its place in the order and its path's own
  // allocation, each with the allocator's header. A count larger than the byte limit is not kept.
  static std::size_t footprint(const CacheKey& key);

 private:
  using Order = std::list<const CacheKey*>;  // by last use, the latest at the back
  struct Entry {
    FileTokenStats stats;
    std::uint64_t generation = 0;
    Order::iterator place;
  };

  void use(Entry& entry);
  Order::iterator victim();
  void evict();

  std::size_t limit_;
  std::size_t byte_limit_;
  std::size_t bytes_ = 0;
  std::uint64_t generation_ = 0;
  std::unordered_map<CacheKey, Entry, CacheKeyHash> entries_;
  Order order_;
  // The first count used in this generation (they sit together at the back), or the end.
  Order::iterator first_current_ = order_.end();
};

// A cache of counts behind one mutex, holding at most `limit` entries taking at most `byte_limit`
// bytes (GenerationalCountCache). count_file holds the mutex for the whole of one file's count (read,
// hash, tokenize).
class SharedTokenCountCache {
 public:
  explicit SharedTokenCountCache(std::size_t limit = SIZE_MAX, std::size_t byte_limit = kSharedCacheBytes)
      : cache_(limit, byte_limit) {}

  [[nodiscard]] std::expected<FileTokenStats, TokenFileError> count_file(const std::filesystem::path& path,
                                                                         const FileMetadata& metadata,
                                                                         const TokenCounter& counter);
  std::size_t size() const;
  std::size_t bytes() const;

  // For a caller that reads files itself and tokenizes outside the lock (the scanner's worker
  // threads): each takes the lock once.
  std::optional<FileTokenStats> find(const CacheKey& key);
  void insert(CacheKey key, FileTokenStats stats);

 private:
  mutable std::mutex mutex_;
  GenerationalCountCache cache_;
};

// The one process-wide cache that every scan counts its files through; created on first use.
SharedTokenCountCache& shared_token_count_cache();

// Counts an open regular file, read from its start as count_file reads a file, through the given
// cache; `path` is the cache key's path. With no counter, a cache miss fails. A file that changes
// while it is read fails with an input/output error.
[[nodiscard]] std::expected<FileTokenStats, TokenFileError> count_open_file(int fd, std::string path,
                                                                            const FileMetadata& metadata,
                                                                            const TokenCounter* counter,
                                                                            SharedTokenCountCache& cache);

// Counts a file through the process-wide cache.
[[nodiscard]] std::expected<FileTokenStats, TokenFileError> count_file_shared(const std::filesystem::path& path,
                                                                              const FileMetadata& metadata,
                                                                              const TokenCounter& counter);

}  // namespace token_counter
