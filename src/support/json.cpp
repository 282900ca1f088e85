/*
 * Reads JSON text into the library's Json values with a strict parser of its own, writes values
 * and escaped strings back out, and builds the error texts used when values are read into typed
 * fields. The parser walks the text once by position, recursing for arrays and objects under a
 * depth limit, and stops at the first fault with a message that gives line and column. The writers
 * share one escape table, so escaped_size counts exactly what write_escaped writes. The read_*
 * helpers and RecordReader check a value's type and range and report faults through describe and
 * the invalid_* texts.
 */
#include "support/json.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>
#include <unordered_set>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "support/unicode.hpp"

namespace support::json {

namespace {

// These messages are shared by several parse steps; error_at appends " at line L column C" to
// each.
constexpr std::string_view kEofInValue = "EOF while parsing a value";
constexpr std::string_view kEofInString = "EOF while parsing a string";
constexpr std::string_view kEofInObject = "EOF while parsing an object";
constexpr std::string_view kInvalidNumber = "invalid number";
constexpr std::string_view kTrailingComma = "trailing comma";
constexpr std::string_view kInvalidEscape = "invalid escape";

// ---- Parser -----------------------------------------------------------------------------------

// Errors carry the position of the last byte read (or, for "peek" errors, of the byte looked at):
// line counted from 1, column the number of bytes of that line up to and including it.
class Parser {
 public:
  // The view is not copied, so the text must outlive the parser; the parser's state is never
  // reset, so each Parser serves one parse_document call.
  explicit Parser(std::string_view text) : text_(text) {}

  ReadResult<Json> parse_document() {
    Json value;
    if (!parse_value(value)) return std::unexpected(std::move(error_));
    if (skip_white_space()) {
      peek_error("trailing characters");
      return std::unexpected(std::move(error_));
    }
    return value;
  }

 private:
  static constexpr int kMaxDepth = 128;

  bool at_end() const { return pos_ >= text_.size(); }
  unsigned char peek() const { return static_cast<unsigned char>(text_[pos_]); }

  // Skips white space; true when a byte follows.
  bool skip_white_space() {
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return true;
      ++pos_;
    }
    return false;
  }

  // Line and column come from rescanning the text from its start, a cost paid only when an error
  // is reported. In "ab\ncd" with index 4, the line is 2 and the column is 1, which is the 'c'.
  bool error_at(std::size_t index, std::string_view what) {
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < index; ++i) {
      if (text_[i] == '\n') {
        ++line;
        line_start = i + 1;
      }
    }
    error_ = fmt::format("{} at line {} column {}", what, line, index - line_start);
    return false;
  }
  bool error(std::string_view what) { return error_at(pos_, what); }
  // This counts the byte under pos_ as read, clamped so that an error at the end of the text never
  // points past it.
  bool peek_error(std::string_view what) { return error_at(std::min(pos_ + 1, text_.size()), what); }

  bool parse_value(Json& out) {
    if (!skip_white_space()) return peek_error(kEofInValue);
    // The first byte picks the kind of value. For literals and '-', that byte is consumed here and
    // the callee checks the rest, so "nul" fails inside parse_ident.
    switch (peek()) {
      case 'n':
        ++pos_;
        if (!parse_ident("ull")) return false;
        out = nullptr;
        return true;
      case 't':
        ++pos_;
        if (!parse_ident("rue")) return false;
        out = true;
        return true;
      case 'f':
        ++pos_;
        if (!parse_ident("alse")) return false;
        out = false;
        return true;
      case '-': ++pos_; return parse_number(false, out);
      case '"': {
        ++pos_;
        std::string s;
        if (!parse_string(s)) return false;
        out = std::move(s);
        return true;
      }
      case '[': return parse_array(out);
      case '{': return parse_object(out);
      default:
        if (peek() >= '0' && peek() <= '9') return parse_number(true, out);
        return peek_error("expected value");
    }
  }

