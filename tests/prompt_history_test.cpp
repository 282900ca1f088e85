/*
 * Tests for the prompt_history functions, which keep a JSON store of history entries on disk.
 * HistoryFixture gives each test a repository folder and a store path under a temporary directory,
 * builds a valid input or stored entry, and seeds the store through write_store. The tests cover
 * creating entries: the order of checks, id derivation, storing a digest instead of the text, size
 * bounds, redaction, retention and the cap. They also cover reading and cleaning stored entries,
 * JSON round trips and reader errors, list order, deleting, and damaged or escaping stores.
 * ScopedTimestampForTesting fixes the clock, so ids, creation times and the name of a damaged file
 * are predictable.
 */
#include "prompt_history.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/json_store.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace prompt_history;
using support::json::Json;
using support::json_store::ScopedTimestampForTesting;
using testing_support::read_file;
using testing_support::TempDir;

// Redaction puts this text in place of each secret it finds.
constexpr std::string_view kMarker = "***REDACTED_BY_LANTERNFOLD***";

struct HistoryFixture : ::testing::Test {
  TempDir dir;
  // Both paths lie under dir; SetUp creates repo, while the store's folder is left for the code
  // under test to create.
  fs::path repo = dir.path() / "repo";
  fs::path store = dir.path() / "data" / "prompt_history.json";

  void SetUp() override { fs::create_directories(repo); }

  // This input passes every check, so each test changes one field of it to reach a single case.
  PromptHistoryEntryInput input(std::string name = "Payments API") const {
    PromptHistoryEntryInput in;
    in.repo_root = repo.string();
    in.repo_name = std::move(name);
    in.selected_relative_paths = {"src/a.ts"};
    in.output_format = context_bundle::ContextBundleFormat::Markdown;
    in.user_instructions = "Review it";
    in.estimated_tokens = 42;
    in.output_content = "bundle text";
    in.secret_scan_summary.action = PromptHistorySecretAction::Allowed;
    return in;
  }

  // Entries need a 64-character digest to be read: a stored entry without one makes the whole file
  // count as damaged.
  PromptHistoryEntry stored(std::string id, std::string created_at, std::string name = "Repo") const {
    PromptHistoryEntry e;
    e.id = std::move(id);
    e.created_at = std::move(created_at);
    e.repo_root = repo.string();
    e.repo_name = std::move(name);
    e.output_hash_sha256 = std::string(64, 'a');
    return e;
  }

  // Writes schema version 1 with the given entries as they are, which lets a test store entries
  // that create would reject.
  void seed(std::vector<PromptHistoryEntry> entries) const {
    ASSERT_TRUE(write_store(store, PromptHistoryStore{1, std::move(entries)}).has_value());
  }
};

std::vector<std::string> ids(const std::vector<PromptHistoryEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.id);
  return out;
}

// Loading a missing store must not create the file.
TEST_F(HistoryFixture, MissingStoreListsEmptyWithoutCreatingIt) {
  auto listed = load_prompt_history(store);
  ASSERT_TRUE(listed.has_value());
  EXPECT_TRUE(listed->empty());
  EXPECT_FALSE(fs::exists(store));
}

