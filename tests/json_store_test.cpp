// The shared store rules, exercised through the workspace store (the three stores share one
// implementation, parameterised by their texts).
#include "support/json_store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "prompt_history.hpp"
#include "prompt_templates.hpp"
#include "support/temp_dir.hpp"
#include "support/unprivileged.hpp"
#include "workspaces.hpp"

namespace {

namespace fs = std::filesystem;
using support::json_store::normalize_id;
using support::json_store::ScopedTimestampForTesting;
using testing_support::as_ordinary_user;
using testing_support::read_file;
using testing_support::TempDir;

// One complete and valid workspace record, used on its own and inside store documents.
constexpr std::string_view kPreset = R"({
      "id": "docs-1-1",
      "name": "Docs",
      "repoRoot": "/repo",
      "selectedRelativePaths": ["a.md"],
      "outputFormat": "xml",
      "selectedTemplateId": null,
      "userInstructions": "",
      "contextBudget": 1000,
      "customExcludePatterns": [],
      "createdAt": "1",
      "updatedAt": "1"
    })";

// The version is spliced in as raw text, so a caller can pass a string, a float or an out-of-range
// number.
std::string store_text(std::string_view version, std::string_view records) {
  return "{\"schemaVersion\": " + std::string(version) + ", \"workspaces\": [" + std::string(records) + "]}";
}

// Sorted so the comparisons do not depend on directory order. A file name sorts before any longer
// name it begins, which puts "workspaces.json" first.
std::vector<std::string> directory_names(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Lowercase first, then any character that is not an ASCII letter or digit acts as a separator.
// Runs of separators become one '-', and separators at either end vanish. For example, "İ"
// lowercases to "i" plus a combining dot, which gives "i-stanbul". The Kelvin sign lowercases to
// ASCII "k", and all-Cyrillic text leaves nothing.
TEST(JsonStoreSlug, NormalizesIds) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"My Repo (Beta 2)", "my-repo-beta-2"},
      {"\xC3\x9C"
       "ber Caf\xC3\xA9",
       "ber-caf"},                       // Über Café
      {"\xC4\xB0stanbul", "i-stanbul"},  // İstanbul: i + combining dot
      {"Release 2024/Q3 -- final", "release-2024-q3-final"},
      {"---", ""},
      {"  __Hello__World  ", "hello-world"},
      {"\xE2\x84\xAA"
       "elvin",
       "kelvin"},                                                // the Kelvin sign lower-cases to ASCII k
      {"\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", ""},  // Привет
      {"", ""},
  };
  // The shared function and both store namespaces must give the same answer for every input.
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(normalize_id(input), expected) << input;
    EXPECT_EQ(workspaces::normalize_id(input), expected) << input;
    EXPECT_EQ(prompt_history::normalize_id(input), expected) << input;
  }
}

// ScopedTimestampForTesting replaces the clock for every store until it goes out of scope, and the
// real clock comes back afterwards.
TEST(JsonStoreClock, TimestampIsDecimalSecondsAndCanBeFixed) {
  const std::string now = support::json_store::current_timestamp();
  ASSERT_FALSE(now.empty());
  EXPECT_EQ(now.find_first_not_of("0123456789"), std::string::npos);
  {
    ScopedTimestampForTesting fixed([] { return std::string("1234"); });
    EXPECT_EQ(workspaces::current_timestamp(), "1234");
    EXPECT_EQ(prompt_history::current_timestamp(), "1234");
  }
  // The real clock's seconds are assumed never to equal "1234".
  EXPECT_NE(workspaces::current_timestamp(), "1234");
}

// A record survives to_json and back unchanged. The array form must have exactly two elements, the
// version and then the records, and a well-formed one with no records is accepted.
TEST(JsonStoreDocument, StoreRecordsRoundTrip) {
  auto preset = workspaces::workspace_preset_from_json(support::json::parse(kPreset).value());
  ASSERT_TRUE(preset.has_value()) << preset.error();
  const workspaces::WorkspaceStore store{1, {*preset}};
  auto back = workspaces::workspace_store_from_json(workspaces::to_json(store));
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(back->workspaces, store.workspaces);
  auto wrong = prompt_history::prompt_history_store_from_json(support::json::parse("[1]").value());
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error(), "invalid length 1, expected struct PromptHistoryStore with 2 elements");
  auto templates = prompt_templates::prompt_template_store_from_json(support::json::parse("[1, []]").value());
  ASSERT_TRUE(templates.has_value());
  EXPECT_TRUE(templates->custom_templates.empty());
}

