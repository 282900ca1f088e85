#include <gtest/gtest.h>

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "lib.hpp"
#include "lib_test_responder.hpp"
#include "support/process.hpp"

namespace {

using lib::ArgReader;
using lib::Json;
using lib_testing::call;

struct RefusalCase {
  std::string command;
  std::string args;
  std::string expected;
  friend void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.command << " " << c.args; }
};

class Refusals : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(Refusals, AreThePlainTextOfTheFirstFaultyArgument) {
  const RefusalCase& c = GetParam();
  auto responder = call(c.command, Json::parse(c.args));
  ASSERT_EQ(responder->deliveries().size(), 1u);
  EXPECT_FALSE(responder->ok());
  EXPECT_EQ(responder->value(), Json(c.expected)) << c.args;
}

INSTANTIATE_TEST_SUITE_P(
    Decoding, Refusals,
    ::testing::Values(
        RefusalCase{"refresh_repository", R"({})",
                    "invalid args `path` for command `refresh_repository`: command refresh_repository missing required "
                    "key path"},
        RefusalCase{"refresh_repository", R"({"path":null})",
                    "invalid args `path` for command `refresh_repository`: invalid type: null, expected a string"},
        RefusalCase{"refresh_repository", R"(["/repo"])",
                    "invalid args `path` for command `refresh_repository`: command refresh_repository missing required "
                    "key path"},
        RefusalCase{"refresh_repository", R"({"Path":"/repo"})",
                    "invalid args `path` for command `refresh_repository`: command refresh_repository missing required "
                    "key path"},
        RefusalCase{"generate_context_bundle",
                    R"({"root":"/r","paths":[],"userInstructions":"","format":"XML","metadata":{}})",
                    "invalid args `format` for command `generate_context_bundle`: unknown variant `XML`, expected "
                    "`xml` or `markdown`"},
        RefusalCase{"open_file_in_editor", R"({"repoRoot":"/r","path":"a","preferredEditor":"vs code"})",
                    "invalid args `preferredEditor` for command `open_file_in_editor`: unknown variant `vs code`, "
                    "expected one of `VS Code`, `Cursor`, `System Default`"},
        RefusalCase{"resolve_local_dependencies", R"({"root":"/r","paths":[],"maxDepth":2.5})",
                    "invalid args `maxDepth` for command `resolve_local_dependencies`: invalid type: floating point "
                    "`2.5`, expected u32"},
        RefusalCase{"resolve_local_dependencies", R"({"root":"/r","paths":[],"maxDepth":-1})",
                    "invalid args `maxDepth` for command `resolve_local_dependencies`: invalid value: integer `-1`, "
                    "expected u32"},
        RefusalCase{"open_file_in_editor",
                    R"({"repoRoot":"/r","path":"a","preferredEditor":"Cursor","line":4294967296})",
                    "invalid args `line` for command `open_file_in_editor`: invalid value: integer `4294967296`, "
                    "expected u32"},
        RefusalCase{"resolve_local_dependencies", R"({"root":"/r","paths":["a",3]})",
                    "invalid args `paths` for command `resolve_local_dependencies`: invalid type: integer `3`, "
                    "expected a string"},
        RefusalCase{"resolve_local_dependencies", R"({"root":"/r","paths":"a"})",
                    "invalid args `paths` for command `resolve_local_dependencies`: invalid type: string \"a\", "
                    "expected a sequence"},
        // The first missing argument is reported, not the malformed one after it.
        RefusalCase{"export_context_bundle", R"({"content":5})",
                    "invalid args `path` for command `export_context_bundle`: command export_context_bundle missing "
                    "required key path"},
        RefusalCase{"update_workspace", R"({"input":5})",
                    "invalid args `id` for command `update_workspace`: command update_workspace missing required "
                    "key id"},
        RefusalCase{"update_workspace", R"({"id":"w1"})",
                    "invalid args `input` for command `update_workspace`: command update_workspace missing required "
                    "key input"},
        RefusalCase{"check_for_updates", R"({"channel":"beta"})",
                    "invalid args `channel` for command `check_for_updates`: unknown variant `beta`, expected "
                    "`current` or `stable`"},
        RefusalCase{"scan_repository", R"({"path":"/r","customExcludePatterns":[null]})",
                    "invalid args `customExcludePatterns` for command `scan_repository`: invalid type: null, expected "
                    "a string"},
        RefusalCase{"rename_workspace", R"({"id":true,"name":"x"})",
                    "invalid args `id` for command `rename_workspace`: invalid type: boolean `true`, expected a "
                    "string"}));

TEST(Decoding, ARawPayloadIsRefusedOnTheFirstParameter) {
  auto responder = call("rename_workspace", Json(), true);
  EXPECT_EQ(responder->value(),
            Json("invalid args `id` for command `rename_workspace`: command rename_workspace expected a value for "
                 "key id but the IPC call used a bytes payload"));
  auto optional_first = call("check_for_updates", Json(), true);
  EXPECT_EQ(optional_first->value(),
            Json("invalid args `channel` for command `check_for_updates`: command check_for_updates expected a value "
                 "for key channel but the IPC call used a bytes payload"));
}

