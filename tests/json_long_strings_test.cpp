#include "support/json_long_strings.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/json.hpp"

namespace {

using support::json::Json;
using support::json::take_out_long_strings;

constexpr std::size_t kLimit = 32;

// Puts every value taken out back where its path says, as the page does, on the parsed rest.
Json reassemble(const support::json::LongStringsTakenOut& parts) {
  auto rest = support::json::parse(parts.rest);
  EXPECT_TRUE(rest.has_value()) << parts.rest;
  Json value = rest.value_or(Json());
  for (const auto& part : parts.strings) {
    auto path = support::json::parse(part.path);
    EXPECT_TRUE(path.has_value() && path->is_array()) << part.path;
    Json* target = &value;
    for (const Json& step : *path) {
      target = step.is_string() ? &target->at(step.get<std::string>()) : &target->at(step.get<std::size_t>());
    }
    EXPECT_TRUE(target->is_null()) << part.path;
    *target = part.value;
  }
  return value;
}

std::string long_text(std::string_view piece, std::size_t times = 8) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) text += piece;
  return text;
}

// Documents as the command layer writes them (compact, UTF-8 as it is): whatever is taken out, the
// page's reassembly gives back exactly the same value.
TEST(JsonLongStrings, ReassemblyGivesBackTheSameValue) {
  const std::string awkward =
      long_text("line \"one\"\n\ttab \\ back/slash \x01 caf\xC3\xA9 \xF0\x9F\x98\x80 \xE2\x80\xA8 end");
  const std::string tail_backslashes = long_text("x", 40) + long_text("\\", 9);
  const Json documents[] = {
      Json{{"ok", {{"content", awkward}, {"includedFiles", Json::array({Json{{"path", "a.txt"}}})}}}},
      Json{{"ok", Json::array({1, "short", Json{{"a", Json::array({nullptr, awkward, false})}}, awkward})}},
      Json{{"error", {{"code", "ioError"}, {"message", tail_backslashes}}}},
      Json{{"ok", awkward}},
      Json{{"ok", {{"k\"ey \\ with escapes", awkward}, {"next", 2.5}, {"empty", Json::object()}}}},
      Json{{"ok", {{"nested", Json::array({Json::array({Json::array({awkward})})})}, {"after", awkward + "2"}}}},
      // A long key ahead of the long value, and a long value after many short strings.
      Json{{"ok", {{long_text("key "), awkward}}}},
      Json{{"ok", {{"files", Json::array({"a", "b", "c", "d", "e", "f", "g", "h"})}, {"last", awkward}}}},
  };
  for (const Json& document : documents) {
    const std::string text = document.dump();
    auto parts = take_out_long_strings(text, kLimit);
    ASSERT_TRUE(parts.has_value()) << text;
    EXPECT_FALSE(parts->strings.empty());
    EXPECT_LT(parts->rest.size(), text.size());
    EXPECT_EQ(reassemble(*parts), document) << text;
  }
}

TEST(JsonLongStrings, RestAndPathsAreWrittenAsThePageReadsThem) {
  const std::string big = long_text("0123456789");
  const std::string text =
      R"({"ok":{"content":")" + big + R"(","files":[{"path":"a","text":")" + big + R"("}],"k\"q":")" + big + R"("}})";
  auto parts = take_out_long_strings(text, kLimit);
  ASSERT_TRUE(parts.has_value());
  EXPECT_EQ(parts->rest, R"({"ok":{"content":null,"files":[{"path":"a","text":null}],"k\"q":null}})");
  ASSERT_EQ(parts->strings.size(), 3u);
  EXPECT_EQ(parts->strings[0].path, R"(["ok","content"])");
  EXPECT_EQ(parts->strings[1].path, R"(["ok","files",0,"text"])");
  EXPECT_EQ(parts->strings[2].path, R"(["ok","k\"q"])");
  for (const auto& part : parts->strings) EXPECT_EQ(part.value, big);
}

TEST(JsonLongStrings, EscapesDecodeToUtf8) {
  const std::string text = R"({"ok":")" + long_text("a") + R"(\u00e9\ud83d\ude00\u2028\u0000\/\b\f\r"})";
  auto parts = take_out_long_strings(text, kLimit);
  ASSERT_TRUE(parts.has_value());
  EXPECT_EQ(parts->strings.at(0).value,
            long_text("a") + "\xC3\xA9\xF0\x9F\x98\x80\xE2\x80\xA8" + std::string(1, '\0') + "/\b\f\r");
}