TEST_F(HistoryFixture, CreateStoresTheDigestNeverTheText) {
  // The fixed timestamp becomes both created_at and the id's suffix.
  ScopedTimestampForTesting fixed([] { return std::string("1700000000"); });
  PromptHistoryEntryInput in = input();
  in.output_content = "the delivered bundle with a unique phrase";
  // The template id is trimmed, and a saved path of only spaces becomes absent.
  in.template_id = "  deep-security-review ";
  in.bundle_saved_path = "   ";
  // The last two arguments are the retention in days and the entry cap, as the retention and cap
  // tests below show.
  auto created = create_prompt_history_entry(store, in, 30, 500);
  ASSERT_TRUE(created.has_value()) << created.error().message;
  ASSERT_EQ(created->size(), 1u);
  const PromptHistoryEntry& e = created->front();
  // The id is the repository name made lower-case with non-alphanumeric runs turned into hyphens,
  // then the timestamp: "Payments API" gives "payments-api-1700000000".
  EXPECT_EQ(e.id, "payments-api-1700000000");
  EXPECT_EQ(e.created_at, "1700000000");
  // The repository root is stored in canonical form.
  EXPECT_EQ(e.repo_root, fs::canonical(repo).string());
  EXPECT_EQ(e.repo_name, "Payments API");
  EXPECT_EQ(e.output_hash_sha256, sha256_hex("the delivered bundle with a unique phrase"));
  EXPECT_EQ(e.template_id, std::optional<std::string>("deep-security-review"));
  EXPECT_EQ(e.bundle_saved_path, std::nullopt);
  const std::string file = read_file(store);
  // Only the digest reaches the file; neither the bundle text nor an outputContent key is written.
  EXPECT_EQ(file.find("unique phrase"), std::string::npos);
  EXPECT_EQ(file.find("outputContent"), std::string::npos);
  EXPECT_NE(file.find("\"outputHashSha256\": \"" + e.output_hash_sha256 + "\""), std::string::npos);
}

TEST(HistoryDigest, Sha256OfKnownTexts) {
  // SHA-256 digests of the empty string, one space and "abc", as lowercase hex.
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex(" "), "36a9e7f1c95b82ffb99743e0c5c4ce95d83c9a430aac59f84ef3cbfab6145068");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST_F(HistoryFixture, CreateChecksInOrderWithExactErrors) {
  struct Case {
    std::string name;
    std::function<void(PromptHistoryEntryInput&)> change;
    std::string code;
    std::string message;
  };
  // Path checks come first. A blank path, an absolute path starting with either slash, and a path
  // containing NUL are "not relative"; a '..' segment with either separator "leaves the
  // repository".
  const std::vector<Case> cases = {
      {"blank path", [](auto& in) { in.selected_relative_paths = {" "}; }, "invalidHistoryPath",
       "Prompt history selections must be relative paths"},
      {"absolute", [](auto& in) { in.selected_relative_paths = {"/etc/hosts"}; }, "invalidHistoryPath",
       "Prompt history selections must be relative paths"},
      {"backslash absolute", [](auto& in) { in.selected_relative_paths = {"\\tmp"}; }, "invalidHistoryPath",
       "Prompt history selections must be relative paths"},
      {"nul", [](auto& in) { in.selected_relative_paths = {std::string("a\0b", 3)}; }, "invalidHistoryPath",
       "Prompt history selections must be relative paths"},
      {"escaping", [](auto& in) { in.selected_relative_paths = {"a/../b"}; }, "invalidHistoryPath",
       "Prompt history selections cannot leave the repository"},
      {"escaping backslash", [](auto& in) { in.selected_relative_paths = {"a\\..\\b"}; }, "invalidHistoryPath",
       "Prompt history selections cannot leave the repository"},
      {"blank name", [](auto& in) { in.repo_name = "  "; }, "invalidHistoryEntry",
       "Prompt history repo name cannot be empty"},
      {"empty output", [](auto& in) { in.output_content.clear(); }, "invalidHistoryEntry",
       "Prompt history output content cannot be empty"},
      {"missing root, everything wrong",
       [this](auto& in) {
         // Every field is wrong here, yet only the missing root is reported, so the root is
         // checked before anything else.
         in.repo_root = (dir.path() / "missing").string();
         in.selected_relative_paths = {"../x"};
         in.repo_name = "";
       },
       "pathMissing", "Unable to access selected path: No such file or directory (os error 2)"},
  };
  for (const Case& c : cases) {
    PromptHistoryEntryInput in = input();
    c.change(in);
    auto created = create_prompt_history_entry(store, in, 30, 500);
    ASSERT_FALSE(created.has_value()) << c.name;
    EXPECT_EQ(created.error().code, c.code) << c.name;
    EXPECT_EQ(created.error().message, c.message) << c.name;
    // No rejected create writes the store.
    EXPECT_FALSE(fs::exists(store)) << c.name;
  }
}

