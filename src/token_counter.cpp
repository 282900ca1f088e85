#include "token_counter.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <optional>
#include <span>

#include <fmt/format.h>

#include "support/embedded.hpp"
#include "support/siphash.hpp"
#include "support/unicode.hpp"
#include "support/unique_fd.hpp"

LANTERNFOLD_DECLARE_EMBEDDED(lanternfold_o200k_base);

namespace token_counter {

// ---------------------------------------------------------------------------------------------
// Character classes of the o200k_base pre-tokenizer pattern
//
//   [^\r\n\p{L}\p{N}]?[\p{Lu}\p{Lt}\p{Lm}\p{Lo}\p{M}]*[\p{Ll}\p{Lm}\p{Lo}\p{M}]+(?i:'s|'t|'re|'ve|'m|'ll|'d)?
//   |[^\r\n\p{L}\p{N}]?[\p{Lu}\p{Lt}\p{Lm}\p{Lo}\p{M}]+[\p{Ll}\p{Lm}\p{Lo}\p{M}]*(?i:'s|'t|'re|'ve|'m|'ll|'d)?
//   |\p{N}{1,3}| ?[^\s\p{L}\p{N}]+[\r\n/]*|\s*[\r\n]+|\s+(?!\S)|\s+
//
// The scanner below reproduces what a backtracking engine does with this pattern, one alternative
// after the other, without backtracking: each alternative's outcome follows from a few runs of
// characters of one class.

namespace {

using Class = std::uint8_t;
constexpr Class kUpperish = 1;   // Lu Lt Lm Lo M: the first bracket of the letter alternatives
constexpr Class kLowerish = 2;   // Ll Lm Lo M: the second bracket
constexpr Class kLetter = 4;     // \p{L}
constexpr Class kNumber = 8;     // \p{N}
constexpr Class kSpace = 16;     // \s (White_Space)
constexpr Class kLineBreak = 32; // \r or \n

constexpr bool is_other(Class c) { return (c & (kSpace | kLetter | kNumber)) == 0; }
constexpr bool is_prefix(Class c) { return (c & (kLineBreak | kLetter | kNumber)) == 0; }

// Characters that the reference tokenizer's pattern engine (Unicode 16.0) classifies but this
// ICU release (Unicode 15.0) still reports as unassigned. Consulted only for code points ICU calls
// unassigned, so a newer ICU simply never reaches it.
struct ClassRange {
  char32_t first;
  char32_t last;
  Class value;
};
constexpr Class kLetterBoth = kUpperish | kLowerish | kLetter;
constexpr Class kLetterUpper = kUpperish | kLetter;
constexpr Class kLetterLower = kLowerish | kLetter;
constexpr Class kMark = kUpperish | kLowerish;
constexpr ClassRange kNewerAssignments[] = {
    {0x897, 0x897, kMark},
    {0x1C89, 0x1C89, kLetterUpper},
    {0x1C8A, 0x1C8A, kLetterLower},
    {0xA7CB, 0xA7CC, kLetterUpper},
    {0xA7CD, 0xA7CD, kLetterLower},
    {0xA7DA, 0xA7DA, kLetterUpper},
    {0xA7DB, 0xA7DB, kLetterLower},
    {0xA7DC, 0xA7DC, kLetterUpper},
    {0x105C0, 0x105F3, kLetterBoth},
    {0x10D40, 0x10D49, kNumber},
    {0x10D4A, 0x10D4F, kLetterBoth},
    {0x10D50, 0x10D65, kLetterUpper},
    {0x10D69, 0x10D6D, kMark},
    {0x10D6F, 0x10D6F, kLetterBoth},
    {0x10D70, 0x10D85, kLetterLower},
    {0x10EC2, 0x10EC4, kLetterBoth},
    {0x10EFC, 0x10EFC, kMark},
    {0x11380, 0x11389, kLetterBoth},
    {0x1138B, 0x1138B, kLetterBoth},
    {0x1138E, 0x1138E, kLetterBoth},
    {0x11390, 0x113B5, kLetterBoth},
    {0x113B7, 0x113B7, kLetterBoth},
    {0x113B8, 0x113C0, kMark},
    {0x113C2, 0x113C2, kMark},
    {0x113C5, 0x113C5, kMark},
    {0x113C7, 0x113CA, kMark},
    {0x113CC, 0x113D0, kMark},
    {0x113D1, 0x113D1, kLetterBoth},
    {0x113D2, 0x113D2, kMark},
    {0x113D3, 0x113D3, kLetterBoth},
    {0x113E1, 0x113E2, kMark},
    {0x116D0, 0x116E3, kNumber},
    {0x11BC0, 0x11BE0, kLetterBoth},
    {0x11BF0, 0x11BF9, kNumber},
    {0x11F5A, 0x11F5A, kMark},
    {0x13460, 0x143FA, kLetterBoth},
    {0x16100, 0x1611D, kLetterBoth},
    {0x1611E, 0x1612F, kMark},
    {0x16130, 0x16139, kNumber},
    {0x16D40, 0x16D6C, kLetterBoth},
    {0x16D70, 0x16D79, kNumber},
    {0x18CFF, 0x18CFF, kLetterBoth},
    {0x1CCF0, 0x1CCF9, kNumber},
    {0x1E5D0, 0x1E5ED, kLetterBoth},
    {0x1E5EE, 0x1E5EF, kMark},
    {0x1E5F0, 0x1E5F0, kLetterBoth},
    {0x1E5F1, 0x1E5FA, kNumber},
    {0x2EBF0, 0x2EE5D, kLetterBoth},
};

Class classify_unassigned(char32_t cp) {
  const auto* end = std::end(kNewerAssignments);
  const auto* it = std::upper_bound(std::begin(kNewerAssignments), end, cp,
                                    [](char32_t value, const ClassRange& range) { return value < range.first; });
  if (it == std::begin(kNewerAssignments)) return 0;
  --it;
  return cp <= it->last ? it->value : 0;
}

Class classify(char32_t cp) {
  Class c = 0;
  switch (u_charType(static_cast<UChar32>(cp))) {
    case U_UPPERCASE_LETTER:
    case U_TITLECASE_LETTER:
      c = kUpperish | kLetter;
      break;
    case U_LOWERCASE_LETTER:
      c = kLowerish | kLetter;
      break;
    case U_MODIFIER_LETTER:
    case U_OTHER_LETTER:
      c = kUpperish | kLowerish | kLetter;
      break;
    case U_NON_SPACING_MARK:
    case U_ENCLOSING_MARK:
    case U_COMBINING_SPACING_MARK:
      c = kUpperish | kLowerish;
      break;
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
      c = kNumber;
      break;
    case U_UNASSIGNED:
      c = classify_unassigned(cp);
      break;
    default:
      break;
  }
  if (u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_WHITE_SPACE)) c |= kSpace;
  if (cp == U'\r' || cp == U'\n') c |= kLineBreak;
  return c;
}

constexpr std::array<Class, 128> make_ascii() {
  std::array<Class, 128> t{};
  for (int b = 0; b < 128; ++b) {
    Class c = 0;
    if (b >= 'A' && b <= 'Z') c = kUpperish | kLetter;
    if (b >= 'a' && b <= 'z') c = kLowerish | kLetter;
    if (b >= '0' && b <= '9') c = kNumber;
    if (b == ' ' || (b >= 0x09 && b <= 0x0D)) c = kSpace;
    if (b == '\r' || b == '\n') c |= kLineBreak;
    t[static_cast<std::size_t>(b)] = c;
  }
  return t;
}
constexpr std::array<Class, 128> kAscii = make_ascii();

// Classes of the Basic Multilingual Plane, computed once; the rest asks ICU each time.
const std::array<Class, 0x10000>& bmp_classes() {
  static const auto table = [] {
    auto t = std::make_unique<std::array<Class, 0x10000>>();
    for (char32_t cp = 0; cp < 0x10000; ++cp) (*t)[cp] = classify(cp);
    return t;
  }();
  return *table;
}

// A cursor over UTF-8 text that yields (class, length) of the character at a byte offset.
// Ill-formed bytes count as one-byte characters of no class (they never reach the counter from a
// file, which must be valid UTF-8).
class Scanner {
 public:
  explicit Scanner(std::string_view text)
      : p_(reinterpret_cast<const unsigned char*>(text.data())), n_(text.size()), bmp_(bmp_classes()) {}

