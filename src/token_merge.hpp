#pragma once
// The o200k_base vocabulary and its byte-pair merges. Internal to the token counter; the lookups
// are inline because they run for every piece.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "token_counter.hpp"

namespace token_counter {

namespace merge {

constexpr std::uint32_t kNoRank = std::numeric_limits<std::uint32_t>::max();

inline std::uint64_t load8(const unsigned char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

inline std::uint32_t load4(const unsigned char* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// The first n bytes (n <= 8) as a little-endian number. Loads that overlap in place of a copy of n
// bytes, which the compiler makes a library call or a loop.
inline std::uint64_t load_partial(const unsigned char* p, std::size_t n) {
  if (n >= 4) return load4(p) | (std::uint64_t{load4(p + n - 4)} << (8 * (n - 4)));
  if (n == 0) return 0;
  return p[0] | (std::uint64_t{p[n / 2]} << (8 * (n / 2))) | (std::uint64_t{p[n - 1]} << (8 * (n - 1)));
}

// Whether the n bytes at a and at b are the same, by word loads that stay within the n bytes.
inline bool same_bytes(const unsigned char* a, const unsigned char* b, std::size_t n) {
  if (n >= 8) {
    for (std::size_t i = 0; i + 8 < n; i += 8) {
      if (load8(a + i) != load8(b + i)) return false;
    }
    return load8(a + n - 8) == load8(b + n - 8);
  }
  return load_partial(a, n) == load_partial(b, n);
}

inline std::uint64_t bytes_hash(const unsigned char* p, std::size_t n) {
  constexpr std::uint64_t k = 0x9E3779B97F4A7C15ULL;
  std::uint64_t h = (n + 1) * k;
  while (n >= 8) {
    h = (h ^ load8(p)) * k;
    h ^= h >> 29;
    p += 8;
    n -= 8;
  }
  if (n != 0) {
    h = (h ^ load_partial(p, n)) * k;
    h ^= h >> 29;
  }
  h *= 0xBF58476D1CE4E5B9ULL;
  h ^= h >> 32;
  return h;
}

}  // namespace merge

class Encoder {
 public:
  Encoder() = default;
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;

  // Rank of a byte string, or merge::kNoRank.
  std::uint32_t rank_of(const unsigned char* p, std::size_t n) const {
    if (n == 1) return byte_rank_[*p];
    if (n == 2) return pair_rank_[(std::size_t{p[0]} << 8) | p[1]];
    if (n > max_token_length_ || n == 0) return merge::kNoRank;
    return rank_of_hashed(p, n, merge::bytes_hash(p, n));
  }

  // The same with the hash of the bytes already computed (bytes_hash).
  std::uint32_t rank_of_hashed(const unsigned char* p, std::size_t n, std::uint64_t h) const {
    if (n == 1) return byte_rank_[*p];
    if (n > max_token_length_ || n == 0) return merge::kNoRank;
    const auto tag = static_cast<std::uint16_t>(h >> 48);
    const std::uint64_t head = merge::load_partial(p, n < 8 ? n : 8);
    std::size_t slot = h & mask_;
    for (;;) {
      const Slot& s = slots_[slot];
      if (s.rank == merge::kNoRank) return merge::kNoRank;
      if (s.head == head && s.length == n && s.tag == tag &&
          (n <= 8 || merge::same_bytes(reinterpret_cast<const unsigned char*>(bytes_) + tokens_[s.rank].offset + 8,
                                       p + 8, n - 8))) {
        return s.rank;
      }
      slot = (slot + 1) & mask_;
    }
  }

  // Distinguishes encoders for caches kept outside them.
  std::uint64_t serial() const { return serial_; }

  // One more than the highest rank.
  std::size_t rank_limit() const { return rank_limit_; }

  static std::expected<std::shared_ptr<const Encoder>, std::string> parse(std::string_view text);

  // The lookup tables as one block of bytes, laid out to be used where they lie (see from_table).
  // The build writes the vocabulary's block into the executable, so the encoder costs nothing to
  // make at run time.
  std::string table() const;
  // An encoder that looks up the block of table() in place, without copying it: the block must
  // outlive the encoder and be aligned to 64 bytes. Fails when the block is not such a table.
  static std::expected<std::shared_ptr<const Encoder>, std::string> from_table(const unsigned char* data,
                                                                               std::size_t size);

 private:
  struct Token {
    std::uint32_t offset = 0;
    std::uint32_t length = 0;  // 0 when the rank is not used
  };
  // A token's first (up to) eight bytes sit in its slot, so most lookups touch one cache line.
  struct Slot {
    std::uint64_t head = 0;
    std::uint32_t rank = merge::kNoRank;
    std::uint16_t length = 0;
    std::uint16_t tag = 0;
  };

  // Where the lookups read: this encoder's own storage below, or a table block.
  const char* bytes_ = nullptr;
  std::size_t byte_count_ = 0;
  const Token* tokens_ = nullptr;  // by rank
  std::size_t rank_limit_ = 0;
  const Slot* slots_ = nullptr;
  std::size_t mask_ = 0;  // slot count - 1
  std::size_t max_token_length_ = 0;
  const std::uint32_t* byte_rank_ = nullptr;  // 256 ranks
  const std::uint32_t* pair_rank_ = nullptr;  // ranks of all two-byte strings, by their bytes
  std::uint64_t serial_ = 0;

  // The storage of an encoder parsed from vocabulary text; empty for one over a table block.
  std::string own_bytes_;
  std::vector<Token> own_tokens_;
  std::vector<Slot> own_slots_;
  std::array<std::uint32_t, 256> own_byte_rank_{};
  std::vector<std::uint32_t> own_pair_rank_;
};

namespace merge {

// Appends the ranks of one piece's tokens; returns their number.
std::size_t encode_piece(const Encoder& enc, const unsigned char* p, std::size_t n, std::vector<std::uint32_t>* out);

}  // namespace merge

}  // namespace token_counter