// A missing file yields an empty version-1 store, and reading must not create the file.
TEST(JsonStoreRead, MissingFileIsEmptyAndNotCreated) {
  TempDir dir;
  const fs::path path = dir.path() / "workspaces.json";
  auto store = workspaces::read_store(path);
  ASSERT_TRUE(store.has_value());
  EXPECT_EQ(store->schema_version, 1u);
  EXPECT_TRUE(store->workspaces.empty());
  EXPECT_FALSE(fs::exists(path));
  // A dangling link reads as missing too.
  fs::create_symlink(dir.path() / "nowhere.json", path);
  // A link whose target does not exist is treated like a missing file.
  EXPECT_TRUE(workspaces::read_store(path).has_value());
}

// Each store reports the failure with its own code and wording, followed by the system's error
// text. The same path serves all three because the read fails before any contents are looked at.
TEST(JsonStoreRead, DirectoryAtPathIsAReadFailure) {
  TempDir dir;
  const fs::path path = dir.path() / "workspaces.json";
  fs::create_directory(path);
  auto store = workspaces::read_store(path);
  ASSERT_FALSE(store.has_value());
  EXPECT_EQ(store.error().code, "workspaceStoreReadFailed");
  EXPECT_EQ(store.error().message, "Unable to read workspaces: Is a directory (os error 21)");

  auto history = prompt_history::read_store(path);
  ASSERT_FALSE(history.has_value());
  EXPECT_EQ(history.error().code, "historyStoreReadFailed");
  EXPECT_EQ(history.error().message, "Unable to read prompt history: Is a directory (os error 21)");

  auto templates = prompt_templates::read_store(path);
  ASSERT_FALSE(templates.has_value());
  EXPECT_EQ(templates.error().code, "templateStoreReadFailed");
  EXPECT_EQ(templates.error().message, "Unable to read prompt templates: Is a directory (os error 21)");
}

// Reading twice shows that invalid UTF-8 is reported every time and the file is never moved aside,
// unlike the unparsable documents below.
TEST(JsonStoreRead, InvalidUtf8IsAReadFailureAndNotRenamed) {
  TempDir dir;
  const fs::path path = dir.write("workspaces.json", "{\"schemaVersion\": 1, \"workspaces\": [\"\xff\"]}");
  for (int i = 0; i < 2; ++i) {
    auto store = workspaces::read_store(path);
    ASSERT_FALSE(store.has_value());
    EXPECT_EQ(store.error().code, "workspaceStoreReadFailed");
    EXPECT_EQ(store.error().message, "Unable to read workspaces: stream did not contain valid UTF-8");
  }
  EXPECT_EQ(directory_names(dir.path()), std::vector<std::string>{"workspaces.json"});
}

// Whitespace, including the three-byte U+2003, counts as blank. The file is kept byte for byte.
TEST(JsonStoreRead, BlankFileIsEmptyAndKept) {
  TempDir dir;
  const fs::path path = dir.write("workspaces.json", "  \n\t\n \xE2\x80\x83\n");  // an em space too
  auto store = workspaces::read_store(path);
  ASSERT_TRUE(store.has_value());
  EXPECT_TRUE(store->workspaces.empty());
  EXPECT_EQ(read_file(path), "  \n\t\n \xE2\x80\x83\n");
}

// Each text is either invalid JSON, a wrong top-level shape, or a version that is not an integer
// that fits. 4294967296 is 2^32, one past the largest 32-bit value. The tests expect an empty
// store, and the original text moved to ".corrupt-" plus the timestamp.
TEST(JsonStoreRead, UnparsableDocumentsAreMovedAside) {
  const std::vector<std::string> damaged = {
      "{}",
      "[]",
      "null",
      "{\"schemaVersion\": \"1\", \"workspaces\": []}",
      "{\"schemaVersion\": 1.0, \"workspaces\": []}",
      "{\"schemaVersion\": -1, \"workspaces\": []}",
      "{\"schemaVersion\": 4294967296, \"workspaces\": []}",
      "{\"schemaVersion\": 1, \"workspaces\": {}}",
      "{\"schemaVersion\": 1, \"workspaces\": [],}",
      "{\"schemaVersion\": 1, \"workspaces\": []} {}",
      "{\"schemaVersion\": 1, \"schemaVersion\": 1, \"workspaces\": []}",
      "\xEF\xBB\xBF{\"schemaVersion\": 1, \"workspaces\": []}",
      "[1, [], 3]",
      // A record its type rejects: contextBudget negative, a missing key, a wrong layout name.
      store_text("1", R"({"id":"a","name":"A","repoRoot":"/r","selectedRelativePaths":[],"outputFormat":"xml",
          "userInstructions":"","contextBudget":-1,"customExcludePatterns":[],"createdAt":"1","updatedAt":"1"})"),
      store_text("1", R"({"id":"a","name":"A","repoRoot":"/r","selectedRelativePaths":[],"outputFormat":"xml",
          "userInstructions":"","contextBudget":1,"createdAt":"1","updatedAt":"1"})"),
      store_text("1", R"({"id":"a","name":"A","repoRoot":"/r","selectedRelativePaths":[],"outputFormat":"html",
          "userInstructions":"","contextBudget":1,"customExcludePatterns":[],"createdAt":"1","updatedAt":"1"})"),
      // Another version whose records do not fit is damaged, not foreign: the version is looked at last.
      store_text("2", R"({"id": 5})"),
  };
  // A fresh directory per case keeps the name of the moved-aside copy the same every time.
  for (const std::string& text : damaged) {
    TempDir dir;
    const fs::path path = dir.write("workspaces.json", text);
    ScopedTimestampForTesting fixed([] { return std::string("1700000000"); });
    auto store = workspaces::read_store(path);
    ASSERT_TRUE(store.has_value()) << text;
    EXPECT_TRUE(store->workspaces.empty()) << text;
    EXPECT_EQ(directory_names(dir.path()), std::vector<std::string>{"workspaces.json.corrupt-1700000000"}) << text;
    EXPECT_EQ(read_file(dir.path() / "workspaces.json.corrupt-1700000000"), text);
  }
}