  std::size_t size() const { return n_; }
  unsigned char byte(std::size_t i) const { return p_[i]; }

  // Class of the character at i; its length in `len`.
  Class at(std::size_t i, std::size_t& len) const {
    const unsigned char b0 = p_[i];
    if (b0 < 0x80) [[likely]] {
      len = 1;
      return kAscii[b0];
    }
    return at_multibyte(i, len);
  }

  [[gnu::noinline]] Class at_multibyte(std::size_t i, std::size_t& len) const {
    const unsigned char b0 = p_[i];
    const std::size_t left = n_ - i;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      if (left >= 2 && is_cont(p_[i + 1])) {
        len = 2;
        return bmp_[((b0 & 0x1Fu) << 6) | (p_[i + 1] & 0x3Fu)];
      }
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      if (left >= 3 && is_cont(p_[i + 1]) && is_cont(p_[i + 2])) {
        const char32_t cp = ((b0 & 0x0Fu) << 12) | ((p_[i + 1] & 0x3Fu) << 6) | (p_[i + 2] & 0x3Fu);
        if (cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF)) {
          len = 3;
          return bmp_[cp];
        }
      }
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      if (left >= 4 && is_cont(p_[i + 1]) && is_cont(p_[i + 2]) && is_cont(p_[i + 3])) {
        const char32_t cp = ((b0 & 0x07u) << 18) | ((p_[i + 1] & 0x3Fu) << 12) | ((p_[i + 2] & 0x3Fu) << 6) |
                            (p_[i + 3] & 0x3Fu);
        if (cp >= 0x10000 && cp <= 0x10FFFF) {
          len = 4;
          return classify(cp);
        }
      }
    }
    len = 1;
    return 0;
  }

  // The letter alternatives after their optional prefix, from j. Returns the end or npos.
  // First: [Upperish]*[Lowerish]+. Greedy Upperish* then Lowerish+; when Lowerish+ cannot start
  // where Upperish* stopped, backtracking ends the match just after the last Lowerish character
  // inside the Upperish run.
  std::size_t letters_lower(std::size_t j) const {
    std::size_t k = j;
    std::size_t last_lower_end = npos;
    std::size_t len = 0;
    Class c = 0;
    while (k < n_ && ((c = at(k, len)) & kUpperish)) {
      if (c & kLowerish) last_lower_end = k + len;
      k += len;
    }
    if (k < n_ && (c & kLowerish)) {
      while (k < n_ && (at(k, len) & kLowerish)) k += len;
      return k;
    }
    return last_lower_end;
  }

  // Second: [Upperish]+[Lowerish]*.
  std::size_t letters_upper(std::size_t j) const {
    std::size_t k = j;
    std::size_t len = 0;
    while (k < n_ && (at(k, len) & kUpperish)) k += len;
    if (k == j) return npos;
    while (k < n_ && (at(k, len) & kLowerish)) k += len;
    return k;
  }

  // (?i:'s|'t|'re|'ve|'m|'ll|'d)? at e. Case-insensitive matching also takes the long s (U+017F)
  // for "s", as Unicode simple case folding does.
  std::size_t contraction(std::size_t e) const {
    if (e >= n_ || p_[e] != '\'') return e;
    const std::size_t left = n_ - e - 1;
    if (left == 0) return e;
    const unsigned char a = lower(p_[e + 1]);
    if (a == 's' || a == 't' || a == 'm' || a == 'd') return e + 2;
    if (left >= 2) {
      const unsigned char b = lower(p_[e + 2]);
      if ((a == 'r' && b == 'e') || (a == 'v' && b == 'e') || (a == 'l' && b == 'l')) return e + 3;
      if (p_[e + 1] == 0xC5 && p_[e + 2] == 0xBF) return e + 3;  // U+017F
    }
    return e;
  }

  // End of the piece that starts at i (i < size()).
  std::size_t piece_end(std::size_t i) const {
    std::size_t len0 = 0;
    const Class c0 = at(i, len0);
    const bool prefix = is_prefix(c0);
    std::size_t e;
    if (prefix && (e = letters_lower(i + len0)) != npos) return contraction(e);
    if ((e = letters_lower(i)) != npos) return contraction(e);
    if (prefix && (e = letters_upper(i + len0)) != npos) return contraction(e);
    if ((e = letters_upper(i)) != npos) return contraction(e);

    std::size_t len = 0;
    if (c0 & kNumber) {  // \p{N}{1,3}
      std::size_t k = i + len0;
      for (int count = 1; count < 3 && k < n_ && (at(k, len) & kNumber); ++count) k += len;
      return k;
    }

    //  ?[^\s\p{L}\p{N}]+[\r\n/]*
    std::size_t j = npos;
    if (is_other(c0)) {
      j = i;
    } else if (p_[i] == ' ' && i + 1 < n_ && is_other(at(i + 1, len))) {
      j = i + 1;
    }
    if (j != npos) {
      std::size_t k = j;
      while (k < n_ && is_other(at(k, len))) k += len;
      while (k < n_ && (p_[k] == '\r' || p_[k] == '\n' || p_[k] == '/')) ++k;
      return k;
    }

    // Only white space is left: \s*[\r\n]+ | \s+(?!\S) | \s+
    std::size_t k = i;
    std::size_t last_break_end = npos;
    std::size_t last_start = i;
    while (k < n_) {
      const Class c = at(k, len);
      if (!(c & kSpace)) break;
      if (c & kLineBreak) last_break_end = k + len;
      last_start = k;
      k += len;
    }
    if (last_break_end != npos) return last_break_end;
    if (k == n_ || last_start == i) return k;
    return last_start;  // leave the run's last character to the next piece
  }

  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

 private:
  static bool is_cont(unsigned char b) { return (b & 0xC0) == 0x80; }
  static unsigned char lower(unsigned char b) { return (b >= 'A' && b <= 'Z') ? b + 32 : b; }


  const unsigned char* p_;
  std::size_t n_;
  const std::array<Class, 0x10000>& bmp_;
};

