#include "context_bundle.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/git_fixture.hpp"
#include "support/json.hpp"
#include "support/temp_dir.hpp"
#include "support/unicode.hpp"

namespace {

namespace fs = std::filesystem;
using context_bundle::ContextBundleDiffIncludeMode;
using context_bundle::ContextBundleDiffOptions;
using context_bundle::ContextBundleFormat;
using context_bundle::ContextBundleMetadataInput;
using context_bundle::ContextBundleSecretMode;
using git_metadata::GitDiffComparisonMode;
using settings::SecretScannerStrictness;
using support::json::Json;

const std::string M = "***REDACTED_BY_LANTERNFOLD***";
constexpr std::int64_t kFixedSeconds = 1700000000;

context_bundle::Clock fixed_clock(std::int64_t seconds = kFixedSeconds) {
  return [seconds] { return std::chrono::system_clock::time_point(std::chrono::seconds(seconds)); };
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::string header(const std::string& root, const std::string& branch, const std::string& commit, bool dirty,
                   std::size_t files, std::uint64_t estimated_tokens) {
  return "<context_metadata>\nApp: Lanternfold\nRepo root: " + root + "\nGit branch: " + branch +
         "\nGit commit: " + commit + "\nDirty working tree: " + (dirty ? "true" : "false") +
         "\nGenerated at: 1700000000\nSelected files: " + std::to_string(files) +
         "\nEstimated tokens: " + std::to_string(estimated_tokens) + "\n</context_metadata>";
}

// The diff metadata section for the fixture's "main" and "feature" and a diff that was not cut short.
std::string diff_metadata(const std::string& comparison, const std::string& range, const std::string& scope,
                          int changed_files, const std::string& diff) {
  return "<git_diff_metadata>\nBase: main\nHead: feature\nComparison: " + comparison + "\nRange: " + range +
         "\nScope: " + scope + "\nChanged files: " + std::to_string(changed_files) +
         "\nDiff size bytes: " + std::to_string(diff.size()) + "\nDiff truncated: false\n</git_diff_metadata>";
}

std::string diff_section(const std::string& diff) {
  return "<git_diff>\n```diff\n" + diff + "\n```\n</git_diff>";
}

// The bundle prints its root, so the root's length moves every estimate worked out below. These
// fixtures live in /tmp whatever TMPDIR says: every root is "/tmp/lanternfold-test-" and six more
// characters, 28 in all.
constexpr std::size_t kRootLength = 28;

class TempFoldersInSlashTmp {
 public:
  TempFoldersInSlashTmp() { environment_.set("TMPDIR", "/tmp"); }

 private:
  testing_support::ScopedEnvironment environment_;
};

// A repository on branch "feature", one commit after "main": README.md changed and docs/old.md
// (which held a password) deleted.
class BundleFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    repo_.write("README.md", "# Demo\n\nA small fixture.\n");
    repo_.write("src/app.ts", "export const answer = 42;\n");
    repo_.write("src/config.ts", "const apiKey = \"abcd1234efgh5678\";\n");
    repo_.write("docs/old.md", "Old notes\npassword: hunter2hunter2\n");
    repo_.commit_all("initial");
    repo_.git({"checkout", "-q", "-b", "feature"});
    repo_.write("README.md", "# Demo\n\nA small fixture.\nMore text.\n");
    repo_.remove("docs/old.md");
    commit_ = repo_.commit_all("change");
    root_ = fs::canonical(repo_.path()).string();
    ASSERT_EQ(root_.size(), kRootLength) << root_;
  }

  std::string git_diff(const std::vector<std::string>& arguments) const {
    std::vector<std::string> full{"diff", "--find-renames"};
    full.insert(full.end(), arguments.begin(), arguments.end());
    const std::string out = repo_.git(full);
    return out.empty() ? out : out + "\n";  // the fixture drops the final line feed
  }

  settings::Result<context_bundle::ContextBundle> generate(
      const std::vector<std::string>& paths, const std::string& instructions, ContextBundleFormat format,
      const std::optional<ContextBundleDiffOptions>& diff = std::nullopt,
      ContextBundleSecretMode mode = ContextBundleSecretMode::None,
      SecretScannerStrictness strictness = SecretScannerStrictness::Disabled, std::uint64_t printed = 0) const {
    return context_bundle::generate_context_bundle(repo_.root(), paths, instructions, format, mode, strictness,
                                                   ContextBundleMetadataInput{printed, std::nullopt}, diff,
                                                   fixed_clock());
  }

  TempFoldersInSlashTmp temp_folders_;
  testing_support::GitRepo repo_;
  std::string commit_;
  std::string root_;
};

ContextBundleDiffOptions diff_options(ContextBundleDiffIncludeMode include,
                                      GitDiffComparisonMode mode = GitDiffComparisonMode::BranchReview,
                                      std::optional<std::string> scope = std::nullopt) {
  return ContextBundleDiffOptions{"main", "feature", mode, std::move(scope), include};
}

TEST_F(BundleFixture, MarkdownLayout) {
  const auto bundle = generate({"src/app.ts", "README.md"}, "Explain the answer.", ContextBundleFormat::Markdown);
  ASSERT_TRUE(bundle) << bundle.error().message;
  // 72 words holding 529 characters besides white space: 72 + 529 / 4 rounded up.
  constexpr std::uint64_t kEstimate = 205;
  const std::string expected = header(root_, "feature", commit_, false, 2, kEstimate) +
                               "\n\n"
                               "# Context Bundle\n\n"
                               "## File Map\n\n"
                               "```text\n" +
                               root_ +
                               "\n"
                               "├── README.md\n"
                               "└── src\n"
                               "    └── app.ts\n"
                               "```\n\n"
                               "## File Contents\n\n"
                               "### File: " +
                               root_ +
                               "/README.md\n\n"
                               "```md\n"
                               "# Demo\n\nA small fixture.\nMore text.\n"
                               "\n```\n\n"
                               "### File: " +
                               root_ +
                               "/src/app.ts\n\n"
                               "```ts\n"
                               "export const answer = 42;\n"
                               "\n```\n\n"
                               "## User Instructions\n\n"
                               "Explain the answer.";
  EXPECT_EQ(bundle->content, expected);
  EXPECT_EQ(bundle->file_count, 2u);
  EXPECT_EQ(bundle->estimated_tokens, kEstimate);
  EXPECT_EQ(bundle->output_size_bytes, expected.size());
  ASSERT_EQ(bundle->included_files.size(), 2u);
  EXPECT_EQ(bundle->included_files[0].relative_path, "README.md");
  EXPECT_EQ(bundle->included_files[0].path, root_ + "/README.md");
  EXPECT_EQ(bundle->included_files[0].size_bytes, 36u);
  EXPECT_EQ(bundle->included_files[1].relative_path, "src/app.ts");
}

