#pragma once
// SipHash (Aumasson and Bernstein) with a configurable number of rounds.
#include <cstdint>
#include <string_view>

namespace support {

// Incremental SipHash-c-d over a byte stream; 64-bit output.
class SipHasher {
 public:
  SipHasher(std::uint64_t key0, std::uint64_t key1, int compression_rounds, int finalization_rounds);

  void update(std::string_view bytes);
  std::uint64_t finish() const;

 private:
  void compress(std::uint64_t message_word);

  std::uint64_t v0_, v1_, v2_, v3_;
  std::uint64_t tail_ = 0;  // bytes not yet forming a whole word, little-endian
  unsigned tail_length_ = 0;
  std::uint64_t total_length_ = 0;
  int c_rounds_;
  int d_rounds_;
};

// SipHash-1-3 of a byte string with the given keys.
std::uint64_t siphash13(std::uint64_t key0, std::uint64_t key1, std::string_view bytes);
// SipHash-2-4 of a byte string with the given keys.
std::uint64_t siphash24(std::uint64_t key0, std::uint64_t key1, std::string_view bytes);

}  // namespace support