TEST(Decoding, TextsAreTakenUnchanged) {
  const Json args = {{"empty", ""}, {"spaces", "   "}, {"unicode", "Ünïcødé ✓"}};
  const ArgReader reader("cmd", args);
  EXPECT_EQ(reader.text("empty"), "");
  EXPECT_EQ(reader.text("spaces"), "   ");
  EXPECT_EQ(reader.text("unicode"), "Ünïcødé ✓");
}

TEST(Decoding, OptionalKindsReadAbsentAndNullAlike) {
  const Json args = {{"nullText", nullptr}, {"list", Json::array({"a", "", "a"})}, {"zero", 0}, {"max", 4294967295u}};
  const ArgReader reader("cmd", args);
  EXPECT_EQ(reader.optional_text("nullText").value(), std::nullopt);
  EXPECT_EQ(reader.optional_text("missing").value(), std::nullopt);
  EXPECT_EQ(reader.optional_texts("nullText").value(), std::nullopt);
  EXPECT_EQ(reader.optional_texts("list").value(), (std::vector<std::string>{"a", "", "a"}));
  EXPECT_EQ(reader.optional_u32("zero").value(), 0u);
  EXPECT_EQ(reader.optional_u32("max").value(), 4294967295u);
  EXPECT_EQ(reader.optional_u32("nullText").value(), std::nullopt);
  // Unknown keys are ignored; a required key that is present but null is refused as of the wrong type.
  EXPECT_FALSE(reader.text("nullText").has_value());
}

TEST(Decoding, NumbersWithAnExponentAreNotIntegers) {
  const Json args = Json::parse(R"({"a":1e2,"b":2.0,"c":7})");
  const ArgReader reader("cmd", args);
  EXPECT_FALSE(reader.optional_u32("a").has_value());
  EXPECT_FALSE(reader.optional_u32("b").has_value());
  EXPECT_EQ(reader.optional_u32("c").value(), 7u);
}

TEST(Decoding, EnumsAreExactAndCaseSensitive) {
  constexpr std::array<std::string_view, 3> editors = {"VS Code", "Cursor", "System Default"};
  const Json args = {{"good", "System Default"}, {"lower", "cursor"}, {"number", 1}};
  const ArgReader reader("cmd", args);
  EXPECT_EQ(reader.enum_index("good", editors).value(), 2u);
  EXPECT_FALSE(reader.enum_index("lower", editors).has_value());
  EXPECT_EQ(reader.enum_index("number", editors).error(),
            "invalid args `number` for command `cmd`: invalid type: integer `1`, expected a string");
  EXPECT_EQ(reader.optional_enum_index("missing", editors).value(), std::nullopt);
}

TEST(Decoding, RecordReadersReportTheirOwnFaultAfterThePrefix) {
  const Json args = {{"options", {{"loadFull", true}}}};
  const ArgReader reader("read_file_preview", args);
  const ArgReader::ValueReader<bool> needs_allow_ignored = [](const Json& value) -> std::expected<bool, std::string> {
    if (!value.contains("allowIgnored")) return std::unexpected(std::string("missing field `allowIgnored`"));
    return support::json::read_bool(value["allowIgnored"]);
  };
  EXPECT_EQ(reader.value("options", needs_allow_ignored).error(),
            "invalid args `options` for command `read_file_preview`: missing field `allowIgnored`");
}

// A NUL byte would cut a path short at the system call ("out.md\0.txt" names "out.md"): every path
// argument holding one is refused whole, before the command runs.
TEST(Decoding, PathsHoldingNulAreRefusedWhole) {
  const std::string request = R"("request":{"baseRef":"main","headRef":"HEAD"})";
  const std::string bundle = R"("userInstructions":"","format":"xml","metadata":{"estimatedTokens":1})";
  const std::vector<std::pair<std::string, std::string>> cases{
      {"read_selection_list_file", R"({"path":"/tmp/list.txt\u0000.json"})"},
      {"scan_repository", R"({"path":"/tmp\u0000/repo"})"},
      {"resolve_local_dependencies", R"({"root":"/tmp\u0000x","paths":[]})"},
      {"resolve_local_dependencies", R"({"root":"/tmp","paths":["a.ts","b\u0000.ts"]})"},
      {"refresh_repository", R"({"path":"/tmp\u0000"})"},
      {"set_selected_repository", R"({"path":"/tmp\u0000/x"})"},
      {"open_file_in_editor", R"({"repoRoot":"/tmp\u0000","path":"a","preferredEditor":"Cursor"})"},
      {"reveal_file_in_finder", R"({"repoRoot":"/tmp","path":"a\u0000b"})"},
      {"read_file_preview", R"({"root":"/tmp","path":"a\u0000","options":{"loadFull":false,"allowIgnored":false}})"},
      {"get_git_metadata", R"({"path":"/tmp\u0000"})"},
      {"get_git_diff_defaults", R"({"path":"/tmp\u0000"})"},
      {"list_git_changed_files", R"({"path":"/tmp\u0000",)" + request + "}"},
      {"get_git_diff_text", R"({"path":"/tmp\u0000",)" + request + "}"},
      {"get_git_file_diff_text",
       R"({"path":"/tmp",)" + request + R"(,"relativePath":"a","oldRelativePath":"b\u0000"})"},
      {"generate_context_bundle", R"({"root":"/tmp","paths":["a\u0000"],)" + bundle + "}"},
      {"scan_context_bundle_for_secrets", R"({"root":"/tmp\u0000","paths":[],"userInstructions":""})"},
      {"export_context_bundle", R"({"path":"/tmp/out.md\u0000.txt","content":"x"})"},
  };
  const Json expected = lib_testing::error_json("invalidPath", "Path contains a NUL byte");
  for (const auto& [command, args] : cases) {
    auto responder = call(command, Json::parse(args));
    ASSERT_EQ(responder->deliveries().size(), 1u) << command;
    EXPECT_FALSE(responder->ok()) << command;
    EXPECT_EQ(responder->value(), expected) << command << " " << args;
  }
}