TEST_F(BundleFixture, XmlLayout) {
  const auto bundle = generate({"src/app.ts", "README.md"}, "Explain the answer.", ContextBundleFormat::Xml);
  ASSERT_TRUE(bundle) << bundle.error().message;
  // 62 words holding 549 characters besides white space: 62 + 549 / 4 rounded up.
  constexpr std::uint64_t kEstimate = 200;
  const std::string expected = header(root_, "feature", commit_, false, 2, kEstimate) +
                               "\n\n"
                               "<file_map>\n" +
                               root_ +
                               "\n"
                               "├── README.md\n"
                               "└── src\n"
                               "    └── app.ts\n"
                               "</file_map>\n\n"
                               "<file_contents>\n"
                               "File: " +
                               root_ +
                               "/README.md\n"
                               "```md\n"
                               "# Demo\n\nA small fixture.\nMore text.\n"
                               "\n```\n"
                               "\n"
                               "File: " +
                               root_ +
                               "/src/app.ts\n"
                               "```ts\n"
                               "export const answer = 42;\n"
                               "\n```\n"
                               "</file_contents>\n\n"
                               "<user_instructions>\n"
                               "Explain the answer.\n"
                               "</user_instructions>";
  EXPECT_EQ(bundle->content, expected);
  EXPECT_EQ(bundle->estimated_tokens, kEstimate);
}

TEST_F(BundleFixture, XmlWithDiffOfADeletionAndRedaction) {
  // "fullContents" carries the diff text because a file was deleted; "redact" replaces the
  // secrets in the file, the diff and the instructions.
  const auto bundle = generate({"src/config.ts"}, "Use token=abcdefgh1234 for the tests", ContextBundleFormat::Xml,
                               diff_options(ContextBundleDiffIncludeMode::FullContents),
                               ContextBundleSecretMode::Redact, SecretScannerStrictness::Strict);
  ASSERT_TRUE(bundle) << bundle.error().message;
  const std::string diff = git_diff({"main...feature"});
  ASSERT_NE(diff.find("-password: hunter2hunter2\n"), std::string::npos);
  const std::string redacted_diff = replace_all(diff, "hunter2hunter2", M);
  // 122 words holding 1009 characters besides white space: 122 + 1009 / 4 rounded up.
  constexpr std::uint64_t kEstimate = 375;
  const std::string expected = header(root_, "feature", commit_, false, 1, kEstimate) + "\n\n" +
                               diff_metadata("branch review", "main...feature", "repo root", 2, diff) + "\n\n" +
                               diff_section(redacted_diff) +
                               "\n\n"
                               "<file_map>\n" +
                               root_ +
                               "\n"
                               "└── src\n"
                               "    └── config.ts\n"
                               "</file_map>\n\n"
                               "<file_contents>\n"
                               "File: " +
                               root_ +
                               "/src/config.ts\n"
                               "```ts\n"
                               "const apiKey = \"" +
                               M +
                               "\";\n"
                               "\n```\n"
                               "</file_contents>\n\n"
                               "<user_instructions>\n"
                               "Use token=" +
                               M +
                               " for the tests\n"
                               "</user_instructions>";
  EXPECT_EQ(bundle->content, expected);
  EXPECT_EQ(bundle->estimated_tokens, kEstimate);
  // Redaction leaves the size on disk as it was.
  ASSERT_EQ(bundle->included_files.size(), 1u);
  EXPECT_EQ(bundle->included_files[0].size_bytes, 35u);
}

TEST_F(BundleFixture, MarkdownDiffOnlyIgnoresPathsAndTrimsReferences) {
  auto options = diff_options(ContextBundleDiffIncludeMode::DiffOnly, GitDiffComparisonMode::CommitRange);
  options.head_ref = " feature\t";
  const auto bundle = generate({"no/such/file.ts"}, "", ContextBundleFormat::Markdown, options);
  ASSERT_TRUE(bundle) << bundle.error().message;
  const std::string diff = git_diff({"main..feature"});
  // 104 words holding 739 characters besides white space: 104 + 739 / 4 rounded up.
  constexpr std::uint64_t kEstimate = 289;
  const std::string expected = header(root_, "feature", commit_, false, 0, kEstimate) +
                               "\n\n"
                               "# Context Bundle\n\n" +
                               diff_metadata("commit range", "main..feature", "repo root", 2, diff) + "\n\n" +
                               diff_section(diff) +
                               "\n\n"
                               "## User Instructions\n\n";
  EXPECT_EQ(bundle->content, expected);
  EXPECT_EQ(bundle->estimated_tokens, kEstimate);
  EXPECT_EQ(bundle->file_count, 0u);
  EXPECT_TRUE(bundle->included_files.empty());
}

TEST_F(BundleFixture, FullContentsWithoutDeletionHasOnlyTheDiffMetadata) {
  const auto bundle = generate({"README.md"}, "", ContextBundleFormat::Xml,
                               diff_options(ContextBundleDiffIncludeMode::FullContents, GitDiffComparisonMode::Direct,
                                            std::string("./README.md")));
  ASSERT_TRUE(bundle) << bundle.error().message;
  const std::string diff = git_diff({"main", "feature", "--", "README.md"});
  // 70 words holding 607 characters besides white space: 70 + 607 / 4 rounded up.
  constexpr std::uint64_t kEstimate = 222;
  const std::string expected = header(root_, "feature", commit_, false, 1, kEstimate) + "\n\n" +
                               diff_metadata("direct refs", "main feature", "README.md", 1, diff) +
                               "\n\n"
                               "<file_map>\n" +
                               root_ +
                               "\n"
                               "└── README.md\n"
                               "</file_map>\n\n"
                               "<file_contents>\n"
                               "File: " +
                               root_ +
                               "/README.md\n"
                               "```md\n"
                               "# Demo\n\nA small fixture.\nMore text.\n"
                               "\n```\n"
                               "</file_contents>\n\n"
                               "<user_instructions>\n"
                               "\n"
                               "</user_instructions>";
  EXPECT_EQ(bundle->content, expected);
  EXPECT_EQ(bundle->estimated_tokens, kEstimate);
}

