// Building the encoder's lookup tables: from vocabulary text, or in place over a table block that
// the build wrote into the executable (tools/token_table.cpp writes it with Encoder::table).
// Kept apart from the merges so that the build-time tool can use it alone.
#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstring>

#include <fmt/format.h>

#include "token_merge.hpp"

namespace token_counter {

namespace {

using merge::bytes_hash;
using merge::kNoRank;
using merge::load_partial;

constexpr std::array<std::int8_t, 256> make_base64_table() {
  std::array<std::int8_t, 256> t{};
  for (auto& v : t) v = -1;
  const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
  return t;
}
constexpr auto kBase64 = make_base64_table();

// Strict base64 with padding; appends the bytes to out. False when malformed (out may then hold
// part of them).
bool decode_base64(std::string_view in, std::string& out) {
  if (in.empty() || in.size() % 4 != 0) return false;
  std::size_t pad = 0;
  if (in.back() == '=') pad = in[in.size() - 2] == '=' ? 2 : 1;
  const std::size_t groups = in.size() / 4;
  const std::size_t start = out.size();
  // Written in place rather than a byte at a time: the vocabulary has two hundred thousand lines.
  out.resize(start + groups * 3);
  char* to = out.data() + start;
  for (std::size_t g = 0; g < groups; ++g) {
    std::uint32_t v = 0;
    const bool last = g + 1 == groups;
    for (std::size_t k = 0; k < 4; ++k) {
      const char ch = in[g * 4 + k];
      if (last && k >= 4 - pad) {
        if (ch != '=') return false;
        v <<= 6;
        continue;
      }
      const std::int8_t d = kBase64[static_cast<unsigned char>(ch)];
      if (d < 0) return false;
      v = (v << 6) | static_cast<std::uint32_t>(d);
    }
    to[0] = static_cast<char>(v >> 16);
    to[1] = static_cast<char>((v >> 8) & 0xff);
    to[2] = static_cast<char>(v & 0xff);
    to += 3;
  }
  out.resize(out.size() - pad);
  return true;
}

std::uint64_t next_serial() {
  static std::atomic<std::uint64_t> serial{1};
  return serial.fetch_add(1);
}

// The table block: this header, then the sections it names, each at a multiple of 64 bytes.
// Every field is a native-endian 64-bit number; the block is only ever read on the machine (and by
// the build) that wrote it.
constexpr char kTableMagic[8] = {'L', 'F', 'B', 'P', 'E', 'T', '1', '\n'};
constexpr std::size_t kTableAlignment = 64;

struct TableHeader {
  char magic[8];
  std::uint64_t block_size;
  std::uint64_t max_token_length;
  // Offset and element count of each section.
  std::uint64_t byte_rank_at, pair_rank_at;
  std::uint64_t tokens_at, rank_limit;
  std::uint64_t slots_at, slot_count;
  std::uint64_t bytes_at, byte_count;
};

constexpr std::size_t round_up(std::size_t n) {
  return (n + kTableAlignment - 1) / kTableAlignment * kTableAlignment;
}

}  // namespace

std::expected<std::shared_ptr<const Encoder>, std::string> Encoder::parse(std::string_view text) {
  auto encoder = std::make_shared<Encoder>();
  encoder->serial_ = next_serial();
  std::string& bytes = encoder->own_bytes_;
  std::vector<Token>& tokens = encoder->own_tokens_;
  bytes.reserve(text.size() / 2);
  tokens.reserve(text.size() / 16);
  std::size_t count = 0;
  std::size_t line_number = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    ++line_number;
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (line.empty()) continue;
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos)
      return std::unexpected(fmt::format("vocabulary line {}: no rank", line_number));
    const std::string_view rank_text = line.substr(space + 1);
    std::uint32_t rank = 0;
    const auto [ptr, ec] = std::from_chars(rank_text.data(), rank_text.data() + rank_text.size(), rank);
    if (ec != std::errc() || ptr != rank_text.data() + rank_text.size() || rank == kNoRank) {
      return std::unexpected(fmt::format("vocabulary line {}: bad rank", line_number));
    }
    const std::size_t offset = bytes.size();
    if (!decode_base64(line.substr(0, space), bytes) || offset > kNoRank) {
      return std::unexpected(fmt::format("vocabulary line {}: bad base64", line_number));
    }
    if (rank >= tokens.size()) tokens.resize(std::size_t{rank} + 1);
    Token& token = tokens[rank];
    if (token.length != 0)
      return std::unexpected(fmt::format("vocabulary line {}: rank {} repeated", line_number, rank));
    token.offset = static_cast<std::uint32_t>(offset);
    token.length = static_cast<std::uint32_t>(bytes.size() - offset);
    if (token.length > 0xFFFF) return std::unexpected(fmt::format("vocabulary line {}: token too long", line_number));
    encoder->max_token_length_ = std::max<std::size_t>(encoder->max_token_length_, token.length);
    ++count;
  }
  if (count == 0) return std::unexpected(std::string("vocabulary is empty"));

  std::size_t capacity = 1;
  while (capacity < count * 2) capacity <<= 1;
  std::vector<Slot>& slots = encoder->own_slots_;
  slots.assign(capacity, Slot{});
  const std::size_t mask = capacity - 1;
  std::array<std::uint32_t, 256>& byte_rank = encoder->own_byte_rank_;
  byte_rank.fill(kNoRank);
  const auto* base = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t ranks = tokens.size();
  // Hash everything first, then insert while prefetching slots a little ahead: the table is larger
  // than the caches, and waiting on each slot in turn would dominate the build.
  std::vector<std::uint64_t> hashes(ranks);
  for (std::size_t r = 0; r < ranks; ++r) {
    const Token& t = tokens[r];
    if (t.length != 0) hashes[r] = bytes_hash(base + t.offset, t.length);
  }
  constexpr std::size_t kAhead = 16;
  for (std::size_t r = 0; r < ranks; ++r) {
    if (r + kAhead < ranks) __builtin_prefetch(&slots[hashes[r + kAhead] & mask], 1);
    const Token& t = tokens[r];
    if (t.length == 0) continue;
    const unsigned char* p = base + t.offset;
    if (t.length == 1) byte_rank[*p] = static_cast<std::uint32_t>(r);
    const std::uint64_t h = hashes[r];
    const Slot fresh{load_partial(p, t.length < 8 ? t.length : 8), static_cast<std::uint32_t>(r),
                     static_cast<std::uint16_t>(t.length), static_cast<std::uint16_t>(h >> 48)};
    std::size_t slot = h & mask;
    while (slots[slot].rank != kNoRank) {
      const Slot& other = slots[slot];
      if (other.head == fresh.head && other.length == fresh.length && other.tag == fresh.tag &&
          std::memcmp(base + tokens[other.rank].offset, p, t.length) == 0) {
        return std::unexpected(fmt::format("vocabulary: token of rank {} repeated", r));
      }
      slot = (slot + 1) & mask;
    }
    slots[slot] = fresh;
  }
  // Two-byte strings are the first thing every merge looks up: keep them all in a flat table.
  std::vector<std::uint32_t>& pair_rank = encoder->own_pair_rank_;
  pair_rank.assign(std::size_t{1} << 16, kNoRank);
  for (std::size_t r = 0; r < ranks; ++r) {
    const Token& t = tokens[r];
    if (t.length == 2) {
      pair_rank[(std::size_t{base[t.offset]} << 8) | base[t.offset + 1]] = static_cast<std::uint32_t>(r);
    }
  }
  // Every byte must be a token of its own, or some texts could not be encoded at all.
  for (std::size_t b = 0; b < 256; ++b) {
    if (byte_rank[b] == kNoRank) return std::unexpected(fmt::format("vocabulary: byte {} has no token", b));
  }
  encoder->bytes_ = bytes.data();
  encoder->byte_count_ = bytes.size();
  encoder->tokens_ = tokens.data();
  encoder->rank_limit_ = tokens.size();
  encoder->slots_ = slots.data();
  encoder->mask_ = mask;
  encoder->byte_rank_ = byte_rank.data();
  encoder->pair_rank_ = pair_rank.data();
  return std::shared_ptr<const Encoder>(std::move(encoder));
}