// A refusal names the faulty value but never carries a huge one back: it is cut to a short prefix
// followed by its size.
TEST(Decoding, EchoedValuesAreCutToAShortPrefix) {
  const std::string huge(10 * 1024 * 1024, 'a');
  const std::string shown = std::string(support::json::kEchoedCharacters, 'a');
  const std::string size = "... (10485760 bytes)";
  const std::vector<std::pair<lib::Json, std::string>> cases{
      {Json{{"preferredEditor", huge}},
       "invalid args `preferredEditor` for command `set_preferred_editor`: unknown variant `" + shown + "`" + size +
           ", expected one of `VS Code`, `Cursor`, `System Default`"},
      {Json{{"preferredEditor", Json{{huge, nullptr}}}},
       "invalid args `preferredEditor` for command `set_preferred_editor`: unknown variant `" + shown + "`" + size +
           ", expected one of `VS Code`, `Cursor`, `System Default`"},
  };
  for (const auto& [args, expected] : cases) {
    auto responder = call("set_preferred_editor", args);
    EXPECT_FALSE(responder->ok());
    EXPECT_EQ(responder->value(), Json(expected));
  }
  auto typed = call("open_file_in_editor",
                    Json{{"repoRoot", "/r"}, {"path", "a"}, {"preferredEditor", "Cursor"}, {"line", huge}});
  EXPECT_EQ(typed->value(), Json("invalid args `line` for command `open_file_in_editor`: invalid type: string \"" +
                                 shown + "\"" + size + ", expected u32"));
  auto unknown = call(huge);
  EXPECT_EQ(unknown->value(), Json("Command " + shown + size + " not found"));
  // Short values are shown whole, and a cut never splits a character.
  auto short_value = call("set_preferred_editor", Json{{"preferredEditor", "vim"}});
  EXPECT_EQ(short_value->value(), Json("invalid args `preferredEditor` for command `set_preferred_editor`: unknown "
                                       "variant `vim`, expected one of `VS Code`, `Cursor`, `System Default`"));
  std::string accents;
  for (int i = 0; i < 100; ++i) accents += "\xC3\xA9";
  auto accented = call(accents);
  EXPECT_EQ(accented->value().get<std::string>(),
            "Command " + accents.substr(0, 2 * support::json::kEchoedCharacters) + "... (200 bytes) not found");
}

// A call text that does not parse gets one text in the window and in the harness.
TEST(Decoding, UnreadableCallTextsAreNamedPlainly) {
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  const std::vector<std::pair<std::string, std::string>> cases{
      {deep, "The IPC call is malformed: its JSON is nested more than 127 levels deep"},
      {R"({"path":"\ud800"})",
       "The IPC call is malformed: a \\u escape holds half of a UTF-16 surrogate pair without the other half"},
      {R"({"path":"\udc00x"})",
       "The IPC call is malformed: a \\u escape holds half of a UTF-16 surrogate pair without the other half"},
      {R"({"path":)", "The IPC call is malformed: EOF while parsing a value at line 1 column 8"},
  };
  for (const auto& [text, expected] : cases) {
    const auto parsed = support::json::parse(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(lib::malformed_call_text(parsed.error()), expected) << text;
    // The harness answers with the same text, as a refusal line.
    auto run = support::run_process(std::string(LANTERNFOLD_BINARY_DIR) + "/lanternfold-ipc", {"ping_backend", text});
    ASSERT_TRUE(run);
    EXPECT_TRUE(run->status.success()) << run->status.describe();
    EXPECT_EQ(run->out.bytes, "{\"error\":" + Json(expected).dump() + "}\n") << text;
  }
}

}  // namespace