TEST_F(BundleFixture, DiffAndFullContentsCarriesTheDiffWithoutDeletion) {
  const auto bundle = generate({"README.md"}, "go", ContextBundleFormat::Markdown,
                               diff_options(ContextBundleDiffIncludeMode::DiffAndFullContents,
                                            GitDiffComparisonMode::BranchReview, std::string("README.md")));
  ASSERT_TRUE(bundle) << bundle.error().message;
  const std::string diff = git_diff({"main...feature", "--", "README.md"});
  EXPECT_NE(bundle->content.find(diff_section(diff) + "\n\n## File Map\n\n"), std::string::npos);
}

TEST_F(BundleFixture, DuplicatesCaseOrderAndRiskyFileNames) {
  repo_.write("src/App.ts", "upper\n");
  repo_.write("config/.env.local", "A=1\n");
  const auto bundle =
      generate({"src/app.ts", "src/App.ts", "src/app.ts", "config/.env.local"}, "  \n", ContextBundleFormat::Markdown,
               std::nullopt, ContextBundleSecretMode::Redact, SecretScannerStrictness::Balanced);
  ASSERT_TRUE(bundle) << bundle.error().message;
  EXPECT_EQ(bundle->file_count, 4u);
  std::vector<std::string> order;
  for (const auto& file : bundle->included_files) order.push_back(file.relative_path);
  EXPECT_EQ(order, (std::vector<std::string>{"config/.env.local", "src/App.ts", "src/app.ts", "src/app.ts"}));
  const std::string& text = bundle->content;
  EXPECT_NE(text.find("\nSelected files: 4\n"), std::string::npos);
  // Listed once in the map, shown twice in the contents.
  EXPECT_NE(text.find(root_ + "\n├── config\n│   └── .env.local\n└── src\n    ├── App.ts\n    └── app.ts\n```"),
            std::string::npos);
  const std::string app_block = "### File: " + root_ + "/src/app.ts\n\n```ts\nexport const answer = 42;\n\n```\n\n";
  EXPECT_NE(text.find(app_block + app_block + "## User Instructions"), std::string::npos);
  // A risky file name replaces the whole content; blank instructions stay exactly as given.
  EXPECT_NE(text.find("### File: " + root_ + "/config/.env.local\n\n```text\n" + M + "\n```"), std::string::npos);
  EXPECT_TRUE(text.ends_with("## User Instructions\n\n  \n"));
}

TEST_F(BundleFixture, FilesRedactedWhileReadAreEachRedactedAlone) {
  // More files than reading threads, with secrets, risky names and clean texts mixed; the bundle
  // must equal the plain bundle of the same files already redacted one by one.
  std::vector<std::string> paths;
  std::vector<std::string> originals;
  for (int i = 0; i < 48; ++i) {
    const std::string relative = (i % 11 == 0 ? "cfg/.env." : "src/m") + std::to_string(i) + (i % 3 ? ".ts" : ".py");
    std::string text = "line one\n";
    if (i % 2 == 0) text += "const apiKey = \"sk-" + std::string(24, static_cast<char>('a' + i % 26)) + "\";\n";
    if (i % 5 == 0) text += "password: hunter" + std::to_string(i) + "hunter\n";
    text += "Authorization: Bearer " + std::string(30, 'Z') + std::to_string(i) + "\nend\n";
    repo_.write(relative, text);
    paths.push_back(relative);
    originals.push_back(text);
  }
  const auto redacted = generate(paths, "", ContextBundleFormat::Xml, std::nullopt, ContextBundleSecretMode::Redact,
                                 SecretScannerStrictness::Balanced);
  ASSERT_TRUE(redacted) << redacted.error().message;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const secret_scanner::SecretScanFile file{root_ + "/" + paths[i], paths[i], originals[i]};
    repo_.write(paths[i], secret_scanner::redact_content_with_strictness(file, SecretScannerStrictness::Balanced));
  }
  const auto plain = generate(paths, "", ContextBundleFormat::Xml);
  ASSERT_TRUE(plain) << plain.error().message;
  EXPECT_EQ(redacted->content, plain->content);
  EXPECT_NE(redacted->content.find(M), std::string::npos);
}

TEST_F(BundleFixture, ReplyTextSkipsTheCheckOnlyWhereEveryPieceIsKnownUtf8) {
  repo_.write("src/\xC3\xA9t\xC3\xA9 \"q\".md", "caf\xC3\xA9\t\"x\"\r\n\x01\n");
  const auto valid =
      generate({"src/\xC3\xA9t\xC3\xA9 \"q\".md", "README.md"}, "d\xC3\xA9j\xC3\xA0", ContextBundleFormat::Xml);
  ASSERT_TRUE(valid) << valid.error().message;
  EXPECT_TRUE(valid->content_known_utf8);
  EXPECT_EQ(context_bundle::to_json_text(*valid), support::json::compact(context_bundle::to_json(*valid)));
  // Instructions that are not UTF-8 (no JSON call can send them) leave the check to the writer.
  const auto broken = generate({"README.md"}, "bad \xFF", ContextBundleFormat::Markdown);
  ASSERT_TRUE(broken) << broken.error().message;
  EXPECT_FALSE(broken->content_known_utf8);
  EXPECT_EQ(context_bundle::to_json_text(*broken), std::nullopt);
  // The reply written while reading leaves it to the writer too.
  const auto broken_reply = context_bundle::generate_context_bundle_reply(
      repo_.root(), std::vector<std::string>{"README.md"}, "bad \xFF", ContextBundleFormat::Markdown,
      ContextBundleSecretMode::None, SecretScannerStrictness::Disabled, ContextBundleMetadataInput{}, std::nullopt,
      fixed_clock());
  ASSERT_TRUE(broken_reply) << broken_reply.error().message;
  EXPECT_EQ(*broken_reply, std::nullopt);
}