// ---------------------------------------------------------------------------------------------
// Vocabulary

constexpr std::uint32_t kNoRank = std::numeric_limits<std::uint32_t>::max();

inline std::uint64_t load_partial(const unsigned char* p, std::size_t n) {
  std::uint64_t v = 0;
  std::memcpy(&v, p, n);
  return v;
}

inline std::uint64_t bytes_hash(const unsigned char* p, std::size_t n) {
  constexpr std::uint64_t k = 0x9E3779B97F4A7C15ULL;
  std::uint64_t h = (n + 1) * k;
  while (n >= 8) {
    h = (h ^ load_partial(p, 8)) * k;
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

}  // namespace

class Encoder {
 public:
  // Rank of a byte string, or kNoRank.
  std::uint32_t rank_of(const unsigned char* p, std::size_t n) const {
    if (n == 1) return byte_rank_[*p];
    if (n == 2) return pair_rank_[(std::size_t{p[0]} << 8) | p[1]];
    if (n > max_token_length_ || n == 0) return kNoRank;
    return rank_of_hashed(p, n, bytes_hash(p, n));
  }

  // The same with the hash of the bytes already computed (bytes_hash).
  std::uint32_t rank_of_hashed(const unsigned char* p, std::size_t n, std::uint64_t h) const {
    if (n == 1) return byte_rank_[*p];
    if (n > max_token_length_ || n == 0) return kNoRank;
    const auto tag = static_cast<std::uint16_t>(h >> 48);
    const std::uint64_t head = load_partial(p, n < 8 ? n : 8);
    std::size_t slot = h & mask_;
    for (;;) {
      const Slot& s = slots_[slot];
      if (s.rank == kNoRank) return kNoRank;
      if (s.head == head && s.length == n && s.tag == tag &&
          (n <= 8 || std::memcmp(bytes_.data() + tokens_[s.rank].offset + 8, p + 8, n - 8) == 0)) {
        return s.rank;
      }
      slot = (slot + 1) & mask_;
    }
  }

  // Distinguishes encoders for caches kept outside them.
  std::uint64_t serial() const { return serial_; }

  // One more than the highest rank.
  std::size_t rank_limit() const { return tokens_.size(); }

  static std::expected<std::shared_ptr<const Encoder>, std::string> parse(std::string_view text);

 private:
  struct Token {
    std::uint32_t offset = 0;
    std::uint32_t length = 0;  // 0 when the rank is not used
  };
  // A token's first (up to) eight bytes sit in its slot, so most lookups touch one cache line.
  struct Slot {
    std::uint64_t head = 0;
    std::uint32_t rank = kNoRank;
    std::uint16_t length = 0;
    std::uint16_t tag = 0;
  };

  std::string bytes_;
  std::vector<Token> tokens_;  // by rank
  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  std::size_t max_token_length_ = 0;
  std::array<std::uint32_t, 256> byte_rank_{};
  std::vector<std::uint32_t> pair_rank_;  // ranks of all two-byte strings, by their bytes
  std::uint64_t serial_ = 0;
};

namespace {

constexpr std::array<std::int8_t, 256> make_base64_table() {
  std::array<std::int8_t, 256> t{};
  for (auto& v : t) v = -1;
  const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
  return t;
}
constexpr auto kBase64 = make_base64_table();

// Strict base64 with padding; appends the bytes to out. False when malformed.
bool decode_base64(std::string_view in, std::string& out) {
  if (in.empty() || in.size() % 4 != 0) return false;
  std::size_t pad = 0;
  if (in.back() == '=') pad = in[in.size() - 2] == '=' ? 2 : 1;
  const std::size_t groups = in.size() / 4;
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
    out.push_back(static_cast<char>(v >> 16));
    if (!last || pad < 2) out.push_back(static_cast<char>((v >> 8) & 0xff));
    if (!last || pad < 1) out.push_back(static_cast<char>(v & 0xff));
  }
  return true;
}

}  // namespace

