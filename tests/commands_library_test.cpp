// The user-library commands (history, templates, workspaces, feedback) called through the
// dispatcher the window uses, with their stores in an application-data directory of the test's own.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "feedback.hpp"
#include "lib.hpp"
#include "lib_test_responder.hpp"
#include "prompt_history.hpp"
#include "prompt_templates.hpp"
#include "support/platform_facts.hpp"
#include "support/temp_dir.hpp"
#include "workspaces.hpp"

namespace {

namespace fs = std::filesystem;
using lib::Json;
using lib_testing::call_in;
using lib_testing::error_json;
using testing_support::read_file;
using testing_support::TempDir;

// Fixture for library commands. Besides the base class's helpers, it can read and write JSON
// stores in the test's data directory, and it holds a temporary repository whose path the inputs
// use.
class LibraryCommands : public lib_testing::CommandTest {
 protected:
  Json file(std::string_view name) const { return Json::parse(read_file(data() / name)); }
  // Creates the data directory first so a test can seed a store before any command has made it;
  // the value is written pretty-printed.
  void put(std::string_view name, const Json& value) const {
    fs::create_directories(data());
    std::ofstream(data() / name, std::ios::binary) << value.dump(2);
  }

  // Builds a valid history input as JSON. The instructions are the only part that varies, so tests
  // can tell entries apart by them after pruning.
  Json history_input(std::string_view instructions = "Explain the parser") const {
    prompt_history::PromptHistoryEntryInput input;
    input.repo_root = repo_.path().string();
    input.repo_name = "demo";
    input.selected_relative_paths = {"src/main.cpp", "README.md"};
    input.user_instructions = std::string(instructions);
    input.estimated_tokens = 42;
    input.output_content = "<bundle/>";
    return prompt_history::to_json(input);
  }

  TempDir repo_;
};

// ---- Prompt history ----------------------------------------------------------------------------

TEST_F(LibraryCommands, HistoryEntriesAreCreatedListedAndDeleted) {
  // With no store file yet, loading gives an empty list rather than an error.
  EXPECT_EQ(ok("load_prompt_history"), Json::array());

  // Create returns the whole list after the insert, not just the new entry.
  const Json created = ok("create_prompt_history_entry", {{"input", history_input()}});
  ASSERT_EQ(created.size(), 1u);
  const Json& entry = created[0];
  std::vector<std::string> keys;
  for (const auto& item : entry.items()) keys.push_back(item.key());
  // The key order is checked too, so serialisation must keep this exact field order.
  EXPECT_EQ(keys,
            (std::vector<std::string>{"id", "createdAt", "repoRoot", "repoName", "gitMetadata", "selectedRelativePaths",
                                      "outputFormat", "templateId", "userInstructions", "estimatedTokens",
                                      "outputHashSha256", "secretScanSummary", "diffMode", "bundleSavedPath"}));
  EXPECT_EQ(entry["repoName"], "demo");
  // The stored hash is the SHA-256 of the output content, not the content itself.
  EXPECT_EQ(entry["outputHashSha256"], prompt_history::sha256_hex("<bundle/>"));
  // A history entry only reads the settings; it never creates them.
  EXPECT_FALSE(fs::exists(data() / "settings.json"));
  EXPECT_EQ(ok("load_prompt_history"), created);

  // Deleting an unknown id is refused with a coded error, and the store is left as it was.
  EXPECT_EQ(rejected("delete_prompt_history_entry", {{"id", "no-such-entry"}}).dump(),
            error_json("historyEntryMissing", "Prompt history entry was not found").dump());
  EXPECT_EQ(ok("delete_prompt_history_entry", {{"id", entry["id"]}}), Json::array());
  EXPECT_EQ(file("prompt_history.json")["entries"], Json::array());
}

// Retention is read from settings.json at creation time. With a three-day limit, an entry dated
// two days back survives, so the list holds 2. With one day, the old entry is pruned as the third
// is added, so it is again 2, without the old one.
TEST_F(LibraryCommands, CreationUsesTheStoredRetention) {
  // An entry stamped two days ago (the store keeps Unix seconds).
  ok("create_prompt_history_entry", {{"input", history_input("two days old")}});
  Json store = file("prompt_history.json");
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // createdAt is written back as a string of Unix seconds, 2 × 86400 seconds before now.
  store["entries"][0]["createdAt"] = std::to_string(now - 2 * 86400);
  put("prompt_history.json", store);

  // Writes a complete settings file in which only historyRetentionDays varies.
  auto with_retention = [&](int days) {
    Json s = Json::parse(R"({"schemaVersion":1,"selectedRepositoryPath":null,"preferredEditor":"System Default",
      "defaultOutputFormat":"xml","defaultContextBudget":128000,"defaultPromptTemplateId":null,
      "secretScannerStrictness":"disabled","historyRetentionDays":90,"updateChannel":"current",
      "autoCheckUpdates":false})");
    s["historyRetentionDays"] = days;
    put("settings.json", s);
  };
  with_retention(3);
  EXPECT_EQ(ok("create_prompt_history_entry", {{"input", history_input("second")}}).size(), 2u);
  with_retention(1);
  const Json after = ok("create_prompt_history_entry", {{"input", history_input("third")}});
  ASSERT_EQ(after.size(), 2u);
  for (const Json& e : after) EXPECT_NE(e["userInstructions"], "two days old");
}