// A second damaged file with the same timestamp gets a "-2" suffix instead of overwriting the
// first copy.
TEST(JsonStoreRead, AnEarlierAsideCopyIsNotReplaced) {
  TempDir dir;
  ScopedTimestampForTesting fixed([] { return std::string("1700000000"); });
  const fs::path path = dir.write("workspaces.json", "first damage");
  ASSERT_TRUE(workspaces::read_store(path).has_value());
  dir.write("workspaces.json", "second damage");
  ASSERT_TRUE(workspaces::read_store(path).has_value());
  EXPECT_EQ(read_file(dir.path() / "workspaces.json.corrupt-1700000000"), "first damage");
  EXPECT_EQ(read_file(dir.path() / "workspaces.json.corrupt-1700000000-2"), "second damage");
}

// Member order does not matter, unknown members are ignored, and the two-element array form reads
// without touching the file.
TEST(JsonStoreRead, OtherMemberOrderExtraMembersAndArrayFormRead) {
  TempDir dir;
  const fs::path path = dir.write("workspaces.json", "{\"extra\": {\"x\": [1, 2]}, \"workspaces\": [" +
                                                         std::string(kPreset) + "], \"schemaVersion\": 1}");
  auto store = workspaces::read_store(path);
  ASSERT_TRUE(store.has_value());
  ASSERT_EQ(store->workspaces.size(), 1u);
  EXPECT_EQ(store->workspaces[0].name, "Docs");

  dir.write("workspaces.json", "[1, []]");
  auto array_form = workspaces::read_store(path);
  ASSERT_TRUE(array_form.has_value());
  EXPECT_TRUE(array_form->workspaces.empty());
  EXPECT_TRUE(fs::exists(path));
}

// A valid document of another version reads as empty and is left in place. By contrast, a
// version-2 document with a malformed record counts as damaged, because records are checked before
// the version.
TEST(JsonStoreRead, OtherSchemaVersionIsEmptyAndLeftInPlace) {
  TempDir dir;
  const std::string text = store_text("2", kPreset);
  const fs::path path = dir.write("workspaces.json", text);
  auto store = workspaces::read_store(path);
  ASSERT_TRUE(store.has_value());
  EXPECT_TRUE(store->workspaces.empty());
  EXPECT_EQ(read_file(path), text);
  EXPECT_EQ(directory_names(dir.path()), std::vector<std::string>{"workspaces.json"});
}

// Writing over another version first keeps a ".schema-2-" copy. Sorting puts that copy at index 1.
TEST(JsonStoreWrite, OtherSchemaVersionIsMovedAsideBeforeBeingReplaced) {
  TempDir dir;
  const std::string text = store_text("2", kPreset);
  const fs::path path = dir.write("workspaces.json", text);
  ASSERT_TRUE(workspaces::write_store(path, workspaces::WorkspaceStore{}).has_value());
  EXPECT_EQ(read_file(path), "{\n  \"schemaVersion\": 1,\n  \"workspaces\": []\n}");
  const std::vector<std::string> names = directory_names(dir.path());
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[1].rfind("workspaces.json.schema-2-", 0), 0u) << names[1];
  EXPECT_EQ(read_file(dir.path() / names[1]), text);
  // Our own version is simply replaced.
  ASSERT_TRUE(workspaces::write_store(path, workspaces::WorkspaceStore{}).has_value());
  EXPECT_EQ(directory_names(dir.path()).size(), 2u);
}

