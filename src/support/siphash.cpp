/*
 * Computes SipHash-c-d incrementally. The constructor mixes the two keys into four state words.
 * update gathers bytes into 64-bit little-endian words and compresses each whole word. finish pads
 * the last partial word with the length byte and runs the finalization rounds on a copy, so the
 * hasher can keep taking input. siphash13 and siphash24 are one-shot wrappers with 1-3 and 2-4
 * rounds.
 */
#include "support/siphash.hpp"

#include <bit>
#include <cstring>

namespace support {
namespace {

// Reads 8 bytes as little-endian whatever the host byte order, so the hash is the same on every
// machine; memcpy avoids an unaligned load.
inline std::uint64_t load_le64(const char* p) {
  if constexpr (std::endian::native == std::endian::little) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
  } else {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
    return v;
  }
}

inline void sip_round(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3) {
  v0 += v1;
  v1 = std::rotl(v1, 13);
  v1 ^= v0;
  v0 = std::rotl(v0, 32);
  v2 += v3;
  v3 = std::rotl(v3, 16);
  v3 ^= v2;
  v0 += v3;
  v3 = std::rotl(v3, 21);
  v3 ^= v0;
  v2 += v1;
  v1 = std::rotl(v1, 17);
  v1 ^= v2;
  v2 = std::rotl(v2, 32);
}

}  // namespace

SipHasher::SipHasher(std::uint64_t key0, std::uint64_t key1, int compression_rounds, int finalization_rounds)
    : v0_(key0 ^ 0x736f6d6570736575ULL),
      v1_(key1 ^ 0x646f72616e646f6dULL),
      v2_(key0 ^ 0x6c7967656e657261ULL),
      v3_(key1 ^ 0x7465646279746573ULL),
      c_rounds_(compression_rounds),
      d_rounds_(finalization_rounds) {}

void SipHasher::compress(std::uint64_t m) {
  v3_ ^= m;
  for (int i = 0; i < c_rounds_; ++i) sip_round(v0_, v1_, v2_, v3_);
  v0_ ^= m;
}

void SipHasher::update(std::string_view bytes) {
  total_length_ += bytes.size();
  const char* p = bytes.data();
  std::size_t n = bytes.size();
  // Fill a pending partial word first.
  while (tail_length_ != 0 && n != 0) {
    // Byte k of a pending word goes to bits 8k..8k+7; with tail_length_ 3, the next byte is
    // shifted by 24.
    tail_ |= static_cast<std::uint64_t>(static_cast<unsigned char>(*p)) << (8 * tail_length_);
    ++p;
    --n;
    if (++tail_length_ == 8) {
      compress(tail_);
      tail_ = 0;
      tail_length_ = 0;
    }
  }
  // Whole words are taken straight from the input only after the pending word is empty, so the
  // byte order of the stream is kept across update calls.
  if (n >= 8) {
    // The state stays in registers over the whole run of words (the content hash of every file read
    // goes through here); one compression round, SipHash-1-3's, is the common case.
    std::uint64_t v0 = v0_, v1 = v1_, v2 = v2_, v3 = v3_;
    if (c_rounds_ == 1) {
      for (; n >= 8; p += 8, n -= 8) {
        const std::uint64_t m = load_le64(p);
        v3 ^= m;
        sip_round(v0, v1, v2, v3);
        v0 ^= m;
      }
    } else {
      for (; n >= 8; p += 8, n -= 8) {
        const std::uint64_t m = load_le64(p);
        v3 ^= m;
        for (int i = 0; i < c_rounds_; ++i) sip_round(v0, v1, v2, v3);
        v0 ^= m;
      }
    }
    v0_ = v0;
    v1_ = v1;
    v2_ = v2;
    v3_ = v3;
  }
  // At most 7 bytes remain here, so the top byte of tail_ is still free for the length that finish
  // adds.
  for (; n != 0; ++p, --n) {
    tail_ |= static_cast<std::uint64_t>(static_cast<unsigned char>(*p)) << (8 * tail_length_);
    ++tail_length_;
  }
}

std::uint64_t SipHasher::finish() const {
  // Working on a copy keeps finish const and leaves this hasher able to take more bytes.
  SipHasher s = *this;
  // Only the low 8 bits of the total length go in; for example, 300 bytes put 0x2c in the top
  // byte.
  const std::uint64_t last = s.tail_ | ((total_length_ & 0xff) << 56);
  s.compress(last);
  s.v2_ ^= 0xff;
  for (int i = 0; i < s.d_rounds_; ++i) sip_round(s.v0_, s.v1_, s.v2_, s.v3_);
  return s.v0_ ^ s.v1_ ^ s.v2_ ^ s.v3_;
}

std::uint64_t siphash13(std::uint64_t key0, std::uint64_t key1, std::string_view bytes) {
  SipHasher h(key0, key1, 1, 3);
  h.update(bytes);
  return h.finish();
}

std::uint64_t siphash24(std::uint64_t key0, std::uint64_t key1, std::string_view bytes) {
  SipHasher h(key0, key1, 2, 4);
  h.update(bytes);
  return h.finish();
}

}  // namespace support
