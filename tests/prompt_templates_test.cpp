/*
 * Tests for the prompt template library: the nine fixed built-in templates, input validation and
 * normalisation, id generation, create, duplicate and delete, JSON export and import, and the
 * checks made each time the store file is read. Most tests use a fixture that puts the store path
 * in a fresh temporary directory and pins the timestamp source to "1700000000", so generated ids
 * and times can be predicted. Listings returned by the mutating calls start with the nine
 * built-ins, so the fixture's custom() helper drops them to leave only stored templates. Errors
 * are compared by code and message.
 */
#include "prompt_templates.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "support/json_store.hpp"
#include "support/temp_dir.hpp"
#include "support/unicode.hpp"

namespace {

namespace fs = std::filesystem;
using namespace prompt_templates;
using support::json::Json;
using support::json_store::ScopedTimestampForTesting;
using testing_support::read_file;
using testing_support::TempDir;

// Expected replacement for a secret found in a template body; tests only check that it appears
// somewhere in the body.
constexpr std::string_view kMarker = "***REDACTED_BY_LANTERNFOLD***";

struct TemplatesFixture : ::testing::Test {
  TempDir dir;
  // The fixture never creates this file, so tests can check whether an operation wrote it.
  fs::path store = dir.path() / "prompt_templates.json";
  // Held for the fixture's whole lifetime: generated ids take the form slug-timestamp-counter,
  // e.g. "beta-1700000000-1", and new createdAt/updatedAt values take this string.
  ScopedTimestampForTesting clock{[] { return std::string("1700000000"); }};

  // The default body is non-blank so that validation accepts the input.
  static PromptTemplateInput input(std::string name, std::string body = "Do the review.",
                                   std::vector<std::string> tags = {}) {
    return PromptTemplateInput{std::move(name), "A description", std::move(body), std::move(tags)};
  }