TEST_F(HistoryFixture, OutputOfOneSpaceIsAccepted) {
  PromptHistoryEntryInput in = input();
  // The output check rejects only empty text; a single space is not trimmed away.
  in.output_content = " ";
  auto created = create_prompt_history_entry(store, in, 30, 500);
  ASSERT_TRUE(created.has_value());
  EXPECT_EQ(created->front().output_hash_sha256, sha256_hex(" "));
}

TEST(HistoryPaths, CleansSortsAndDeduplicates) {
  // Backslashes become slashes and surrounding spaces are trimmed, then the list is sorted and
  // de-duplicated. "./" and double slashes are left alone, so "./src//a.ts" stays apart from
  // "src/a.ts".
  auto paths = normalize_relative_paths({"src\\b.ts", " src/a.ts ", "src/a.ts", "./docs", "./src//a.ts"});
  ASSERT_TRUE(paths.has_value());
  EXPECT_EQ(*paths, (std::vector<std::string>{"./docs", "./src//a.ts", "src/a.ts", "src/b.ts"}));
  EXPECT_TRUE(normalize_relative_paths({}).value().empty());
}

TEST(HistoryChecks, SummaryAndDiffModeAreCleaned) {
  PromptHistorySecretScanSummary summary;
  summary.findings_count = 3;
  // Detector ids are trimmed, empty ones are dropped, and the rest are sorted and de-duplicated;
  // the counts pass through unchanged.
  summary.detector_ids = {" b ", "a", "", "b"};
  summary.action = PromptHistorySecretAction::Redacted;
  const auto cleaned = normalize_secret_summary(summary);
  EXPECT_EQ(cleaned.detector_ids, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(cleaned.findings_count, 3u);

  // This JSON has no comparisonMode, and the reader defaults it to BranchReview.
  auto mode = prompt_history_diff_mode_from_json(
      Json::parse(R"({"baseRef":"  main ","headRef":"HEAD","rangeLabel":"   ","scopePath":"  /src/app/ ",
                      "includeMode":"diffOnly","changedFilesCount":4})"));
  ASSERT_TRUE(mode.has_value()) << mode.error();
  EXPECT_EQ(mode->comparison_mode, git_metadata::GitDiffComparisonMode::BranchReview);
  const auto clean = normalize_diff_mode(*mode);
  EXPECT_EQ(clean.base_ref, "main");
  EXPECT_EQ(clean.range_label, std::nullopt);
  // The base ref is trimmed and a blank range label becomes absent; the scope path loses its
  // surrounding spaces and its leading and trailing slashes.
  EXPECT_EQ(clean.scope_path, std::optional<std::string>("src/app"));
  // Scopes that are empty after this cleaning become absent.
  for (const char* scope : {"/", "./", "  "}) {
    PromptHistoryDiffMode m = *mode;
    m.scope_path = scope;
    EXPECT_EQ(normalize_diff_mode(m).scope_path, std::nullopt) << scope;
  }
  auto refs = prompt_history_diff_mode_from_json(Json::parse(
      R"({"baseRef":"a","headRef":"b","comparisonMode":"refs","includeMode":"fullContents","changedFilesCount":0})"));
  ASSERT_TRUE(refs.has_value());
  EXPECT_EQ(to_json(*refs)["comparisonMode"], "refs");
  // An explicit null comparisonMode is rejected, unlike a missing one, which gets the default.
  auto null_mode = prompt_history_diff_mode_from_json(Json::parse(
      R"({"baseRef":"a","headRef":"b","comparisonMode":null,"includeMode":"fullContents","changedFilesCount":0})"));
  EXPECT_FALSE(null_mode.has_value());
}

TEST(HistoryRecords, ReaderErrorsNameTheRecords) {
  auto bad_action = prompt_history_secret_scan_summary_from_json(Json::parse(
      R"({"findingsCount":0,"criticalCount":0,"warningCount":0,"affectedFilesCount":0,"detectorIds":[],"action":"ignored"})"));
  // An unknown action value is rejected, and the error lists every accepted value.
  ASSERT_FALSE(bad_action.has_value());
  EXPECT_EQ(bad_action.error(),
            "unknown variant `ignored`, expected one of `disabled`, `allowed`, `redacted`, `excludedAffectedFiles`, "
            "`continuedAnyway`");
  // A record may also be given as an array of its fields in order, but an array of the wrong
  // length is rejected with the expected count.
  auto short_array = prompt_history_secret_scan_summary_from_json(Json::parse("[1, 2]"));
  ASSERT_FALSE(short_array.has_value());
  EXPECT_EQ(short_array.error(), "invalid length 2, expected struct PromptHistorySecretScanSummary with 6 elements");
  // A missing required field is named in the error.
  auto missing = prompt_history_entry_input_from_json(Json::parse(R"({"repoRoot":"/r"})"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "missing field `repoName`");
}

TEST_F(HistoryFixture, EntryRoundTripsThroughJsonInKeyOrder) {
  PromptHistoryEntry e = stored("a-1", "1");
  // The fields in order are base ref, head ref, comparison mode, range label, scope path, include
  // mode and changed-file count.
  e.diff_mode = PromptHistoryDiffMode{"main",
                                      "HEAD",
                                      git_metadata::GitDiffComparisonMode::Staged,
                                      "main..HEAD",
                                      std::nullopt,
                                      context_bundle::ContextBundleDiffIncludeMode::DiffAndFullContents,
                                      2};
  // to_json writes keys in a fixed order and writes absent optionals such as gitMetadata as null;
  // the shortening marks are left out when unset.
  const Json j = to_json(e);
  std::vector<std::string> keys;
  for (const auto& item : j.items()) keys.push_back(item.key());
  EXPECT_EQ(keys,
            (std::vector<std::string>{"id", "createdAt", "repoRoot", "repoName", "gitMetadata", "selectedRelativePaths",
                                      "outputFormat", "templateId", "userInstructions", "estimatedTokens",
                                      "outputHashSha256", "secretScanSummary", "diffMode", "bundleSavedPath"}));
  EXPECT_TRUE(j["gitMetadata"].is_null());
  auto back = prompt_history_entry_from_json(j);
  ASSERT_TRUE(back.has_value()) << back.error();
  // Reading the JSON back gives an entry equal to the one written.
  EXPECT_EQ(*back, e);
}

// Each path is "src/" plus width zero-padded digits plus ".ts", so it is width + 7 bytes long, and
// text order matches numeric order.
std::vector<std::string> numbered_paths(std::size_t count, std::size_t width = 5) {
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < count; ++i) paths.push_back(fmt::format("src/{:0{}}.ts", i, width));
  return paths;
}

TEST_F(HistoryFixture, AnEntryOverItsBoundsIsStoredShortenedAndMarked) {
  ScopedTimestampForTesting fixed([] { return std::string("1700000000"); });
  struct Bound {
    const char* what;
    std::size_t count;
    std::size_t width;  // digits in each path's name: the path is 7 bytes longer
  };
  const std::vector<Bound> cases{
      {"within both bounds", kMaxStoredPaths, 5},
      {"over the number of paths", kMaxStoredPaths + 250, 5},
      {"over the bytes of paths", kMaxStoredPaths, 150},
  };
  for (const Bound& c : cases) {
    fs::remove(store);
    PromptHistoryEntryInput in = input();
    const std::vector<std::string> paths = numbered_paths(c.count, c.width);
    // Paths are kept up to the count bound or the byte bound, whichever comes first: width 150
    // makes each path 157 bytes, so kMaxStoredPathBytes / 157 of them fit.
    const std::size_t kept = std::min({c.count, kMaxStoredPaths, kMaxStoredPathBytes / (c.width + 7)});
    in.selected_relative_paths = paths;
    // A two-byte character across the bound: the cut goes before it.
    in.user_instructions = std::string(kMaxStoredInstructionBytes - 1, 'x') + "\xC3\xA9 and more";
    auto created = create_prompt_history_entry(store, in, 30, 500);
    ASSERT_TRUE(created) << c.what << ": " << created.error().message;
    const PromptHistoryEntry& e = created->front();
    EXPECT_EQ(e.selected_relative_paths.size(), kept) << c.what;
    // The number of dropped paths is recorded alongside the paths that were kept.
    EXPECT_EQ(e.omitted_path_count, c.count - kept) << c.what;
    // The first paths in sorted order are the ones kept.
    EXPECT_TRUE(std::equal(e.selected_relative_paths.begin(), e.selected_relative_paths.end(), paths.begin()))
        << c.what;
    // The next byte would split the two-byte character, so the cut ends at the x's.
    EXPECT_EQ(e.user_instructions, std::string(kMaxStoredInstructionBytes - 1, 'x')) << c.what;
    EXPECT_TRUE(e.instructions_shortened) << c.what;
    const Json written = Json::parse(read_file(store))["entries"][0];
    // omittedPathCount is written only when some paths were dropped.
    EXPECT_EQ(written.contains("omittedPathCount"), kept < c.count) << c.what;
    EXPECT_EQ(written["instructionsShortened"], true) << c.what;
  }

  // An entry within the bounds is written exactly as before: no marks.
  fs::remove(store);
  ASSERT_TRUE(create_prompt_history_entry(store, input(), 30, 500));
  const Json entry = Json::parse(read_file(store))["entries"][0];
  EXPECT_FALSE(entry.contains("omittedPathCount"));
  EXPECT_FALSE(entry.contains("instructionsShortened"));
}

TEST_F(HistoryFixture, AnOversizedEntryOfAnEarlierReleaseIsShortenedWhenRead) {
  // Written as an earlier release did: every path kept, no marks. The array form still reads.
  PromptHistoryEntry old = stored("old", "1");
  // The entry has seven paths over the count bound.
  old.selected_relative_paths = numbered_paths(kMaxStoredPaths + 7);
  const Json object_form = to_json(old);
  Json array_form = Json::array();
  // The object's values, taken in key order, give the array form, with one element for each of the
  // 14 keys.
  for (const auto& item : object_form.items()) array_form.push_back(item.value());
  ASSERT_EQ(array_form.size(), 14u);
  const Json document = {{"schemaVersion", 1}, {"entries", Json::array({object_form, array_form})}};
  fs::create_directories(store.parent_path());
  std::ofstream(store) << document.dump();
  auto listed = load_prompt_history(store);
  ASSERT_TRUE(listed) << listed.error().message;
  ASSERT_EQ(listed->size(), 2u);
  for (const auto& e : *listed) {
    // Reading applies the same bound to both forms and records the seven dropped paths, but no
    // instructions mark.
    EXPECT_EQ(e.selected_relative_paths.size(), kMaxStoredPaths);
    EXPECT_EQ(e.omitted_path_count, 7u);
    EXPECT_FALSE(e.instructions_shortened);
  }
  // A marked entry reads its marks back.
  PromptHistoryEntry marked = stored("marked", "2");
  marked.omitted_path_count = 3;
  marked.instructions_shortened = true;
  // The marks written by to_json are read back unchanged.
  auto back = prompt_history_entry_from_json(to_json(marked));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, marked);
}

