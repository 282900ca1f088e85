/*
 * Tests the workspace preset store, which keeps presets in a JSON file and offers create, update,
 * rename, delete and load calls. A fixture gives each test a temporary directory holding a
 * repository folder and a store path, and a clock that tests can move forward. Each test calls the
 * store functions and checks the returned list of presets and, where it matters, the raw file.
 * Together the tests pin down the expected trimming, sorting, id format, validation order and
 * redaction, and show that a failed call leaves the file as it was.
 */
#include "workspaces.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/json_store.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace workspaces;
using support::json::Json;
using support::json_store::ScopedTimestampForTesting;
using testing_support::read_file;
using testing_support::TempDir;

// Marker that redacted text is expected to contain; the test checks only that it is present, not
// where it appears.
constexpr std::string_view kMarker = "***REDACTED_BY_LANTERNFOLD***";

struct WorkspacesFixture : ::testing::Test {
  TempDir dir;
  fs::path repo = dir.path() / "repo";
  fs::path store = dir.path() / "workspaces.json";
  std::string now = "1700000000";
  // The lambda reads `now` each time it is called, so assigning a new value mid-test changes the
  // timestamps of later writes, for example updated_at becoming 1700000100 while created_at stays
  // 1700000000.
  ScopedTimestampForTesting clock{[this] { return now; }};

  // The repository must exist: creating a preset stores the canonical form of repo_root, and a
  // missing root fails with pathMissing.
  void SetUp() override { fs::create_directories(repo); }

  // Instructions carry surrounding spaces and the name is a parameter, so tests can see trimming
  // and get predictable ids.
  WorkspacePresetInput input(std::string name = "Backend API") const {
    WorkspacePresetInput in;
    in.name = std::move(name);
    in.repo_root = repo.string();
    in.selected_relative_paths = {"src/lib.rs"};
    in.output_format = context_bundle::ContextBundleFormat::Markdown;
    in.user_instructions = "  Look closely  ";
    in.context_budget = 64000;
    in.custom_exclude_patterns = {"dist/"};
    return in;
  }
};

std::vector<std::string> names(const std::vector<WorkspacePreset>& presets) {
  std::vector<std::string> out;
  for (const auto& p : presets) out.push_back(p.name);
  return out;
}

TEST_F(WorkspacesFixture, CreateStoresTheCheckedPreset) {
  WorkspacePresetInput in = input("  Docs  ");
  // Expected cleanup: trim, turn backslashes into slashes, drop blanks and duplicates, then sort,
  // giving {"./a", "src/lib.rs"}, since '.' sorts before 's'.
  in.selected_relative_paths = {" src\\lib.rs ", "src/lib.rs", "", "./a"};
  // Patterns are trimmed, and blanks, lines starting with '#' and repeats are dropped, but
  // first-seen order is kept rather than sorted, giving {"dist/", "*.log"}.
  in.custom_exclude_patterns = {"  dist/ ", "#comment", "", "dist/", "*.log"};
  in.selected_template_id = "   ";
  // A budget of 0 is raised to 1 (checked below), and a whitespace-only template id becomes empty.
  in.context_budget = 0;
  auto created = create_workspace(store, in);
  ASSERT_TRUE(created.has_value()) << created.error().message;
  ASSERT_EQ(created->size(), 1u);
  const WorkspacePreset& p = created->front();
  // The id is the lowercased name, the clock value and a sequence number: "  Docs  " at 1700000000
  // as the first preset gives "docs-1700000000-1".
  EXPECT_EQ(p.id, "docs-1700000000-1");
  EXPECT_EQ(p.name, "Docs");
  EXPECT_EQ(p.repo_root, fs::canonical(repo).string());
  EXPECT_EQ(p.selected_relative_paths, (std::vector<std::string>{"./a", "src/lib.rs"}));
  EXPECT_EQ(p.custom_exclude_patterns, (std::vector<std::string>{"dist/", "*.log"}));
  EXPECT_EQ(p.selected_template_id, std::nullopt);
  EXPECT_EQ(p.user_instructions, "Look closely");
  EXPECT_EQ(p.context_budget, 1u);
  EXPECT_EQ(p.created_at, "1700000000");
  EXPECT_EQ(p.updated_at, "1700000000");
  // An absent template id is still written as an explicit JSON null rather than left out.
  EXPECT_NE(read_file(store).find("\"selectedTemplateId\": null"), std::string::npos);
}