// The store is seeded with 500 copies of a real entry under distinct ids. Adding one more must
// drop one, so both the returned list and the file stay at 500.
TEST_F(LibraryCommands, CreationKeepsAtMostFiveHundredEntries) {
  ok("create_prompt_history_entry", {{"input", history_input()}});
  Json store = file("prompt_history.json");
  const Json model = store["entries"][0];
  store["entries"] = Json::array();
  for (int i = 0; i < 500; ++i) {
    Json e = model;
    e["id"] = "entry-" + std::to_string(i);
    store["entries"].push_back(e);
  }
  put("prompt_history.json", store);
  EXPECT_EQ(ok("create_prompt_history_entry", {{"input", history_input("newest")}}).size(), 500u);
  EXPECT_EQ(file("prompt_history.json")["entries"].size(), 500u);
}

// An unparsable settings file does not block creation. It is renamed with a
// "settings.json.corrupt-" prefix and no replacement settings.json is written.
TEST_F(LibraryCommands, ADamagedSettingsFileIsMovedAsideAndTheEntryStillCreated) {
  fs::create_directories(data());
  std::ofstream(data() / "settings.json") << "{ not json";
  EXPECT_EQ(ok("create_prompt_history_entry", {{"input", history_input()}}).size(), 1u);
  EXPECT_FALSE(fs::exists(data() / "settings.json"));
  bool moved = false;
  for (const auto& item : fs::directory_iterator(data())) {
    moved = moved || item.path().filename().string().starts_with("settings.json.corrupt-");
  }
  EXPECT_TRUE(moved);
}

// Clearing writes a store file even when none existed, with the schema version and an empty entry
// list in that key order.
TEST_F(LibraryCommands, ClearingTheHistoryWritesAnEmptyStoreEvenWithoutAFile) {
  EXPECT_EQ(ok("clear_prompt_history"), Json::array());
  EXPECT_EQ(file("prompt_history.json").dump(), R"({"schemaVersion":1,"entries":[]})");

  ok("create_prompt_history_entry", {{"input", history_input()}});
  EXPECT_EQ(ok("clear_prompt_history"), Json::array());
  EXPECT_EQ(ok("load_prompt_history"), Json::array());
}

// A missing required field is rejected before the command runs, and the reply is the reader's
// plain message naming the argument, the command and the field.
TEST_F(LibraryCommands, ABadHistoryInputIsRefusedByItsReader) {
  Json input = history_input();
  input.erase("repoRoot");
  auto responder = call_in(data(), "create_prompt_history_entry", {{"input", input}});
  ASSERT_FALSE(responder->ok());
  EXPECT_EQ(responder->value(), Json("invalid args `input` for command `create_prompt_history_entry`: missing "
                                     "field `repoRoot`"));
}

// ---- Prompt templates --------------------------------------------------------------------------