  // Skips the first nine entries, which are the built-ins, leaving custom templates in the order
  // the listing returned them.
  std::vector<PromptTemplate> custom(const std::vector<PromptTemplate>& all) const {
    return {all.begin() + 9, all.end()};
  }
};

// Collects ids in listing order so whole sequences can be compared at once.
std::vector<std::string> ids(const std::vector<PromptTemplate>& templates) {
  std::vector<std::string> out;
  for (const auto& t : templates) out.push_back(t.id);
  return out;
}

TEST(BuiltInTemplates, NineInTheirFixedOrderWithTheirTexts) {
  const auto templates = built_in_templates();
  ASSERT_EQ(templates.size(), 9u);
  struct Expected {
    std::string_view id, name, description;
    std::vector<std::string> tags;
    // Body length and paragraph count fingerprint each built-in body without repeating its full
    // text.
    std::size_t body_length;
    std::size_t paragraphs;
  };
  const std::vector<Expected> expected = {
      {"deep-security-review",
       "Deep Security Review",
       "Broad but evidence-first review for critical and high severity code issues.",
       {"security", "critical-high", "triage"},
       589,
       4},
      {"critical-high-confidence-only",
       "Critical/High Confidence Only",
       "Strict filter for only high-confidence, high-impact vulnerabilities.",
       {"critical-high", "confidence", "triage"},
       506,
       4},
      {"git-diff-review",
       "Git Diff Review",
       "Security-focused review of changed code and behavioral regressions.",
       {"diff", "regression", "security"},
       542,
       4},
      {"sponsor-fix-review",
       "Sponsor Fix Review",
       "Checks whether a proposed fix fully resolves a reported issue without regressions.",
       {"fix-review", "regression", "validation"},
       480,
       4},
      {"invariant-discovery",
       "Invariant Discovery",
       "Extracts project invariants for later manual review and testing.",
       {"invariants", "testing", "review"},
       561,
       4},
      {"codebase-architecture-map",
       "Codebase Architecture Map",
       "Builds a review-oriented map of modules, roles, data flows, and trust boundaries.",
       {"architecture", "mapping", "review"},
       535,
       3},
      {"access-control-review",
       "Access Control Review",
       "Focused authorization, privilege, and role-boundary review.",
       {"access-control", "roles", "authorization"},
       554,
       4},
      {"external-integration-review",
       "External Integration Review",
       "Focused review for external service, API, and data dependency risks.",
       {"integration", "external-data", "dependencies"},
       615,
       4},
      {"regression-test-generation",
       "Regression Test Generation",
       "Generates focused regression tests for confirmed issues or important invariants.",
       {"tests", "validation", "regression"},
       491,
       3},
  };
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const PromptTemplate& t = templates[i];
    const Expected& e = expected[i];
    EXPECT_EQ(t.id, e.id);
    // A built-in id equals the normalised name, e.g. "Critical/High Confidence Only" gives
    // "critical-high-confidence-only", so the slash and spaces each become one hyphen.
    EXPECT_EQ(t.id, support::json_store::normalize_id(t.name));
    EXPECT_EQ(t.name, e.name);
    EXPECT_EQ(t.description, e.description);
    EXPECT_EQ(t.tags, e.tags);
    // This test has no pinned clock, so these fixed times show that built-ins do not take their
    // times from the current clock.
    EXPECT_EQ(t.created_at, "2026-05-07T00:00:00Z");
    EXPECT_EQ(t.updated_at, "2026-05-07T00:00:00Z");
    EXPECT_TRUE(t.built_in);
    EXPECT_EQ(t.body.size(), e.body_length) << t.id;
    // Paragraphs are counted as one plus the number of "\n\n" separators; resuming at pos + 2
    // moves past each pair found, and the triple-newline check below makes sure every separator is
    // exactly one blank line.
    std::size_t paragraphs = 1;
    for (std::size_t pos = t.body.find("\n\n"); pos != std::string::npos; pos = t.body.find("\n\n", pos + 2)) {
      ++paragraphs;
    }
    EXPECT_EQ(paragraphs, e.paragraphs) << t.id;
    EXPECT_NE(t.body.back(), '\n');
    // With c > 0 and c < 0x7f, NUL, DEL and every byte above 0x7f fail whether char is signed or
    // unsigned, so each body is printable 7-bit ASCII plus control characters such as newline.
    EXPECT_TRUE(std::all_of(t.body.begin(), t.body.end(), [](char c) { return c > 0 && c < 0x7f; })) << t.id;
    EXPECT_EQ(t.body.find("\n\n\n"), std::string::npos);
  }
}

TEST_F(TemplatesFixture, WithoutStoreTheListingIsTheBuiltInsAndNothingIsWritten) {
  // Listing without a store file returns just the built-ins, and reading does not create the file.
  auto listed = all_templates(store);
  ASSERT_TRUE(listed.has_value());
  EXPECT_EQ(*listed, built_in_templates());
  EXPECT_FALSE(fs::exists(store));
}

TEST(TemplateInput, NormalisesTagsAndChecksNameThenBody) {
  // Name, description and body are trimmed; tags are trimmed and lower-cased, blanks dropped and
  // repeats removed after lower-casing, so " Security ", "security", "", "API" becomes "security",
  // "api".
  auto checked =
      validate_input(PromptTemplateInput{"  Name ", " desc ", "  body  ", {" Security ", "security", "", "API"}});
  ASSERT_TRUE(checked.has_value());
  EXPECT_EQ(checked->name, "Name");
  EXPECT_EQ(checked->description, "desc");
  EXPECT_EQ(checked->body, "body");
  EXPECT_EQ(checked->tags, (std::vector<std::string>{"security", "api"}));

  std::vector<std::string> many;
  // Twenty tags "T0" to "T19" are capped at twelve and the first ones are kept, so the last is
  // "t11".
  for (int i = 0; i < 20; ++i) many.push_back("T" + std::to_string(i));
  auto capped = validate_input(PromptTemplateInput{"n", "", "b", many});
  ASSERT_TRUE(capped.has_value());
  ASSERT_EQ(capped->tags.size(), 12u);
  EXPECT_EQ(capped->tags.back(), "t11");

  // Both name and body are blank here, and the name error is the one reported, which shows the
  // name is checked first.
  auto neither = validate_input(PromptTemplateInput{" ", "", "\n", {}});
  ASSERT_FALSE(neither.has_value());
  EXPECT_EQ(neither.error(), settings::CommandError::make("invalidTemplate", "Prompt template name is required"));
  auto no_body = validate_input(PromptTemplateInput{"n", "", " \t ", {}});
  ASSERT_FALSE(no_body.has_value());
  EXPECT_EQ(no_body.error(), settings::CommandError::make("invalidTemplate", "Prompt template body is required"));
}

