#include "token_merge.hpp"

#include <algorithm>

#include "token_pretokenizer.hpp"

// The o200k_base lookup tables, written by the build (tools/token_table.cpp) and used in place.
extern "C" const unsigned char lanternfold_o200k_table[];
extern const std::size_t lanternfold_o200k_table_size;

namespace token_counter {

using merge::bytes_hash;
using merge::kNoRank;
using merge::same_bytes;

namespace merge {

namespace {

// Pieces up to this length merge with the plain quadratic loop (cheap for the short pieces of
// ordinary text); longer ones use a heap over a linked list, so long runs stay near-linear.
constexpr std::size_t kShortPiece = 96;

// Byte-pair merges of one piece: repeatedly merge the adjacent pair whose joined bytes have the
// lowest rank, the leftmost on ties, until no adjacent pair joins into a token. Appends the ranks of
// the parts to `out` when given; returns the number of parts.
std::size_t merge_short(const Encoder& enc, const unsigned char* p, std::size_t n, std::vector<std::uint32_t>* out) {
  // starts[i] is where part i begins; ranks[i] is the rank of part i joined with part i+1.
  std::array<std::uint32_t, kShortPiece + 1> starts;
  std::array<std::uint32_t, kShortPiece + 1> ranks;
  std::size_t parts = n;
  for (std::size_t i = 0; i <= n; ++i) starts[i] = static_cast<std::uint32_t>(i);
  for (std::size_t i = 0; i + 1 < n; ++i) ranks[i] = enc.rank_of(p + i, 2);
  auto joined_rank = [&](std::size_t i) -> std::uint32_t {
    if (i + 2 > parts) return kNoRank;
    return enc.rank_of(p + starts[i], starts[i + 2] - starts[i]);
  };
  while (parts > 1) {
    std::uint32_t best = kNoRank;
    std::size_t at = 0;
    for (std::size_t i = 0; i + 1 < parts; ++i) {
      if (ranks[i] < best) {
        best = ranks[i];
        at = i;
      }
    }
    if (best == kNoRank) break;
    // Part at+1 disappears.
    for (std::size_t i = at + 1; i < parts; ++i) starts[i] = starts[i + 1];
    for (std::size_t i = at + 1; i + 1 < parts; ++i) ranks[i] = ranks[i + 1];
    --parts;
    ranks[at] = joined_rank(at);
    if (at > 0) ranks[at - 1] = joined_rank(at - 1);
  }
  if (out) {
    for (std::size_t i = 0; i < parts; ++i) out->push_back(enc.rank_of(p + starts[i], starts[i + 1] - starts[i]));
  }
  return parts;
}

// Working memory of the long-piece merge, kept per thread so long pieces do not pay for it each
// time. Pairs wait in one bucket per rank; a small heap of the ranks that have waiting pairs gives
// the lowest rank. Within a bucket pairs are taken leftmost first.
struct Bucket {
  std::vector<std::uint32_t> positions;  // ascending from `head` unless `sorted` is false
  std::size_t head = 0;
  std::uint32_t rank = kNoRank;
  bool sorted = true;
  bool queued = false;
};

struct LongMergeScratch {
  // Working memory larger than this (in elements) is returned after each piece: a thread that once
  // met a huge piece should not keep megabytes for the rest of its life.
  static constexpr std::size_t kKeptScratch = std::size_t{1} << 16;

  // One part of the piece, indexed by its start offset.
  struct Node {
    std::uint32_t next;  // start of the following part (the piece's length at the end)
    std::uint32_t prev;  // start of the preceding part (kNoRank at the start)
    std::uint32_t rank;  // rank of this part joined with the next one, kNoRank when none
    std::uint32_t part;  // rank of this part itself
  };
  // Ranks of joined pairs by the ranks of their two parts: long runs join the same few pairs over
  // and over. Direct-mapped; the key holds both ranks, so a hit is exact.
  struct Memo {
    std::uint64_t key = ~std::uint64_t{0};
    std::uint32_t rank = kNoRank;
  };