TEST_F(LibraryCommands, TemplatesAreCreatedDuplicatedExportedImportedAndDeleted) {
  // With no custom templates stored, loading gives exactly the built-in set.
  const Json built_ins = ok("load_prompt_templates");
  ASSERT_FALSE(built_ins.empty());
  EXPECT_EQ(built_ins, prompt_templates::to_json(prompt_templates::built_in_templates()));

  Json input = {{"name", "Release notes"}, {"description", "Summarise"}, {"body", "Write notes"}, {"tags", {"docs"}}};
  const Json created = ok("create_prompt_template", {{"input", input}});
  // Create, duplicate and delete each return the full list, so the counts track built-ins plus
  // custom templates.
  EXPECT_EQ(created.size(), built_ins.size() + 1);
  std::string custom_id;
  for (const Json& t : created) {
    if (t["name"] == "Release notes") custom_id = t["id"];
  }
  ASSERT_FALSE(custom_id.empty());

  EXPECT_EQ(ok("duplicate_prompt_template", {{"templateId", custom_id}}).size(), built_ins.size() + 2);

  const Json exported = ok("export_prompt_templates_json");
  ASSERT_TRUE(exported.is_string());
  EXPECT_NE(exported.get<std::string>().find("Release notes"), std::string::npos);

  // A built-in id is refused with its own error code, not treated as missing.
  EXPECT_EQ(rejected("delete_prompt_template", {{"templateId", built_ins[0]["id"]}}).dump(),
            error_json("builtInTemplate", "Built-in prompt templates cannot be deleted").dump());
  EXPECT_EQ(rejected("delete_prompt_template", {{"templateId", "missing"}}).dump(),
            error_json("templateMissing", "Prompt template was not found").dump());
  EXPECT_EQ(ok("delete_prompt_template", {{"templateId", custom_id}}).size(), built_ins.size() + 1);

  // The export read back in, into a fresh directory.
  TempDir other;
  auto imported = call_in(other.path(), "import_prompt_templates_json", {{"json", exported}});
  ASSERT_TRUE(imported->ok()) << imported->value();
  EXPECT_GT(imported->value().size(), built_ins.size());

  // An import whose JSON yields no templates is refused rather than treated as a no-op.
  EXPECT_EQ(rejected("import_prompt_templates_json", {{"json", "[]"}}).dump(),
            error_json("emptyTemplateImport", "No prompt templates were found in the imported JSON").dump());
  // A name of only whitespace counts as missing, so the name is checked after trimming.
  EXPECT_EQ(rejected("create_prompt_template",
                     {{"input", {{"name", " "}, {"description", ""}, {"body", "b"}, {"tags", Json::array()}}}})
                .dump(),
            error_json("invalidTemplate", "Prompt template name is required").dump());
}

// ---- Workspaces --------------------------------------------------------------------------------

TEST_F(LibraryCommands, WorkspacesAreCreatedUpdatedRenamedAndDeleted) {
  EXPECT_EQ(ok("load_workspaces"), Json::array());
  workspaces::WorkspacePresetInput input;
  input.name = "Parser work";
  input.repo_root = repo_.path().string();
  input.selected_relative_paths = {"src/parser.cpp"};
  input.context_budget = 64000;
  const Json created = ok("create_workspace", {{"input", workspaces::to_json(input)}});
  ASSERT_EQ(created.size(), 1u);
  const std::string id = created[0]["id"];
  // The stored repository root is the canonical form of the given path.
  EXPECT_EQ(created[0]["repoRoot"], fs::canonical(repo_.path()).string());
  EXPECT_EQ(file("workspaces.json")["workspaces"].size(), 1u) << file("workspaces.json");

  // Update replaces the selected paths wholesale with those of the new input.
  input.selected_relative_paths = {"src/lexer.cpp"};
  Json updated = ok("update_workspace", {{"id", id}, {"input", workspaces::to_json(input)}});
  EXPECT_EQ(updated[0]["selectedRelativePaths"], Json::array({"src/lexer.cpp"}));
  updated = ok("rename_workspace", {{"id", id}, {"name", "Lexer work"}});
  EXPECT_EQ(updated[0]["name"], "Lexer work");

  EXPECT_EQ(rejected("rename_workspace", {{"id", "missing"}, {"name", "x"}}).dump(),
            error_json("workspaceMissing", "Workspace was not found").dump());
  // A selected path that climbs out of the repository is refused, and only the error code is
  // checked here.
  input.selected_relative_paths = {"../outside"};
  EXPECT_EQ(rejected("create_workspace", {{"input", workspaces::to_json(input)}})["code"], "invalidWorkspacePath");
  EXPECT_EQ(ok("delete_workspace", {{"id", id}}), Json::array());
}

// ---- Feedback ----------------------------------------------------------------------------------