std::expected<std::shared_ptr<const Encoder>, std::string> Encoder::parse(std::string_view text) {
  static std::atomic<std::uint64_t> next_serial{1};
  auto encoder = std::make_shared<Encoder>();
  encoder->serial_ = next_serial.fetch_add(1);
  encoder->bytes_.reserve(text.size() / 2);
  encoder->tokens_.reserve(text.size() / 16);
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
    if (space == std::string_view::npos) return std::unexpected(fmt::format("vocabulary line {}: no rank", line_number));
    const std::string_view rank_text = line.substr(space + 1);
    std::uint32_t rank = 0;
    const auto [ptr, ec] = std::from_chars(rank_text.data(), rank_text.data() + rank_text.size(), rank);
    if (ec != std::errc() || ptr != rank_text.data() + rank_text.size() || rank == kNoRank) {
      return std::unexpected(fmt::format("vocabulary line {}: bad rank", line_number));
    }
    const std::size_t offset = encoder->bytes_.size();
    if (!decode_base64(line.substr(0, space), encoder->bytes_) || offset > kNoRank) {
      return std::unexpected(fmt::format("vocabulary line {}: bad base64", line_number));
    }
    if (rank >= encoder->tokens_.size()) encoder->tokens_.resize(std::size_t{rank} + 1);
    Token& token = encoder->tokens_[rank];
    if (token.length != 0) return std::unexpected(fmt::format("vocabulary line {}: rank {} repeated", line_number, rank));
    token.offset = static_cast<std::uint32_t>(offset);
    token.length = static_cast<std::uint32_t>(encoder->bytes_.size() - offset);
    if (token.length > 0xFFFF) return std::unexpected(fmt::format("vocabulary line {}: token too long", line_number));
    encoder->max_token_length_ = std::max<std::size_t>(encoder->max_token_length_, token.length);
    ++count;
  }
  if (count == 0) return std::unexpected(std::string("vocabulary is empty"));

  std::size_t capacity = 1;
  while (capacity < count * 2) capacity <<= 1;
  encoder->slots_.assign(capacity, Slot{});
  encoder->mask_ = capacity - 1;
  encoder->byte_rank_.fill(kNoRank);
  const auto* base = reinterpret_cast<const unsigned char*>(encoder->bytes_.data());
  const std::size_t ranks = encoder->tokens_.size();
  // Hash everything first, then insert while prefetching slots a little ahead: the table is larger
  // than the caches, and waiting on each slot in turn would dominate the build.
  std::vector<std::uint64_t> hashes(ranks);
  for (std::size_t r = 0; r < ranks; ++r) {
    const Token& t = encoder->tokens_[r];
    if (t.length != 0) hashes[r] = bytes_hash(base + t.offset, t.length);
  }
  constexpr std::size_t kAhead = 16;
  for (std::size_t r = 0; r < ranks; ++r) {
    if (r + kAhead < ranks) __builtin_prefetch(&encoder->slots_[hashes[r + kAhead] & encoder->mask_], 1);
    const Token& t = encoder->tokens_[r];
    if (t.length == 0) continue;
    const unsigned char* p = base + t.offset;
    if (t.length == 1) encoder->byte_rank_[*p] = static_cast<std::uint32_t>(r);
    const std::uint64_t h = hashes[r];
    const Slot fresh{load_partial(p, t.length < 8 ? t.length : 8), static_cast<std::uint32_t>(r),
                     static_cast<std::uint16_t>(t.length), static_cast<std::uint16_t>(h >> 48)};
    std::size_t slot = h & encoder->mask_;
    while (encoder->slots_[slot].rank != kNoRank) {
      const Slot& other = encoder->slots_[slot];
      if (other.head == fresh.head && other.length == fresh.length && other.tag == fresh.tag &&
          std::memcmp(base + encoder->tokens_[other.rank].offset, p, t.length) == 0) {
        return std::unexpected(fmt::format("vocabulary: token of rank {} repeated", r));
      }
      slot = (slot + 1) & encoder->mask_;
    }
    encoder->slots_[slot] = fresh;
  }
  // Two-byte strings are the first thing every merge looks up: keep them all in a flat table.
  encoder->pair_rank_.assign(std::size_t{1} << 16, kNoRank);
  for (std::size_t r = 0; r < ranks; ++r) {
    const Token& t = encoder->tokens_[r];
    if (t.length == 2) {
      encoder->pair_rank_[(std::size_t{base[t.offset]} << 8) | base[t.offset + 1]] = static_cast<std::uint32_t>(r);
    }
  }
  // Every byte must be a token of its own, or some texts could not be encoded at all.
  for (std::size_t b = 0; b < 256; ++b) {
    if (encoder->byte_rank_[b] == kNoRank) return std::unexpected(fmt::format("vocabulary: byte {} has no token", b));
  }
  return std::shared_ptr<const Encoder>(std::move(encoder));
}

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
  struct Entry {
    std::uint64_t hash = 0;
    std::uint8_t length = 0;  // 0: empty
    std::uint8_t count = 0;
    unsigned char bytes[kMaxLength];
  };
  std::uint64_t encoder_serial = 0;
  std::array<Entry, kEntries> entries{};
};

