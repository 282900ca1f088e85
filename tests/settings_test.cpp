/*
 * Exercises the settings store end to end against real temporary folders: reading a settings.json
 * that is missing, blank, partial, in array form, damaged or of another schemaVersion, writing it
 * in an exact pretty layout, and the codes and messages returned when a file or folder cannot be
 * read or written. Damaged files are expected to be renamed to settings.json.corrupt-<digits>.
 * Files of another version are left alone on read but renamed to settings.json.schema-<n>-<digits>
 * before a write replaces them. Later tests pin the JSON readers' error texts and how
 * build_repository_metadata canonicalises paths. The permission tests hand folders to an
 * unprivileged account and run the store through as_ordinary_user.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "settings.hpp"
#include "support/json.hpp"
#include "support/temp_dir.hpp"
#include "support/unprivileged.hpp"

namespace {

namespace fs = std::filesystem;
using settings::AppPreferencesInput;
using settings::AppSettings;
using settings::CommandError;
using support::json::Json;
using testing_support::as_ordinary_user;
using testing_support::read_file;
using testing_support::TempDir;

// Exact bytes write_settings produces for AppSettings{}: two-space indentation, keys in
// declaration order and no trailing newline. Several tests compare file contents against it byte
// for byte, so any change to the writer's layout or defaults must update this constant.
constexpr const char* kDefaultFile =
    "{\n"
    "  \"schemaVersion\": 1,\n"
    "  \"selectedRepositoryPath\": null,\n"
    "  \"preferredEditor\": \"System Default\",\n"
    "  \"defaultOutputFormat\": \"xml\",\n"
    "  \"defaultContextBudget\": 128000,\n"
    "  \"defaultPromptTemplateId\": null,\n"
    "  \"secretScannerStrictness\": \"disabled\",\n"
    "  \"historyRetentionDays\": 90,\n"
    "  \"updateChannel\": \"current\",\n"
    "  \"autoCheckUpdates\": false\n"
    "}";

// Names of the entries of a folder, sorted.
std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  // Sorting removes directory_iterator's unspecified order. It also makes "settings.json" come
  // before "settings.json.schema-2-...", because a name sorts before any longer name it prefixes;
  // the foreign-version test relies on that order.
  std::sort(names.begin(), names.end());
  return names;
}

// True only for a non-empty run of ASCII digits. For example "17" passes, while "" and "1.5" fail.
// Used on the suffix of aside-copy names and on refreshed_at.
bool is_digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// A record that differs from AppSettings{} in every field. Its path contains double quotes to
// exercise escaping, and it uses edge numbers (budget 1, retention 0) that a write/read round trip
// must keep exactly.
AppSettings sample_settings() {
  AppSettings s;
  s.selected_repository_path = "/home/u/repo \"quoted\"";
  s.preferred_editor = settings::PreferredEditor::Cursor;
  s.default_output_format = settings::DefaultOutputFormat::Markdown;
  s.default_context_budget = 1;
  s.default_prompt_template_id = "code-review";
  s.secret_scanner_strictness = settings::SecretScannerStrictness::Strict;
  s.history_retention_days = 0;
  s.update_channel = settings::UpdateChannel::Stable;
  s.auto_check_updates = true;
  return s;
}

// The check is on dir/data, one level above settings.json, so reading must not create any folder
// on the way to a file that does not exist.
TEST(SettingsStore, MissingFileGivesDefaultsAndCreatesNothing) {
  TempDir dir;
  const auto path = dir.path() / "data" / "settings.json";
  const auto read = settings::read_settings(path);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(*read, AppSettings{});
  EXPECT_FALSE(fs::exists(dir.path() / "data"));
}

TEST(SettingsStore, FirstSaveCreatesFolderAndWritesTheDocumentedLayout) {
  TempDir dir;
  // Two levels are missing, so write_settings must create the whole folder chain. The entries
  // check then shows that nothing else, such as a leftover temporary, remains beside
  // settings.json.
  const auto path = dir.path() / "data" / "nested" / "settings.json";
  ASSERT_TRUE(settings::write_settings(path, AppSettings{}).has_value());
  EXPECT_EQ(read_file(path), kDefaultFile);
  EXPECT_EQ(entries(path.parent_path()), std::vector<std::string>{"settings.json"});
}

TEST(SettingsStore, WriteThenReadGivesTheSameRecord) {
  TempDir dir;
  const auto path = dir.path() / "settings.json";
  const AppSettings s = sample_settings();
  ASSERT_TRUE(settings::write_settings(path, s).has_value());
  const auto read = settings::read_settings(path);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(*read, s);
  // The compact form pins the key order and shows the embedded quotes escaped in
  // selectedRepositoryPath. Enum values appear under their stored spellings: Cursor, markdown,
  // strict, stable.
  EXPECT_EQ(support::json::compact(settings::to_json(s)),
            "{\"schemaVersion\":1,\"selectedRepositoryPath\":\"/home/u/repo \\\"quoted\\\"\",\"preferredEditor\":"
            "\"Cursor\",\"defaultOutputFormat\":\"markdown\",\"defaultContextBudget\":1,\"defaultPromptTemplateId\":"
            "\"code-review\",\"secretScannerStrictness\":\"strict\",\"historyRetentionDays\":0,\"updateChannel\":"
            "\"stable\",\"autoCheckUpdates\":true}");
}

TEST(SettingsStore, BlankFilesGiveDefaultsAndStay) {
  // Whitespace-only content, including the third, non-ASCII byte sequence, counts as blank.
  // Defaults are returned, the file is not moved aside, and it is not rewritten, as the
  // byte-for-byte comparison checks.
  for (const char* content : {"", "   \n\t ", "\xE3\x80\x80\r\n"}) {
    TempDir dir;
    const auto path = dir.write("settings.json", content);
    const auto read = settings::read_settings(path);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, AppSettings{});
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"settings.json"});
    EXPECT_EQ(read_file(path), content);
  }
}

TEST(SettingsStore, PartialFileTakesDefaultsAndReturnsValuesUnclamped) {
  TempDir dir;
  // A file holding only schemaVersion yields exactly the defaults, so every other field is
  // optional in the object form.
  const auto path = dir.write("settings.json", R"({"schemaVersion": 1})");
  EXPECT_EQ(settings::read_settings(path), AppSettings{});

  // The edge values 0 and 1 come back as stored, not clamped. preferredEditor is accepted in the
  // {"VS Code": null} object form, and the unknown key somethingNew is ignored rather than making
  // the file count as damaged.
  dir.write(
      "settings.json",
      R"({"historyRetentionDays": 0, "schemaVersion": 1, "defaultContextBudget": 1, "preferredEditor": {"VS Code": null},)"
      R"( "somethingNew": [1, 2], "selectedRepositoryPath": "/r"})");
  const auto read = settings::read_settings(path);
  ASSERT_TRUE(read.has_value());
  AppSettings expected;
  expected.history_retention_days = 0;
  expected.default_context_budget = 1;
  expected.preferred_editor = settings::PreferredEditor::VsCode;
  expected.selected_repository_path = "/r";
  EXPECT_EQ(*read, expected);

  // The unknown member disappears with the next save.
  ASSERT_TRUE(settings::write_settings(path, *read).has_value());
  EXPECT_EQ(read_file(path).find("somethingNew"), std::string::npos);
}

TEST(SettingsStore, ArrayFormIsAccepted) {
  TempDir dir;
  // Array form is read by position: schemaVersion 1, selectedRepositoryPath null, preferredEditor
  // "Cursor"; every field not given keeps its default.
  const auto path = dir.write("settings.json", R"([1, null, "Cursor"])");
  const auto read = settings::read_settings(path);
  ASSERT_TRUE(read.has_value());
  AppSettings expected;
  expected.preferred_editor = settings::PreferredEditor::Cursor;
  EXPECT_EQ(*read, expected);
}

TEST(SettingsStore, UnparsableFilesAreMovedAside) {
  // Each text fails as settings: an object without schemaVersion, a variant in the wrong spelling,
  // a negative, fractional or too large retention (4294967296 is one past the u32 maximum), a
  // duplicate key, trailing text, bytes before the object, null for a bool, a one-element array,
  // and non-JSON. Note that "{}" counts as damage, while blank text does not.
  const char* damaged[] = {
      "{}",
      "{\"schemaVersion\": 1, \"preferredEditor\": \"vscode\"}",
      "{\"schemaVersion\": 1, \"historyRetentionDays\": -1}",
      "{\"schemaVersion\": 1, \"historyRetentionDays\": 1.5}",
      "{\"schemaVersion\": 1, \"historyRetentionDays\": 4294967296}",
      "{\"schemaVersion\": 1, \"schemaVersion\": 1}",
      "{\"schemaVersion\": 1} x",
      "\xEF\xBB\xBF{\"schemaVersion\": 1}",
      "{\"schemaVersion\": 1, \"autoCheckUpdates\": null}",
      "[1]",
      "not json",
  };
  for (const char* content : damaged) {
    // A fresh TempDir per case makes the renamed copy the folder's only entry. This proves the
    // original settings.json is gone and no new one was written.
    TempDir dir;
    const auto path = dir.write("settings.json", content);
    const auto read = settings::read_settings(path);
    ASSERT_TRUE(read.has_value()) << content;
    EXPECT_EQ(*read, AppSettings{}) << content;
    const auto names = entries(dir.path());
    ASSERT_EQ(names.size(), 1u) << content;
    ASSERT_TRUE(names[0].starts_with("settings.json.corrupt-")) << names[0];
    // The text after "corrupt-" must be all digits, for example settings.json.corrupt-123.
    EXPECT_TRUE(is_digits(names[0].substr(std::string_view("settings.json.corrupt-").size()))) << names[0];
    EXPECT_EQ(read_file(dir.path() / names[0]), content);
  }
}

// Two damaged reads in a row must leave two separate aside copies. If the second rename reused the
// first name, only "second damage" would survive.
TEST(SettingsStore, EarlierAsideCopyIsNotReplaced) {
  TempDir dir;
  const auto path = dir.write("settings.json", "first damage");
  ASSERT_TRUE(settings::read_settings(path).has_value());
  dir.write("settings.json", "second damage");
  ASSERT_TRUE(settings::read_settings(path).has_value());
  std::vector<std::string> contents;
  for (const auto& name : entries(dir.path())) {
    EXPECT_TRUE(name.starts_with("settings.json.corrupt-")) << name;
    contents.push_back(read_file(dir.path() / name));
  }
  // The contents are sorted, rather than read in name order, so the test makes no assumption about
  // how the two digit suffixes compare.
  std::sort(contents.begin(), contents.end());
  EXPECT_EQ(contents, (std::vector<std::string>{"first damage", "second damage"}));
}

// Version 2 is not understood, so a read gives the defaults and leaves the file untouched. Only a
// write moves it aside to settings.json.schema-2-<digits> and then puts the default layout in its
// place.
TEST(SettingsStore, ForeignVersionIsIgnoredOnReadAndKeptOnWrite) {
  TempDir dir;
  const std::string newer = R"({"schemaVersion": 2, "preferredEditor": "Cursor", "futureOption": true})";
  const auto path = dir.write("settings.json", newer);
  const auto read = settings::read_settings(path);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(*read, AppSettings{});
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"settings.json"});
  EXPECT_EQ(read_file(path), newer);

  ASSERT_TRUE(settings::write_settings(path, AppSettings{}).has_value());
  const auto names = entries(dir.path());
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0], "settings.json");
  ASSERT_TRUE(names[1].starts_with("settings.json.schema-2-")) << names[1];
  EXPECT_TRUE(is_digits(names[1].substr(std::string_view("settings.json.schema-2-").size()))) << names[1];
  EXPECT_EQ(read_file(dir.path() / names[1]), newer);
  EXPECT_EQ(read_file(path), kDefaultFile);

  // Our own version is simply replaced.
  ASSERT_TRUE(settings::write_settings(path, sample_settings()).has_value());
  // The count is still two: a file of schemaVersion 1 is overwritten without making another aside
  // copy.
  EXPECT_EQ(entries(dir.path()).size(), 2u);
}

TEST(SettingsStore, StoredSchemaVersion) {
  // The version is taken from either form, the object key or the first array element. The result
  // is nullopt for a string "2", a missing key, blank text or unparsable text.
  EXPECT_EQ(settings::stored_schema_version(R"({"schemaVersion": 3})"), 3u);
  EXPECT_EQ(settings::stored_schema_version(R"([7, null])"), 7u);
  EXPECT_EQ(settings::stored_schema_version(R"({"schemaVersion": "2"})"), std::nullopt);
  EXPECT_EQ(settings::stored_schema_version(R"({})"), std::nullopt);
  EXPECT_EQ(settings::stored_schema_version("  "), std::nullopt);
  EXPECT_EQ(settings::stored_schema_version("{"), std::nullopt);
}

TEST(SettingsStore, UnreadableFilesAreErrors) {
  TempDir dir;
  // A directory at the settings path is an ioError carrying the OS error text. It is not treated
  // as a missing file, and it is not moved aside as damage.
  fs::create_directory(dir.path() / "settings.json");
  const auto folder = settings::read_settings(dir.path() / "settings.json");
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error(), CommandError::make("ioError", "Unable to read app settings: Is a directory (os error 21)"));

  // Bytes that the reader reports as invalid UTF-8 fail with ioError instead of moving the file
  // aside; fs::exists confirms that bad.json stays in place.
  const auto bytes = dir.write("bad.json", "{\"schemaVersion\": 1, \"x\": \"\xFF\"}");
  const auto not_utf8 = settings::read_settings(bytes);
  ASSERT_FALSE(not_utf8.has_value());
  EXPECT_EQ(not_utf8.error(),
            CommandError::make("ioError", "Unable to read app settings: stream did not contain valid UTF-8"));
  EXPECT_TRUE(fs::exists(bytes));
}

TEST(SettingsStore, UnreadableForPermissions) {
  TempDir dir;
  const auto path = dir.write("settings.json", R"({"schemaVersion": 1})");
  // Ownership is handed over before all permission bits are dropped, so the read run as the
  // ordinary user is refused with permissionDenied. The lambda turns the result into a plain
  // string so it can be compared after as_ordinary_user returns.
  testing_support::give_to_unprivileged(dir.path());
  fs::permissions(path, fs::perms::none);
  const auto seen = as_ordinary_user([&] {
    const auto read = settings::read_settings(path);
    return read ? std::string("ok") : read.error().code + "|" + read.error().message;
  });
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(*seen, "permissionDenied|Unable to read app settings: Permission denied (os error 13)");

  // A folder on the way that cannot be searched hides the file: the defaults, no error.
  const auto hidden_path = dir.write("private/settings.json", R"({"schemaVersion": 1})");
  // Ownership is handed over again because the private folder was created after the first
  // handover.
  testing_support::give_to_unprivileged(dir.path());
  fs::permissions(hidden_path.parent_path(), fs::perms::none);
  const auto hidden = as_ordinary_user([&] {
    const auto read = settings::read_settings(hidden_path);
    return read ? std::string(*read == AppSettings{} ? "defaults" : "other") : read.error().message;
  });
  // Search permission is restored before read_file runs outside the lambda. The unchanged content
  // then proves that the hidden file was neither moved aside nor rewritten.
  fs::permissions(hidden_path.parent_path(), fs::perms::owner_all);
  ASSERT_TRUE(hidden.has_value());
  EXPECT_EQ(*hidden, "defaults");
  EXPECT_EQ(read_file(hidden_path), R"({"schemaVersion": 1})");
}

TEST(SettingsStore, WriteFailures) {
  TempDir dir;
  // A regular file named blocker stands where a parent folder is needed. Creating the directory
  // therefore fails, and the error uses the directory wording.
  dir.write("blocker", "x");
  const auto no_folder = settings::write_settings(dir.path() / "blocker" / "settings.json", AppSettings{});
  ASSERT_FALSE(no_folder.has_value());
  EXPECT_EQ(no_folder.error().code, "ioError");
  EXPECT_TRUE(no_folder.error().message.starts_with("Unable to create app settings directory: "))
      << no_folder.error().message;

  // settings.json is a non-empty folder, so putting the file in place fails. The entries check
  // then shows that the failed write left no temporary behind.
  fs::create_directories(dir.path() / "settings.json" / "inner");
  const auto onto_folder = settings::write_settings(dir.path() / "settings.json", AppSettings{});
  ASSERT_FALSE(onto_folder.has_value());
  EXPECT_EQ(onto_folder.error().code, "ioError");
  EXPECT_TRUE(onto_folder.error().message.starts_with("Unable to write app settings: ")) << onto_folder.error().message;
  EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"blocker", "settings.json"}));

  AppSettings bad;
  // A path that cannot be serialised gives settingsSerializeFailed, and other.json must not exist
  // afterwards.
  bad.selected_repository_path = "/not\xFFutf8";
  const auto unserializable = settings::write_settings(dir.path() / "other.json", bad);
  ASSERT_FALSE(unserializable.has_value());
  EXPECT_EQ(unserializable.error().code, "settingsSerializeFailed");
  EXPECT_TRUE(unserializable.error().message.starts_with("Unable to serialize app settings: "));
  EXPECT_FALSE(fs::exists(dir.path() / "other.json"));
}

TEST(SettingsStore, ForeignVersionThatCannotBeMovedBlocksTheWrite) {
  TempDir dir;
  const std::string newer = R"({"schemaVersion": 5})";
  const auto path = dir.write("locked/settings.json", newer);
  testing_support::give_to_unprivileged(dir.path());
  // The folder keeps read and search but loses write, so the schema-5 file cannot be renamed
  // aside. The write must then fail with permissionDenied rather than overwrite the newer file.
  fs::permissions(path.parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
  const auto seen = as_ordinary_user([&] {
    const auto write = settings::write_settings(path, AppSettings{});
    return write ? std::string("ok") : write.error().code + "|" + write.error().message;
  });
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(*seen,
            "permissionDenied|Unable to write app settings: keep the file of schema version 5: "
            "Permission denied (os error 13)");
  fs::permissions(path.parent_path(), fs::perms::owner_all);
  EXPECT_EQ(read_file(path), newer);
  EXPECT_EQ(entries(path.parent_path()), std::vector<std::string>{"settings.json"});
}

TEST(SettingsRecords, AppSettingsReaderErrors) {
  // Each message has a fixed wording: a missing field, an array length checked against the 10
  // fields, too many elements, the wrong JSON type, an unknown variant listing the accepted
  // spellings, and integers outside u32 or u64. Every text is first checked to be valid JSON, so
  // each failure comes from app_settings_from_json alone.
  const std::pair<const char*, const char*> cases[] = {
      {R"({})", "missing field `schemaVersion`"},
      {R"([])", "invalid length 0, expected struct AppSettings with 10 elements"},
      {R"([1])", "invalid length 1, expected struct AppSettings with 10 elements"},
      {R"([1,null,"VS Code","xml",1,null,"disabled",1,"current",false,0])",
       "invalid length 11, expected fewer elements in array"},
      {R"("settings")", "invalid type: string \"settings\", expected struct AppSettings"},
      {R"({"schemaVersion":1,"preferredEditor":"vscode"})",
       "unknown variant `vscode`, expected one of `VS Code`, `Cursor`, `System Default`"},
      {R"({"schemaVersion":1,"defaultOutputFormat":"json"})", "unknown variant `json`, expected `xml` or `markdown`"},
      {R"({"schemaVersion":1,"updateChannel":5})", "invalid type: integer `5`, expected variant identifier"},
      {R"({"schemaVersion":1,"historyRetentionDays":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"schemaVersion":1,"defaultContextBudget":1.5})", "invalid type: floating point `1.5`, expected u64"},
      {R"({"schemaVersion":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"schemaVersion":1,"selectedRepositoryPath":3})", "invalid type: integer `3`, expected a string"},
  };
  for (const auto& [text, error] : cases) {
    const auto value = support::json::parse(text);
    ASSERT_TRUE(value.has_value()) << text;
    const auto read = settings::app_settings_from_json(*value);
    ASSERT_FALSE(read.has_value()) << text;
    EXPECT_EQ(read.error(), error) << text;
  }
}

TEST(SettingsRecords, PreferencesInput) {
  const auto read = [](const char* text) {
    return settings::app_preferences_input_from_json(*support::json::parse(text));
  };
  // The preferences input has eight fields, without schemaVersion or selectedRepositoryPath. In
  // object form defaultPromptTemplateId may be left out and becomes nullopt, and unknown keys such
  // as ignored are skipped.
  const auto full = read(R"({"preferredEditor":"VS Code","defaultOutputFormat":"markdown","defaultContextBudget":5,)"
                         R"("secretScannerStrictness":"balanced","historyRetentionDays":7,"updateChannel":"stable",)"
                         R"("autoCheckUpdates":true,"ignored":1})");
  ASSERT_TRUE(full.has_value()) << full.error();
  EXPECT_EQ(full->preferred_editor, settings::PreferredEditor::VsCode);
  EXPECT_EQ(full->default_output_format, settings::DefaultOutputFormat::Markdown);
  EXPECT_EQ(full->default_context_budget, 5u);
  EXPECT_EQ(full->default_prompt_template_id, std::nullopt);
  EXPECT_EQ(full->secret_scanner_strictness, settings::SecretScannerStrictness::Balanced);
  EXPECT_EQ(full->history_retention_days, 7u);
  EXPECT_EQ(full->update_channel, settings::UpdateChannel::Stable);
  EXPECT_TRUE(full->auto_check_updates);

  const auto array = read(R"(["Cursor","xml",1,"tpl","strict",2,"current",false])");
  ASSERT_TRUE(array.has_value()) << array.error();
  EXPECT_EQ(array->default_prompt_template_id, "tpl");

  EXPECT_EQ(read(R"(["Cursor","xml",1,null,"strict",2,"current"])").error(),
            "invalid length 7, expected struct AppPreferencesInput with 8 elements");
  EXPECT_EQ(read(R"(["Cursor","xml",1,null,"strict",2,"current",false,1])").error(),
            "invalid length 9, expected fewer elements in array");
  // Unlike defaultPromptTemplateId, autoCheckUpdates is required; leaving it out gives a
  // missing-field error.
  EXPECT_EQ(read(R"({"preferredEditor":"VS Code","defaultOutputFormat":"xml","defaultContextBudget":5,)"
                 R"("secretScannerStrictness":"balanced","historyRetentionDays":7,"updateChannel":"stable"})")
                .error(),
            "missing field `autoCheckUpdates`");
  // Variant names are case-sensitive: "System default" is rejected because only "System Default"
  // is accepted.
  EXPECT_EQ(read(R"({"preferredEditor":"System default"})").error(),
            "unknown variant `System default`, expected one of `VS Code`, `Cursor`, `System Default`");
  EXPECT_EQ(read("null").error(), "invalid type: null, expected struct AppPreferencesInput");
}

TEST(SettingsRecords, LoadResultAndErrorsAsJson) {
  settings::SettingsLoadResult result;
  // The first 30 characters show that settings is the leading key and holds the AppSettings
  // object. repositoryError comes last and is null while no error is set.
  EXPECT_EQ(support::json::compact(settings::to_json(result)).substr(0, 30), "{\"settings\":{\"schemaVersion\":1");
  EXPECT_TRUE(support::json::compact(settings::to_json(result)).ends_with(",\"repositoryError\":null}"));
  result.repository_error = CommandError::make("pathMissing", "gone");
  EXPECT_TRUE(support::json::compact(settings::to_json(result))
                  .ends_with(",\"repositoryError\":{\"code\":\"pathMissing\",\"message\":\"gone\"}}"));
  // A round trip through settings_load_result_from_json must give an equal result, including the
  // error's code and message.
  const auto back = settings::settings_load_result_from_json(settings::to_json(result));
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(*back, result);

  // refreshedAt is stored as a string, here "17", not as a number.
  settings::RepositoryMetadata metadata{"/a/b", "b", "17"};
  EXPECT_EQ(support::json::compact(settings::to_json(metadata)), R"({"path":"/a/b","name":"b","refreshedAt":"17"})");
  EXPECT_EQ(settings::repository_metadata_from_json(settings::to_json(metadata)), metadata);
}

TEST(RepositoryMetadata, CanonicalPathNameAndTime) {
  TempDir dir;
  fs::create_directories(dir.path() / "project");
  fs::create_directory_symlink(dir.path() / "project", dir.path() / "alias");
  // Three spellings of one folder must all canonicalise to dir/project: a trailing slash, a
  // symlink alias, and a ".." step through the alias. In each case name is the last path component
  // and refreshed_at is all digits.
  for (const std::string& given : {(dir.path() / "project").string() + "/", (dir.path() / "alias").string(),
                                   (dir.path() / "alias" / ".." / "project").string()}) {
    const auto metadata = settings::build_repository_metadata(given);
    ASSERT_TRUE(metadata.has_value()) << given;
    EXPECT_EQ(metadata->path, (dir.path() / "project").string());
    EXPECT_EQ(metadata->name, "project");
    EXPECT_TRUE(is_digits(metadata->refreshed_at));
  }
  const auto root = settings::build_repository_metadata("/");
  ASSERT_TRUE(root.has_value());
  EXPECT_EQ(root->path, "/");
  // The root has no last component, so the name is "/" as well.
  EXPECT_EQ(root->name, "/");

  const auto file = settings::build_repository_metadata(dir.write("f.txt", "x").string());
  ASSERT_FALSE(file.has_value());
  // A regular file is rejected with notDirectory, rather than being stored as a repository.
  EXPECT_EQ(file.error(), CommandError::make("notDirectory", "Selected path is not a directory"));
}

TEST(RepositoryMetadata, NonUnicodePathCannotBeStored) {
  TempDir dir;
  const fs::path odd = dir.path() / "caf\xE9";
  // The folder really exists on disk, so the invalidPath error comes from the name being
  // unstorable, not from a missing path.
  fs::create_directory(odd);
  const auto metadata = settings::build_repository_metadata(odd.string());
  ASSERT_FALSE(metadata.has_value());
  EXPECT_EQ(metadata.error(),
            CommandError::make("invalidPath", "Selected path contains non-Unicode characters that cannot be stored"));
}

}  // namespace