TEST_F(TemplatesFixture, BodySecretsAreRedactedButNotNameOrDescription) {
  const std::string secret = "password = hunter2hunter2";
  // The secret appears in all three fields, but only the body is redacted.
  auto created = create_prompt_template(store, PromptTemplateInput{secret, secret, "Check " + secret, {}});
  ASSERT_TRUE(created.has_value()) << created.error().message;
  const PromptTemplate t = custom(*created).at(0);
  EXPECT_EQ(t.name, secret);
  EXPECT_EQ(t.description, secret);
  EXPECT_NE(t.body.find(kMarker), std::string::npos) << t.body;
  EXPECT_EQ(t.body.find("hunter2hunter2"), std::string::npos) << t.body;
}

TEST_F(TemplatesFixture, CreateAssignsIdsAndListsByLowerCasedNameThenId) {
  ASSERT_TRUE(create_prompt_template(store, input("Beta")).has_value());
  ASSERT_TRUE(create_prompt_template(store, input("alpha")).has_value());
  // Counters go 1, 2, 3 across the three creates; the listing sorts by lower-cased name, so
  // "alpha" and "Alpha" tie and their ids decide the order ("-2" before "-3"), and "beta" comes
  // last.
  auto listed = create_prompt_template(store, input("Alpha"));
  ASSERT_TRUE(listed.has_value());
  EXPECT_EQ(ids(custom(*listed)),
            (std::vector<std::string>{"alpha-1700000000-2", "alpha-1700000000-3", "beta-1700000000-1"}));
  const PromptTemplate beta = custom(*listed).back();
  EXPECT_EQ(beta.created_at, "1700000000");
  EXPECT_EQ(beta.updated_at, "1700000000");
  EXPECT_FALSE(beta.built_in);

  // A name with no slug characters falls back to "custom-template"; the counter is 4 after three
  // stored templates, and "!!!" sorts before any letter, so it comes first.
  auto punctuation = create_prompt_template(store, input("!!!"));
  ASSERT_TRUE(punctuation.has_value());
  EXPECT_EQ(custom(*punctuation).front().id, "custom-template-1700000000-4");
}

TEST(TemplateIds, CounterStartsAfterTheListAndSkipsTakenIds) {
  ScopedTimestampForTesting clock([] { return std::string("9"); });
  // With an empty list the counter starts at 1.
  EXPECT_EQ(unique_custom_id({}, "Auth Review"), "auth-review-9-1");
  // A list of three starts the counter at 4; "-4" and "-5" are taken, so "-6" is chosen, and the
  // third element's empty id blocks nothing.
  std::vector<PromptTemplate> list(3);
  list[0].id = "auth-review-9-4";
  list[1].id = "auth-review-9-5";
  EXPECT_EQ(unique_custom_id(list, "Auth Review"), "auth-review-9-6");
  const std::unordered_set<std::string> taken{"auth-review-9-4", "auth-review-9-5"};
  // The overload that takes a set of taken ids plus a count gives the same result as the list
  // form.
  EXPECT_EQ(unique_custom_id(taken, 3, "Auth Review"), "auth-review-9-6");
}