TEST_F(WorkspacesFixture, IdsFallBackAndStayDistinct) {
  ASSERT_TRUE(create_workspace(store, input("Same")).has_value());
  auto second = create_workspace(store, input("Same"));
  ASSERT_TRUE(second.has_value());
  ASSERT_EQ(second->size(), 2u);
  EXPECT_EQ((*second)[0].id, "same-1700000000-1");
  EXPECT_EQ((*second)[1].id, "same-1700000000-2");
  // This name has no ASCII letters, so nothing is left for the id and "workspace" is used; the
  // sequence is 3 because this is the third preset.
  auto third = create_workspace(store, input("\xD0\x9F\xD1\x80\xD0\xB8"));  // Cyrillic only
  ASSERT_TRUE(third.has_value());
  EXPECT_EQ(third->back().id, "workspace-1700000000-3");
}

TEST_F(WorkspacesFixture, ListsByLowerCasedNameThenId) {
  // Sorting ignores case, so "Alpha" < "alpha2" < "beta"; the id breaks ties between equal lowered
  // names.
  for (const char* name : {"beta", "Alpha", "alpha2"}) ASSERT_TRUE(create_workspace(store, input(name)).has_value());
  EXPECT_EQ(names(load_workspaces(store).value()), (std::vector<std::string>{"Alpha", "alpha2", "beta"}));
}

// Each case breaks one rule in an otherwise valid input and expects that rule's error; the last
// case sets both a missing root and an escaping path yet expects pathMissing, so the repository is
// checked before the selections.
TEST_F(WorkspacesFixture, ValidationErrorsInOrder) {
  struct Case {
    std::string label;
    std::function<void(WorkspacePresetInput&)> change;
    settings::CommandError error;
  };
  const std::string path_message = "Workspace selections must use relative paths inside the repository";
  const std::vector<Case> cases = {
      {"blank name", [](auto& in) { in.name = " \t"; },
       settings::CommandError::make("invalidWorkspace", "Workspace name is required")},
      {"escaping", [](auto& in) { in.selected_relative_paths = {"a/../b"}; },
       settings::CommandError::make("invalidWorkspacePath", path_message)},
      {"absolute", [](auto& in) { in.selected_relative_paths = {"/etc/hosts"}; },
       settings::CommandError::make("invalidWorkspacePath", path_message)},
      {"nul", [](auto& in) { in.selected_relative_paths = {std::string("a\0", 2)}; },
       settings::CommandError::make("invalidWorkspacePath", path_message)},
      {"missing repository",
       [this](auto& in) {
         in.repo_root = (dir.path() / "gone").string();
         in.selected_relative_paths = {"../x"};
       },
       settings::CommandError::make("pathMissing",
                                    "Unable to access selected path: No such file or directory (os error 2)")},
  };
  for (const Case& c : cases) {
    auto created = create_workspace(store, [&] {
      WorkspacePresetInput in = input();
      c.change(in);
      return in;
    }());
    ASSERT_FALSE(created.has_value()) << c.label;
    EXPECT_EQ(created.error(), c.error) << c.label;
  }
  // No case may create the store file, because every one fails validation before anything is
  // written.
  EXPECT_FALSE(fs::exists(store));
  // "." names the repository root itself and passes validation, unlike "a/../b".
  auto dot = validate_workspace_input([&] {
    WorkspacePresetInput in = input();
    in.selected_relative_paths = {"."};
    return in;
  }());
  EXPECT_TRUE(dot.has_value());
}