std::size_t count_piece(const Encoder& enc, const unsigned char* p, std::size_t n) {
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
  thread_local PieceCountCache cache;
  if (cache.encoder_serial != enc.serial()) {
    cache.entries.fill({});
    cache.encoder_serial = enc.serial();
  }
  PieceCountCache::Entry& e = cache.entries[(h >> 20) & (PieceCountCache::kEntries - 1)];
  if (e.hash == h && e.length == n && std::memcmp(e.bytes, p, n) == 0) return e.count;
  const std::size_t count = enc.rank_of_hashed(p, n, h) != kNoRank ? 1 : merge_short(enc, p, n, nullptr);
  e.hash = h;
  e.length = static_cast<std::uint8_t>(n);
  e.count = static_cast<std::uint8_t>(count);
  std::memcpy(e.bytes, p, n);
  return count;
}

std::size_t encode_piece(const Encoder& enc, const unsigned char* p, std::size_t n, std::vector<std::uint32_t>* out) {
  const std::uint32_t whole = enc.rank_of(p, n);
  if (whole != kNoRank) {
    out->push_back(whole);
    return 1;
  }
  return merge_piece(enc, p, n, out);
}

template <typename Visit>
void for_each_piece(std::string_view text, Visit&& visit) {
  const Scanner scanner(text);
  std::size_t i = 0;
  while (i < scanner.size()) {
    const std::size_t end = scanner.piece_end(i);
    visit(i, end);
    i = end;
  }
}

}  // namespace