  // Each byte is consumed as it is compared, so "tru" ends with an EOF error and "trux" with
  // "expected ident" pointing at the 'x'.
  bool parse_ident(std::string_view rest) {
    for (const char expected : rest) {
      if (at_end()) return error(kEofInValue);
      const char c = text_[pos_++];
      if (c != expected) return error("expected ident");
    }
    return true;
  }

  // depth_ counts down from kMaxDepth and is given back by the closing bracket, so 127 nested
  // arrays or objects parse and the 128th fails. The opening bracket is consumed only when the
  // limit holds.
  bool enter() {
    if (--depth_ == 0) return peek_error(kRecursionLimitExceeded);
    ++pos_;
    return true;
  }

  bool parse_array(Json& out) {
    if (!enter()) return false;
    out = Json::array();
    bool first = true;
    while (true) {
      // A missing ']' shows up here, as the text running out before the next element or separator.
      if (!skip_white_space()) return peek_error("EOF while parsing a list");
      const char c = text_[pos_];
      if (c == ']') break;
      if (!first) {
        if (c != ',') return peek_error("expected `,` or `]`");
        ++pos_;
        if (!skip_white_space()) return peek_error(kEofInValue);
        // A comma must be followed by a value, so "[1,]" fails as a trailing comma.
        if (text_[pos_] == ']') return peek_error(kTrailingComma);
      }
      first = false;
      Json element;
      if (!parse_value(element)) return false;
      out.push_back(std::move(element));
    }
    ++pos_;
    ++depth_;
    return true;
  }

  bool parse_object(Json& out) {
    if (!enter()) return false;
    out = Json::object();
    // The object's own storage is a vector of members; appending to it directly keeps the parse
    // linear, the set catches a key given twice.
    auto& members = static_cast<Json::object_t::Container&>(out.get_ref<Json::object_t&>());
    std::unordered_set<std::string> seen;
    bool first = true;
    while (true) {
      if (!skip_white_space()) return peek_error(kEofInObject);
      const char c = text_[pos_];
      if (c == '}') break;
      if (!first) {
        if (c != ',') return peek_error("expected `,` or `}`");
        ++pos_;
        if (!skip_white_space()) return peek_error(kEofInValue);
      }
      first = false;
      // This can only be reached after a comma, because an empty object broke out above, so
      // "{"a":1,}" fails here.
      if (text_[pos_] == '}') return peek_error(kTrailingComma);
      if (text_[pos_] != '"') return peek_error("key must be a string");
      ++pos_;
      std::string key;
      if (!parse_string(key)) return false;
      // The error points just past the closing quote of the repeated key; a long key is shortened
      // by echo_prefix and echo_rest.
      if (!seen.insert(key).second) return error(duplicate_field(key));
      if (!skip_white_space()) return peek_error(kEofInObject);
      if (text_[pos_] != ':') return peek_error("expected `:`");
      ++pos_;
      Json value;
      if (!parse_value(value)) return false;
      members.emplace_back(std::move(key), std::move(value));
    }
    ++pos_;
    ++depth_;
    return true;
  }

  static int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  bool parse_hex4(std::uint32_t& out) {
    // When fewer than four bytes are left, the error is placed at the end of the text, whatever
    // those bytes are.
    if (pos_ + 4 > text_.size()) {
      pos_ = text_.size();
      return error(kEofInString);
    }
    out = 0;
    for (int i = 0; i < 4; ++i) {
      const int v = hex_value(text_[pos_++]);
      if (v < 0) return error(kInvalidEscape);
      out = (out << 4) | static_cast<std::uint32_t>(v);
    }
    return true;
  }

  bool parse_unicode_escape(std::string& out) {
    std::uint32_t n = 0;
    if (!parse_hex4(n)) return false;
    // A second-half surrogate with no first half is rejected with the same message as an unpaired
    // first half.
    if (n >= 0xDC00 && n <= 0xDFFF) return error(kLoneLeadingSurrogate);
    if (n < 0xD800 || n > 0xDBFF) {
      append_utf8(out, static_cast<char32_t>(n));
      return true;
    }
    if (at_end()) return error(kEofInString);
    if (text_[pos_++] != '\\') return error(kUnexpectedEndOfHexEscape);
    if (at_end()) return error(kEofInString);
    if (text_[pos_++] != 'u') return error(kUnexpectedEndOfHexEscape);
    std::uint32_t low = 0;
    if (!parse_hex4(low)) return false;
    if (low < 0xDC00 || low > 0xDFFF) return error(kLoneLeadingSurrogate);
    append_utf8(out, static_cast<char32_t>((((n - 0xD800) << 10) | (low - 0xDC00)) + 0x10000));
    return true;
  }

