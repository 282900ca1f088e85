#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "support/unicode.hpp"

namespace {

TEST(Unicode, ValidUtf8) {
  const std::pair<std::string, bool> cases[] = {
      {"", true},
      {"plain", true},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true},
      {"\xF4\x8F\xBF\xBF", true},   // U+10FFFF
      {"\xC0\x80", false},          // overlong NUL
      {"\xE0\x80\x80", false},      // overlong
      {"\xED\xA0\x80", false},      // surrogate
      {"\xF4\x90\x80\x80", false},  // beyond U+10FFFF
      {"\xC3", false},              // cut short
      {"\x80", false},              // stray continuation byte
      {"\xFF", false},
  };
  for (const auto& [bytes, valid] : cases) EXPECT_EQ(support::is_valid_utf8(bytes), valid) << bytes;
}

// The one-pass check and count agrees with the separate ones wherever a sequence or a line feed
// falls relative to the eight-byte steps of its ASCII path.
TEST(Unicode, OnePassCountsAgreeWithTheSeparateChecks) {
  const std::string samples[] = {
      "",
      "\n",
      "plain ascii text\nwith\nlines\n\n",
      "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\n",
      "\xF4\x8F\xBF\xBF",
      "\xC0\x80",
      "\xE0\x80\x80",
      "\xED\xA0\x80",
      "\xF4\x90\x80\x80",
      "\xC3",
      "\x80",
      "\xFF",
      "\x7F\x0B\x0A\x8A",
  };
  for (const std::string& sample : samples) {
    for (std::size_t lead = 0; lead < 17; ++lead) {
      for (const std::string& tail : {std::string(), std::string("abc\ndefgh\n"), std::string(9, '\n')}) {
        const std::string text = std::string(lead, lead % 3 == 0 ? '\n' : 'x') + sample + tail;
        const auto counts = support::count_valid_utf8(text);
        ASSERT_EQ(counts.has_value(), support::is_valid_utf8(text)) << lead << " " << sample;
        if (!counts) continue;
        EXPECT_EQ(counts->scalars, support::scalar_count(text)) << lead << " " << sample;
        EXPECT_EQ(counts->line_feeds, static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n')))
            << lead << " " << sample;
      }
    }
  }
}

// Long ASCII runs are counted many bytes at a time: line feeds summed over thousands of bytes
// (more than a byte counter holds), runs ended by a multi-byte character at every offset.
TEST(Unicode, CountsLongAsciiRunsExactly) {
  for (const std::size_t run : {4079u, 4080u, 4096u, 20000u}) {
    for (const std::string_view every : {"\n", "abcdef\n", "x"}) {
      std::string text;
      while (text.size() < run) text += every;
      text.resize(run);
      for (std::size_t cut = 0; cut < 20; ++cut) {
        std::string mixed = text;
        mixed.insert(mixed.size() - cut, "\xC3\xA9");
        mixed += text;
        const auto counts = support::count_valid_utf8(mixed);
        ASSERT_TRUE(counts.has_value()) << run << " " << cut;
        EXPECT_EQ(counts->line_feeds, static_cast<std::uint64_t>(std::count(mixed.begin(), mixed.end(), '\n')))
            << run << " " << cut;
        EXPECT_EQ(counts->scalars, mixed.size() - 1) << run << " " << cut;
      }
      // An invalid byte after a long run is still found.
      EXPECT_FALSE(support::count_valid_utf8(text + "\xFF" + text).has_value()) << run;
    }
  }
}

TEST(Unicode, CompletePrefixLeavesOnlyAnUnfinishedSequenceOut) {
  const std::pair<std::string, std::size_t> cases[] = {
      {"", 0},
      {"abc", 3},
      {"ab\xC3", 2},            // two-byte lead alone
      {"ab\xC3\xA9", 4},        // finished
      {"a\xE2\x82", 1},         // three-byte sequence one short
      {"a\xF0\x9F\x98", 1},     // four-byte sequence one short
      {"\xF0\x9F\x98\x80", 4},  // finished four-byte sequence
      {"a\x80", 2},             // stray continuation: left for the check to refuse
      {"a\xFF", 2},             // never valid: left in
      {"\x80\x80\x80\x80", 4},  // no lead within reach
  };
  for (const auto& [bytes, expected] : cases) EXPECT_EQ(support::complete_utf8_prefix(bytes), expected) << bytes;
}

TEST(Unicode, PiecesEndBetweenCharacters) {
  // One-, two-, three- and four-byte characters, so that every limit meets each kind of cut.
  const std::string text = "a\u00e9\u6f22\U0001F600b\u6f22\u6f22\u00e9\U0001F600\U0001F600c";
  for (std::size_t limit = 4; limit <= text.size() + 1; ++limit) {
    std::string joined;
    for (const std::string_view piece : support::utf8_pieces(text, limit)) {
      EXPECT_FALSE(piece.empty()) << limit;
      EXPECT_LE(piece.size(), limit);
      EXPECT_TRUE(support::is_valid_utf8(piece)) << limit;
      joined += piece;
    }
    EXPECT_EQ(joined, text) << limit;
  }
  EXPECT_TRUE(support::utf8_pieces("", 4).empty());
}

TEST(Unicode, TrimsUnicodeWhiteSpace) {
  EXPECT_EQ(support::trim(" \t\n\r\v\f x y \n"), "x y");
  // U+3000 ideographic space, U+00A0 no-break space, U+2028 line separator, U+0085 next line.
  EXPECT_EQ(support::trim("\xE3\x80\x80\xC2\xA0"
                          "a"
                          "\xE2\x80\xA8\xC2\x85"),
            "a");
  EXPECT_EQ(support::trim_start("\xE3\x80\x80 a "), "a ");
  EXPECT_EQ(support::trim_end(" a \xE3\x80\x80"), " a");
  // Zero-width space and the byte-order mark are not White_Space.
  EXPECT_EQ(support::trim("\xE2\x80\x8B"
                          "a"
                          "\xEF\xBB\xBF"),
            "\xE2\x80\x8B"
            "a"
            "\xEF\xBB\xBF");
  EXPECT_EQ(support::trim("\xC3\xA9 "), "\xC3\xA9");
  EXPECT_TRUE(support::is_blank(""));
  EXPECT_TRUE(support::is_blank(" \xE3\x80\x80\n"));
  EXPECT_FALSE(support::is_blank(" . "));
  EXPECT_FALSE(support::is_blank("\xE2\x80\x8B"));
}

TEST(Unicode, TrimLeavesInvalidBytesAlone) {
  EXPECT_EQ(support::trim(" \x80"), "\x80");
  EXPECT_EQ(support::trim("\xE3\x80 "), "\xE3\x80");
  EXPECT_EQ(support::trim(" \xFF "), "\xFF");
}

TEST(Unicode, CountsScalarValues) {
  EXPECT_EQ(support::scalar_count(""), 0u);
  EXPECT_EQ(support::scalar_count("abc"), 3u);
  EXPECT_EQ(support::scalar_count("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"), 3u);
  // e + combining acute accent: two scalar values, one grapheme.
  EXPECT_EQ(support::scalar_count("e\xCC\x81"), 2u);
  EXPECT_EQ(support::scalar_prefix("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", 2), "\xC3\xA9\xE2\x82\xAC");
  EXPECT_EQ(support::scalar_prefix("ab", 5), "ab");
  EXPECT_EQ(support::scalar_prefix("ab", 0), "");
}

TEST(Unicode, LowerCaseIsTheFullRootMapping) {
  const std::pair<std::string, std::string> cases[] = {
      {"ABC xyz", "abc xyz"},
      {"\xC4\xB0", "i\xCC\x87"},                                                 // İ -> i + combining dot above
      {"I", "i"},                                                                // no Turkish dotless i
      {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"},  // ΟΔΟΣ -> οδος (final sigma)
      {"\xCE\xA3\xCE\x91 \xCE\xA3", "\xCF\x83\xCE\xB1 \xCF\x83"},                // ΣΑ Σ: a lone Σ is not final
      {"\xC3\x89T\xC3\x89", "\xC3\xA9t\xC3\xA9"},                                // ÉTÉ
      {"\xE1\xBA\x9E", "\xC3\x9F"},                                              // ẞ -> ß
      {"\xEF\xBC\xA1", "\xEF\xBD\x81"},                                          // fullwidth A
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(support::to_lower(in), out) << in;
}

TEST(Unicode, LossyDecodingReplacesMaximalSubparts) {
  const std::pair<std::string, std::string> cases[] = {
      {"ok \xC3\xA9", "ok \xC3\xA9"},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"\xF0\x9F\x98", "\xEF\xBF\xBD"},                          // one cut-short character
      {"\xC0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // never a valid lead byte
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xE0\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xE2\x82"
       "x",
       "\xEF\xBF\xBD"
       "x"},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(support::from_utf8_lossy(in), out) << in;
    EXPECT_TRUE(support::is_valid_utf8(support::from_utf8_lossy(in)));
  }
}

TEST(Unicode, EncodesAndDecodesScalars) {
  std::string out;
  support::append_utf8(out, U'\u00E9');
  support::append_utf8(out, U'\U0001F600');
  support::append_utf8(out, 0xD800);  // a surrogate is not a scalar value
  EXPECT_EQ(out, "\xC3\xA9\xF0\x9F\x98\x80\xEF\xBF\xBD");
  std::size_t pos = 0;
  EXPECT_EQ(support::decode_utf8(out, pos), U'\u00E9');
  EXPECT_EQ(pos, 2u);
  EXPECT_EQ(support::decode_utf8(out, pos), U'\U0001F600');
  EXPECT_EQ(pos, 6u);
}

}  // namespace