  std::vector<std::int32_t> bucket_of_rank;  // index into buckets, or -1
  std::vector<Bucket> buckets;
  std::size_t used = 0;
  std::vector<std::uint32_t> queue;  // min-heap of ranks with waiting pairs
  std::vector<Node> nodes;
  // What a pair of tokens joins into depends on the vocabulary alone, so the memo is kept from
  // piece to piece (clearing it cost more than merging a piece of a hundred bytes).
  std::array<Memo, 4096> memo;
  std::uint64_t memo_serial = 0;

  void release() {
    for (std::size_t b = 0; b < used; ++b) {
      Bucket& bucket = buckets[b];
      bucket_of_rank[bucket.rank] = -1;
      bucket.positions.clear();
      if (bucket.positions.capacity() > kKeptScratch) bucket.positions = {};
      bucket.head = 0;
      bucket.sorted = true;
      bucket.queued = false;
    }
    used = 0;
    queue.clear();
    if (nodes.capacity() > kKeptScratch) nodes = {};
  }

  [[gnu::always_inline]] void push(std::uint32_t r, std::uint32_t at) {
    std::int32_t index = bucket_of_rank[r];
    if (index < 0) [[unlikely]] {
      if (used == buckets.size()) buckets.emplace_back();
      index = static_cast<std::int32_t>(used++);
      bucket_of_rank[r] = index;
      buckets[static_cast<std::size_t>(index)].rank = r;
    }
    Bucket& bucket = buckets[static_cast<std::size_t>(index)];
    if (bucket.positions.size() > bucket.head && at < bucket.positions.back()) bucket.sorted = false;
    bucket.positions.push_back(at);
    if (!bucket.queued) [[unlikely]] {
      bucket.queued = true;
      queue.push_back(r);
      std::push_heap(queue.begin(), queue.end(), std::greater<>());
    }
  }