std::expected<std::shared_ptr<const Encoder>, std::string> parse_encoder(std::string_view vocabulary) {
  return Encoder::parse(vocabulary);
}

std::expected<std::shared_ptr<const Encoder>, std::string> embedded_o200k_encoder() {
  // The vocabulary is part of the executable and the encoder is immutable: parse it once per
  // process, however many threads ask first.
  static const std::expected<std::shared_ptr<const Encoder>, std::string> encoder = [] {
    const std::string text =
        support::embedded_inflate(lanternfold_o200k_base, lanternfold_o200k_base_size, lanternfold_o200k_base_raw_size);
    return Encoder::parse(text);
  }();
  return encoder;
}

std::vector<std::string_view> pre_tokenize(std::string_view text) {
  std::vector<std::string_view> pieces;
  for_each_piece(text, [&](std::size_t b, std::size_t e) { pieces.push_back(text.substr(b, e - b)); });
  return pieces;
}

std::vector<std::uint32_t> encode_ordinary(const Encoder& encoder, std::string_view text) {
  std::vector<std::uint32_t> out;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  for_each_piece(text, [&](std::size_t b, std::size_t e) { encode_piece(encoder, p + b, e - b, &out); });
  return out;
}

std::uint64_t count_ordinary(const Encoder& encoder, std::string_view text) {
  std::uint64_t count = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  for_each_piece(text, [&](std::size_t b, std::size_t e) { count += count_piece(encoder, p + b, e - b); });
  return count;
}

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

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