  // After the opening quote.
  bool parse_string(std::string& out) {
    while (true) {
      const std::size_t start = pos_;
      // The run stops at a quote, a backslash or a control byte. All of these are ASCII and never
      // occur inside a UTF-8 sequence, so checking each run on its own checks the whole string.
      while (pos_ < text_.size()) {
        const auto c = static_cast<unsigned char>(text_[pos_]);
        if (c == '"' || c == '\\' || c < 0x20) break;
        ++pos_;
      }
      const std::string_view run = text_.substr(start, pos_ - start);
      if (!is_valid_utf8(run)) {
        // Point just past the first byte that does not belong to a well-formed character.
        std::size_t good = 0;
        while (good < run.size()) {
          std::size_t next = good;
          const char32_t cp = decode_utf8(run, next);
          // decode_utf8 gives U+FFFD both for a bad sequence and for a genuinely encoded U+FFFD;
          // only the first case stops the walk.
          if (cp == U'\uFFFD' && run.substr(good, next - good) != "\xEF\xBF\xBD") break;
          good = next;
        }
        // The + 1 counts the bad byte itself as read, so the column points at it.
        pos_ = start + good + 1;
        return error("invalid unicode code point");
      }
      out.append(run);
      if (at_end()) return error(kEofInString);
      const char c = text_[pos_];
      if (c == '"') {
        ++pos_;
        return true;
      }
      // Only a byte below 0x20 gets here; it is consumed before the error so that the column
      // includes it.
      if (c != '\\') {
        ++pos_;
        return error("control character (\\u0000-\\u001F) found while parsing a string");
      }
      ++pos_;
      if (at_end()) return error(kEofInString);
      const char escape = text_[pos_++];
      switch (escape) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u':
          if (!parse_unicode_escape(out)) return false;
          break;
        default: return error(kInvalidEscape);
      }
    }
  }

  bool is_digit_at(std::size_t i) const { return i < text_.size() && text_[i] >= '0' && text_[i] <= '9'; }

  // After an optional leading '-'.
  bool parse_number(bool positive, Json& out) {
    // start lies after any '-', so `digits` never holds the sign; the sign is put back when the
    // value is stored.
    const std::size_t start = pos_;
    if (at_end()) return error(kEofInValue);
    const char first = text_[pos_];
    if (first < '0' || first > '9') return peek_error(kInvalidNumber);
    ++pos_;
    bool integral = true;
    // A leading zero may not be followed by another digit: "0" and "0.5" parse, while "01" fails
    // at the '1'.
    if (first == '0') {
      if (is_digit_at(pos_)) return peek_error(kInvalidNumber);
    } else {
      while (is_digit_at(pos_)) ++pos_;
    }
    const std::size_t int_end = pos_;
    if (!at_end() && text_[pos_] == '.') {
      integral = false;
      ++pos_;
      if (!is_digit_at(pos_)) {
        if (at_end()) return error(kEofInValue);
        return peek_error(kInvalidNumber);
      }
      while (is_digit_at(pos_)) ++pos_;
    }
    long long exponent_hint = 0;
    if (!at_end() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      integral = false;
      ++pos_;
      bool negative_exponent = false;
      if (!at_end() && (text_[pos_] == '+' || text_[pos_] == '-')) {
        negative_exponent = text_[pos_] == '-';
        ++pos_;
      }
      if (!is_digit_at(pos_)) {
        if (at_end()) return error(kEofInValue);
        return peek_error(kInvalidNumber);
      }
      while (is_digit_at(pos_)) {
        // Accumulation stops once the value reaches 100000, so a long run of exponent digits
        // cannot overflow long long; the hint only feeds the range check below.
        if (exponent_hint < 100000) exponent_hint = exponent_hint * 10 + (text_[pos_] - '0');
        ++pos_;
      }
      if (negative_exponent) exponent_hint = -exponent_hint;
    }
    const std::string_view digits = text_.substr(start, pos_ - start);
    // A number without '.' or exponent is tried as a 64-bit integer first: a non-negative one
    // stays unsigned, and a negative one down to -2^63 becomes int64.
    if (integral) {
      std::uint64_t magnitude = 0;
      const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
      (void)ptr;
      if (ec == std::errc{}) {
        if (positive) {
          out = magnitude;
          return true;
        }
        if (magnitude != 0 && magnitude <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
          // The negation happens in unsigned arithmetic, so a magnitude of 2^63 wraps to the bit
          // pattern of the int64 minimum with no signed overflow.
          out = static_cast<std::int64_t>(0 - magnitude);
          return true;
        }
      }
      // Negative zero and integers beyond 64 bits are kept as doubles.
    }
    double value = 0;
    const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    (void)ptr;
    if (ec == std::errc::result_out_of_range) {
      // Decimal magnitude of the number: positive means overflow, otherwise it underflowed to zero.
      long long magnitude = exponent_hint;
      // The integer digits after any leading zeros add to the exponent, so "123e400" gives 403 and
      // fails. "0.001e-400" has no such digits, and its two leading fraction zeros give -402, so
      // it becomes zero.
      const std::string_view int_part = text_.substr(start, int_end - start);
      const std::size_t nonzero = int_part.find_first_not_of('0');
      if (nonzero != std::string_view::npos) {
        magnitude += static_cast<long long>(int_part.size() - nonzero);
      } else if (int_end < pos_ && text_[int_end] == '.') {
        std::size_t i = int_end + 1;
        while (i < pos_ && text_[i] == '0') {
          --magnitude;
          ++i;
        }
      }
      if (magnitude > 0) return error("number out of range");
      // An underflow becomes zero, and the sign applied below turns it into -0.0 for a negative
      // input.
      value = 0.0;
    } else if (ec != std::errc{}) {
      return error(kInvalidNumber);
    }
    out = positive ? value : -value;
    return true;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  int depth_ = kMaxDepth;
  std::string error_;
};