TEST_F(BundleFixture, RedactWithDisabledStrictnessChangesNothing) {
  const auto plain = generate({"src/config.ts"}, "token=abcdefgh1234", ContextBundleFormat::Xml);
  const auto redacted = generate({"src/config.ts"}, "token=abcdefgh1234", ContextBundleFormat::Xml, std::nullopt,
                                 ContextBundleSecretMode::Redact, SecretScannerStrictness::Disabled);
  ASSERT_TRUE(plain && redacted);
  EXPECT_EQ(plain->content, redacted->content);
  EXPECT_NE(plain->content.find("abcd1234efgh5678"), std::string::npos);
}

TEST_F(BundleFixture, ContentWithAFenceGetsALongerFence) {
  repo_.write("notes.md", "Example:\n```\ncode\n```\n");
  const auto bundle = generate({"notes.md"}, "", ContextBundleFormat::Xml);
  ASSERT_TRUE(bundle) << bundle.error().message;
  EXPECT_NE(bundle->content.find("````md\nExample:\n```\ncode\n```\n\n````\n"), std::string::npos);
}

TEST_F(BundleFixture, PrintedEstimateSettlesOnTheTextsOwnEstimate) {
  const auto first = generate({"README.md"}, "x", ContextBundleFormat::Xml, std::nullopt, ContextBundleSecretMode::None,
                              SecretScannerStrictness::Disabled, 0);
  ASSERT_TRUE(first);
  const std::string marker = "Estimated tokens: ";
  const auto at = first->content.find(marker) + marker.size();
  const std::uint64_t printed = std::stoull(first->content.substr(at, first->content.find('\n', at) - at));
  EXPECT_EQ(printed, first->estimated_tokens);
  // Starting from the settled figure renders the same text at once.
  const auto again = generate({"README.md"}, "x", ContextBundleFormat::Xml, std::nullopt, ContextBundleSecretMode::None,
                              SecretScannerStrictness::Disabled, printed);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->content, first->content);
}

TEST_F(BundleFixture, DirtyWorkingTreeIsReported) {
  repo_.write("README.md", "changed\n");
  const auto bundle = generate({"README.md"}, "", ContextBundleFormat::Xml);
  ASSERT_TRUE(bundle) << bundle.error().message;
  EXPECT_NE(bundle->content.find("\nDirty working tree: true\n"), std::string::npos);
}

TEST(ContextBundle, FolderOutsideGitPrintsNone) {
  const TempFoldersInSlashTmp temp_folders;
  testing_support::GitTestEnvironment environment;
  testing_support::TempDir folder;
  folder.write("a.txt", "alpha\n");
  const std::string root = fs::canonical(folder.path()).string();
  ASSERT_EQ(root.size(), kRootLength) << root;
  const std::vector<std::string> paths{"a.txt"};
  const auto bundle = context_bundle::generate_context_bundle(
      folder.path().string(), paths, "", ContextBundleFormat::Xml, ContextBundleSecretMode::None,
      SecretScannerStrictness::Disabled, ContextBundleMetadataInput{}, std::nullopt, fixed_clock());
  ASSERT_TRUE(bundle) << bundle.error().message;
  // 40 words holding 376 characters besides white space: 40 + 376 / 4 rounded up.
  constexpr std::uint64_t kEstimate = 134;
  const std::string expected = header(root, "none", "none", false, 1, kEstimate) + "\n\n<file_map>\n" + root +
                               "\n└── a.txt\n</file_map>\n\n<file_contents>\nFile: " + root +
                               "/a.txt\n```text\nalpha\n\n```\n</file_contents>\n\n"
                               "<user_instructions>\n\n</user_instructions>";
  EXPECT_EQ(bundle->content, expected);
  EXPECT_EQ(bundle->estimated_tokens, kEstimate);

  const auto with_diff = context_bundle::generate_context_bundle(
      folder.path().string(), paths, "", ContextBundleFormat::Xml, ContextBundleSecretMode::None,
      SecretScannerStrictness::Disabled, ContextBundleMetadataInput{},
      diff_options(ContextBundleDiffIncludeMode::FullContents), fixed_clock());
  ASSERT_FALSE(with_diff);
  EXPECT_EQ(with_diff.error().code, "notGitRepository");
}

TEST_F(BundleFixture, ErrorsInTheirOrder) {
  const std::vector<std::string> none;
  auto run = [&](std::string_view root, const std::vector<std::string>& paths,
                 const std::optional<ContextBundleDiffOptions>& diff) {
    return context_bundle::generate_context_bundle(root, paths, "", ContextBundleFormat::Xml,
                                                   ContextBundleSecretMode::None, SecretScannerStrictness::Disabled,
                                                   ContextBundleMetadataInput{}, diff, fixed_clock());
  };
  for (const auto& diff : std::vector<std::optional<ContextBundleDiffOptions>>{
           std::nullopt, diff_options(ContextBundleDiffIncludeMode::FullContents),
           diff_options(ContextBundleDiffIncludeMode::DiffAndFullContents)}) {
    const auto empty = run(repo_.root(), none, diff);
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error(), settings::CommandError::make(
                                 "emptySelection", "Select at least one file before generating a context bundle"));
  }
  // Reading comes before the root and git: a missing file is the preview's error.
  const auto missing_file = run(repo_.root(), {"nope.ts"}, std::nullopt);
  ASSERT_FALSE(missing_file);
  EXPECT_EQ(missing_file.error().code, "pathMissing");
  EXPECT_TRUE(missing_file.error().message.starts_with("Unable to inspect preview path"))
      << missing_file.error().message;

  // With "diffOnly" nothing is read, so a missing root fails when it is resolved.
  const auto missing_root = run(repo_.root() + "/absent", {"x"}, diff_options(ContextBundleDiffIncludeMode::DiffOnly));
  ASSERT_FALSE(missing_root);
  EXPECT_EQ(missing_root.error(),
            settings::CommandError::make("pathMissing", "No such file or directory (os error 2)"));

  auto bad_ref = diff_options(ContextBundleDiffIncludeMode::DiffOnly);
  bad_ref.base_ref = "no-such-branch";
  const auto ref_error = run(repo_.root(), none, bad_ref);
  ASSERT_FALSE(ref_error);
  EXPECT_EQ(ref_error.error(),
            settings::CommandError::make("invalidGitRef", "Git ref 'no-such-branch' does not resolve to a commit"));

  const auto generation_time = context_bundle::generate_context_bundle(
      repo_.root(), none, "", ContextBundleFormat::Xml, ContextBundleSecretMode::None,
      SecretScannerStrictness::Disabled, ContextBundleMetadataInput{},
      diff_options(ContextBundleDiffIncludeMode::DiffOnly), fixed_clock(-5));
  ASSERT_TRUE(generation_time);
  EXPECT_NE(generation_time->content.find("\nGenerated at: 0\n"), std::string::npos);
}