TEST_F(HistoryFixture, ListsInHistoryOrder) {
  // Entries sort by created_at descending, then by repository name and then id, both ascending by
  // byte: "B" sorts before "b", and "a" before "d".
  seed({stored("b", "999", "b"), stored("c", "1000", "b"), stored("d", "1000", "B"), stored("a", "1000", "B")});
  auto listed = load_prompt_history(store);
  ASSERT_TRUE(listed.has_value());
  // Texts are compared, not numbers: "999" sorts after "1000" descending.
  EXPECT_EQ(ids(*listed), (std::vector<std::string>{"b", "a", "d", "c"}));
}

TEST_F(HistoryFixture, SameSecondCreatesGetSuffixedIds) {
  ScopedTimestampForTesting fixed([] { return std::string("1700000000"); });
  // Creates within the same second give the plain id first and then the -2 and -3 suffixes.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(create_prompt_history_entry(store, input(), 30, 500).has_value());
  // A name with no letters or digits gives an id of the timestamp alone, which sorts first because
  // "!!!" sorts before "Payments API".
  auto punctuation = create_prompt_history_entry(store, input("!!!"), 30, 500);
  ASSERT_TRUE(punctuation.has_value());
  EXPECT_EQ(ids(*punctuation), (std::vector<std::string>{"1700000000", "payments-api-1700000000",
                                                         "payments-api-1700000000-2", "payments-api-1700000000-3"}));
}