  // Rank of the part at i joined with its successor.
  [[gnu::always_inline]] std::uint32_t pair_rank(const Encoder& enc, const unsigned char* p, std::uint32_t count,
                                                 std::uint32_t i) {
    const std::uint32_t j = nodes[i].next;
    if (j >= count) return kNoRank;
    const std::uint64_t key = (std::uint64_t{nodes[i].part} << 32) | nodes[j].part;
    Memo& m = memo[(key * 0x9E3779B97F4A7C15ULL) >> 52];
    if (m.key != key) [[unlikely]] {
      m.key = key;
      m.rank = enc.rank_of(p + i, nodes[j].next - i);
    }
    return m.rank;
  }
};

// The same merges as merge_short (lowest rank first, leftmost among equal ranks) in time near-linear
// in the piece's length. Merging a pair of rank r never creates another pair of rank r (its bytes
// would be those of the token just made), so a bucket only grows while it is not being worked
// through; a bucket that grew out of order is sorted again before its next use.
std::size_t merge_long(const Encoder& enc, const unsigned char* p, std::size_t n, std::vector<std::uint32_t>* out) {
  thread_local LongMergeScratch s;
  struct Release {
    LongMergeScratch& s;
    ~Release() { s.release(); }
  } release{s};
  if (s.bucket_of_rank.size() < enc.rank_limit()) s.bucket_of_rank.assign(enc.rank_limit(), -1);
  const auto count = static_cast<std::uint32_t>(n);
  s.nodes.resize(n);
  if (s.memo_serial != enc.serial()) {
    s.memo.fill({});
    s.memo_serial = enc.serial();
  }
  auto& nodes = s.nodes;

  for (std::uint32_t i = 0; i < count; ++i) {
    nodes[i] = {i + 1, i == 0 ? kNoRank : i - 1, kNoRank, enc.rank_of(p + i, 1)};
  }
  for (std::uint32_t i = 0; i + 1 < count; ++i) {
    nodes[i].rank = s.pair_rank(enc, p, count, i);
    if (nodes[i].rank != kNoRank) s.push(nodes[i].rank, i);
  }

  std::size_t parts = n;
  while (!s.queue.empty()) {
    const std::uint32_t r = s.queue.front();
    const auto index = static_cast<std::size_t>(s.bucket_of_rank[r]);
    Bucket& bucket = s.buckets[index];
    if (bucket.head == bucket.positions.size()) {
      std::pop_heap(s.queue.begin(), s.queue.end(), std::greater<>());
      s.queue.pop_back();
      bucket.queued = false;
      bucket.positions.clear();
      bucket.head = 0;
      bucket.sorted = true;
      continue;
    }
    if (!bucket.sorted) {
      std::sort(bucket.positions.begin() + static_cast<std::ptrdiff_t>(bucket.head), bucket.positions.end());
      bucket.sorted = true;
    }
    // Work through this bucket while it stays the lowest rank: merges here only add pairs of other
    // ranks, and only a lower one (rare) ends the stretch.
    // (push may add buckets and move them: the bucket is found by its index on every round.)
    while (s.buckets[index].head < s.buckets[index].positions.size()) {
      const std::uint32_t i = s.buckets[index].positions[s.buckets[index].head++];
      if (nodes[i].rank != r) continue;  // stale, or the part at i was absorbed
      // Join the part after i into the part at i.
      const std::uint32_t j = nodes[i].next;
      const std::uint32_t after = nodes[j].next;
      nodes[i].next = after;
      if (after < count) nodes[after].prev = i;
      nodes[j].rank = kNoRank;
      nodes[i].part = r;
      --parts;
      const std::uint32_t own = s.pair_rank(enc, p, count, i);
      nodes[i].rank = own;
      const std::uint32_t h = nodes[i].prev;
      std::uint32_t left = kNoRank;
      if (h != kNoRank) {
        left = s.pair_rank(enc, p, count, h);
        nodes[h].rank = left;
      }
      const bool lower = (own != kNoRank && own < r) || (left != kNoRank && left < r);
      if (own != kNoRank) s.push(own, i);
      if (left != kNoRank) s.push(left, h);
      if (lower) break;
    }
  }
  if (out) {
    for (std::uint32_t i = 0; i < count; i = nodes[i].next) out->push_back(enc.rank_of(p + i, nodes[i].next - i));
  }
  return parts;
}

std::size_t merge_piece(const Encoder& enc, const unsigned char* p, std::size_t n, std::vector<std::uint32_t>* out) {
  if (n <= kShortPiece) return merge_short(enc, p, n, out);
  if (n < kNoRank) return merge_long(enc, p, n, out);
  // A single piece of 4 GiB or more: no real text has one; count its bytes rather than overflow.
  if (out) {
    for (std::size_t i = 0; i < n; ++i) out->push_back(enc.rank_of(p + i, 1));
  }
  return n;
}

// Counts of recent pieces, per thread: identifiers and words repeat throughout a text, and a hit
// spares the vocabulary lookup and the merges. Direct-mapped; an entry holds the whole piece, so
// a hit is exact.
struct PieceCountCache {
  static constexpr std::size_t kEntries = 4096;
  static constexpr std::size_t kMaxLength = 30;
  // Half a cache line, aligned: one entry is one load from one line.
  struct alignas(32) Entry {
    std::uint8_t length = 0;  // 0: empty
    std::uint8_t count = 0;
    unsigned char bytes[kMaxLength];
  };
  std::uint64_t encoder_serial = 0;
  std::array<Entry, kEntries> entries{};
};

// Copies n bytes (3 <= n <= 30) by word stores that stay within them, as same_bytes reads them.
void store_bytes(unsigned char* to, const unsigned char* from, std::size_t n) {
  if (n >= 8) {
    for (std::size_t i = 0; i + 8 < n; i += 8) std::memcpy(to + i, from + i, 8);
    std::memcpy(to + n - 8, from + n - 8, 8);
  } else if (n >= 4) {
    std::memcpy(to, from, 4);
    std::memcpy(to + n - 4, from + n - 4, 4);
  } else {
    to[0] = from[0];
    to[1] = from[1];
    to[2] = from[2];
  }
}

PieceCountCache& piece_cache(const Encoder& enc) {
  thread_local PieceCountCache cache;
  if (cache.encoder_serial != enc.serial()) {
    cache.entries.fill({});
    cache.encoder_serial = enc.serial();
  }
  return cache;
}

// The number of tokens of one piece (the pre-tokenizer's), through the thread's cache of pieces.
std::size_t count_piece(const Encoder& enc, PieceCountCache& cache, const unsigned char* p, std::size_t n) {
  // Every byte is a token of its own (the vocabulary is refused otherwise), and a pair that is
  // not one stays two parts: neither needs the vocabulary table.
  if (n == 1) return 1;
  if (n == 2) return enc.rank_of(p, 2) != kNoRank ? 1 : 2;
  if (n > PieceCountCache::kMaxLength) {
    if (enc.rank_of(p, n) != kNoRank) return 1;
    return merge_piece(enc, p, n, nullptr);
  }
  // The cache is asked first: it is small enough to stay near the core, while the vocabulary table
  // is megabytes and most of its probes miss the caches.
  const std::uint64_t h = bytes_hash(p, n);
  PieceCountCache::Entry& e = cache.entries[(h >> 20) & (PieceCountCache::kEntries - 1)];
  if (e.length == n && same_bytes(e.bytes, p, n)) return e.count;
  const std::size_t count = enc.rank_of_hashed(p, n, h) != kNoRank ? 1 : merge_short(enc, p, n, nullptr);
  e.length = static_cast<std::uint8_t>(n);
  e.count = static_cast<std::uint8_t>(count);
  store_bytes(e.bytes, p, n);
  return count;
}

}  // namespace

std::size_t encode_piece(const Encoder& enc, const unsigned char* p, std::size_t n, std::vector<std::uint32_t>* out) {
  const std::uint32_t whole = enc.rank_of(p, n);
  if (whole != kNoRank) {
    out->push_back(whole);
    return 1;
  }
  return merge_piece(enc, p, n, out);
}

}  // namespace merge

std::expected<std::shared_ptr<const Encoder>, std::string> parse_encoder(std::string_view vocabulary) {
  return Encoder::parse(vocabulary);
}

std::string encoder_table(const Encoder& encoder) {
  return encoder.table();
}

std::expected<std::shared_ptr<const Encoder>, std::string> encoder_from_table(const unsigned char* data,
                                                                              std::size_t size) {
  return Encoder::from_table(data, size);
}

std::expected<std::shared_ptr<const Encoder>, std::string> embedded_o200k_encoder() {
  // The tables were built from the vocabulary when the executable was: the encoder only points at
  // them, and their pages are read in as lookups first touch them.
  static const std::expected<std::shared_ptr<const Encoder>, std::string> encoder =
      Encoder::from_table(lanternfold_o200k_table, lanternfold_o200k_table_size);
  return encoder;
}

std::vector<std::uint32_t> encode_ordinary(const Encoder& encoder, std::string_view text) {
  std::vector<std::uint32_t> out;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  pretokenizer::for_each_piece(text,
                               [&](std::size_t b, std::size_t e) { merge::encode_piece(encoder, p + b, e - b, &out); });
  return out;
}

std::uint64_t count_ordinary(const Encoder& encoder, std::string_view text) {
  std::uint64_t count = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  merge::PieceCountCache& cache = merge::piece_cache(encoder);
  pretokenizer::for_each_piece(
      text, [&](std::size_t b, std::size_t e) { count += merge::count_piece(encoder, cache, p + b, e - b); });
  return count;
}

}  // namespace token_counter