// Many files are read several at a time; the answer is that of reading them in order: every file
// in its place, or the error of the first file that fails, whichever later ones fail too.
TEST_F(BundleFixture, ReadsManyFilesInOrderAndReportsTheFirstFailure) {
  std::vector<std::string> paths;
  for (int i = 0; i < 60; ++i) {
    const std::string relative = "many/d" + std::to_string(i % 7) + "/f" + std::to_string(i) + ".txt";
    repo_.write(relative, "file " + std::to_string(i) + "\n");
    paths.push_back(i % 2 == 0 ? relative : root_ + "/" + relative);
  }
  repo_.write("many/.gitignore", "hidden.txt\n");
  repo_.write("many/hidden.txt", "hidden\n");
  repo_.write("many/bin.dat", std::string("a\0b", 3));

  const auto files = context_bundle::read_bundle_files(repo_.root(), paths);
  ASSERT_TRUE(files) << files.error().message;
  ASSERT_EQ(files->size(), paths.size());
  for (int i = 0; i < 60; ++i) {
    EXPECT_EQ((*files)[i].relative_path, "many/d" + std::to_string(i % 7) + "/f" + std::to_string(i) + ".txt");
    EXPECT_EQ((*files)[i].content, "file " + std::to_string(i) + "\n");
    EXPECT_EQ((*files)[i].path, root_ + "/" + (*files)[i].relative_path);
  }

  struct Case {
    std::size_t at;
    std::string path;
    std::string code;
  };
  const Case cases[] = {{41, "many/hidden.txt", "ignoredFile"},
                        {5, "many/bin.dat", "binaryFile"},
                        {59, "many/absent.txt", "pathMissing"},
                        {0, "../outside.txt", "pathMissing"}};
  for (const Case& c : cases) {
    auto broken = paths;
    broken[c.at] = c.path;
    broken.insert(broken.begin() + static_cast<std::ptrdiff_t>(c.at) + 1, "many/bin.dat");  // a later failure
    const auto read = context_bundle::read_bundle_files(repo_.root(), broken);
    ASSERT_FALSE(read) << c.path;
    EXPECT_EQ(read.error(), context_bundle::read_bundle_file(repo_.root(), c.path).error()) << c.path;
    EXPECT_EQ(read.error().code, c.code) << c.path;
  }
}

// The reply is written while the files are read, in the bundle's order, a few files ahead of the
// writer; it must be the JSON text of the bundle of the same inputs, and the bundle's estimate
// that of its own text, whatever the layout, the mode, the diff and how far the reading runs.
TEST_F(BundleFixture, ReplyWrittenWhileReadingIsTheJsonTextOfTheBundle) {
  // Escapes, fences, missing final line feeds and Unicode white space where a file's text meets
  // the texts around it.
  const std::vector<std::pair<std::string, std::string>> edges{
      {"edge/quotes.txt", "say \"hi\" \\ to\tC:\\dir\r\nend\x01\x1F"},
      {"edge/fence.md", "```js\ncode\n````\n"},
      {"edge/empty.txt", ""},
      {"edge/no-line-feed.ts", "word"},
      {"edge/wide-space.txt", "\xE3\x80\x80lead and trail\xC2\xA0"},
      {"edge/secret.py", "password: hunter2hunter2\nAuthorization: Bearer abcdefghijklmnopqrstuvwxyz0123\n"},
      {"edge/\xC3\xA9t\xC3\xA9 \"q\".md", "caf\xC3\xA9\n"},
      // Fences and escapes longer than the room set aside for them: the text grows.
      {"edge/ticks.md", std::string(10000, '`')},
      {"edge/controls.txt", std::string(65536, '\x01')},
  };
  std::vector<std::string> paths{"src/config.ts"};
  for (const auto& [path, text] : edges) {
    repo_.write(path, text);
    paths.insert(paths.begin(), path);  // not in the bundle's order
  }
  for (int i = 0; i < 40; ++i) {
    const std::string relative = "many/d" + std::to_string(i % 3) + "/f" + std::to_string(39 - i) + ".txt";
    repo_.write(relative,
                std::string(static_cast<std::size_t>(i) * 37, 'x') + " token=abcd1234efgh" + std::to_string(i) + "\n");
    paths.push_back(i % 2 ? root_ + "/" + relative : relative);
  }
  paths.push_back("README.md");
  paths.push_back("README.md");  // listed once in the map, shown twice

  struct Case {
    ContextBundleFormat format;
    ContextBundleSecretMode mode;
    std::optional<ContextBundleDiffOptions> diff;
  };
  const Case cases[] = {
      {ContextBundleFormat::Xml, ContextBundleSecretMode::None, std::nullopt},
      {ContextBundleFormat::Markdown, ContextBundleSecretMode::None, std::nullopt},
      {ContextBundleFormat::Xml, ContextBundleSecretMode::Redact,
       diff_options(ContextBundleDiffIncludeMode::FullContents)},
      {ContextBundleFormat::Markdown, ContextBundleSecretMode::Redact,
       diff_options(ContextBundleDiffIncludeMode::DiffAndFullContents)},
      {ContextBundleFormat::Xml, ContextBundleSecretMode::None, diff_options(ContextBundleDiffIncludeMode::DiffOnly)},
  };
  // The default allowance reads every file ahead; one byte lets a single file be read ahead.
  for (const std::uint64_t read_ahead : {context_bundle::kReadAheadBytes, std::uint64_t{1}}) {
    const context_bundle::ScopedReadAheadLimitForTesting limit(read_ahead);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      const Case& c = cases[i];
      const auto strictness = c.mode == ContextBundleSecretMode::Redact ? SecretScannerStrictness::Strict
                                                                        : SecretScannerStrictness::Disabled;
      const std::string instructions = "Check \"this\"\n\tplease";
      const auto bundle = generate(paths, instructions, c.format, c.diff, c.mode, strictness, 7);
      ASSERT_TRUE(bundle) << bundle.error().message;
      const auto reply = context_bundle::generate_context_bundle_reply(
          repo_.root(), paths, instructions, c.format, c.mode, strictness, ContextBundleMetadataInput{7, std::nullopt},
          c.diff, fixed_clock());
      ASSERT_TRUE(reply) << reply.error().message;
      ASSERT_TRUE(*reply) << i;
      EXPECT_EQ(**reply, support::json::compact(context_bundle::to_json(*bundle))) << i << " " << read_ahead;
      EXPECT_EQ(context_bundle::to_json_text(*bundle), **reply) << i;

      // With the body taken apart, the reply's content is the metadata block and the body comes
      // in pieces, in order; the rest of the reply is the same.
      std::string body;
      std::size_t pieces = 0;
      const context_bundle::TextSink sink = [&](std::string_view piece) {
        body += piece;
        ++pieces;
      };
      const auto split = context_bundle::generate_context_bundle_reply(
          repo_.root(), paths, instructions, c.format, c.mode, strictness, ContextBundleMetadataInput{7, std::nullopt},
          c.diff, fixed_clock(), sink);
      ASSERT_TRUE(split && *split) << i;
      Json split_reply = Json::parse(**split);
      Json whole_reply = Json::parse(**reply);
      const std::string head = split_reply["content"].get<std::string>();
      EXPECT_EQ(head + body, bundle->content) << i;
      EXPECT_TRUE(head.starts_with("<context_metadata>") && head.ends_with("</context_metadata>")) << head;
      EXPECT_TRUE(body.starts_with("\n\n")) << i;
      EXPECT_GT(pieces, 1u) << i;
      split_reply.erase("content");
      whole_reply.erase("content");
      EXPECT_EQ(split_reply, whole_reply) << i;
      EXPECT_EQ(bundle->estimated_tokens, context_bundle::estimate_bundle_tokens(bundle->content)) << i;
      EXPECT_EQ(bundle->output_size_bytes, bundle->content.size()) << i;
      EXPECT_EQ(bundle->content.find(M) != std::string::npos, c.mode == ContextBundleSecretMode::Redact) << i;
      const bool files = c.diff == std::nullopt || c.diff->include_mode != ContextBundleDiffIncludeMode::DiffOnly;
      EXPECT_EQ(bundle->file_count, files ? paths.size() : 0u) << i;
    }
  }
}