TEST_F(HistoryFixture, RetentionDropsOldEntriesAndKeepsUnreadableTimes) {
  // A leading '+' still reads as a number, so "plus" is dropped as too old; "-5" and "yesterday"
  // do not read as times and are kept.
  seed({stored("old", "1699913599"), stored("edge", "1699913600"), stored("word", "yesterday"), stored("minus", "-5"),
        stored("plus", "+1699913599")});
  ScopedTimestampForTesting fixed([] { return std::string("1700000000"); });
  // With one day, the cutoff is 1700000000 - 86400 = 1699913600, and an entry made exactly at the
  // cutoff is kept.
  auto created = create_prompt_history_entry(store, input(), 1, 500);
  ASSERT_TRUE(created.has_value());
  // The list is ordered by text, so "yesterday" sorts first and "-5" last.
  EXPECT_EQ(ids(*created), (std::vector<std::string>{"word", "payments-api-1700000000", "edge", "minus"}));

  // A retention of 0 acts as one day.
  seed({stored("old", "1699913599"), stored("edge", "1699913600")});
  auto zero = create_prompt_history_entry(store, input(), 0, 500);
  ASSERT_TRUE(zero.has_value());
  EXPECT_EQ(ids(*zero), (std::vector<std::string>{"payments-api-1700000000", "edge"}));
}

