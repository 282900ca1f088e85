#pragma once
// The o200k_base pre-tokenizer: splits a text into the pieces the byte-pair merges run on.
// Internal to the token counter; the scanner is inline because it runs once per character.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace token_counter::pretokenizer {

// Character classes of the o200k_base pre-tokenizer pattern
//
//   [^\r\n\p{L}\p{N}]?[\p{Lu}\p{Lt}\p{Lm}\p{Lo}\p{M}]*[\p{Ll}\p{Lm}\p{Lo}\p{M}]+(?i:'s|'t|'re|'ve|'m|'ll|'d)?
//   |[^\r\n\p{L}\p{N}]?[\p{Lu}\p{Lt}\p{Lm}\p{Lo}\p{M}]+[\p{Ll}\p{Lm}\p{Lo}\p{M}]*(?i:'s|'t|'re|'ve|'m|'ll|'d)?
//   |\p{N}{1,3}| ?[^\s\p{L}\p{N}]+[\r\n/]*|\s*[\r\n]+|\s+(?!\S)|\s+
//
// The scanner below reproduces what a backtracking engine does with this pattern, one alternative
// after the other, without backtracking: each alternative's outcome follows from a few runs of
// characters of one class.

using Class = std::uint8_t;
constexpr Class kUpperish = 1;    // Lu Lt Lm Lo M: the first bracket of the letter alternatives
constexpr Class kLowerish = 2;    // Ll Lm Lo M: the second bracket
constexpr Class kLetter = 4;      // \p{L}
constexpr Class kNumber = 8;      // \p{N}
constexpr Class kSpace = 16;      // \s (White_Space)
constexpr Class kLineBreak = 32;  // \r or \n

constexpr bool is_other(Class c) {
  return (c & (kSpace | kLetter | kNumber)) == 0;
}
constexpr bool is_prefix(Class c) {
  return (c & (kLineBreak | kLetter | kNumber)) == 0;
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

// The class of any code point (ICU, with the assignments of newer Unicode versions added).
Class classify(char32_t cp);

// Classes of the Basic Multilingual Plane, computed once; the rest asks ICU each time.
const std::array<Class, 0x10000>& bmp_classes();

// A cursor over UTF-8 text that yields (class, length) of the character at a byte offset.
// Ill-formed bytes count as one-byte characters of no class (they never reach the counter from a
// file, which must be valid UTF-8).
class Scanner {
 public:
  explicit Scanner(std::string_view text)
      : p_(reinterpret_cast<const unsigned char*>(text.data())), n_(text.size()), bmp_(bmp_classes()) {}

  std::size_t size() const { return n_; }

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
        const char32_t cp =
            ((b0 & 0x07u) << 18) | ((p_[i + 1] & 0x3Fu) << 12) | ((p_[i + 2] & 0x3Fu) << 6) | (p_[i + 3] & 0x3Fu);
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

// Calls visit(begin, end) with the byte offsets of each piece of the text, in order.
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

}  // namespace token_counter::pretokenizer