// The files are placed before they are read whole, and read in the bundle's order; the answer is
// still the error that reading them one by one in the order given would meet first, and a failure
// of git comes only after every file was read.
TEST_F(BundleFixture, GenerationFailsAsReadingTheFilesInOrderWould) {
  repo_.write("z/bin.dat", std::string("a\0b", 3));
  repo_.write("a/latin.txt", "caf\xE9\n");
  repo_.write("ign/.gitignore", "hidden.txt\n");
  repo_.write("ign/hidden.txt", "hidden\n");
  auto bad_ref = diff_options(ContextBundleDiffIncludeMode::FullContents);
  bad_ref.base_ref = "no-such-branch";
  struct Case {
    std::vector<std::string> paths;
    std::optional<ContextBundleDiffOptions> diff;
    std::string code;
  };
  const std::vector<Case> cases{
      // A file that cannot even be placed, after one that fails only when read whole.
      {{"README.md", "z/bin.dat", "missing.txt"}, std::nullopt, "binaryFile"},
      {{"z/bin.dat", "ign/hidden.txt"}, std::nullopt, "binaryFile"},
      // The bundle reads a/ before z/; the request names z/ first.
      {{"README.md", "z/bin.dat", "a/latin.txt"}, std::nullopt, "binaryFile"},
      {{"a/latin.txt", "z/bin.dat"}, std::nullopt, "invalidUtf8"},
      {{"src/app.ts", "ign/hidden.txt", "z/bin.dat"}, std::nullopt, "ignoredFile"},
      {{"z/bin.dat"}, bad_ref, "binaryFile"},
      {{"README.md", "src/app.ts"}, bad_ref, "invalidGitRef"},
  };
  for (const std::uint64_t read_ahead : {context_bundle::kReadAheadBytes, std::uint64_t{1}}) {
    const context_bundle::ScopedReadAheadLimitForTesting limit(read_ahead);
    for (const Case& c : cases) {
      const auto bundle = generate(c.paths, "", ContextBundleFormat::Xml, c.diff);
      ASSERT_FALSE(bundle) << c.code;
      EXPECT_EQ(bundle.error().code, c.code) << c.code;
      const auto read = context_bundle::read_bundle_files(repo_.root(), c.paths);
      if (!read) {
        EXPECT_EQ(bundle.error(), read.error()) << c.code;
      }
      const auto reply = context_bundle::generate_context_bundle_reply(
          repo_.root(), c.paths, "", ContextBundleFormat::Markdown, ContextBundleSecretMode::None,
          SecretScannerStrictness::Disabled, ContextBundleMetadataInput{}, c.diff, fixed_clock());
      ASSERT_FALSE(reply) << c.code;
      EXPECT_EQ(reply.error(), bundle.error()) << c.code;
    }
  }
}