std::string Encoder::table() const {
  TableHeader header{};
  std::memcpy(header.magic, kTableMagic, sizeof kTableMagic);
  header.max_token_length = max_token_length_;
  std::size_t at = round_up(sizeof header);
  auto place = [&at](std::size_t bytes) {
    const std::size_t here = at;
    at = round_up(at + bytes);
    return here;
  };
  header.byte_rank_at = place(256 * sizeof(std::uint32_t));
  header.pair_rank_at = place((std::size_t{1} << 16) * sizeof(std::uint32_t));
  header.rank_limit = rank_limit_;
  header.tokens_at = place(rank_limit_ * sizeof(Token));
  header.slot_count = mask_ + 1;
  header.slots_at = place((mask_ + 1) * sizeof(Slot));
  header.byte_count = byte_count_;
  header.bytes_at = place(byte_count_);
  header.block_size = at;

  std::string block(at, '\0');
  std::memcpy(block.data(), &header, sizeof header);
  std::memcpy(block.data() + header.byte_rank_at, byte_rank_, 256 * sizeof(std::uint32_t));
  std::memcpy(block.data() + header.pair_rank_at, pair_rank_, (std::size_t{1} << 16) * sizeof(std::uint32_t));
  std::memcpy(block.data() + header.tokens_at, tokens_, rank_limit_ * sizeof(Token));
  std::memcpy(block.data() + header.slots_at, slots_, (mask_ + 1) * sizeof(Slot));
  std::memcpy(block.data() + header.bytes_at, bytes_, byte_count_);
  return block;
}