// Many templates of one name (the case that once took quadratic time): every id stays unique,
// also next to stored ids and imported ids that look like generated ones.
TEST_F(TemplatesFixture, ALargeImportOfOneNameGivesDistinctIds) {
  ASSERT_TRUE(create_prompt_template(store, input("Review")));  // review-1700000000-1
  constexpr std::size_t kCount = 3000;
  Json items = Json::array();
  // This item's explicit id is one the generator could also produce for the same name and time;
  // the test checks that it is kept and that no generated id collides with it.
  items.push_back({{"id", "review-1700000000-10"}, {"name", "Review"}, {"body", "b"}});
  for (std::size_t i = 1; i < kCount; ++i) items.push_back({{"name", "Review"}, {"body", "b"}});
  auto imported = import_prompt_templates_json(store, items.dump());
  ASSERT_TRUE(imported.has_value()) << imported.error().message;
  const auto customs = custom(*imported);
  // The one template created earlier plus the 3000 imported.
  ASSERT_EQ(customs.size(), kCount + 1);
  const auto all_ids = ids(customs);
  // The set size matching the count proves that no id repeats.
  EXPECT_EQ(std::set<std::string>(all_ids.begin(), all_ids.end()).size(), kCount + 1);
  EXPECT_NE(std::find(all_ids.begin(), all_ids.end(), "review-1700000000-10"), all_ids.end());
  EXPECT_NE(std::find(all_ids.begin(), all_ids.end(), "review-1700000000-1"), all_ids.end());
}

TEST_F(TemplatesFixture, DuplicateBuiltInAndCustom) {
  // A built-in can be duplicated from an empty store; the copy goes into the store as a custom
  // template.
  auto dup = duplicate_prompt_template(store, "deep-security-review");
  ASSERT_TRUE(dup.has_value());
  const PromptTemplate copy = custom(*dup).at(0);
  const PromptTemplate source = built_in_templates()[0];
  // The copy's name gains " Copy", its id is slugged from the new name, and the description is
  // prefixed because the source is a built-in.
  EXPECT_EQ(copy.name, "Deep Security Review Copy");
  EXPECT_EQ(copy.id, "deep-security-review-copy-1700000000-1");
  EXPECT_EQ(copy.description, "Custom copy of built-in template: " + source.description);
  EXPECT_EQ(copy.body, source.body);
  EXPECT_EQ(copy.tags, source.tags);
  EXPECT_FALSE(copy.built_in);

  // Duplicating a custom copy appends another " Copy" but leaves its description as it is, without
  // a second prefix.
  auto again = duplicate_prompt_template(store, copy.id);
  ASSERT_TRUE(again.has_value());
  const auto customs = custom(*again);
  ASSERT_EQ(customs.size(), 2u);
  EXPECT_EQ(customs[1].name, "Deep Security Review Copy Copy");
  EXPECT_EQ(customs[1].description, copy.description);

  auto missing = duplicate_prompt_template(store, "nope");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), settings::CommandError::make("templateMissing", "Prompt template was not found"));
}

TEST_F(TemplatesFixture, DeleteRules) {
  // Deleting a built-in fails before anything is written, so the store file still does not exist.
  auto built_in = delete_prompt_template(store, "git-diff-review");
  ASSERT_FALSE(built_in.has_value());
  EXPECT_EQ(built_in.error(),
            settings::CommandError::make("builtInTemplate", "Built-in prompt templates cannot be deleted"));
  EXPECT_FALSE(fs::exists(store));

  ASSERT_TRUE(create_prompt_template(store, input("Mine")).has_value());
  const std::string before = read_file(store);
  // "mine" is only the slug, not the full id; lookup needs the exact id, and the failed delete
  // leaves the file byte for byte unchanged.
  auto missing = delete_prompt_template(store, "mine");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code, "templateMissing");
  EXPECT_EQ(read_file(store), before);

  auto deleted = delete_prompt_template(store, "mine-1700000000-1");
  ASSERT_TRUE(deleted.has_value());
  // After the only custom template is deleted, the listing holds only the nine built-ins.
  EXPECT_EQ(deleted->size(), 9u);
}