TEST_F(BundleFixture, SecretScanGathersWhatTheBundleCarries) {
  const std::vector<std::string> paths{"src/config.ts", "README.md"};
  const auto result = context_bundle::scan_context_bundle_for_secrets(
      repo_.root(), paths, "token=abcdefgh1234", diff_options(ContextBundleDiffIncludeMode::FullContents),
      SecretScannerStrictness::Balanced);
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_FALSE(result->allowed);
  ASSERT_EQ(result->findings.size(), 3u);
  EXPECT_EQ(result->findings[0].file, root_ + "/src/config.ts");
  EXPECT_EQ(result->findings[0].relative_path, "src/config.ts");
  EXPECT_EQ(result->findings[0].redacted_preview, "const apiKey = \"" + M + "\";");
  EXPECT_EQ(result->findings[1].file, "git-diff.patch");
  EXPECT_EQ(result->findings[1].relative_path, "git-diff.patch");
  EXPECT_EQ(result->findings[1].redacted_preview, "-password: " + M);
  EXPECT_EQ(result->findings[1].severity, secret_scanner::SecretSeverity::Critical);
  EXPECT_EQ(result->findings[2].file, "user_instructions");
  EXPECT_EQ(result->findings[2].relative_path, "user_instructions");
  EXPECT_EQ(result->findings[2].line_number, 1u);

  // Without a deletion in the comparison, "fullContents" carries no diff text to scan.
  const auto scoped = context_bundle::scan_context_bundle_for_secrets(
      repo_.root(), std::vector<std::string>{}, "",
      diff_options(ContextBundleDiffIncludeMode::FullContents, GitDiffComparisonMode::BranchReview,
                   std::string("README.md")),
      SecretScannerStrictness::Strict);
  ASSERT_TRUE(scoped);
  EXPECT_TRUE(scoped->allowed);

  // "diffOnly" reads no file, even one that does not exist.
  const auto diff_only = context_bundle::scan_context_bundle_for_secrets(
      repo_.root(), std::vector<std::string>{"missing.ts"}, " ", diff_options(ContextBundleDiffIncludeMode::DiffOnly),
      SecretScannerStrictness::Balanced);
  ASSERT_TRUE(diff_only) << diff_only.error().message;
  ASSERT_EQ(diff_only->findings.size(), 1u);
  EXPECT_EQ(diff_only->findings[0].file, "git-diff.patch");

  const auto disabled = context_bundle::scan_context_bundle_for_secrets(
      repo_.root(), paths, "token=abcdefgh1234", std::nullopt, SecretScannerStrictness::Disabled);
  ASSERT_TRUE(disabled);
  EXPECT_TRUE(disabled->allowed);
  EXPECT_TRUE(disabled->findings.empty());

  // Nothing selected, no diff, blank instructions: nothing to scan, the bundle may leave.
  const auto nothing = context_bundle::scan_context_bundle_for_secrets(repo_.root(), std::vector<std::string>{}, "\t",
                                                                       std::nullopt, SecretScannerStrictness::Strict);
  ASSERT_TRUE(nothing);
  EXPECT_TRUE(nothing->allowed);

  const auto unreadable =
      context_bundle::scan_context_bundle_for_secrets(repo_.root(), std::vector<std::string>{"README.md", "nope.md"},
                                                      "", std::nullopt, SecretScannerStrictness::Strict);
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().code, "pathMissing");
}

TEST(ContextBundle, TokenEstimate) {
  EXPECT_EQ(context_bundle::estimate_bundle_tokens(""), 0u);
  EXPECT_EQ(context_bundle::estimate_bundle_tokens("ab c"), 3u);
  EXPECT_EQ(context_bundle::estimate_bundle_tokens("abcdefghi"), 4u);
  EXPECT_EQ(context_bundle::estimate_bundle_tokens(" \n\t "), 1u);
  // Unicode white space separates words; other characters count once each, whatever their bytes.
  EXPECT_EQ(context_bundle::estimate_bundle_tokens("é\u3000ü\u00A0ß"), 3u + 1u);
  EXPECT_EQ(context_bundle::estimate_bundle_tokens("日本語のテキスト"), 1u + 2u);
}

// The estimate as its rule reads, one scalar value at a time.
std::uint64_t reference_estimate(std::string_view text) {
  if (text.empty()) return 0;
  const std::u32string spaces =
      U"\u0009\u000A\u000B\u000C\u000D\u0020\u0085\u00A0\u1680\u2000\u2001\u2002\u2003\u2004"
      U"\u2005\u2006\u2007\u2008\u2009\u200A\u2028\u2029\u202F\u205F\u3000";
  std::uint64_t words = 0;
  std::uint64_t characters = 0;
  bool in_word = false;
  for (std::size_t pos = 0; pos < text.size();) {
    const bool space = spaces.find(support::decode_utf8(text, pos)) != std::u32string::npos;
    if (!space) {
      ++characters;
      words += in_word ? 0 : 1;
    }
    in_word = !space;
  }
  return std::max<std::uint64_t>(1, words + (characters + 3) / 4);
}

TEST(ContextBundle, TokenEstimateOverBlocksOfText) {
  // Separators and other characters at every offset around the 16-byte blocks the count reads
  // at once, between words and runs of white space of several lengths.
  const std::vector<std::string> pieces{
      " ",      "\t",        "\n",     "\v",     "\f",     "\r",     "\u0085",
      "\u00A0", "\u1680",    "\u2000", "\u200A", "\u2028", "\u3000", "\u200B",
      "\u00E9", "\u65E5",    "\x08",   "\x0E",   "\x1F",   "\x7F",   std::string(1, '\0'),
      "\xFF",   "\U0001F600"};
  const std::string words = "alpha beta\tgamma  delta\n\nepsilon zeta eta theta iota kappa";
  const std::string run(40, 'w');
  std::vector<std::string> texts{std::string(64, ' '), std::string(33, '\n') + "x", run + " " + run};
  for (const std::string& piece : pieces) {
    for (std::size_t at = 0; at <= 34; ++at) {
      texts.push_back(run.substr(0, at) + piece + run);
      texts.push_back(words.substr(0, at) + piece + words);
      texts.push_back(std::string(at, ' ') + piece + piece + run.substr(0, at % 19) + " ");
    }
  }
  for (const std::string& text : texts) {
    EXPECT_EQ(context_bundle::estimate_bundle_tokens(text), reference_estimate(text)) << text;
  }
}

TEST(ContextBundle, DiffSections) {
  std::string out = "start|";
  context_bundle::push_git_diff_sections(out, std::string("<git_diff_metadata>\nx\n</git_diff_metadata>"),
                                         std::string("+a\n"));
  EXPECT_EQ(out,
            "start|<git_diff_metadata>\nx\n</git_diff_metadata>\n\n<git_diff>\n```diff\n+a\n\n```\n</git_diff>\n\n");
  std::string only_meta;
  context_bundle::push_git_diff_sections(only_meta, std::string("M"), std::nullopt);
  EXPECT_EQ(only_meta, "M\n\n");
  std::string nothing;
  context_bundle::push_git_diff_sections(nothing, std::nullopt, std::nullopt);
  EXPECT_EQ(nothing, "");
}