Json::string_t dump(const Json& value, int indent, nlohmann::detail::error_handler_t handler) {
  return value.dump(indent, ' ', false, handler);
}

// The debug form of a text in error messages: quoted, with escapes for quotes, backslashes and
// control characters.
std::string debug_string(std::string_view text) {
  std::string out = "\"";
  // Invalid bytes are replaced first, so the walk below decodes only well-formed characters.
  const std::string valid = from_utf8_lossy(text);
  std::size_t pos = 0;
  while (pos < valid.size()) {
    const std::size_t start = pos;
    const char32_t cp = decode_utf8(valid, pos);
    switch (cp) {
      case U'"': out += "\\\""; break;
      case U'\\': out += "\\\\"; break;
      case U'\n': out += "\\n"; break;
      case U'\r': out += "\\r"; break;
      case U'\t': out += "\\t"; break;
      case U'\0': out += "\\0"; break;
      default:
        if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) {
          out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
        } else {
          out.append(valid, start, pos - start);
        }
    }
  }
  out += '"';
  return out;
}

// Shortest digits that read back as the same double, written out without an exponent
// ("18446744073709552000.0", "0.0000001", "1.5").
std::string float_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buffer[64];
  // Scientific form gives the shortest round-trip digits with one digit before the point, for
  // example "1.5e+00" or "-1e-07".
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  if (ec != std::errc{}) return fmt::format("{}", value);
  const std::string_view sci(buffer, static_cast<std::size_t>(end - buffer));
  const std::size_t e = sci.find('e');
  std::string_view mantissa = sci.substr(0, e);
  std::string text;
  if (mantissa.starts_with('-')) {
    text += '-';
    mantissa.remove_prefix(1);
  }
  std::string digits;
  for (const char c : mantissa) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  // std::from_chars does not accept a leading '+', so it is skipped here; a '-' is read as part of
  // the number.
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exponent);
  // The value is 0.d1d2d3... * 10^(exponent + 1).
  const int point = exponent + 1;
  // For 1e-07 the digits are "1" and point is -6, so six zeros follow "0." to give "0.0000001".
  // For 1.5e+00, point is 1, which splits "15" into "1.5".
  if (point <= 0) {
    text += "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    // When the digits end at or before the point, they get zeros and ".0": 0.0 reads "0.0", and
    // 1.8446744073709552e+19 has 17 digits and point 20, so three zeros are added.
    text += digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0') + ".0";
  } else {
    text += digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
  }
  return text;
}