TEST_F(TemplatesFixture, ExportIsThePrettyDocumentInStoreOrder) {
  auto empty = export_prompt_templates_json(store);
  ASSERT_TRUE(empty.has_value());
  // Export with no store file gives an empty template array, printed with two-space indentation
  // and no trailing newline.
  EXPECT_EQ(*empty, "{\n  \"schemaVersion\": 1,\n  \"templates\": []\n}");

  // The tag "X" is stored lower-cased, as the exported "x" shows.
  ASSERT_TRUE(create_prompt_template(store, input("Zed", "Body", {"X"})).has_value());
  ASSERT_TRUE(create_prompt_template(store, input("Abe")).has_value());
  auto exported = export_prompt_templates_json(store);
  ASSERT_TRUE(exported.has_value());
  // Keys appear in a fixed order, built-ins are left out, and templates follow store (creation)
  // order: in a listing, "Abe" would come before "Zed".
  const std::string first =
      "    {\n"
      "      \"id\": \"zed-1700000000-1\",\n"
      "      \"name\": \"Zed\",\n"
      "      \"description\": \"A description\",\n"
      "      \"body\": \"Body\",\n"
      "      \"tags\": [\n"
      "        \"x\"\n"
      "      ],\n"
      "      \"createdAt\": \"1700000000\",\n"
      "      \"updatedAt\": \"1700000000\",\n"
      "      \"builtIn\": false\n"
      "    }";
  const std::string second =
      "    {\n"
      "      \"id\": \"abe-1700000000-2\",\n"
      "      \"name\": \"Abe\",\n"
      "      \"description\": \"A description\",\n"
      "      \"body\": \"Do the review.\",\n"
      "      \"tags\": [],\n"
      "      \"createdAt\": \"1700000000\",\n"
      "      \"updatedAt\": \"1700000000\",\n"
      "      \"builtIn\": false\n"
      "    }";
  EXPECT_EQ(*exported, "{\n  \"schemaVersion\": 1,\n  \"templates\": [\n" + first + ",\n" + second + "\n  ]\n}");
  EXPECT_NE(exported->back(), '\n');
}

TEST_F(TemplatesFixture, ImportOfAnExportAddsEverythingAgainWithNewIds) {
  ASSERT_TRUE(create_prompt_template(store, input("Zed")).has_value());
  auto exported = export_prompt_templates_json(store);
  ASSERT_TRUE(exported.has_value());
  std::string document = *exported;
  // The exported times are kept verbatim.
  const std::size_t at = document.find("1700000000\",\n      \"updatedAt");
  // Locates the first template's createdAt value by the text that follows it and overwrites its
  // ten characters with a date string.
  document.replace(at, 10, "2020-01-01");
  // A later clock makes the imported id distinct: "zed-1800000000-2", where counter 2 follows the
  // one stored template and the exported id "zed-1700000000-1" is already taken.
  ScopedTimestampForTesting later([] { return std::string("1800000000"); });
  auto imported = import_prompt_templates_json(store, document);
  ASSERT_TRUE(imported.has_value()) << imported.error().message;
  const auto customs = custom(*imported);
  ASSERT_EQ(customs.size(), 2u);
  EXPECT_EQ(customs[1].id, "zed-1800000000-2");
  EXPECT_EQ(customs[1].created_at, "2020-01-01");
  // The document's updatedAt is also kept rather than replaced by the clock's value.
  EXPECT_EQ(customs[1].updated_at, "1700000000");
}

