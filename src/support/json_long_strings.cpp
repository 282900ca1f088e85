#include "support/json_long_strings.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace support::json {

namespace {

// One open object or array on the way down to the current value.
struct Level {
  bool object = false;
  bool expecting_key = false;  // objects: the next string is a key
  std::size_t index = 0;       // arrays: the position of the current element
  std::string_view key;        // objects: the current key as written, quotes included
};

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The position just past the string literal that opens at `start` (a quote), or npos when the
// text ends first.
std::size_t string_end(std::string_view text, std::size_t start) {
  std::size_t at = start + 1;
  while (true) {
    const void* found = std::memchr(text.data() + at, '"', text.size() - at);
    if (found == nullptr) return std::string_view::npos;
    const std::size_t quote = static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
    std::size_t backslashes = 0;
    while (quote - backslashes > start + 1 && text[quote - backslashes - 1] == '\\') ++backslashes;
    if (backslashes % 2 == 0) return quote + 1;
    at = quote + 1;
  }
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::uint32_t> read_hex4(std::string_view body, std::size_t at) {
  if (at + 4 > body.size()) return std::nullopt;
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    const int digit = hex_value(body[at + i]);
    if (digit < 0) return std::nullopt;
    value = value * 16 + static_cast<std::uint32_t>(digit);
  }
  return value;
}

void append_utf8(std::string& out, std::uint32_t code_point) {
  if (code_point < 0x80) {
    out += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    out += static_cast<char>(0xC0 | (code_point >> 6));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    out += static_cast<char>(0xE0 | (code_point >> 12));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code_point >> 18));
    out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  }
}

// The decoded value of a string literal's body (between its quotes), or nullopt for an escape that
// is malformed or leaves half of a surrogate pair.
std::optional<std::string> decode(std::string_view body) {
  std::string out;
  out.reserve(body.size());
  std::size_t at = 0;
  while (at < body.size()) {
    const void* found = std::memchr(body.data() + at, '\\', body.size() - at);
    const std::size_t escape =
        found == nullptr ? body.size() : static_cast<std::size_t>(static_cast<const char*>(found) - body.data());
    out.append(body, at, escape - at);
    if (escape == body.size()) break;
    if (escape + 1 >= body.size()) return std::nullopt;
    const char kind = body[escape + 1];
    at = escape + 2;
    switch (kind) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case '/': out += '/'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        auto unit = read_hex4(body, at);
        if (!unit) return std::nullopt;
        at += 4;
        std::uint32_t code_point = *unit;
        if (code_point >= 0xDC00 && code_point <= 0xDFFF) return std::nullopt;
        if (code_point >= 0xD800 && code_point <= 0xDBFF) {
          if (at + 2 > body.size() || body[at] != '\\' || body[at + 1] != 'u') return std::nullopt;
          auto low = read_hex4(body, at + 2);
          if (!low || *low < 0xDC00 || *low > 0xDFFF) return std::nullopt;
          at += 6;
          code_point = 0x10000 + ((code_point - 0xD800) << 10) + (*low - 0xDC00);
        }
        append_utf8(out, code_point);
        break;
      }
      default: return std::nullopt;
    }
  }
  return out;
}

// Whether the text may hold a long string value: a quick pass from quote to quote (outside a
// string a JSON text holds no quote), without following its structure. A long key is told apart
// by the colon after it. Most answers hold no long string, and this pass lets them go at once.
bool may_hold_long_value(std::string_view text, std::size_t min_length) {
  std::size_t at = 0;
  while (true) {
    const void* found = std::memchr(text.data() + at, '"', text.size() - at);
    if (found == nullptr) return false;
    const std::size_t start = static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
    const std::size_t end = string_end(text, start);
    if (end == std::string_view::npos) return true;  // malformed: the full walk says so
    if (end - start >= min_length) {
      std::size_t next = end;
      while (next < text.size() && is_space(text[next])) ++next;
      if (next == text.size() || text[next] != ':') return true;
    }
    at = end;
  }
}

// The position of the first byte at or after `at` that is not ASCII, or the text's size.
std::size_t next_non_ascii(std::string_view text, std::size_t at) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
  while (at + 8 <= text.size()) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + at, sizeof word);
    if ((word & kHighBits) != 0) break;
    at += 8;
  }
  while (at < text.size() && static_cast<unsigned char>(text[at]) < 0x80) ++at;
  return at;
}