std::unique_ptr<TokenTally> TokenCounter::tally() const { return std::make_unique<WholeTextTally>(*this); }

std::unique_ptr<TokenTally> OpenAiTokenCounter::tally() const { return std::make_unique<SummingTally>(encoder_); }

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

std::unique_ptr<TokenTally> HeuristicTokenCounter::tally() const { return std::make_unique<HeuristicTally>(); }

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

support::IoError changed_while_read() { return support::IoError::custom("file changed while it was being read"); }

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
  std::array<char, 65536> chunk{};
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
  if (offset != length || hasher.finish() != hash) return std::unexpected(TokenFileError::from_io(changed_while_read()));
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
  std::array<char, 65536> chunk{};
  for (;;) {
    const auto got = read_at(fd, chunk, length);
    if (!got) return std::unexpected(TokenFileError::from_io(got.error()));
    if (*got == 0) break;
    const std::string_view piece(chunk.data(), *got);
    if (piece.find('\0') != std::string_view::npos) return std::unexpected(TokenFileError::binary());
    length += *got;
    last = piece.back();
    if (!hasher && window.size() + piece.size() <= kCountWindow) {
      if (window.empty()) window.reserve(std::min<std::uint64_t>(expected_length, kCountWindow));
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
  auto mix = [&h](std::uint64_t v) { h ^= std::hash<std::uint64_t>{}(v) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
  mix(key.size);
  mix(key.modified_time ? *key.modified_time + 1 : 0);
  mix(key.hash);
  return h;
}

std::expected<FileTokenStats, TokenFileError> TokenCountCache::count_file(const std::filesystem::path& path,
                                                                          const FileMetadata& metadata,
                                                                          const TokenCounter& counter) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(TokenFileError::from_io(support::IoError::from_errno(errno)));
  const support::UniqueFd file(fd);
  return count_fd(file.get(), support::from_utf8_lossy(path.native()), metadata, &counter, *this);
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

std::optional<FileTokenStats> TokenCountCache::find(const CacheKey& key) const {
  if (const auto it = entries_.find(key); it != entries_.end()) return it->second;
  return std::nullopt;
}

std::optional<FileTokenStats> SharedTokenCountCache::find(const CacheKey& key) {
  std::lock_guard lock(mutex_);
  if (cache_.size() >= limit_) cache_ = TokenCountCache{};
  return cache_.find(key);
}

void SharedTokenCountCache::insert(CacheKey key, FileTokenStats stats) {
  std::lock_guard lock(mutex_);
  if (cache_.size() >= limit_) cache_ = TokenCountCache{};
  cache_.insert(std::move(key), std::move(stats));
}

std::size_t SharedTokenCountCache::size() const {
  std::lock_guard lock(mutex_);
  return cache_.size();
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