TEST_F(TemplatesFixture, ImportKeepsFreeSlugIdsAndFillsGaps) {
  // Schema version 2 and the unknown "extra" key are accepted. "My Id" slugs to a free "my-id" and
  // is kept; "my-id" is then taken and "git-diff-review" names a built-in, so both get generated
  // ids, as does the null id, with counters 2, 3 and 4 following each item's position.
  auto imported = import_prompt_templates_json(store, R"({"schemaVersion": 2, "extra": true, "templates": [
      {"id": "My Id", "name": "One", "body": "b1", "builtIn": true, "createdAt": "c"},
      {"id": "my-id", "name": "Two", "body": "b2", "tags": ["A"]},
      {"id": "git-diff-review", "name": "Three", "body": "b3"},
      {"id": null, "name": "Four", "body": "b4", "createdAt": null}
  ]})");
  ASSERT_TRUE(imported.has_value()) << imported.error().message;
  const auto customs = custom(*imported);
  ASSERT_EQ(customs.size(), 4u);
  std::vector<std::string> got;
  for (const auto& t : customs) got.push_back(t.name + "=" + t.id);
  // Sorted because the listing orders templates by name, not by import position.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"Four=four-1700000000-4", "One=my-id", "Three=three-1700000000-3",
                                           "Two=two-1700000000-2"}));
  for (const auto& t : customs) {
    EXPECT_FALSE(t.built_in);
    if (t.name == "One") {
      // A supplied createdAt is kept, a missing updatedAt takes the clock, a missing description
      // becomes empty, and builtIn: true is dropped.
      EXPECT_EQ(t.created_at, "c");
      EXPECT_EQ(t.updated_at, "1700000000");
      EXPECT_EQ(t.description, "");
    }
  }
  // A bare array is the second accepted shape.
  auto bare = import_prompt_templates_json(store, R"([{"name": "Five", "body": "b5"}])");
  ASSERT_TRUE(bare.has_value());
  // Five, because the four templates from the first import stay in the store.
  EXPECT_EQ(custom(*bare).size(), 5u);
}

TEST_F(TemplatesFixture, ImportErrors) {
  // One message covers every structural mismatch, whatever field or type is wrong.
  const std::string shape =
      "Prompt template JSON is invalid: data did not match any variant of untagged enum "
      "PromptTemplateImport";
  struct Case {
    std::string text, code, message;
  };
  // An empty array and an empty "templates" list get their own code; an object without templates,
  // a missing name or body, a null description or tags, and a bare string fail as shape errors; a
  // blank body parses but fails validation.
  const std::vector<Case> cases = {
      {"[]", "emptyTemplateImport", "No prompt templates were found in the imported JSON"},
      {R"({"templates": []})", "emptyTemplateImport", "No prompt templates were found in the imported JSON"},
      {R"({"schemaVersion": 1})", "invalidTemplateJson", shape},
      {R"([{"body": "b"}])", "invalidTemplateJson", shape},
      {R"([{"name": "n"}])", "invalidTemplateJson", shape},
      {R"([{"name": "n", "body": "b", "description": null}])", "invalidTemplateJson", shape},
      {R"([{"name": "n", "body": "b", "tags": null}])", "invalidTemplateJson", shape},
      {R"("text")", "invalidTemplateJson", shape},
      {R"([{"name": "n", "body": "   "}])", "invalidTemplate", "Prompt template body is required"},
  };
  for (const Case& c : cases) {
    auto result = import_prompt_templates_json(store, c.text);
    ASSERT_FALSE(result.has_value()) << c.text;
    EXPECT_EQ(result.error().code, c.code) << c.text;
    EXPECT_EQ(result.error().message, c.message) << c.text;
  }
  // Non-whitespace after the document is a parse error with a different message from the shape
  // error; the next case shows that trailing whitespace, including CR and tab, is accepted.
  auto trailing = import_prompt_templates_json(store, R"([{"name": "n", "body": "b"}] x)");
  ASSERT_FALSE(trailing.has_value());
  EXPECT_EQ(trailing.error().code, "invalidTemplateJson");
  EXPECT_EQ(trailing.error().message.rfind("Prompt template JSON is invalid: ", 0), 0u);
  EXPECT_NE(trailing.error().message, shape);
  auto whitespace = import_prompt_templates_json(store, "[{\"name\": \"n\", \"body\": \"b\"}] \r\n\t");
  EXPECT_TRUE(whitespace.has_value());
}

TEST_F(TemplatesFixture, OneBadItemRejectsTheWholeImport) {
  ASSERT_TRUE(create_prompt_template(store, input("Kept")).has_value());
  const std::string before = read_file(store);
  // Only the second of three items is invalid, yet nothing is added: every item is validated
  // before the store is written, and the file stays the same.
  auto result = import_prompt_templates_json(
      store, R"([{"name": "a", "body": "x"}, {"name": "b", "body": " "}, {"name": "c", "body": "y"}])");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), settings::CommandError::make("invalidTemplate", "Prompt template body is required"));
  EXPECT_EQ(read_file(store), before);
}