// 250 distinct patterns are cut to the first 200 in input order, so the last one kept is "p199".
TEST(WorkspacePatterns, KeepsTheFirst200Distinct) {
  std::vector<std::string> many;
  for (int i = 0; i < 250; ++i) many.push_back("p" + std::to_string(i));
  const auto kept = normalize_exclude_patterns(many);
  ASSERT_EQ(kept.size(), 200u);
  EXPECT_EQ(kept.back(), "p199");
}

// A secret-looking assignment in the instructions is replaced in the returned preset, and the raw
// value never reaches the file.
TEST_F(WorkspacesFixture, InstructionsAreRedactedAtStrict) {
  WorkspacePresetInput in = input();
  in.user_instructions = "Use SESSION_COOKIE=abcdefghijklmnop1234 here";
  auto created = create_workspace(store, in);
  ASSERT_TRUE(created.has_value());
  const std::string& text = created->front().user_instructions;
  EXPECT_NE(text.find(kMarker), std::string::npos) << text;
  EXPECT_EQ(read_file(store).find("abcdefghijklmnop1234"), std::string::npos);
}

TEST_F(WorkspacesFixture, UpdateReplacesTheInputFieldsAndKeepsIdentity) {
  WorkspacePresetInput first = input("First");
  first.selected_template_id = "deep-security-review";
  ASSERT_TRUE(create_workspace(store, first).has_value());
  // The clock moves forward so an update gives updated_at a new value while created_at keeps the
  // old one.
  now = "1700000100";
  WorkspacePresetInput changed = input("Second");
  changed.selected_relative_paths = {"b.rs"};
  changed.output_format = context_bundle::ContextBundleFormat::Xml;
  changed.context_budget = 5;
  changed.custom_exclude_patterns = {};
  auto updated = update_workspace(store, "first-1700000000-1", changed);
  ASSERT_TRUE(updated.has_value()) << updated.error().message;
  const WorkspacePreset& p = updated->front();
  EXPECT_EQ(p.id, "first-1700000000-1");
  EXPECT_EQ(p.created_at, "1700000000");
  EXPECT_EQ(p.updated_at, "1700000100");
  EXPECT_EQ(p.name, "Second");
  EXPECT_EQ(p.selected_relative_paths, std::vector<std::string>{"b.rs"});
  EXPECT_EQ(p.output_format, context_bundle::ContextBundleFormat::Xml);
  // The template id is taken from the new input, so leaving it unset clears "deep-security-review"
  // instead of keeping it.
  EXPECT_EQ(p.selected_template_id, std::nullopt);
  EXPECT_EQ(p.context_budget, 5u);
  EXPECT_TRUE(p.custom_exclude_patterns.empty());

  auto unknown = update_workspace(store, "nope", input());
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error(), settings::CommandError::make("workspaceMissing", "Workspace was not found"));
  // The input is validated before the id is looked up: "nope" does not exist, yet the error is
  // invalidWorkspace, not workspaceMissing.
  auto invalid_first = update_workspace(store, "nope", input(" "));
  ASSERT_FALSE(invalid_first.has_value());
  EXPECT_EQ(invalid_first.error().code, "invalidWorkspace");
}

TEST_F(WorkspacesFixture, RenameAndDelete) {
  ASSERT_TRUE(create_workspace(store, input("Old")).has_value());
  // Rename also checks the name first, so a blank name fails as invalidWorkspace even for an
  // unknown id.
  auto blank = rename_workspace(store, "does-not-exist", "  ");
  ASSERT_FALSE(blank.has_value());
  EXPECT_EQ(blank.error(), settings::CommandError::make("invalidWorkspace", "Workspace name is required"));
  auto unknown = rename_workspace(store, "does-not-exist", "New");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().code, "workspaceMissing");
  now = "1700000200";
  auto renamed = rename_workspace(store, "old-1700000000-1", " New ");
  ASSERT_TRUE(renamed.has_value());
  EXPECT_EQ(renamed->front().name, "New");
  EXPECT_EQ(renamed->front().updated_at, "1700000200");

  const std::string before = read_file(store);
  // Ids are matched exactly; a leading space misses, and the file stays byte-for-byte unchanged.
  auto missing = delete_workspace(store, " old-1700000000-1");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), settings::CommandError::make("workspaceMissing", "Workspace was not found"));
  EXPECT_EQ(read_file(store), before);
  auto deleted = delete_workspace(store, "old-1700000000-1");
  ASSERT_TRUE(deleted.has_value());
  EXPECT_TRUE(deleted->empty());
}