template <typename T>
ReadResult<T> read_unsigned(const Json& value, std::string_view name) {
  // Unsigned is tested first because is_number_integer is also true for unsigned values, and
  // get<int64_t> on a large one would not keep its value. A floating-point number fails as a wrong
  // type even when it is whole, such as 1.0.
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n > std::numeric_limits<T>::max()) return std::unexpected(invalid_value(value, name));
    return static_cast<T>(n);
  }
  if (value.is_number_integer()) {
    const auto n = value.get<std::int64_t>();
    // A signed value is accepted only when it is not negative and fits T.
    if (n < 0 || static_cast<std::uint64_t>(n) > std::numeric_limits<T>::max()) {
      return std::unexpected(invalid_value(value, name));
    }
    return static_cast<T>(n);
  }
  return std::unexpected(invalid_type(value, name));
}

template <typename T>
ReadResult<T> read_signed(const Json& value, std::string_view name) {
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    // Comparing in uint64 keeps a large unsigned value from turning negative before the bound is
    // checked.
    if (n > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
      return std::unexpected(invalid_value(value, name));
    return static_cast<T>(n);
  }
  if (value.is_number_integer()) {
    const auto n = value.get<std::int64_t>();
    if (n < std::numeric_limits<T>::min() || n > std::numeric_limits<T>::max()) {
      return std::unexpected(invalid_value(value, name));
    }
    return static_cast<T>(n);
  }
  return std::unexpected(invalid_type(value, name));
}

}  // namespace

ReadResult<Json> parse(std::string_view text) {
  return Parser(text).parse_document();
}

std::string pretty(const Json& value) {
  return dump(value, 2, nlohmann::detail::error_handler_t::replace);
}

namespace {

// The escaped form of every byte below 0x20, and of the quote and the backslash: two bytes for
// the ones with a short escape, six (\u00XX) for the others.
struct Escape {
  char text[6];
  unsigned char size;
};

constexpr std::array<Escape, 256> make_escapes() {
  std::array<Escape, 256> table{};
  constexpr char kHex[] = "0123456789abcdef";
  for (unsigned c = 0; c < 0x20; ++c) table[c] = Escape{{'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]}, 6};
  table['"'] = Escape{{'\\', '"'}, 2};
  table['\\'] = Escape{{'\\', '\\'}, 2};
  table['\b'] = Escape{{'\\', 'b'}, 2};
  table['\t'] = Escape{{'\\', 't'}, 2};
  table['\n'] = Escape{{'\\', 'n'}, 2};
  table['\f'] = Escape{{'\\', 'f'}, 2};
  table['\r'] = Escape{{'\\', 'r'}, 2};
  return table;
}

constexpr std::array<Escape, 256> kEscapes = make_escapes();
constexpr std::size_t kLongestEscape = 6;  // \u00XX

bool needs_escape(unsigned char c) {
  return kEscapes[c].size != 0;
}

#if defined(__SSE2__)
constexpr std::size_t kBlock = 16;

// One bit per byte of the 16 at `p` that needs an escape.
unsigned escape_mask(const char* p) {
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  // The unsigned minimum with 0x1F equals the byte exactly when the byte is 0x1F or below; SSE2
  // has no unsigned less-than compare for bytes.
  const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(bytes, _mm_set1_epi8(0x1F)), bytes);
  const __m128i quote = _mm_cmpeq_epi8(bytes, _mm_set1_epi8('"'));
  const __m128i backslash = _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\'));
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(control, _mm_or_si128(quote, backslash))));
}
#else
constexpr std::size_t kBlock = 8;