TEST(ContextBundleJson, DiffOptionsReader) {
  const auto object = context_bundle::context_bundle_diff_options_from_json(Json::parse(
      R"({"baseRef":" main","headRef":"HEAD","comparisonMode":"refs","includeMode":"diffOnly","extra":1})"));
  ASSERT_TRUE(object) << object.error();
  EXPECT_EQ(object->base_ref, " main");
  EXPECT_EQ(object->comparison_mode, GitDiffComparisonMode::Refs);
  EXPECT_FALSE(object->scope_path);
  EXPECT_EQ(object->include_mode, ContextBundleDiffIncludeMode::DiffOnly);
  EXPECT_EQ(object->request(), (git_metadata::GitDiffRequest{" main", "HEAD", GitDiffComparisonMode::Refs, {}}));
  EXPECT_EQ(
      context_bundle::to_json(*object).dump(),
      R"({"baseRef":" main","headRef":"HEAD","comparisonMode":"refs","scopePath":null,"includeMode":"diffOnly"})");

  const auto array = context_bundle::context_bundle_diff_options_from_json(
      Json::parse(R"(["a","b",{"staged":null},null,{"diffAndFullContents":null}])"));
  ASSERT_TRUE(array) << array.error();
  EXPECT_EQ(array->comparison_mode, GitDiffComparisonMode::Staged);
  EXPECT_EQ(array->include_mode, ContextBundleDiffIncludeMode::DiffAndFullContents);

  const std::vector<std::pair<std::string, std::string>> failures{
      {R"({"baseRef":"a","headRef":"b","includeMode":"diffOnly"})", "missing field `comparisonMode`"},
      {R"({"baseRef":"a","headRef":"b","comparisonMode":"direct"})", "missing field `includeMode`"},
      {R"({"baseRef":"a","headRef":"b","comparisonMode":"direct","includeMode":"all"})",
       "unknown variant `all`, expected one of `fullContents`, `diffOnly`, `diffAndFullContents`"},
      {R"(["a","b","direct",null])", "invalid length 4, expected struct ContextBundleDiffOptions with 5 elements"},
      {R"("x")", "invalid type: string \"x\", expected struct ContextBundleDiffOptions"},
  };
  for (const auto& [text, message] : failures) {
    const auto read = context_bundle::context_bundle_diff_options_from_json(Json::parse(text));
    ASSERT_FALSE(read) << text;
    EXPECT_EQ(read.error(), message) << text;
  }
}

TEST(ContextBundleJson, MetadataInputAndEnums) {
  using context_bundle::context_bundle_metadata_input_from_json;
  EXPECT_EQ(context_bundle_metadata_input_from_json(Json::parse(R"({"estimatedTokens":12})")),
            (ContextBundleMetadataInput{12, std::nullopt}));
  EXPECT_EQ(context_bundle_metadata_input_from_json(Json::parse(R"({"estimatedTokens":12,"selectedTokens":null})")),
            (ContextBundleMetadataInput{12, std::nullopt}));
  EXPECT_EQ(context_bundle_metadata_input_from_json(Json::parse("[5]")), (ContextBundleMetadataInput{5, std::nullopt}));
  EXPECT_EQ(context_bundle_metadata_input_from_json(Json::parse("[5,7]")), (ContextBundleMetadataInput{5, 7}));
  EXPECT_EQ(context_bundle_metadata_input_from_json(Json::parse("{}")).error(), "missing field `estimatedTokens`");
  EXPECT_FALSE(context_bundle_metadata_input_from_json(Json::parse(R"({"estimatedTokens":-1})")));
  EXPECT_FALSE(context_bundle_metadata_input_from_json(Json::parse(R"({"estimatedTokens":1.5})")));
  EXPECT_EQ(context_bundle::to_json(ContextBundleMetadataInput{3, 4}).dump(),
            R"({"estimatedTokens":3,"selectedTokens":4})");

  EXPECT_EQ(context_bundle::context_bundle_format_from_json(Json("markdown")), ContextBundleFormat::Markdown);
  EXPECT_EQ(context_bundle::context_bundle_format_from_json(Json::parse(R"({"xml":null})")), ContextBundleFormat::Xml);
  EXPECT_EQ(context_bundle::context_bundle_format_from_json(Json("Markdown")).error(),
            "unknown variant `Markdown`, expected `xml` or `markdown`");
  EXPECT_EQ(context_bundle::context_bundle_secret_mode_from_json(Json("redact")), ContextBundleSecretMode::Redact);
  EXPECT_FALSE(context_bundle::context_bundle_secret_mode_from_json(Json(1)));
  EXPECT_EQ(context_bundle::to_string(ContextBundleDiffIncludeMode::DiffAndFullContents), "diffAndFullContents");
}

TEST(ContextBundleJson, BundleRecord) {
  const context_bundle::ContextBundle bundle{"text", 1, 2, 4, {{"/r/a", "a", 9}}};
  const Json json = context_bundle::to_json(bundle);
  EXPECT_EQ(json.dump(), R"({"content":"text","fileCount":1,"estimatedTokens":2,"outputSizeBytes":4,)"
                         R"("includedFiles":[{"path":"/r/a","relativePath":"a","sizeBytes":9}]})");
  EXPECT_EQ(context_bundle::context_bundle_from_json(json), bundle);
}

// The reply written straight from the bundle is the JSON writer's text, byte for byte.
TEST(ContextBundleJson, DirectReplyTextIsTheWritersText) {
  std::string awkward;
  for (int c = 1; c < 0x80; ++c) awkward.push_back(static_cast<char>(c));
  awkward += "\xC3\xA9 \xE2\x80\xA8 \xF0\x9F\x98\x80 \\u0041 \"quoted\" </script>";
  const context_bundle::ContextBundle bundle{
      awkward, 2, 3, awkward.size(), {{"/r/a \"b\".md", "a \"b\".md", 9}, {"/r/\t\xC3\xA9", "\t\xC3\xA9", 0}}};
  EXPECT_EQ(context_bundle::to_json_text(bundle), support::json::compact(context_bundle::to_json(bundle)));
  const context_bundle::ContextBundle empty{"", 0, 0, 0, {}};
  EXPECT_EQ(context_bundle::to_json_text(empty), support::json::compact(context_bundle::to_json(empty)));
  // Text the strict writer refuses is left to it.
  const context_bundle::ContextBundle broken{"bad \xFF", 0, 0, 0, {}};
  EXPECT_EQ(context_bundle::to_json_text(broken), std::nullopt);
}

}  // namespace