// A record that parses but fails validation is a hard error on every read, and the file is neither
// moved nor changed.
TEST(JsonStoreRead, ARecordFailingItsCheckFailsEveryReadAndKeepsTheFile) {
  TempDir dir;
  std::string preset(kPreset);
  // Six characters is the length of "\"Docs\"" with its quotes, replaced by a name of spaces only.
  preset.replace(preset.find("\"Docs\""), 6, "\"   \"");
  const std::string text = store_text("1", preset);
  const fs::path path = dir.write("workspaces.json", text);
  for (int i = 0; i < 2; ++i) {
    auto store = workspaces::read_store(path);
    ASSERT_FALSE(store.has_value());
    EXPECT_EQ(store.error().code, "invalidWorkspace");
    EXPECT_EQ(store.error().message, "Workspace name is required");
  }
  EXPECT_EQ(read_file(path), text);
  EXPECT_EQ(directory_names(dir.path()), std::vector<std::string>{"workspaces.json"});
}

// The parent directories are created as needed. The output is indented by two spaces and has no
// final newline.
TEST(JsonStoreWrite, WritesThePrettyFormAndCreatesParents) {
  TempDir dir;
  const fs::path path = dir.path() / "a" / "b" / "workspaces.json";
  ASSERT_TRUE(workspaces::write_store(path, workspaces::WorkspaceStore{}).has_value());
  EXPECT_EQ(read_file(path), "{\n  \"schemaVersion\": 1,\n  \"workspaces\": []\n}");

  workspaces::WorkspacePreset preset;
  preset.id = "x-1-1";
  // Only the quote and the tab get escaped in the output. The '/', the 0x7f byte and the UTF-8
  // bytes are written as they are.
  preset.name = "Caf\xC3\xA9 \"q\" /\x7f\t";
  preset.repo_root = "/r";
  preset.selected_relative_paths = {"a", "b"};
  preset.context_budget = 7;
  preset.created_at = "1";
  preset.updated_at = "2";
  // Fields left at their defaults still appear: outputFormat "xml", a null template id, empty
  // instructions and an empty exclude list.
  ASSERT_TRUE(workspaces::write_store(path, workspaces::WorkspaceStore{1, {preset}}).has_value());
  EXPECT_EQ(read_file(path),
            "{\n"
            "  \"schemaVersion\": 1,\n"
            "  \"workspaces\": [\n"
            "    {\n"
            "      \"id\": \"x-1-1\",\n"
            "      \"name\": \"Caf\xC3\xA9 \\\"q\\\" /\x7f\\t\",\n"
            "      \"repoRoot\": \"/r\",\n"
            "      \"selectedRelativePaths\": [\n"
            "        \"a\",\n"
            "        \"b\"\n"
            "      ],\n"
            "      \"outputFormat\": \"xml\",\n"
            "      \"selectedTemplateId\": null,\n"
            "      \"userInstructions\": \"\",\n"
            "      \"contextBudget\": 7,\n"
            "      \"customExcludePatterns\": [],\n"
            "      \"createdAt\": \"1\",\n"
            "      \"updatedAt\": \"2\"\n"
            "    }\n"
            "  ]\n"
            "}");
}

TEST(JsonStoreWrite, ParentThatIsAFileIsADirectoryFailure) {
  TempDir dir;
  dir.write("blocker", "x");
  auto written = prompt_history::write_store(dir.path() / "blocker" / "prompt_history.json", {});
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().code, "historyStoreCreateFailed");
  // This is a prefix test, since the system's text after the context is not fixed.
  EXPECT_EQ(written.error().message.rfind("Unable to create prompt history directory: ", 0), 0u)
      << written.error().message;
}

// The write runs as an unprivileged user because root ignores permission bits. Mode 0500 removes
// write access on the directory, so the atomic write fails with the generic permission code and
// the store's own context.
TEST(JsonStoreWrite, AtomicWriteFailureKeepsItsCodeAndContext) {
  TempDir dir;
  const fs::path locked = dir.path() / "locked";
  fs::create_directory(locked);
  testing_support::give_to_unprivileged(dir.path());
  ::chmod(locked.c_str(), 0500);
  const auto seen = as_ordinary_user([&] {
    auto written = prompt_templates::write_store(locked / "prompt_templates.json", {});
    return written ? std::string("ok") : written.error().code + "|" + written.error().message;
  });
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(*seen, "permissionDenied|Unable to write prompt templates: Permission denied (os error 13)");
}

// Mode 0200 leaves the file writable but not readable for its owner, so the read fails with a
// permission error.
TEST(JsonStoreRead, UnreadableFileIsAReadFailure) {
  TempDir dir;
  const fs::path path = dir.write("workspaces.json", "{\"schemaVersion\": 1, \"workspaces\": []}");
  testing_support::give_to_unprivileged(dir.path());
  ::chmod(path.c_str(), 0200);
  const auto seen = as_ordinary_user([&] {
    auto store = workspaces::read_store(path);
    return store ? std::string("ok") : store.error().code + "|" + store.error().message;
  });
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(*seen, "workspaceStoreReadFailed|Unable to read workspaces: Permission denied (os error 13)");
}

}  // namespace