// One bit per byte of the 8 at `p` that needs an escape (bit i for byte i).
unsigned escape_mask(const char* p) {
  unsigned mask = 0;
  for (unsigned i = 0; i < kBlock; ++i)
    mask |= static_cast<unsigned>(needs_escape(static_cast<unsigned char>(p[i]))) << i;
  return mask;
}
#endif

// Calls `special(offset)` for every byte of `text` that needs an escape, in order. Text without
// such bytes is passed over a block at a time.
template <typename F>
void for_each_escape(std::string_view text, F&& special) {
  const char* const begin = text.data();
  const std::size_t size = text.size();
  std::size_t pos = 0;
  for (; pos + kBlock <= size; pos += kBlock) {
    // __builtin_ctz finds the lowest set bit and mask &= mask - 1 clears it, so a mask of 0b100100
    // at pos 16 reports offsets 18 and then 21.
    for (unsigned mask = escape_mask(begin + pos); mask != 0; mask &= mask - 1) {
      special(pos + static_cast<std::size_t>(__builtin_ctz(mask)));
    }
  }
  // The last size % kBlock bytes are checked one at a time, so no block load reads past the end of
  // the text.
  for (; pos < size; ++pos) {
    if (needs_escape(static_cast<unsigned char>(begin[pos]))) special(pos);
  }
}

}  // namespace

namespace {

// Writes the escaped form of `text` (no quotes) at `dest`; returns the end of what it wrote.
char* write_escaped(char* dest, std::string_view text) {
  std::size_t run = 0;  // start of the bytes not yet copied
  for_each_escape(text, [&](std::size_t pos) {
    // This copies the plain bytes since the last escape, then the escape itself; dest must have
    // room for escaped_size(text) bytes.
    std::memcpy(dest, text.data() + run, pos - run);
    dest += pos - run;
    const Escape& escape = kEscapes[static_cast<unsigned char>(text[pos])];
    std::memcpy(dest, escape.text, escape.size);
    dest += escape.size;
    run = pos + 1;
  });
  std::memcpy(dest, text.data() + run, text.size() - run);
  return dest + (text.size() - run);
}

}  // namespace

std::size_t escaped_size(std::string_view text) {
  std::size_t size = text.size();
  // Each escaped byte adds its escape length minus the one byte it replaces, so "a\"\x01" counts 3
  // + 1 + 5 = 9.
  for_each_escape(text, [&](std::size_t pos) { size += kEscapes[static_cast<unsigned char>(text[pos])].size - 1u; });
  return size;
}

std::size_t quoted_size(std::string_view text) {
  return escaped_size(text) + 2;
}

void append_quoted(std::string& out, std::string_view text) {
  const std::size_t start = out.size();
  const std::size_t quoted = quoted_size(text);
  // Growing to at least twice the capacity keeps the total cost of repeated appends to one string
  // linear.
  if (out.capacity() < start + quoted) out.reserve(std::max(start + quoted, 2 * out.capacity()));
  // The new size is exact, so every byte from start onward is written: the two quotes and the
  // escaped text.
  out.resize_and_overwrite(start + quoted, [&](char* data, std::size_t size) {
    char* dest = data + start;
    *dest++ = '"';
    dest = write_escaped(dest, text);
    *dest = '"';
    return size;
  });
}

