#pragma once
// Long string values taken out of a compact JSON text, so that a window shell can hand them to
// the page as strings of their own: the page then parses only the small rest, and never scans
// a bundle of tens of megabytes character by character for its escapes.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace support::json {

struct LongString {
  // Where the value stood: a JSON array of the object keys (as they were written) and array
  // indices from the outermost value down, e.g. ["ok","content"] or ["ok","files",3,"text"].
  std::string path;
  // The value itself, decoded: UTF-8 without JSON escapes.
  std::string value;
};

struct LongStringsTakenOut {
  // The text with every long string value replaced by null.
  std::string rest;
  // The values taken out, in the order they appear in the text.
  std::vector<LongString> strings;
};

// Takes every string value whose written form (quotes and escapes included) is at least
// `min_length` bytes out of `text`, a well-formed JSON text such as the command layer writes.
// Object keys, and a text that is one string alone, are never taken out. Answers nullopt when
// there is nothing to take out, and also when the text is not well-formed JSON or a value holds
// an escape that UTF-8 cannot carry (half of a surrogate pair): the caller then sends the text
// whole, as before.
std::optional<LongStringsTakenOut> take_out_long_strings(std::string_view text, std::size_t min_length);

// Cuts UTF-8 text into pieces that are either all ASCII or hold the lines with other characters,
// so that a page can keep the ASCII pieces at one byte a character: a single other character makes
// a whole page string two bytes a character. Pieces end just after a line feed or at the text's
// end, so no piece splits a character; an ASCII stretch shorter than `min_ascii_run` between two
// lines with other characters stays inside their piece. Joined in order, the pieces give back the
// text; a text that is all ASCII, or whose every line has other characters, is one piece.
std::vector<std::string_view> ascii_pieces(std::string_view text, std::size_t min_ascii_run);

}  // namespace support::json
