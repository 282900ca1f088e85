#include "support/unicode.hpp"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__) && defined(__x86_64__)
#include <emmintrin.h>
#endif

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/stringpiece.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

namespace support {

std::optional<Utf8TextCounts> count_valid_utf8(std::string_view bytes) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
  constexpr std::uint64_t kLineFeeds = 0x0A0A0A0A0A0A0A0AULL;
  Utf8TextCounts counts;
  std::size_t i = 0;
  while (i < n) {
#if defined(__SSE2__) && defined(__x86_64__)
    // Source text is mostly ASCII: take sixteen bytes at a time while they are. Line feeds are
    // summed per byte lane, and the lanes added up before any of them could pass 255.
    if (i + 16 <= n) {
      const __m128i line_feed = _mm_set1_epi8('\n');
      __m128i lanes = _mm_setzero_si128();
      std::size_t blocks = 0;
      auto add_lanes = [&] {
        const __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
        counts.line_feeds += static_cast<std::uint64_t>(_mm_cvtsi128_si64(sums)) +
                             static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
        lanes = _mm_setzero_si128();
        blocks = 0;
      };
      while (i + 16 <= n) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        if (_mm_movemask_epi8(v) != 0) break;
        lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(v, line_feed));
        counts.scalars += 16;
        i += 16;
        if (++blocks == 255) add_lanes();
      }
      add_lanes();
    }
#endif
    // Eight bytes at a time while they are ASCII.
    while (i + 8 <= n) {
      std::uint64_t word;
      std::memcpy(&word, s + i, 8);
      if ((word & kHigh) != 0) break;
      // Exact count of the bytes equal to '\n' (no carries between bytes).
      const std::uint64_t x = word ^ kLineFeeds;
      const std::uint64_t zero = ~(((x & kLow7) + kLow7) | x) & kHigh;
      // Its set bits are the bytes' top bits: gather them into the bottom bit of each byte and sum
      // the bytes with one multiply (at most 8, so no byte overflows). Baseline x86-64 has no
      // popcount instruction, and the library call cost more than this.
      counts.line_feeds += ((zero >> 7) * 0x0101010101010101ULL) >> 56;
      counts.scalars += 8;
      i += 8;
    }
    if (i >= n) break;
    const unsigned char c = s[i];
    if (c < 0x80) {
      counts.line_feeds += c == '\n';
      ++counts.scalars;
      ++i;
      continue;
    }
    std::size_t len;
    char32_t cp;
    if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return std::nullopt;
    }
    if (i + len > n) return std::nullopt;
    for (std::size_t k = 1; k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return std::nullopt;
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return std::nullopt;
    }
    ++counts.scalars;
    i += len;
  }
  return counts;
}

std::size_t complete_utf8_prefix(std::string_view bytes) {
  const std::size_t n = bytes.size();
  // A sequence is at most four bytes long, so only the last three can be an unfinished one.
  for (std::size_t back = 1; back <= 3 && back <= n; ++back) {
    const auto c = static_cast<unsigned char>(bytes[n - back]);
    if ((c & 0xC0) == 0x80) continue;  // continuation byte: its lead is further back
    const std::size_t wanted = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
    return wanted > back ? n - back : n;
  }
  return n;
}

std::vector<std::string_view> utf8_pieces(std::string_view text, std::size_t max_bytes) {
  std::vector<std::string_view> pieces;
  while (!text.empty()) {
    std::size_t length = complete_utf8_prefix(text.substr(0, max_bytes));
    // Only a text that is not UTF-8 can leave nothing whole; its bytes then go as they are.
    if (length == 0) length = std::min(text.size(), max_bytes);
    pieces.push_back(text.substr(0, length));
    text.remove_prefix(length);
  }
  return pieces;
}

bool is_valid_utf8(std::string_view bytes) {
  return count_valid_utf8(bytes).has_value();
}

bool is_white_space(char32_t cp) {
  return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_WHITE_SPACE);
}

char32_t decode_utf8(std::string_view text, std::size_t& pos) {
  UChar32 cp;
  const auto length = static_cast<int32_t>(text.size());
  auto offset = static_cast<int32_t>(pos);
  U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), offset, length, cp);
  pos = static_cast<std::size_t>(offset);
  return cp < 0 ? U'\uFFFD' : static_cast<char32_t>(cp);
}

void append_utf8(std::string& out, char32_t cp) {
  // Surrogates and values past U+10FFFF are not scalar values and have no UTF-8 form.
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
    out += "\xEF\xBF\xBD";
    return;
  }
  char buffer[4];
  int32_t length = 0;
  UBool error = false;
  U8_APPEND(reinterpret_cast<uint8_t*>(buffer), length, 4, static_cast<UChar32>(cp), error);
  if (error) {
    out += "\xEF\xBF\xBD";
    return;
  }
  out.append(buffer, static_cast<std::size_t>(length));
}

std::string_view trim_start(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t next = pos;
    if (!is_white_space(decode_utf8(text, next))) break;
    pos = next;
  }
  return text.substr(pos);
}

std::string_view trim_end(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    // Only a well-formed character that ends exactly here can be white space; anything else
    // (a stray or cut-short byte sequence) ends the trim.
    std::size_t probe = start;
    const char32_t cp = decode_utf8(text.substr(0, end), probe);
    if (probe != end || !is_white_space(cp)) break;
    end = start;
  }
  return text.substr(0, end);
}

std::string_view trim(std::string_view text) {
  return trim_end(trim_start(text));
}

bool is_blank(std::string_view text) {
  return trim_start(text).empty();
}

std::size_t scalar_count(std::string_view text) {
  std::size_t count = 0;
  for (const char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

std::string_view scalar_prefix(std::string_view text, std::size_t count) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (seen == count) return text.substr(0, i);
      ++seen;
    }
  }
  return text;
}

std::string to_lower(std::string_view text) {
  bool ascii = true;
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (ascii) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  UErrorCode status = U_ZERO_ERROR;
  std::string out;
  icu::StringByteSink<std::string> sink(&out, static_cast<int32_t>(text.size()));
  // The root locale ("") gives the language-independent full mapping.
  icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), sink, nullptr,
                            status);
  if (U_FAILURE(status)) return std::string(text);
  return out;
}

std::string from_utf8_lossy(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 16);
  const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
  const auto length = static_cast<int32_t>(bytes.size());
  int32_t i = 0;
  while (i < length) {
    UChar32 cp;
    // U8_NEXT consumes the maximal subpart of an ill-formed sequence and yields a negative value.
    U8_NEXT(s, i, length, cp);
    append_utf8(out, cp < 0 ? U'\uFFFD' : static_cast<char32_t>(cp));
  }
  return out;
}

}  // namespace support