void append_escaped(std::string& out, std::string_view text) {
  const std::size_t start = out.size();
  // Each byte grows to at most six, so when the free capacity holds six times the text, no count
  // is needed. With capacity 100 and size 40, texts of up to 10 bytes skip escaped_size.
  if (text.size() > (out.capacity() - start) / kLongestEscape) {
    // Perhaps no room for it: the exact size first, so that the buffer grows once if at all.
    const std::size_t escaped = escaped_size(text);
    if (out.capacity() - start < escaped) out.reserve(std::max(start + escaped, 2 * out.capacity()));
  }
  // The escaped text fits in the capacity, whatever it holds: written in one pass, and only the
  // bytes written are touched.
  out.resize_and_overwrite(out.capacity(), [&](char* data, std::size_t) {
    // The string is grown to its full capacity and then cut back to the returned end, so the final
    // size is start plus the escaped length.
    return static_cast<std::size_t>(write_escaped(data + start, text) - data);
  });
}

std::string compact(const Json& value) {
  return dump(value, -1, nlohmann::detail::error_handler_t::replace);
}

ReadResult<std::string> pretty_strict(const Json& value) {
  // The strict handler makes dump throw on invalid UTF-8; that exception is replaced by a fixed
  // message without the library's position.
  try {
    return dump(value, 2, nlohmann::detail::error_handler_t::strict);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(std::string("invalid UTF-8 in a string"));
  }
}

std::string_view echo_prefix(std::string_view text) {
  return support::scalar_prefix(text, kEchoedCharacters);
}

std::string echo_rest(std::string_view text) {
  // This is empty when the prefix is the whole text; otherwise it shows the full byte count, not
  // the number of bytes left out.
  if (echo_prefix(text).size() == text.size()) return {};
  return fmt::format("... ({} bytes)", text.size());
}

std::string describe(const Json& value) {
  // Each type gets the word used in the invalid_type and invalid_value messages. Strings are
  // quoted by debug_string and cut by echo_prefix; floats go through float_text.
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case Json::value_t::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
    case Json::value_t::number_float: return fmt::format("floating point `{}`", float_text(value.get<double>()));
    case Json::value_t::string: {
      const std::string& text = value.get_ref<const std::string&>();
      return "string " + debug_string(echo_prefix(text)) + echo_rest(text);
    }
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    case Json::value_t::binary: return "byte array";
    case Json::value_t::discarded: break;
  }
  // discarded falls out of the switch, and so does any value outside the enum; both read as "unit
  // value".
  return "unit value";
}

std::string invalid_type(const Json& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe(value), expected);
}

std::string invalid_value(const Json& value, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", describe(value), expected);
}

std::string missing_field(std::string_view key) {
  return fmt::format("missing field `{}`", key);
}

std::string duplicate_field(std::string_view key) {
  return fmt::format("duplicate field `{}`{}", echo_prefix(key), echo_rest(key));
}

std::string invalid_length(std::size_t length, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", length, expected);
}

std::string unknown_variant(std::string_view variant, std::span<const std::string_view> expected) {
  const std::string shown = fmt::format("`{}`{}", echo_prefix(variant), echo_rest(variant));
  // Two names are joined by "or", and more than two by commas after "one of", as in "one of `a`,
  // `b`, `c`".
  if (expected.empty()) return fmt::format("unknown variant {}, there are no variants", shown);
  std::string text = fmt::format("unknown variant {}, expected ", shown);
  if (expected.size() == 1) {
    text += fmt::format("`{}`", expected[0]);
  } else if (expected.size() == 2) {
    text += fmt::format("`{}` or `{}`", expected[0], expected[1]);
  } else {
    text += "one of ";
    for (std::size_t i = 0; i < expected.size(); ++i) {
      if (i > 0) text += ", ";
      text += fmt::format("`{}`", expected[i]);
    }
  }
  return text;
}

ReadResult<std::string> read_string(const Json& value) {
  if (!value.is_string()) return std::unexpected(invalid_type(value, kExpectString));
  return value.get<std::string>();
}

ReadResult<bool> read_bool(const Json& value) {
  if (!value.is_boolean()) return std::unexpected(invalid_type(value, "a boolean"));
  return value.get<bool>();
}