TEST_F(TemplatesFixture, StoredTemplatesAreCheckedOnEveryRead) {
  // A stored record with an upper-case id, a padded name, tags that differ only by case, and
  // builtIn set to true.
  const std::string good = R"({"id": "Shadow", "name": " X ", "description": "", "body": "b", "tags": ["T", "t"],
                                "createdAt": "1", "updatedAt": "2", "builtIn": true})";
  // The store file keeps its list under "customTemplates", not the "templates" key that import
  // reads.
  dir.write("prompt_templates.json", R"({"schemaVersion": 1, "customTemplates": [)" + good + "]}");
  auto listed = all_templates(store);
  ASSERT_TRUE(listed.has_value());
  const PromptTemplate t = custom(*listed).at(0);
  // Reading turns the id into a slug, trims the name, removes repeated tags after lower-casing and
  // forces built_in to false; export then shows the forced false.
  EXPECT_EQ(t.id, "shadow");
  EXPECT_EQ(t.name, "X");
  EXPECT_EQ(t.tags, std::vector<std::string>{"t"});
  EXPECT_FALSE(t.built_in);
  EXPECT_NE(export_prompt_templates_json(store).value().find("\"builtIn\": false"), std::string::npos);

  const std::string blank = R"({"id": "x", "name": "X", "description": "", "body": "  ", "tags": [],
                                 "createdAt": "1", "updatedAt": "2", "builtIn": false})";
  dir.write("prompt_templates.json", R"({"schemaVersion": 1, "customTemplates": [)" + blank + "]}");
  const settings::CommandError body_required =
      settings::CommandError::make("invalidTemplate", "Prompt template body is required");
  // A blank stored body makes every call that reads the store fail with the validation error.
  EXPECT_EQ(all_templates(store).error(), body_required);
  EXPECT_EQ(create_prompt_template(store, input("n")).error(), body_required);
  EXPECT_EQ(export_prompt_templates_json(store).error(), body_required);
  // Deleting a built-in and importing an empty list still report their own codes, so those checks
  // run before the store is read.
  EXPECT_EQ(delete_prompt_template(store, "deep-security-review").error().code, "builtInTemplate");
  EXPECT_EQ(import_prompt_templates_json(store, "[]").error().code, "emptyTemplateImport");
}

TEST_F(TemplatesFixture, StoredIdThatSlugsToNothingGetsAFreshId) {
  const std::string item = R"({"id": "!!", "name": "Named", "description": "", "body": "b", "tags": [],
                                "createdAt": "1", "updatedAt": "2", "builtIn": false})";
  dir.write("prompt_templates.json", R"({"schemaVersion": 1, "customTemplates": [)" + item + "]}");
  // "!!" slugs to nothing, so an id is generated from the name with counter 1.
  EXPECT_EQ(custom(all_templates(store).value()).at(0).id, "named-1700000000-1");
}

TEST(TemplateRecords, ReaderNamesAndArrayForms) {
  // The input reader also accepts a four-element array in the order name, description, body, tags;
  // a shorter array gives a length error.
  auto input = prompt_template_input_from_json(Json::parse(R"(["n", "d", "b", ["t"]])"));
  ASSERT_TRUE(input.has_value());
  EXPECT_EQ(input->tags, std::vector<std::string>{"t"});
  auto short_input = prompt_template_input_from_json(Json::parse(R"(["n"])"));
  ASSERT_FALSE(short_input.has_value());
  EXPECT_EQ(short_input.error(), "invalid length 1, expected struct PromptTemplateInput with 4 elements");
  // In the object form, tags is required here, unlike in import items, where it may be left out.
  auto missing = prompt_template_input_from_json(Json::parse(R"({"name": "n", "description": "d", "body": "b"})"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "missing field `tags`");
}

}  // namespace
