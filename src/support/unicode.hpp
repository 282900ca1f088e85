#pragma once
// Unicode text helpers shared by the components. Texts are UTF-8 in std::string.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace support {

bool is_valid_utf8(std::string_view bytes);

// What a scan needs of a text file besides its tokens, found in the same pass that checks the
// bytes: nothing when they are not valid UTF-8 (exactly when is_valid_utf8 says so), else the
// number of scalar values and of line feeds.
struct Utf8TextCounts {
  std::size_t scalars = 0;
  std::uint64_t line_feeds = 0;
};
std::optional<Utf8TextCounts> count_valid_utf8(std::string_view bytes);

// The length of bytes without a multi-byte sequence cut short at their end (a lead byte followed
// by fewer continuation bytes than it announces), for checking a stream chunk by chunk: the
// bytes left over start the next chunk. Invalid bytes are left in for the check to refuse.
std::size_t complete_utf8_prefix(std::string_view bytes);

// Valid UTF-8 cut into pieces of at most `max_bytes` (4 or more) each, every piece ending between
// two characters; the pieces joined are the text.
std::vector<std::string_view> utf8_pieces(std::string_view text, std::size_t max_bytes);

// True when the code point has the Unicode White_Space property.
bool is_white_space(char32_t cp);

// Removes White_Space characters from both ends. Expects valid UTF-8.
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);
// Nothing left after trimming.
bool is_blank(std::string_view text);

// Number of Unicode scalar values (what a limit "in characters" counts).
std::size_t scalar_count(std::string_view text);
// The first `count` scalar values of a text (the whole text when shorter).
std::string_view scalar_prefix(std::string_view text, std::size_t count);

// Full Unicode lower-case mapping (root locale): "İ" becomes "i̇", final sigma rules applied.
std::string to_lower(std::string_view text);

// Decodes bytes as UTF-8, replacing every ill-formed sequence by U+FFFD
// the way the WHATWG decoder does (maximal subparts).
std::string from_utf8_lossy(std::string_view bytes);

// Decodes one scalar value at `pos` of valid UTF-8 and advances `pos`.
char32_t decode_utf8(std::string_view text, std::size_t& pos);
void append_utf8(std::string& out, char32_t cp);

}  // namespace support