ReadResult<std::uint8_t> read_u8(const Json& value) {
  return read_unsigned<std::uint8_t>(value, "u8");
}
ReadResult<std::uint16_t> read_u16(const Json& value) {
  return read_unsigned<std::uint16_t>(value, "u16");
}
ReadResult<std::uint32_t> read_u32(const Json& value) {
  return read_unsigned<std::uint32_t>(value, "u32");
}
ReadResult<std::uint64_t> read_u64(const Json& value) {
  return read_unsigned<std::uint64_t>(value, "u64");
}
ReadResult<std::int32_t> read_i32(const Json& value) {
  return read_signed<std::int32_t>(value, "i32");
}
ReadResult<std::int64_t> read_i64(const Json& value) {
  return read_signed<std::int64_t>(value, "i64");
}

ReadResult<double> read_f64(const Json& value) {
  if (!value.is_number()) return std::unexpected(invalid_type(value, "f64"));
  // Integers are accepted too and converted to double.
  return value.get<double>();
}

ReadResult<std::vector<std::string>> read_string_list(const Json& value) {
  return read_list(value, read_string);
}

ReadResult<Json> read_any(const Json& value) {
  return value;
}

namespace detail {

ReadResult<std::string_view> read_variant_name(const Json& value) {
  // A variant is either a plain string or a map with exactly one key whose value is null. The
  // returned view points into `value` and is valid only as long as `value` lives.
  if (value.is_string()) return std::string_view(value.get_ref<const std::string&>());
  if (value.is_object()) {
    if (value.size() != 1) return std::unexpected(invalid_value(value, "map with a single key"));
    const auto member = value.items().begin();
    if (!member.value().is_null()) return std::unexpected(invalid_type(member.value(), "unit"));
    return std::string_view(member.key());
  }
  return std::unexpected(invalid_type(value, "variant identifier"));
}

std::string unknown_variant_of(std::string_view name, const std::string_view* names, std::size_t count) {
  return unknown_variant(name, std::span<const std::string_view>(names, count));
}

}  // namespace detail

RecordReader::RecordReader(const Json& value, std::string_view type_name, std::size_t field_count)
    : value_(value), type_name_(type_name), field_count_(field_count), is_array_(value.is_array()) {
  // A value that is neither an object nor an array records an error at rank 0, which no later
  // error can displace; locate then returns empty slots.
  if (!value.is_object() && !value.is_array()) fail(0, invalid_type(value, "struct " + type_name_));
}

RecordReader::Slot RecordReader::locate(std::string_view key, Absent absent) {
  // Each call takes the next field number whatever happens below, so calls must come in field
  // order, exactly one per field.
  const std::size_t field = next_field_++;
  if (!value_.is_object() && !value_.is_array()) return {};
  if (is_array_) {
    // An array is read by position. A short array fails for any field whose mode is not
    // Absent::Default, and the failure is ranked by the field number.
    if (field < value_.size()) return Slot{&value_[field], field};
    if (absent != Absent::Default) {
      fail(field, invalid_length(value_.size(), fmt::format("struct {} with {} elements", type_name_, field_count_)));
    }
    return {};
  }
  // Keys are searched linearly, and the slot's index is the member's place in the object; only
  // Absent::Required turns a missing key into an error.
  const auto& members = value_.get_ref<const Json::object_t&>();
  std::size_t index = 0;
  for (const auto& member : members) {
    if (member.first == key) return Slot{&member.second, index};
    ++index;
  }
  // A missing key shows only after the whole object was read; missing keys in field order.
  if (absent == Absent::Required) fail(members.size() + field, missing_field(key));
  return {};
}

void RecordReader::fail(std::size_t rank, std::string message) {
  // The error with the lowest rank wins, and a tie keeps the first one, so the fault reported is
  // the earliest in reading order rather than in call order.
  if (!error_ || rank < error_->first) error_.emplace(rank, std::move(message));
}

std::expected<void, std::string> RecordReader::finish() {
  // Extra array elements count only when nothing else failed; the rank value_.size() places this
  // fault after every element.
  if (!error_ && is_array_ && value_.size() > next_field_) {
    fail(value_.size(), invalid_length(value_.size(), "fewer elements in array"));
  }
  if (error_) return std::unexpected(error_->second);
  return {};
}

}  // namespace support::json