TEST_F(LibraryCommands, FeedbackLogIsRecordedReportedAndCleared) {
  EXPECT_EQ(ok("load_feedback_logs"), Json::array());
  feedback::FeedbackLogInput input;
  input.title = "Scan failed";
  input.message = "Could not read " + repo_.path().string() + "/secret.txt";
  input.repo_root = repo_.path().string();
  const Json recorded = ok("record_feedback_log", {{"input", feedback::to_json(input)}});
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0]["title"], "Scan failed");
  // The repository path is stripped from the message before it is stored, so this search finds
  // nothing.
  EXPECT_EQ(recorded[0]["message"].get<std::string>().find(repo_.path().string()), std::string::npos)
      << "the repository path is hidden in the log";
  EXPECT_EQ(ok("load_feedback_logs"), recorded);

  feedback::FeedbackReportInput report;
  report.feature_area = "Scanning";
  report.description = "It broke";
  report.include_recent_logs = true;
  // With recent logs included, the report counts the one recorded log and quotes its title in the
  // content.
  const Json built = ok("build_feedback_report", {{"input", feedback::to_json(report)}});
  EXPECT_EQ(built["includedLogsCount"], 1);
  EXPECT_NE(built["content"].get<std::string>().find("Scan failed"), std::string::npos);

  // Clearing leaves the log file as a literal empty JSON array, not a deleted file.
  EXPECT_EQ(ok("clear_feedback_logs"), Json::array());
  EXPECT_EQ(read_file(data() / "feedback-errors.json"), "[]");
  EXPECT_EQ(ok("load_feedback_logs"), Json::array());
}

// The opener script appends each argument plus "|" to a log. Only the fixed support email and
// issues URL may appear, so the caller's "target" argument is ignored.
TEST_F(LibraryCommands, ContactActionsOpenOnlyTheirFixedTargets) {
  TempDir bin;
  const fs::path log = bin.path() / "opened.txt";
  const fs::path opener = bin.write("opener", "#!/bin/sh\nprintf '%s|' \"$@\" >> '" + log.string() + "'\n");
  // Owner read, write and execute permissions make the script runnable as the opener.
  fs::permissions(opener, fs::perms::owner_all);
  // The platform facts are replaced only for this scope; here just the opener program is supplied.
  support::platform::ScopedPlatformFacts facts(
      {.app_data_dir = {}, .opener_program = [opener] { return opener; }, .os_version = {}});

  EXPECT_TRUE(ok("open_support_email", {{"target", "file:///etc/passwd"}}).is_null());
  EXPECT_TRUE(ok("open_feedback_issues_url").is_null());
  EXPECT_EQ(read_file(log),
            std::string(feedback::kSupportEmailTarget) + "|" + std::string(feedback::kFeedbackIssuesUrl) + "|");
  // Neither action creates the data directory.
  EXPECT_FALSE(fs::exists(data())) << "the contact actions never touch the application data";
}

// /bin/false exits with failure, so opening the issues URL is refused with feedbackOpenFailed.
TEST_F(LibraryCommands, AFailingOpenerIsReported) {
  support::platform::ScopedPlatformFacts facts(
      {.app_data_dir = {}, .opener_program = [] { return fs::path("/bin/false"); }, .os_version = {}});
  const Json error = rejected("open_feedback_issues_url");
  EXPECT_EQ(error["code"], "feedbackOpenFailed");
  // Calling the opener directly under the same facts must give an error whose JSON matches the
  // command's reply exactly.
  const auto expected = feedback::open_fixed_external_target(feedback::kFeedbackIssuesUrl);
  ASSERT_FALSE(expected.has_value());
  EXPECT_EQ(error.dump(), lib::error_to_json(expected.error()).dump());
}

// The application-data lookup is made to fail. Reading a selection list file must still succeed,
// so the command never needs the data directory.
TEST_F(LibraryCommands, PathListImportNeedsNoApplicationData) {
  support::platform::ScopedPlatformFacts facts({.app_data_dir = []() -> settings::Result<fs::path> {
                                                  return std::unexpected(
                                                      settings::CommandError::make("appDataUnavailable", "no home"));
                                                },
                                                .opener_program = {},
                                                .os_version = {}});
  const fs::path list = repo_.write("paths.txt", "src/a.cpp\nsrc/b.cpp\n");
  auto responder = std::make_shared<lib_testing::RecordingResponder>();
  // The command goes straight to the dispatcher with a recording responder, since the helpers here
  // may resolve the data directory themselves.
  lib::handle_command(
      lib::Invocation{"read_selection_list_file", {{"path", list.string()}}, false, responder, lib::AppHandle{}});
  // Waits for the responder before checking the result, and fails the test if no response ever
  // arrives.
  ASSERT_TRUE(responder->wait());
  EXPECT_TRUE(responder->ok()) << responder->value();
}

}  // namespace