std::string path_of(const std::vector<Level>& levels) {
  std::string path = "[";
  for (const Level& level : levels) {
    if (path.size() > 1) path += ',';
    if (level.object) {
      path.append(level.key);
    } else {
      path += std::to_string(level.index);
    }
  }
  path += ']';
  return path;
}

}  // namespace

std::optional<LongStringsTakenOut> take_out_long_strings(std::string_view text, std::size_t min_length) {
  // A text shorter than the limit cannot hold a string that long.
  if (text.size() < min_length || !may_hold_long_value(text, min_length)) return std::nullopt;
  LongStringsTakenOut result;
  std::vector<Level> levels;
  std::size_t copied = 0;  // text[0, copied) is already in result.rest
  std::size_t at = 0;
  while (at < text.size()) {
    const char c = text[at];
    if (is_space(c)) {
      ++at;
      continue;
    }
    switch (c) {
      case '{':
        levels.push_back(Level{true, true, 0, {}});
        ++at;
        continue;
      case '[':
        levels.push_back(Level{false, false, 0, {}});
        ++at;
        continue;
      case '}':
      case ']':
        if (levels.empty() || levels.back().object != (c == '}')) return std::nullopt;
        levels.pop_back();
        ++at;
        continue;
      case ',':
        if (levels.empty()) return std::nullopt;
        if (levels.back().object) {
          levels.back().expecting_key = true;
        } else {
          ++levels.back().index;
        }
        ++at;
        continue;
      case ':':
        if (levels.empty() || !levels.back().object) return std::nullopt;
        ++at;
        continue;
      case '"': {
        const std::size_t end = string_end(text, at);
        if (end == std::string_view::npos) return std::nullopt;
        if (!levels.empty() && levels.back().object && levels.back().expecting_key) {
          levels.back().key = text.substr(at, end - at);
          levels.back().expecting_key = false;
        } else if (end - at >= min_length && !levels.empty()) {
          auto value = decode(text.substr(at + 1, end - at - 2));
          if (!value) return std::nullopt;
          result.rest.append(text, copied, at - copied);
          result.rest += "null";
          copied = end;
          result.strings.push_back(LongString{path_of(levels), std::move(*value)});
        }
        at = end;
        continue;
      }
      default:
        // A number, true, false or null: runs to the next delimiter.
        while (at < text.size() && !is_space(text[at]) && text[at] != ',' && text[at] != ']' && text[at] != '}') ++at;
        continue;
    }
  }
  if (!levels.empty() || result.strings.empty()) return std::nullopt;
  result.rest.append(text, copied, std::string_view::npos);
  return result;
}

std::vector<std::string_view> ascii_pieces(std::string_view text, std::size_t min_ascii_run) {
  std::vector<std::string_view> pieces;
  std::size_t emitted = 0;     // text[0, emitted) is in pieces
  std::size_t wide_start = 0;  // the open stretch of lines with other characters
  std::size_t wide_end = 0;    // (empty while wide_start == wide_end)
  const auto close_wide = [&] {
    if (wide_start == wide_end) return;
    if (wide_start > emitted) pieces.push_back(text.substr(emitted, wide_start - emitted));
    pieces.push_back(text.substr(wide_start, wide_end - wide_start));
    emitted = wide_end;
  };
  std::size_t at = next_non_ascii(text, 0);
  while (at < text.size()) {
    // The whole line holding this byte, searched back no further than the open stretch's end.
    const std::size_t floor = std::max(emitted, wide_end);
    const void* before = memrchr(text.data() + floor, '\n', at - floor);
    const std::size_t line_start =
        before == nullptr ? floor : static_cast<std::size_t>(static_cast<const char*>(before) - text.data()) + 1;
    const void* feed = std::memchr(text.data() + at, '\n', text.size() - at);
    const std::size_t line_end =
        feed == nullptr ? text.size() : static_cast<std::size_t>(static_cast<const char*>(feed) - text.data()) + 1;
    if (wide_start != wide_end && line_start - wide_end < min_ascii_run) {
      wide_end = line_end;
    } else {
      close_wide();
      wide_start = line_start;
      wide_end = line_end;
    }
    at = next_non_ascii(text, line_end);
  }
  close_wide();
  if (emitted < text.size()) pieces.push_back(text.substr(emitted));
  if (pieces.size() == 1 || text.empty()) return {text};
  return pieces;
}

}  // namespace support::json
