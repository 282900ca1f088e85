/*
 * Checks the support::json library against exact expected text: the parser's values and its error
 * messages with line and column, the pretty and compact writers, the typed value readers, the enum
 * reader, and RecordReader for structs in object or array form. Most tests are tables pairing an
 * input with the expected compact output or error string, so any change in wording or position
 * counting shows up as a mismatch. read_sample chains parse, sample_from_json and fmt::format into
 * one string, so a success and each kind of failure compare as plain text. The last tests hold the
 * low-level escapers to the writer's output byte for byte.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "support/json.hpp"
#include "support/unicode.hpp"

namespace {

namespace json = support::json;
using json::Json;

// One parser case: when ok is true, expected is the compact rewrite of the parsed value, otherwise
// it is the whole error string, position included.
struct ParseCase {
  std::string text;
  std::string expected;  // compact form of the value, or the error text
  bool ok;
};

// Columns count characters on the current line: an error at a character points at that character
// ("{}  x" fails at column 5, the x), while an EOF error gives the count consumed ("" gives 0, "
// " gives 3). A duplicate key is reported at its closing quote: in {"a":1,"a":2} that quote is the
// tenth character.
TEST(JsonParse, AcceptsWholeValuesAndReportsPositions) {
  const ParseCase cases[] = {
      {"{\"b\":1,\"a\":[true,false,null]}", "{\"b\":1,\"a\":[true,false,null]}", true},
      {" \n\t\r[1, -2, 1.5, \"x\"] \n", "[1,-2,1.5,\"x\"]", true},
      {"\"\\u00e9\\ud83d\\ude00\\n\\/\"", "\"\xC3\xA9\xF0\x9F\x98\x80\\n/\"", true},
      {"18446744073709551615", "18446744073709551615", true},
      {"-9223372036854775808", "-9223372036854775808", true},
      {"{\"a\":{\"a\":1},\"b\":{\"a\":2}}", "{\"a\":{\"a\":1},\"b\":{\"a\":2}}", true},
      {"", "EOF while parsing a value at line 1 column 0", false},
      {"   ", "EOF while parsing a value at line 1 column 3", false},
      {"x", "expected value at line 1 column 1", false},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1", false},
      {"{}  x", "trailing characters at line 1 column 5", false},
      {"{} {}", "trailing characters at line 1 column 4", false},
      {"{\"a\":1,\"a\":2}", "duplicate field `a` at line 1 column 10", false},
      {"{\n  \"a\": 1,\n  \"a\": 2\n}", "duplicate field `a` at line 3 column 5", false},
      {"[{\"k\":1,\"k\":1}]", "duplicate field `k` at line 1 column 11", false},
      {"{\"a\":1,}", "trailing comma at line 1 column 8", false},
      {"[1,]", "trailing comma at line 1 column 4", false},
      {"[1 2]", "expected `,` or `]` at line 1 column 4", false},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8", false},
      {"{\"a\" 1}", "expected `:` at line 1 column 6", false},
      {"{1:2}", "key must be a string at line 1 column 2", false},
      {"[1", "EOF while parsing a list at line 1 column 2", false},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6", false},
      {"\"abc", "EOF while parsing a string at line 1 column 4", false},
      {"tru", "EOF while parsing a value at line 1 column 3", false},
      {"nul1", "expected ident at line 1 column 4", false},
      {"01", "invalid number at line 1 column 2", false},
      {"1.", "EOF while parsing a value at line 1 column 2", false},
      {"1.x", "invalid number at line 1 column 3", false},
      {"-", "EOF while parsing a value at line 1 column 1", false},
      {"1e999", "number out of range at line 1 column 5", false},
      {"\"a\\x\"", "invalid escape at line 1 column 4", false},
      {"\"\\ud800\"", "unexpected end of hex escape at line 1 column 8", false},
      {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7", false},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3", false},
      {"\"a\xFF\"", "invalid unicode code point at line 1 column 3", false},
  };
  // A failed ASSERT stops the whole table at the first bad case, so later cases are not run until
  // it passes.
  for (const ParseCase& c : cases) {
    const auto parsed = json::parse(c.text);
    if (c.ok) {
      // The streamed message is only built when the assertion fails, so error() is only called on
      // a parse that failed.
      ASSERT_TRUE(parsed.has_value()) << c.text << ": " << parsed.error();
      EXPECT_EQ(json::compact(*parsed), c.expected) << c.text;
    } else {
      // Likewise *parsed is only read here when parsing unexpectedly succeeded, so it always holds
      // a value.
      ASSERT_FALSE(parsed.has_value()) << c.text << " parsed as " << json::compact(*parsed);
      EXPECT_EQ(parsed.error(), c.expected) << c.text;
    }
  }
}

// Plain non-negative integers are unsigned, negative ones signed, and anything with a fraction or
// exponent is a float.
TEST(JsonParse, KeepsNumberKindsApart) {
  EXPECT_TRUE(json::parse("5")->is_number_unsigned());
  EXPECT_TRUE(json::parse("-5")->is_number_integer());
  EXPECT_FALSE(json::parse("-5")->is_number_unsigned());
  EXPECT_TRUE(json::parse("5.0")->is_number_float());
  EXPECT_TRUE(json::parse("1e3")->is_number_float());
  // "-0" is a float rather than an integer, since an integer zero cannot keep the minus sign.
  EXPECT_TRUE(json::parse("-0")->is_number_float());
  // One past the largest u64 does not fail; it falls back to a float, which the u64 reader later
  // rejects as a type error.
  EXPECT_TRUE(json::parse("18446744073709551616")->is_number_float());
  // Underflow rounds to zero without an error, unlike "1e999", which the table rejects as out of
  // range.
  EXPECT_EQ(json::parse("1e-400")->get<double>(), 0.0);
}

// 127 nested arrays parse and 128 do not; the error points at the 128th '[', the bracket that
// would cross the limit.
TEST(JsonParse, LimitsNesting) {
  const std::string deep_ok = std::string(127, '[') + std::string(127, ']');
  EXPECT_TRUE(json::parse(deep_ok).has_value());
  const std::string too_deep = std::string(128, '[') + std::string(128, ']');
  const auto parsed = json::parse(too_deep);
  ASSERT_FALSE(parsed.has_value());
  EXPECT_EQ(parsed.error(), "recursion limit exceeded at line 1 column 128");
}

// items() yields keys in document order rather than sorted: z, a, m.
TEST(JsonParse, KeepsKeyOrder) {
  const auto parsed = json::parse("{\"z\":1,\"a\":2,\"m\":3}");
  ASSERT_TRUE(parsed.has_value());
  std::string keys;
  for (const auto& item : parsed->items()) keys += item.key();
  EXPECT_EQ(keys, "zam");
}

// Pretty output indents two spaces per level and puts a space after each colon; empty containers
// stay on one line as [] and {} in both forms.
TEST(JsonWrite, PrettyAndCompactForms) {
  Json value = Json::object();
  value["a"] = 1;
  value["list"] = Json::array({"x", nullptr});
  value["empty"] = Json::array();
  value["none"] = Json::object();
  value["text"] = "tab\there \"q\" \x01 \xC3\xA9";
  EXPECT_EQ(json::pretty(value),
            "{\n"
            "  \"a\": 1,\n"
            "  \"list\": [\n"
            "    \"x\",\n"
            "    null\n"
            "  ],\n"
            "  \"empty\": [],\n"
            "  \"none\": {},\n"
            "  \"text\": \"tab\\there \\\"q\\\" \\u0001 \xC3\xA9\"\n"
            "}");
  EXPECT_EQ(
      json::compact(value),
      "{\"a\":1,\"list\":[\"x\",null],\"empty\":[],\"none\":{},\"text\":\"tab\\there \\\"q\\\" \\u0001 \xC3\xA9\"}");
  EXPECT_EQ(json::pretty(Json::object()), "{}");
  // compact replaces invalid UTF-8 with the replacement character, while pretty_strict refuses
  // such text and returns no value.
  EXPECT_EQ(json::compact(Json("bad \xFF")), "\"bad \xEF\xBF\xBD\"");
  EXPECT_FALSE(json::pretty_strict(Json("bad \xFF")).has_value());
  EXPECT_EQ(*json::pretty_strict(Json::array({1})), "[\n  1\n]");
}

TEST(JsonWrite, RoundTripsThroughTheParser) {
  const std::string text = "{\n  \"k\": [\n    1,\n    -2,\n    \"\\u0000\"\n  ],\n  \"o\": {}\n}";
  const auto parsed = json::parse(text);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(json::pretty(*parsed), text);
}

// Either "ok:" followed by gtest's printed form of the read value, or the reader's exact error
// string.
struct ValueCase {
  std::string input;
  std::string result;  // "ok:<value>" or the error
};

// Each input must parse first; only the reader's answer is under test. Reader is any callable that
// takes a Json and returns an expected-like result.
template <typename Reader>
void check_values(Reader reader, const std::vector<ValueCase>& cases) {
  for (const ValueCase& c : cases) {
    const auto value = json::parse(c.input);
    ASSERT_TRUE(value.has_value()) << c.input;
    const auto read = reader(*value);
    if (c.result.starts_with("ok:")) {
      ASSERT_TRUE(read.has_value()) << c.input << ": " << read.error();
      // PrintToString sets the expected text's form: a string list prints as { "a", "b" }, an
      // empty optional as (nullopt) and a full one as (3).
      EXPECT_EQ(::testing::PrintToString(*read), c.result.substr(3)) << c.input;
    } else {
      ASSERT_FALSE(read.has_value()) << c.input;
      EXPECT_EQ(read.error(), c.result) << c.input;
    }
  }
}

// A number of the right kind but outside the range is an "invalid value"; a value of the wrong
// kind, a float included, is an "invalid type". A float is described by its double value, so "1e3"
// shows as 1000.0.
TEST(JsonValueReaders, Integers) {
  check_values(json::read_u32, {
                                   {"0", "ok:0"},
                                   {"4294967295", "ok:4294967295"},
                                   {"4294967296", "invalid value: integer `4294967296`, expected u32"},
                                   {"-1", "invalid value: integer `-1`, expected u32"},
                                   {"1.5", "invalid type: floating point `1.5`, expected u32"},
                                   {"1e3", "invalid type: floating point `1000.0`, expected u32"},
                                   {"null", "invalid type: null, expected u32"},
                                   {"\"7\"", "invalid type: string \"7\", expected u32"},
                                   {"true", "invalid type: boolean `true`, expected u32"},
                                   {"[]", "invalid type: sequence, expected u32"},
                                   {"{}", "invalid type: map, expected u32"},
                               });
  // 2^64 has already become a double during parsing, so the u64 reader sees a float and reports a
  // type error showing the rounded double.
  check_values(json::read_u64,
               {
                   {"18446744073709551615", "ok:18446744073709551615"},
                   {"18446744073709551616", "invalid type: floating point `18446744073709552000.0`, expected u64"},
                   {"-1", "invalid value: integer `-1`, expected u64"},
               });
  // 2^63 is parsed as unsigned and is one past the i64 maximum, hence a value error rather than a
  // type error.
  check_values(json::read_i64,
               {
                   {"-9223372036854775808", "ok:-9223372036854775808"},
                   {"9223372036854775808", "invalid value: integer `9223372036854775808`, expected i64"},
               });
}

TEST(JsonValueReaders, TextsBooleansAndLists) {
  check_values(json::read_string, {
                                      {"\"a\"", "ok:\"a\""},
                                      {"1", "invalid type: integer `1`, expected a string"},
                                      {"null", "invalid type: null, expected a string"},
                                  });
  check_values(json::read_bool, {
                                    {"false", "ok:false"},
                                    {"\"true\"", "invalid type: string \"true\", expected a boolean"},
                                });
  // An error inside a list reports only the element at fault, with no index.
  check_values(json::read_string_list, {
                                           {"[\"a\",\"b\"]", "ok:{ \"a\", \"b\" }"},
                                           {"[]", "ok:{}"},
                                           {"\"a\"", "invalid type: string \"a\", expected a sequence"},
                                           {"[\"a\",2]", "invalid type: integer `2`, expected a string"},
                                       });
  // read_optional maps null to an empty optional and hands any other value to the inner reader,
  // whose errors pass through unchanged.
  const auto optional = [](const Json& v) { return json::read_optional(v, json::read_u32); };
  check_values(optional,
               {{"null", "ok:(nullopt)"}, {"3", "ok:(3)"}, {"-3", "invalid value: integer `-3`, expected u32"}});
}

TEST(JsonValueReaders, DescribesTextsWithEscapes) {
  EXPECT_EQ(json::describe(Json("a\"b\\c\n\x1b")), "string \"a\\\"b\\\\c\\n\\u{1b}\"");
  EXPECT_EQ(json::describe(Json(-0.0)), "floating point `-0.0`");
  EXPECT_EQ(json::describe(Json(0.1)), "floating point `0.1`");
  EXPECT_EQ(json::describe(Json(1e-7)), "floating point `0.0000001`");
  EXPECT_EQ(json::describe(Json(-2.5e3)), "floating point `-2500.0`");
  EXPECT_EQ(json::describe(Json(123.456)), "floating point `123.456`");
}

enum class Editor { VsCode, Cursor, SystemDefault };
// Each Variant pairs the exact text accepted in JSON with an enum value; the order here is the
// order listed in error messages.
constexpr std::array<json::Variant<Editor>, 3> kEditors{
    {{"VS Code", Editor::VsCode}, {"Cursor", Editor::Cursor}, {"System Default", Editor::SystemDefault}}};
enum class Format { Xml, Markdown };
constexpr std::array<json::Variant<Format>, 2> kFormats{{{"xml", Format::Xml}, {"markdown", Format::Markdown}}};

// A variant is either a bare name or an object with exactly one key whose value is null; names
// match case-sensitively.
TEST(JsonEnums, ReadsNamesAndUnitObjects) {
  const auto editor = [](const Json& v) { return json::read_enum(v, kEditors); };
  const auto ok = [&](std::string_view text) { return editor(*json::parse(text)); };
  EXPECT_EQ(ok("\"VS Code\""), Editor::VsCode);
  EXPECT_EQ(ok("{\"Cursor\":null}"), Editor::Cursor);
  EXPECT_EQ(ok("\"vscode\"").error(),
            "unknown variant `vscode`, expected one of `VS Code`, `Cursor`, `System Default`");
  EXPECT_EQ(ok("\"cursor\"").error(),
            "unknown variant `cursor`, expected one of `VS Code`, `Cursor`, `System Default`");
  EXPECT_EQ(ok("{\"Nope\":null}").error(),
            "unknown variant `Nope`, expected one of `VS Code`, `Cursor`, `System Default`");
  // A known name with a non-null value fails on the value, not as an unknown variant.
  EXPECT_EQ(ok("{\"Cursor\":1}").error(), "invalid type: integer `1`, expected unit");
  EXPECT_EQ(ok("{}").error(), "invalid value: map, expected map with a single key");
  EXPECT_EQ(ok("{\"Cursor\":null,\"VS Code\":null}").error(), "invalid value: map, expected map with a single key");
  EXPECT_EQ(ok("3").error(), "invalid type: integer `3`, expected variant identifier");
  // With two variants the message reads "`a` or `b`"; with three or more it is "one of" and a
  // comma list.
  EXPECT_EQ(json::read_enum(Json("json"), kFormats).error(), "unknown variant `json`, expected `xml` or `markdown`");
  EXPECT_EQ(json::variant_name(kEditors, Editor::SystemDefault), "System Default");
}

// Field defaults here are overwritten by sample_from_json; they only give a Sample a value before
// it is read.
struct Sample {
  std::uint32_t version = 0;
  std::optional<std::string> path;
  Editor editor = Editor::SystemDefault;
  std::uint64_t budget = 0;
  std::optional<std::string> template_id;
  bool flag = false;
};

std::expected<Sample, std::string> sample_from_json(const Json& value) {
  // 6 is the field count the array form demands; it must match the number of reads below.
  json::RecordReader r(value, "Sample", 6);
  Sample s;
  s.version = r.required<std::uint32_t>("version");
  s.path = r.optional<std::string>("path");
  // defaulted gives Editor::SystemDefault when the key is absent and runs the enum reader
  // otherwise.
  s.editor = r.defaulted(
      "editor", [](const Json& v) { return json::read_enum(v, kEditors); }, Editor::SystemDefault);
  // The default is used only for an absent key: an explicit null still goes to the u64 reader and
  // fails.
  s.budget = r.defaulted<std::uint64_t>("budget", 100);
  // With an optional type, both an absent key and null give nullopt.
  s.template_id = r.defaulted<std::optional<std::string>>("templateId", std::nullopt);
  s.flag = r.required<bool>("flag");
  // The reads above do not stop on error, so finish reports the one problem the reader kept; the
  // Sample is returned only when there is none.
  if (auto done = r.finish(); !done) return std::unexpected(done.error());
  return s;
}

std::string read_sample(std::string_view text) {
  const auto value = json::parse(text);
  if (!value) return "parse: " + value.error();
  const auto s = sample_from_json(*value);
  if (!s) return s.error();
  // Absent optional strings print as "-" and the editor by its variant name, so each field is one
  // slot between bars.
  return fmt::format("{}|{}|{}|{}|{}|{}", s->version, s->path.value_or("-"), json::variant_name(kEditors, s->editor),
                     s->budget, s->template_id.value_or("-"), s->flag);
}

// Unknown keys such as "extra" are ignored, and key lookup is case-sensitive, so "Version" leaves
// version missing.
TEST(JsonRecordReader, ObjectForm) {
  EXPECT_EQ(read_sample(R"({"version":1,"flag":true})"), "1|-|System Default|100|-|true");
  EXPECT_EQ(read_sample(R"({"flag":false,"extra":[1],"version":2,"path":"/p","editor":{"Cursor":null},)"
                        R"("budget":5,"templateId":"t"})"),
            "2|/p|Cursor|5|t|false");
  EXPECT_EQ(read_sample(R"({"version":1,"path":null,"templateId":null,"flag":true})"), "1|-|System Default|100|-|true");
  EXPECT_EQ(read_sample(R"({"flag":true})"), "missing field `version`");
  EXPECT_EQ(read_sample(R"({})"), "missing field `version`");
  EXPECT_EQ(read_sample(R"({"version":1})"), "missing field `flag`");
  EXPECT_EQ(read_sample(R"({"Version":1,"flag":true})"), "missing field `version`");
  // The first problem in the document wins over a missing key earlier in field order.
  EXPECT_EQ(read_sample(R"({"flag":1})"), "invalid type: integer `1`, expected a boolean");
  // flag's bad type comes first in the document, so it wins over the bad budget and over the
  // version read earlier.
  EXPECT_EQ(read_sample(R"({"flag":1,"budget":-1,"version":1})"), "invalid type: integer `1`, expected a boolean");
  EXPECT_EQ(read_sample(R"({"version":1,"budget":null,"flag":true})"), "invalid type: null, expected u64");
  EXPECT_EQ(read_sample(R"({"version":1,"editor":"vscode","flag":true})"),
            "unknown variant `vscode`, expected one of `VS Code`, `Cursor`, `System Default`");
  // A duplicate key never reaches the record reader; the parser rejects it, hence the "parse:"
  // prefix.
  EXPECT_EQ(read_sample(R"({"version":1,"version":1,"flag":true})"),
            "parse: duplicate field `version` at line 1 column 22");
  EXPECT_EQ(read_sample("\"x\""), "invalid type: string \"x\", expected struct Sample");
  EXPECT_EQ(read_sample("null"), "invalid type: null, expected struct Sample");
  EXPECT_EQ(read_sample("7"), "invalid type: integer `7`, expected struct Sample");
}

// The array form reads fields by position. A bad element fails as soon as it is reached, before
// any length check, as in [1,2] and [-1]; a short array fails at the first missing field.
TEST(JsonRecordReader, ArrayForm) {
  EXPECT_EQ(read_sample(R"([1,null])"), "invalid length 2, expected struct Sample with 6 elements");
  EXPECT_EQ(read_sample(R"([1,"/p","VS Code",7,"t",true])"), "1|/p|VS Code|7|t|true");
  EXPECT_EQ(read_sample(R"([])"), "invalid length 0, expected struct Sample with 6 elements");
  EXPECT_EQ(read_sample(R"([1])"), "invalid length 1, expected struct Sample with 6 elements");
  EXPECT_EQ(read_sample(R"([1,null,"VS Code",7,null])"), "invalid length 5, expected struct Sample with 6 elements");
  // Extra elements get their own message rather than the "with 6 elements" one.
  EXPECT_EQ(read_sample(R"([1,null,"VS Code",7,null,true,0])"), "invalid length 7, expected fewer elements in array");
  EXPECT_EQ(read_sample(R"([1,2])"), "invalid type: integer `2`, expected a string");
  EXPECT_EQ(read_sample(R"([-1])"), "invalid value: integer `-1`, expected u32");
}

// append_quoted, quoted_size, escaped_size and append_escaped must agree with the writer's output
// for every text, including every ASCII byte between x and y.
TEST(Json, QuotedTextIsTheWritersText) {
  std::vector<std::string> texts{"", "plain", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "a\\b\"c/d\x7F"};
  for (int c = 0; c < 0x80; ++c) texts.push_back(std::string("x") + static_cast<char>(c) + "y");
  // Escapes and multi-byte characters at every offset around the 8- and 16-byte blocks, alone, in
  // pairs, and in texts longer than several blocks.
  const std::string fillers[] = {"abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJ",
                                 "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xC3\xA9\xE2\x82\xAC"};
  const std::string specials[] = {"\n", "\"", "\\", std::string(1, '\0'), "\x1F", "\x7F", "\xE2\x82\xAC", "\r\n"};
  for (const std::string& filler : fillers) {
    for (const std::string& special : specials) {
      // Fillers are 46 bytes, so offsets 0 to 40 place the special at each position across the 8-
      // and 16-byte boundaries; at % 17 varies where the doubled special falls.
      for (std::size_t at = 0; at <= 40; ++at) {
        std::string text = filler.substr(0, std::min(at, filler.size())) + special + filler;
        texts.push_back(text);
        texts.push_back(text + special);
        texts.push_back(filler.substr(0, at % 17) + special + special + filler.substr(0, at));
      }
    }
  }
  std::string every_byte;
  for (int round = 0; round < 3; ++round) {
    for (int c = 1; c < 0x80; ++c) every_byte += static_cast<char>(c);
  }
  texts.push_back(every_byte);
  texts.push_back(std::string(1000, 'a') + "\n" + std::string(1000, '"'));
  std::string all_escaped;  // every text escaped after the others, grown as it comes
  std::string all_quoted;
  for (const std::string& text : texts) {
    std::string out = "prefix";
    support::json::append_quoted(out, text);
    // The writer comparison holds only for valid UTF-8; other texts are still checked for size and
    // for the unquoted and quoted forms agreeing.
    if (support::is_valid_utf8(text)) {
      EXPECT_EQ(out, "prefix" + support::json::compact(support::json::Json(text))) << text;
    }
    // 6 is the length of "prefix", so this is the size of the quoted text alone, both quotes
    // included.
    EXPECT_EQ(support::json::quoted_size(text), out.size() - 6) << text;

    // Without the quotes; with no room to spare, with room for the text as it is, and with room
    // for the longest form of every byte (read once).
    const std::string escaped = out.substr(7, out.size() - 8);
    EXPECT_EQ(support::json::escaped_size(text), escaped.size()) << text;
    for (const std::size_t room : {std::size_t{0}, text.size(), 6 * text.size()}) {
      std::string piece = "prefix";
      piece.reserve(piece.size() + room);
      support::json::append_escaped(piece, text);
      EXPECT_EQ(piece, "prefix" + escaped) << text << " " << room;
    }
    // all_escaped keeps growing, so each call appends after earlier output that is already
    // present; the result must equal the pieces joined one by one.
    support::json::append_escaped(all_escaped, text);
    all_quoted += escaped;
  }
  EXPECT_EQ(all_escaped, all_quoted);
}

// Each byte from 0x80 on is copied as it is while the newline is still escaped, so invalid
// sequences pass through byte for byte.
TEST(Json, QuotedTextOfInvalidUtf8KeepsItsBytes) {
  // Callers check the text first; the escaper itself passes every byte from 0x80 on as it is.
  std::string out;
  support::json::append_quoted(out, "a\xFF\x80\n\xC3");
  EXPECT_EQ(out, "\"a\xFF\x80\\n\xC3\"");
}

}  // namespace