TEST_F(HistoryFixture, CapKeepsTheNewest) {
  std::vector<PromptHistoryEntry> full;
  for (int i = 0; i < 500; ++i) full.push_back(stored("e" + std::to_string(i), std::to_string(1699990000 + i)));
  seed(full);
  ScopedTimestampForTesting fixed([] { return std::string("1700000000"); });
  // Although the cap asked for is 1000, the result holds 500: the store of 500 plus the new entry
  // is cut back to 500 by dropping the oldest.
  auto created = create_prompt_history_entry(store, input(), 30, 1000);
  ASSERT_TRUE(created.has_value());
  ASSERT_EQ(created->size(), 500u);
  EXPECT_EQ(created->front().id, "payments-api-1700000000");
  EXPECT_EQ(created->back().id, "e1");  // e0, the oldest, is gone

  // A cap of 0 still keeps the newly created entry.
  auto one = create_prompt_history_entry(store, input("Other"), 30, 0);
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(ids(*one), std::vector<std::string>{"other-1700000000"});
}

TEST_F(HistoryFixture, InstructionsAreRedactedAtStrictAndBlankOnesKept) {
  PromptHistoryEntryInput in = input();
  // Both the cookie value and the password assignment are replaced by the marker before the entry
  // is stored.
  in.user_instructions = "Use SESSION_COOKIE=abcdefghijklmnop1234 and password = hunter2hunter2 please";
  auto created = create_prompt_history_entry(store, in, 30, 500);
  ASSERT_TRUE(created.has_value());
  const std::string& text = created->front().user_instructions;
  EXPECT_NE(text.find(kMarker), std::string::npos) << text;
  EXPECT_EQ(text.find("abcdefghijklmnop1234"), std::string::npos) << text;
  EXPECT_EQ(text.find("hunter2hunter2"), std::string::npos) << text;
  EXPECT_EQ(read_file(store).find("hunter2hunter2"), std::string::npos);

  // Blank or empty text is returned unchanged.
  EXPECT_EQ(redact_history_text("   "), "   ");
  EXPECT_EQ(redact_history_text(""), "");
}