// Nothing to take out, or nothing that can be taken out exactly: the caller sends the text whole.
TEST(JsonLongStrings, LeavesTheTextWholeWhenItCannotHelp) {
  const std::string big = long_text("abcdefgh");
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"shorter than the limit", R"({"ok":"short"})"},
      {"only short strings", R"({"ok":[")" + long_text("ab\",\"", 10) + R"("]})"},
      {"a long key but short values", R"({")" + big + R"(":1})"},
      {"a long key with spaces before its colon", R"({")" + big + "\" \n\t: \"v\"}"},
      {"long keys in an array of objects", "[" + long_text(R"({")" + big + R"(":"v"},)", 3) + "{}]"},
      {"one string alone", "\"" + big + "\""},
      {"numbers and literals only", "[" + long_text("123456,", 10) + "true,false,null]"},
      {"half a surrogate pair", R"({"ok":")" + big + R"(\ud83d"})"},
      {"a trailing low surrogate", R"({"ok":")" + big + R"(\ude00"})"},
      {"a bad escape", R"({"ok":")" + big + R"(\x"})"},
      {"cut short inside the string", R"({"ok":")" + big},
      {"cut short after the string", R"({"ok":")" + big + "\""},
      {"brackets that do not match", R"({"ok":")" + big + "\"]"},
  };
  for (const auto& each : cases) {
    EXPECT_FALSE(take_out_long_strings(each.text, kLimit).has_value()) << each.what;
  }
}

// The pieces of a long value: every line with a character beyond ASCII sits in a piece of such
// lines, the rest in pieces that are all ASCII, short ASCII stretches between two wide lines stay
// with them, and the pieces joined give back the text.
TEST(JsonLongStrings, AsciiPiecesKeepTheAsciiLinesApart) {
  constexpr std::size_t kMinRun = 8;
  const std::string e = "\xC3\xA9";  // é, two bytes
  const struct {
    const char* what;
    std::string text;
    std::vector<std::string> pieces;
  } cases[] = {
      {"empty", "", {""}},
      {"all ASCII", "plain\ntext\n", {"plain\ntext\n"}},
      {"every line wide", "caf" + e + "\n" + e + "t" + e, {"caf" + e + "\n" + e + "t" + e}},
      {"one wide line in the middle",
       "ascii line\ncaf" + e + "\nmore ascii\n",
       {"ascii line\n", "caf" + e + "\n", "more ascii\n"}},
      {"a wide last line without a feed", "ascii line\nend " + e, {"ascii line\n", "end " + e}},
      {"a wide first line", e + "x\nascii tail\n", {e + "x\n", "ascii tail\n"}},
      {"a short ASCII stretch joins the wide lines around it",
       "long ascii\n" + e + "\nab\n" + e + "\nlong tail\n",
       {"long ascii\n", e + "\nab\n" + e + "\n", "long tail\n"}},
      {"a long ASCII stretch between wide lines is its own piece",
       e + "\nascii stretch\n" + e + "\n",
       {e + "\n", "ascii stretch\n", e + "\n"}},
      {"several wide characters on one line",
       "head\n" + e + e + " and " + e + "\ntail line\n",
       {"head\n", e + e + " and " + e + "\n", "tail line\n"}},
      {"four-byte characters past the first word",
       "0123456789abcdef\n\xF0\x9F\x98\x80!\n",
       {"0123456789abcdef\n", "\xF0\x9F\x98\x80!\n"}},
  };
  for (const auto& each : cases) {
    const auto pieces = support::json::ascii_pieces(each.text, kMinRun);
    std::vector<std::string> got(pieces.begin(), pieces.end());
    EXPECT_EQ(got, each.pieces) << each.what;
    std::string joined;
    for (const auto piece : pieces) joined += piece;
    EXPECT_EQ(joined, each.text) << each.what;
  }
}

// On a long mixed text: the pieces join back to it, each is all ASCII or begins and ends at a
// line's edge, and there are no more of them than the short-stretch rule allows.
TEST(JsonLongStrings, AsciiPiecesOfALongMixedText) {
  std::string text;
  for (int line = 0; line < 5000; ++line) {
    text += "line " + std::to_string(line);
    if (line % 97 == 0 || line % 101 == 0) text += " caf\xC3\xA9";
    text += '\n';
  }
  constexpr std::size_t kMinRun = 64;
  const auto pieces = support::json::ascii_pieces(text, kMinRun);
  std::string joined;
  std::size_t wide = 0;
  for (const auto piece : pieces) {
    joined += piece;
    const bool ascii =
        std::all_of(piece.begin(), piece.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (!ascii) {
      ++wide;
      EXPECT_EQ(piece.back(), '\n');
    }
  }
  EXPECT_EQ(joined, text);
  EXPECT_GT(wide, 50u);
  EXPECT_LE(pieces.size(), 2 * text.size() / kMinRun + 1);
}

}  // namespace