// Loading cleans each record in memory: the id is slugged, the name and instructions trimmed,
// paths sorted and deduplicated, the budget raised from 0 to 1 and the '#' pattern dropped. The
// file text stays unchanged.
TEST_F(WorkspacesFixture, StoredPresetsAreCleanedOnReadingButTheFileKeepsThemUntilTheNextWrite) {
  const std::string text = R"({"schemaVersion": 1, "workspaces": [{"id": "My Preset", "name": " P ", "repoRoot": "/r",
      "selectedRelativePaths": ["b", "a", "a"], "outputFormat": "markdown", "userInstructions": " hi ",
      "contextBudget": 0, "customExcludePatterns": ["#x", "y"], "createdAt": "1", "updatedAt": "2"}]})";
  dir.write("workspaces.json", text);
  auto listed = load_workspaces(store);
  ASSERT_TRUE(listed.has_value());
  const WorkspacePreset& p = listed->front();
  EXPECT_EQ(p.id, "my-preset");
  EXPECT_EQ(p.name, "P");
  EXPECT_EQ(p.selected_relative_paths, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(p.selected_template_id, std::nullopt);
  EXPECT_EQ(p.user_instructions, "hi");
  EXPECT_EQ(p.context_budget, 1u);
  EXPECT_EQ(p.custom_exclude_patterns, std::vector<std::string>{"y"});
  EXPECT_EQ(read_file(store), text);
}

// A stored path that leaves the repository fails the load, and create, delete and rename fail with
// the same code, since each one reads the store first.
TEST_F(WorkspacesFixture, ABadStoredSelectionBlocksEveryOperation) {
  dir.write("workspaces.json", R"({"schemaVersion": 1, "workspaces": [{"id": "x", "name": "X", "repoRoot": "/r",
      "selectedRelativePaths": ["../up"], "outputFormat": "xml", "selectedTemplateId": null, "userInstructions": "",
      "contextBudget": 1, "customExcludePatterns": [], "createdAt": "1", "updatedAt": "2"}]})");
  for (const auto& result : {load_workspaces(store), create_workspace(store, input()), delete_workspace(store, "x"),
                             rename_workspace(store, "x", "Y")}) {
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code, "invalidWorkspacePath");
  }
}

// The reader treats selectedTemplateId as optional but every other field as required, accepts a
// positional array in field order, and rejects a negative budget.
TEST(WorkspaceRecords, InputReaderForms) {
  auto absent_template = workspace_preset_input_from_json(Json::parse(
      R"({"name":"n","repoRoot":"/r","selectedRelativePaths":[],"outputFormat":"xml","userInstructions":"",
          "contextBudget":1,"customExcludePatterns":[]})"));
  ASSERT_TRUE(absent_template.has_value());
  EXPECT_EQ(absent_template->selected_template_id, std::nullopt);
  auto missing_patterns = workspace_preset_input_from_json(Json::parse(
      R"({"name":"n","repoRoot":"/r","selectedRelativePaths":[],"outputFormat":"xml","userInstructions":"",
          "contextBudget":1})"));
  ASSERT_FALSE(missing_patterns.has_value());
  EXPECT_EQ(missing_patterns.error(), "missing field `customExcludePatterns`");
  auto array_form = workspace_preset_input_from_json(Json::parse(R"(["n","/r",[],"markdown",null,"",3,[]])"));
  ASSERT_TRUE(array_form.has_value());
  EXPECT_EQ(array_form->context_budget, 3u);
  auto negative = workspace_preset_input_from_json(Json::parse(
      R"({"name":"n","repoRoot":"/r","selectedRelativePaths":[],"outputFormat":"xml","userInstructions":"",
          "contextBudget":-1,"customExcludePatterns":[]})"));
  EXPECT_FALSE(negative.has_value());
}

}  // namespace