TEST_F(HistoryFixture, StoredEntriesAreCheckedOnReading) {
  // On reading, the id "My Entry!" becomes "my-entry" and the blank name becomes "Repository"; the
  // paths are trimmed and sorted, the blank template id is dropped, and the detector ids are
  // cleaned.
  PromptHistoryEntry messy = stored("My Entry!", "5", "  ");
  messy.selected_relative_paths = {"b", " a "};
  messy.template_id = " ";
  messy.secret_scan_summary.detector_ids = {"z", " z"};
  // An id with no usable characters is rebuilt from the repository name and created_at, giving
  // "payments-api-7".
  PromptHistoryEntry unnamed = stored("???", "7", "Payments API");
  seed({messy, unnamed});
  auto listed = load_prompt_history(store);
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->size(), 2u);
  // The entry created at "7" sorts before the one created at "5".
  EXPECT_EQ((*listed)[0].id, "payments-api-7");
  EXPECT_EQ((*listed)[1].id, "my-entry");
  EXPECT_EQ((*listed)[1].repo_name, "Repository");
  EXPECT_EQ((*listed)[1].selected_relative_paths, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ((*listed)[1].template_id, std::nullopt);
  EXPECT_EQ((*listed)[1].secret_scan_summary.detector_ids, std::vector<std::string>{"z"});
}

TEST_F(HistoryFixture, AnEscapingStoredPathBlocksEveryOperationButClearing) {
  PromptHistoryEntry bad = stored("bad", "1");
  bad.selected_relative_paths = {"../x"};
  seed({bad});
  const std::string before = read_file(store);
  const auto expect_blocked = [](const auto& result) {
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code, "invalidHistoryPath");
    EXPECT_EQ(result.error().message, "Prompt history selections cannot leave the repository");
  };
  // Load, create and delete all fail on a stored path that leaves the repository, with the same
  // path error.
  expect_blocked(load_prompt_history(store));
  expect_blocked(create_prompt_history_entry(store, input(), 30, 500));
  expect_blocked(delete_prompt_history_entry(store, "bad"));
  // None of the blocked calls changed the file.
  EXPECT_EQ(read_file(store), before);
  // Clearing writes an empty store without reading the file.
  ASSERT_TRUE(write_store(store, PromptHistoryStore{}).has_value());
  EXPECT_TRUE(load_prompt_history(store).value().empty());
}

TEST_F(HistoryFixture, AStoredEntryWithoutDigestMakesTheFileDamaged) {
  Json entry = to_json(stored("a", "1"));
  // The required digest is removed from the stored entry.
  entry.erase("outputHashSha256");
  const fs::path path =
      dir.write("data/prompt_history.json", Json{{"schemaVersion", 1}, {"entries", Json::array({entry})}}.dump());
  ScopedTimestampForTesting fixed([] { return std::string("1700000000"); });
  // A damaged store lists as empty, and the file is moved aside under a name that ends in
  // ".corrupt-" and the fixed timestamp.
  EXPECT_TRUE(load_prompt_history(path).value().empty());
  EXPECT_TRUE(fs::exists(dir.path() / "data" / "prompt_history.json.corrupt-1700000000"));
}

TEST_F(HistoryFixture, DeleteRemovesEveryMatchOrReportsMissing) {
  seed({stored("twin", "1"), stored("twin", "2"), stored("other", "3")});
  // Ids are matched exactly and not trimmed, so " twin " finds nothing.
  auto missing = delete_prompt_history_entry(store, " twin ");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code, "historyEntryMissing");
  EXPECT_EQ(missing.error().message, "Prompt history entry was not found");
  // Both entries that share the id are removed.
  auto deleted = delete_prompt_history_entry(store, "twin");
  ASSERT_TRUE(deleted.has_value());
  EXPECT_EQ(ids(*deleted), std::vector<std::string>{"other"});

  dir.write("data/prompt_history.json", "{ damaged");
  // The damaged file is moved aside and read as empty, so the id is reported missing and no store
  // is left at the path.
  auto damaged = delete_prompt_history_entry(store, "other");
  ASSERT_FALSE(damaged.has_value());
  EXPECT_EQ(damaged.error().code, "historyEntryMissing");
  EXPECT_FALSE(fs::exists(store));
}

}  // namespace