std::expected<std::shared_ptr<const Encoder>, std::string> Encoder::from_table(const unsigned char* data,
                                                                               std::size_t size) {
  TableHeader header{};
  if (data == nullptr || size < sizeof header) return std::unexpected(std::string("token table is too short"));
  if (reinterpret_cast<std::uintptr_t>(data) % kTableAlignment != 0)
    return std::unexpected(std::string("token table is not aligned"));
  std::memcpy(&header, data, sizeof header);
  if (std::memcmp(header.magic, kTableMagic, sizeof kTableMagic) != 0)
    return std::unexpected(std::string("token table has the wrong format"));
  if (header.block_size != size) return std::unexpected(std::string("token table has the wrong size"));
  // Each section must lie within the block, aligned; the counts must be those lookups assume.
  auto fits = [size](std::uint64_t at, std::uint64_t count, std::size_t element) {
    return at % kTableAlignment == 0 && at <= size && count <= (size - at) / element;
  };
  const std::uint64_t slot_count = header.slot_count;
  if (!fits(header.byte_rank_at, 256, sizeof(std::uint32_t)) ||
      !fits(header.pair_rank_at, std::uint64_t{1} << 16, sizeof(std::uint32_t)) ||
      !fits(header.tokens_at, header.rank_limit, sizeof(Token)) || !fits(header.slots_at, slot_count, sizeof(Slot)) ||
      !fits(header.bytes_at, header.byte_count, 1) || slot_count == 0 || (slot_count & (slot_count - 1)) != 0 ||
      header.rank_limit == 0 || header.rank_limit > kNoRank || header.max_token_length > 0xFFFF) {
    return std::unexpected(std::string("token table is damaged"));
  }
  auto encoder = std::make_shared<Encoder>();
  encoder->serial_ = next_serial();
  encoder->bytes_ = reinterpret_cast<const char*>(data + header.bytes_at);
  encoder->byte_count_ = header.byte_count;
  encoder->tokens_ = reinterpret_cast<const Token*>(data + header.tokens_at);
  encoder->rank_limit_ = header.rank_limit;
  encoder->slots_ = reinterpret_cast<const Slot*>(data + header.slots_at);
  encoder->mask_ = slot_count - 1;
  encoder->max_token_length_ = header.max_token_length;
  encoder->byte_rank_ = reinterpret_cast<const std::uint32_t*>(data + header.byte_rank_at);
  encoder->pair_rank_ = reinterpret_cast<const std::uint32_t*>(data + header.pair_rank_at);
  // Lookups trust what the slots and single bytes name; a few checks that stay small catch a block
  // that only looks like a table.
  for (std::size_t b = 0; b < 256; ++b) {
    const std::uint32_t r = encoder->byte_rank_[b];
    if (r >= encoder->rank_limit_ || encoder->tokens_[r].length != 1)
      return std::unexpected(std::string("token table is damaged"));
  }
  return std::shared_ptr<const Encoder>(std::move(encoder));
}

}  // namespace token_counter
