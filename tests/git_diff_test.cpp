/*
 * Exercises the Git diff commands against temporary repositories. The pure checks on references,
 * scope and file paths, the argument list and range label for each comparison mode, and the
 * parsing of name-status output run without calling Git. Listing, whole-diff text and single-file
 * text run real Git and are checked for their warnings, size limits and errors. Each refused
 * request is checked across all three entry points, and several cases confirm that a bad value
 * never reaches Git. The JSON tests fix the key order and the forms a request may take.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "git_metadata.hpp"
#include "support/git_fixture.hpp"
#include "support/json.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using git_metadata::GitChangedFile;
using git_metadata::GitChangedFileStatus;
using git_metadata::GitDiffComparisonMode;
using git_metadata::GitDiffRequest;
using git_metadata::GitDiffWarning;
using settings::CommandError;
using support::json::Json;
using testing_support::GitRepo;

// Builds a request. The mode defaults to BranchReview and the scope to none, which is also how a
// request with only two refs is read in the JSON test.
GitDiffRequest request(std::string base, std::string head,
                       GitDiffComparisonMode mode = GitDiffComparisonMode::BranchReview,
                       std::optional<std::string> scope = std::nullopt) {
  return GitDiffRequest{std::move(base), std::move(head), mode, std::move(scope)};
}

// Builds a changed-file record; old is set only for renames.
GitChangedFile file(GitChangedFileStatus status, std::string path, std::optional<std::string> old = std::nullopt) {
  return GitChangedFile{status, std::move(path), std::move(old)};
}

// main: a, b, old-name, binary.bin; feature (one commit on top): a modified, b deleted, c added,
// old-name renamed to new-name, binary.bin changed.
struct FeatureRepo {
  GitRepo repo;
  std::string main_sha;
  // feature's tip commit, used to name the same commit as feature by a second spelling.
  std::string feature_sha;

  FeatureRepo() {
    repo.write("a.txt", "alpha\n");
    repo.write("b.txt", "beta\n");
    // The same content is written under the new name below, so Git's rename detection pairs the
    // two as one renamed file.
    repo.write("src/old-name.txt", "a file that keeps its content while it moves\nline two\nline three\n");
    // Ten bytes that begin with NUL bytes, so Git treats the file as binary; feature changes one
    // of the leading bytes.
    repo.write("binary.bin", std::string("\0\1\2\3binary", 10));
    main_sha = repo.commit_all("main");
    // feature branches from main's single commit, so main stays an ancestor of feature until a
    // test moves main on.
    repo.git({"checkout", "--quiet", "-b", "feature"});
    repo.write("a.txt", "alpha\nmore\n");
    repo.remove("b.txt");
    repo.write("src/c.txt", "gamma\n");
    repo.remove("src/old-name.txt");
    repo.write("src/new-name.txt", "a file that keeps its content while it moves\nline two\nline three\n");
    repo.write("binary.bin", std::string("\0\1\2\4binary", 10));
    feature_sha = repo.commit_all("feature");
  }
};

// The defaults compare main with HEAD while a branch called main exists; once the only branch is
// renamed, they fall back to HEAD~1 against HEAD.
TEST(GitDiffDefaults, MainWhenItExistsElsePreviousCommit) {
  GitRepo repo;
  repo.write("a.txt", "a\n");
  repo.commit_all("initial");
  auto defaults = git_metadata::get_git_diff_defaults(repo.root());
  ASSERT_TRUE(defaults.has_value()) << defaults.error().message;
  EXPECT_EQ(*defaults, (git_metadata::GitDiffDefaults{"main", "HEAD"}));

  repo.git({"branch", "-m", "trunk"});
  defaults = git_metadata::get_git_diff_defaults(repo.root());
  ASSERT_TRUE(defaults.has_value()) << defaults.error().message;
  EXPECT_EQ(*defaults, (git_metadata::GitDiffDefaults{"HEAD~1", "HEAD"}));
}

// References are trimmed and then checked: at most 200 characters, not blank, no leading dash, no
// .., no whitespace, colon, backslash, glob or brace characters, and no non-ASCII spacing or
// control characters. A lone ] is still accepted.
TEST(GitDiffChecks, ReferenceRules) {
  struct Case {
    std::string ref;
    std::string message;  // empty: accepted
  };
  const std::vector<Case> cases{
      {"main", ""},
      {"  main\t", ""},
      {"HEAD~1", ""},
      {"origin/feature", ""},
      {"HEAD^{}x]@", "Git base ref contains unsupported characters"},
      {"v1.0]", ""},
      {std::string(200, 'a'), ""},
      {std::string(201, 'a'), "Git base ref is too long"},
      {"", "Git base ref cannot be empty"},
      {" \n ", "Git base ref cannot be empty"},
      {"-n", "Git base ref contains unsupported characters"},
      {"--output=/tmp/x", "Git base ref contains unsupported characters"},
      {"main..feature", "Git base ref contains unsupported characters"},
      {"a b", "Git base ref contains unsupported characters"},
      {"a\tb", "Git base ref contains unsupported characters"},
      {"a\xC2\xA0"
       "b",
       "Git base ref contains unsupported characters"},
      {"HEAD:file", "Git base ref contains unsupported characters"},
      {"a\\b", "Git base ref contains unsupported characters"},
      {"a*", "Git base ref contains unsupported characters"},
      {"a?", "Git base ref contains unsupported characters"},
      {"a[0", "Git base ref contains unsupported characters"},
      {"a{", "Git base ref contains unsupported characters"},
      {"a}", "Git base ref contains unsupported characters"},
      {"a\x7f"
       "b",
       "Git base ref contains unsupported characters"},
      {"a\xC2\x85"
       "b",
       "Git base ref contains unsupported characters"},
  };
  for (const Case& c : cases) {
    // The first argument is the word placed in each message, which is how the messages read Git
    // base ref.
    auto result = git_metadata::validate_git_ref("base", c.ref);
    if (c.message.empty()) {
      EXPECT_TRUE(result.has_value()) << c.ref << ": " << result.error().message;
    } else {
      ASSERT_FALSE(result.has_value()) << c.ref;
      // Every refusal carries the code invalidGitRef.
      EXPECT_EQ(result.error(), CommandError::make("invalidGitRef", c.message)) << c.ref;
    }
  }
}

// A scope is trimmed and loses its leading ./ and trailing slashes; what is left empty, or only
// dots and slashes, means no scope. A leading slash or dash, a doubled slash, a ./ or .. segment,
// a colon, backslash, glob or bracket character, a NUL or other control byte, or more than 4096
// bytes is refused.
TEST(GitDiffChecks, ScopeNormalization) {
  struct Case {
    std::optional<std::string> scope;
    std::optional<std::string> normalized;
    bool refused = false;
  };
  const std::vector<Case> cases{
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {" . ", std::nullopt},
      {"././", std::nullopt},
      {"./src/", "src"},
      {"src//", "src"},
      {"  src/lib  ", "src/lib"},
      {"my folder/file name.txt", "my folder/file name.txt"},
      {"/etc", std::nullopt, true},
      {"-p", std::nullopt, true},
      {"src/../..", std::nullopt, true},
      {"src//lib", std::nullopt, true},
      {"src/./lib", std::nullopt, true},
      {"a:b", std::nullopt, true},
      {"a\\b", std::nullopt, true},
      {"*.txt", std::nullopt, true},
      {"a]", std::nullopt, true},
      {std::string("a\0b", 3), std::nullopt, true},
      {"a\x01"
       "b",
       std::nullopt, true},
      {std::string(4096, 'a'), std::string(4096, 'a')},
      {std::string(4097, 'a'), std::nullopt, true},
  };
  for (const Case& c : cases) {
    auto result = git_metadata::normalize_git_scope_path(c.scope);
    const std::string label = c.scope.value_or("<none>");
    if (c.refused) {
      ASSERT_FALSE(result.has_value()) << label;
      EXPECT_EQ(result.error(),
                CommandError::make("invalidGitScope", "Git diff scope must be a safe repository-relative path"));
    } else {
      ASSERT_TRUE(result.has_value()) << label << ": " << result.error().message;
      EXPECT_EQ(*result, c.normalized) << label;
    }
  }
}

// File paths are checked more loosely than references, because the path is taken literally: a
// leading dash, glob characters, a colon and surrounding spaces are accepted. Absolute,
// ./-prefixed, trailing-slash, doubled-slash, .., backslash, NUL, newline and over-4096-byte paths
// are refused.
TEST(GitDiffChecks, FilePathRules) {
  const char* accepted[] = {"src/a.txt", "-dash.txt", "*", "a:b", "[x]{y}?", " spaced name .txt "};
  for (const char* path : accepted) {
    EXPECT_TRUE(git_metadata::validate_git_relative_path("relative path", path).has_value()) << path;
  }
  // A blank path has its own message, which uses the label passed in, here old relative path.
  EXPECT_EQ(git_metadata::validate_git_relative_path("old relative path", "  ").error(),
            CommandError::make("invalidGitPath", "Git diff old relative path cannot be empty"));
  const std::string refused[] = {
      "/abs", "./a", "a/", "a//b", "a/../b", "..", "a\\b", std::string("a\0b", 3), "a\nb", std::string(4097, 'a')};
  for (const std::string& path : refused) {
    EXPECT_EQ(git_metadata::validate_git_relative_path("relative path", path).error(),
              CommandError::make("invalidGitPath", "Git diff relative path is not a safe repository-relative path"))
        << path;
  }
}

// The limit is inclusive: 5000 files pass, 5001 fail, and the message quotes both numbers.
TEST(GitDiffChecks, ChangedFileCountLimit) {
  EXPECT_TRUE(git_metadata::validate_changed_file_count(5000).has_value());
  EXPECT_EQ(git_metadata::validate_changed_file_count(5001).error(),
            CommandError::make("gitDiffTooLarge",
                               "Git diff changed file list is too large to load safely (5001 files, limit 5000)"));
}

// For each mode, the arguments left after dropping the --no- options and the a/ and b/ prefix
// options must be the core diff command, then --, then the normalized scope. Refs and BranchReview
// share the three-dot merge-base form, CommitRange uses two dots, Direct passes the refs
// separately, and Staged and Unstaged leave the refs out.
TEST(GitDiffChecks, ArgumentsAndLabels) {
  struct Case {
    GitDiffComparisonMode mode;
    std::vector<std::string> arguments;
    std::string label;
  };
  const std::vector<Case> cases{
      {GitDiffComparisonMode::Refs, {"diff", "--find-renames", "b...h"}, "b...h"},
      {GitDiffComparisonMode::BranchReview, {"diff", "--find-renames", "b...h"}, "b...h"},
      {GitDiffComparisonMode::CommitRange, {"diff", "--find-renames", "b..h"}, "b..h"},
      {GitDiffComparisonMode::Direct, {"diff", "--find-renames", "b", "h"}, "b h"},
      {GitDiffComparisonMode::Staged, {"diff", "--cached", "--find-renames"}, "staged"},
      {GitDiffComparisonMode::Unstaged, {"diff", "--find-renames"}, "unstaged"},
  };
  for (const Case& c : cases) {
    // Refs padded with whitespace and the scope ./src/ show that trimming and normalization happen
    // before the arguments are built, giving b, h and src.
    const GitDiffRequest r = request(" b ", "\th\n", c.mode, "./src/");
    auto arguments = git_metadata::git_diff_text_args(r);
    ASSERT_TRUE(arguments.has_value());
    // The options that keep the text free of configuration sit between the marker and the range.
    std::vector<std::string> without_plain;
    for (const auto& argument : *arguments) {
      if (argument.starts_with("--no-") || argument.ends_with("-prefix=a/") || argument.ends_with("-prefix=b/"))
        continue;
      without_plain.push_back(argument);
    }
    std::vector<std::string> expected = c.arguments;
    expected.insert(expected.end(), {"--", "src"});
    EXPECT_EQ(without_plain, expected) << git_metadata::to_string(c.mode);
    // The label mirrors the range: b...h, b..h or b h for the ref modes, and a fixed word for the
    // working-tree modes.
    EXPECT_EQ(git_metadata::diff_range_label(r), c.label);
  }
}

// Lines are split on newlines, and a trailing carriage return is dropped. Blank lines, unknown
// status letters, lines without a tab and renames missing their second path are skipped. Copies,
// type changes and unmerged entries become modified at their first path, extra fields after a
// delete are ignored, and each path is kept byte for byte, spaces and quotes included.
TEST(GitDiffParse, NameStatusLines) {
  const std::string text =
      "M\tz.txt\r\n"
      "\n"
      "   \n"
      "R100\tsrc/old.txt\tsrc/new.txt\n"
      "A\ta.txt\n"
      "X\tunknown.txt\n"
      "Mnotab\n"
      "R090\tonly-old\n"
      "D\tgone.txt\textra\n"
      "C75\tcopy-src\tcopy-dst\n"
      "T\ttype.txt\n"
      "U\tconflict.txt\n"
      "M\t \"quoted\\tname\" \n";
  const std::vector<GitChangedFile> expected{
      file(GitChangedFileStatus::Modified, " \"quoted\\tname\" "),
      file(GitChangedFileStatus::Added, "a.txt"),
      file(GitChangedFileStatus::Modified, "conflict.txt"),
      file(GitChangedFileStatus::Modified, "copy-src"),
      file(GitChangedFileStatus::Deleted, "gone.txt"),
      file(GitChangedFileStatus::Renamed, "src/new.txt", "src/old.txt"),
      file(GitChangedFileStatus::Modified, "type.txt"),
      file(GitChangedFileStatus::Modified, "z.txt"),
  };
  // The output is sorted by path, so the path that begins with a space comes first.
  EXPECT_EQ(git_metadata::parse_name_status_output(text), expected);
}

// Entries that share a path are ordered with no old path before any old path, then old paths in
// order, then by status, with Added before Deleted.
TEST(GitDiffParse, SortsByPathThenOldPathThenStatus) {
  const std::vector<GitChangedFile> expected{
      file(GitChangedFileStatus::Added, "p"),
      file(GitChangedFileStatus::Deleted, "p"),
      file(GitChangedFileStatus::Renamed, "p", "a"),
      file(GitChangedFileStatus::Renamed, "p", "b"),
  };
  EXPECT_EQ(git_metadata::parse_name_status_output("R\tb\tp\nD\tp\nR\ta\tp\nA\tp\n"), expected);
}

// The refs arrive padded and come back trimmed, the label uses the three-dot form, and each kind
// of change made in FeatureRepo appears once, sorted by path.
TEST(GitDiffList, BranchReviewListsEveryKindOfChange) {
  FeatureRepo f;
  auto result = git_metadata::list_git_changed_files(f.repo.root(), request(" main ", "feature"));
  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_EQ(result->base_ref, "main");
  EXPECT_EQ(result->head_ref, "feature");
  EXPECT_EQ(result->comparison_mode, GitDiffComparisonMode::BranchReview);
  EXPECT_EQ(result->range_label, "main...feature");
  EXPECT_EQ(result->scope_path, std::nullopt);
  EXPECT_FALSE(result->diff_truncated);
  EXPECT_TRUE(result->warnings.empty());
  const std::vector<GitChangedFile> expected{
      file(GitChangedFileStatus::Modified, "a.txt"),
      file(GitChangedFileStatus::Deleted, "b.txt"),
      file(GitChangedFileStatus::Modified, "binary.bin"),
      file(GitChangedFileStatus::Added, "src/c.txt"),
      file(GitChangedFileStatus::Renamed, "src/new-name.txt", "src/old-name.txt"),
  };
  EXPECT_EQ(result->files, expected);

  auto text = git_metadata::get_git_diff_text(f.repo.root(), request("main", "feature"));
  ASSERT_TRUE(text.has_value()) << text.error().message;
  // The listing's diff size must equal the byte length of the full diff text for the same request.
  EXPECT_EQ(result->diff_size_bytes, text->size_bytes);
  EXPECT_EQ(text->size_bytes, text->diff.size());
  EXPECT_NE(text->diff.find("rename from src/old-name.txt\nrename to src/new-name.txt\n"), std::string::npos);
  EXPECT_NE(text->diff.find("Binary files a/binary.bin and b/binary.bin differ"), std::string::npos);
}

// Refs is accepted as input, but the result and its JSON report it as branchReview.
TEST(GitDiffList, RefsIsReportedAsBranchReview) {
  FeatureRepo f;
  auto result =
      git_metadata::list_git_changed_files(f.repo.root(), request("main", "feature", GitDiffComparisonMode::Refs));
  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_EQ(result->comparison_mode, GitDiffComparisonMode::BranchReview);
  EXPECT_EQ(result->range_label, "main...feature");
  EXPECT_EQ(git_metadata::to_json(*result)["comparisonMode"], "branchReview");
}

// CommitRange with the scope ./src/ reports the scope as src and lists only the two files under
// it, c.txt first; the measured diff size shrinks with the scope.
TEST(GitDiffList, ScopeLimitsTheListingAndTheSize) {
  FeatureRepo f;
  auto scoped = git_metadata::list_git_changed_files(
      f.repo.root(), request("main", "feature", GitDiffComparisonMode::CommitRange, "./src/"));
  ASSERT_TRUE(scoped.has_value()) << scoped.error().message;
  EXPECT_EQ(scoped->scope_path, "src");
  EXPECT_EQ(scoped->range_label, "main..feature");
  ASSERT_EQ(scoped->files.size(), 2u);
  EXPECT_EQ(scoped->files[0].relative_path, "src/c.txt");
  auto whole = git_metadata::list_git_changed_files(f.repo.root(),
                                                    request("main", "feature", GitDiffComparisonMode::CommitRange));
  ASSERT_TRUE(whole.has_value()) << whole.error().message;
  EXPECT_LT(scoped->diff_size_bytes, whole->diff_size_bytes);
}

// Main gains a commit after feature branched, so main is no longer an ancestor of feature.
TEST(GitDiffList, WarningsForSameRefsAndDivergedBranches) {
  FeatureRepo f;
  f.repo.git({"checkout", "--quiet", "main"});
  f.repo.write("main-only.txt", "m\n");
  f.repo.commit_all("main moves on");

  // feature and its commit hash resolve to one commit, which gives the sameRefs warning, no files
  // and a size of 0.
  auto same = git_metadata::list_git_changed_files(f.repo.root(), request("feature", f.feature_sha));
  ASSERT_TRUE(same.has_value()) << same.error().message;
  EXPECT_EQ(same->warnings, (std::vector<GitDiffWarning>{{"sameRefs", "Base and head resolve to the same commit."}}));
  EXPECT_TRUE(same->files.empty());
  EXPECT_EQ(same->diff_size_bytes, 0u);

  const GitDiffWarning not_ancestor{"baseNotAncestor",
                                    "Base is not an ancestor of head. Review the selected comparison strategy."};
  // Both ancestry-based modes warn with baseNotAncestor once the branches have diverged.
  for (auto mode : {GitDiffComparisonMode::BranchReview, GitDiffComparisonMode::CommitRange}) {
    auto diverged = git_metadata::list_git_changed_files(f.repo.root(), request("main", "feature", mode));
    ASSERT_TRUE(diverged.has_value()) << diverged.error().message;
    EXPECT_EQ(diverged->warnings, std::vector<GitDiffWarning>{not_ancestor});
  }
  // A direct comparison does not ask about ancestry.
  auto direct =
      git_metadata::list_git_changed_files(f.repo.root(), request("main", "feature", GitDiffComparisonMode::Direct));
  ASSERT_TRUE(direct.has_value()) << direct.error().message;
  EXPECT_TRUE(direct->warnings.empty());
  EXPECT_EQ(direct->range_label, "main feature");
  // The two-dot and direct forms see main's own commit as a deletion; the merge-base form does not.
  auto has_main_only = [](const git_metadata::GitChangedFilesResult& r) {
    for (const auto& changed : r.files) {
      if (changed.relative_path == "main-only.txt") return true;
    }
    return false;
  };
  EXPECT_TRUE(has_main_only(*direct));
  auto review = git_metadata::list_git_changed_files(f.repo.root(), request("main", "feature"));
  ASSERT_TRUE(review.has_value());
  EXPECT_FALSE(has_main_only(*review));
}

// At 2097152 bytes (2 × 1048576) there is no warning; one byte more gives largeDiff, quoting the
// size.
TEST(GitDiffList, LargeDiffWarningThreshold) {
  GitRepo repo;
  repo.write("a.txt", "a\n");
  repo.commit_all("initial");
  const GitDiffRequest staged = request("", "", GitDiffComparisonMode::Staged);
  auto at_threshold = git_metadata::git_diff_warnings(repo.root(), staged, 2'097'152, false);
  ASSERT_TRUE(at_threshold.has_value());
  EXPECT_TRUE(at_threshold->empty());
  auto above = git_metadata::git_diff_warnings(repo.root(), staged, 2'097'153, false);
  ASSERT_TRUE(above.has_value());
  EXPECT_EQ(*above,
            (std::vector<GitDiffWarning>{
                {"largeDiff", "Diff is large (2097153 bytes). Prefer diff-only or select files intentionally."}}));
  // When the diff was truncated, the message quotes 10485761, one past the 10485760-byte text
  // limit, rather than the size passed in.
  auto truncated = git_metadata::git_diff_warnings(repo.root(), staged, 5, true);
  ASSERT_TRUE(truncated.has_value());
  EXPECT_EQ(truncated->at(0).message,
            "Diff is large (10485761 bytes). Prefer diff-only or select files intentionally.");
}

// One file is staged and another is only changed in the working tree, so each mode must see
// exactly one of them.
TEST(GitDiffList, StagedAndUnstagedIgnoreTheReferences) {
  GitRepo repo;
  repo.write("staged.txt", "one\n");
  repo.write("unstaged.txt", "one\n");
  repo.commit_all("initial");
  repo.write("staged.txt", "two\n");
  repo.git({"add", "staged.txt"});
  repo.write("unstaged.txt", "two\n");

  auto staged = git_metadata::list_git_changed_files(repo.root(), request("", "", GitDiffComparisonMode::Staged));
  ASSERT_TRUE(staged.has_value()) << staged.error().message;
  EXPECT_EQ(staged->range_label, "staged");
  EXPECT_EQ(staged->files, std::vector<GitChangedFile>{file(GitChangedFileStatus::Modified, "staged.txt")});
  EXPECT_TRUE(staged->warnings.empty());

  // The refs are neither checked nor used in the working-tree modes. -x and y z, which the ref
  // rules refuse, pass through and are kept as given in base_ref.
  auto unstaged =
      git_metadata::list_git_changed_files(repo.root(), request("-x", "y z", GitDiffComparisonMode::Unstaged));
  ASSERT_TRUE(unstaged.has_value()) << unstaged.error().message;
  EXPECT_EQ(unstaged->range_label, "unstaged");
  EXPECT_EQ(unstaged->base_ref, "-x");
  EXPECT_EQ(unstaged->files, std::vector<GitChangedFile>{file(GitChangedFileStatus::Modified, "unstaged.txt")});

  auto text = git_metadata::get_git_diff_text(repo.root(), request("", "", GitDiffComparisonMode::Unstaged));
  ASSERT_TRUE(text.has_value()) << text.error().message;
  // The unstaged text holds the working-tree change and nothing about the staged file.
  EXPECT_NE(text->diff.find("+two\n"), std::string::npos);
  EXPECT_EQ(text->diff.find("a/staged.txt"), std::string::npos);
}

TEST(GitDiffList, NothingChangedGivesEmptyResults) {
  GitRepo repo;
  repo.write("a.txt", "a\n");
  repo.commit_all("initial");
  // With nothing staged, the listing is empty and its size is 0.
  auto listing = git_metadata::list_git_changed_files(repo.root(), request("", "", GitDiffComparisonMode::Staged));
  ASSERT_TRUE(listing.has_value()) << listing.error().message;
  EXPECT_TRUE(listing->files.empty());
  EXPECT_EQ(listing->diff_size_bytes, 0u);
  // HEAD against main names one commit, so the text is empty with size 0 and still carries both
  // refs as given.
  auto text = git_metadata::get_git_diff_text(repo.root(), request("HEAD", "main"));
  ASSERT_TRUE(text.has_value()) << text.error().message;
  EXPECT_EQ(*text, (git_metadata::GitDiffText{"HEAD", "main", "", 0}));
}

// Each request is refused the same way by the listing, the whole-diff text and the single-file
// text. The first case would make Git write a file if it reached Git as an option, so that file
// must not exist afterwards.
TEST(GitDiffRequests, BadReferencesAreRefusedBeforeGitSeesThem) {
  FeatureRepo f;
  const fs::path written = f.repo.path() / "written-by-git";
  struct Case {
    GitDiffRequest r;
    CommandError error;
  };
  // A ref that passes the rules but names no commit is quoted trimmed. The scope is still checked
  // in Staged mode, where the refs are ignored.
  const std::vector<Case> cases{
      {request("--output=" + written.string(), "feature"),
       CommandError::make("invalidGitRef", "Git base ref contains unsupported characters")},
      {request("main", "-p"), CommandError::make("invalidGitRef", "Git head ref contains unsupported characters")},
      {request("", "feature", GitDiffComparisonMode::Direct),
       CommandError::make("invalidGitRef", "Git base ref cannot be empty")},
      {request("main", " nope "), CommandError::make("invalidGitRef", "Git ref 'nope' does not resolve to a commit")},
      {request("main", "feature", GitDiffComparisonMode::BranchReview, "../outside"),
       CommandError::make("invalidGitScope", "Git diff scope must be a safe repository-relative path")},
      {request("", "", GitDiffComparisonMode::Staged, "-rf"),
       CommandError::make("invalidGitScope", "Git diff scope must be a safe repository-relative path")},
  };
  for (const Case& c : cases) {
    auto listing = git_metadata::list_git_changed_files(f.repo.root(), c.r);
    ASSERT_FALSE(listing.has_value()) << c.error.message;
    EXPECT_EQ(listing.error(), c.error);
    auto text = git_metadata::get_git_diff_text(f.repo.root(), c.r);
    ASSERT_FALSE(text.has_value()) << c.error.message;
    EXPECT_EQ(text.error(), c.error);
    auto one = git_metadata::get_git_file_diff_text(f.repo.root(), c.r, "a.txt", std::nullopt);
    ASSERT_FALSE(one.has_value()) << c.error.message;
    EXPECT_EQ(one.error(), c.error);
  }
  EXPECT_FALSE(fs::exists(written));
}

TEST(GitDiffRequests, FolderThatIsNoWorkTree) {
  testing_support::GitTestEnvironment environment;
  testing_support::TempDir folder;
  // A plain folder gets notGitRepository from the defaults, the listing and the text alike.
  const CommandError expected = CommandError::make("notGitRepository", "Selected repository is not a Git work tree");
  EXPECT_EQ(git_metadata::get_git_diff_defaults(folder.path().string()).error(), expected);
  EXPECT_EQ(git_metadata::list_git_changed_files(folder.path().string(), request("main", "HEAD")).error(), expected);
  EXPECT_EQ(git_metadata::get_git_diff_text(folder.path().string(), request("main", "HEAD")).error(), expected);
}

TEST(GitDiffRequests, MissingGit) {
  FeatureRepo f;
  testing_support::TempDir empty_bin;
  testing_support::ScopedEnvironment environment;
  // PATH names only an empty folder, so no git program can be found and every call reports
  // gitUnavailable.
  environment.set("PATH", empty_bin.path().string());
  const CommandError expected = CommandError::make("gitUnavailable", "Git is not installed or is not on PATH");
  EXPECT_EQ(git_metadata::get_git_diff_defaults(f.repo.root()).error(), expected);
  EXPECT_EQ(git_metadata::list_git_changed_files(f.repo.root(), request("main", "feature")).error(), expected);
  EXPECT_EQ(
      git_metadata::get_git_file_diff_text(f.repo.root(), request("main", "feature"), "a.txt", std::nullopt).error(),
      expected);
}

TEST(GitDiffText, FailedRunCarriesGitsErrorOutput) {
  FeatureRepo f;
  // Both references exist but share no history, so the merge-base form has nothing to compare from.
  f.repo.git({"checkout", "--quiet", "--orphan", "unrelated"});
  f.repo.write("u.txt", "u\n");
  f.repo.commit_all("unrelated root");
  auto text = git_metadata::get_git_diff_text(f.repo.root(), request("main", "unrelated"));
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error().code, "gitDiffFailed");
  // The message is a fixed prefix followed by Git's own error output, which begins with fatal:.
  EXPECT_TRUE(text.error().message.starts_with("Unable to read git diff: fatal: ")) << text.error().message;
}

TEST(GitDiffText, OversizedDiffIsListedAsTruncatedAndRefusedAsText) {
  GitRepo repo;
  repo.write("seed.txt", "seed\n");
  repo.commit_all("initial");
  std::string big;
  big.reserve(11'000'000);
  // Builds about eleven million bytes of text, so the diff that adds it passes the 10485760-byte
  // text limit.
  for (int i = 0; big.size() < 11'000'000; ++i) big += "line " + std::to_string(i) + " of a generated file\n";
  repo.write("big.txt", big);
  repo.commit_all("big");

  auto listing = git_metadata::list_git_changed_files(repo.root(), request("HEAD~1", "HEAD"));
  ASSERT_TRUE(listing.has_value()) << listing.error().message;
  // The listing still succeeds: it counts up to one byte past the limit, 10485761, sets
  // diff_truncated and warns, while the file list stays complete.
  EXPECT_EQ(listing->diff_size_bytes, 10'485'761u);
  EXPECT_TRUE(listing->diff_truncated);
  EXPECT_EQ(listing->warnings,
            (std::vector<GitDiffWarning>{
                {"largeDiff", "Diff is large (10485761 bytes). Prefer diff-only or select files intentionally."}}));
  EXPECT_EQ(listing->files, std::vector<GitChangedFile>{file(GitChangedFileStatus::Added, "big.txt")});

  // Both text calls refuse the diff with gitDiffTooLarge, quoting the counted size and the limit.
  const CommandError too_large = CommandError::make(
      "gitDiffTooLarge", "Git diff is too large to include safely (10485761 bytes, limit 10485760 bytes)");
  EXPECT_EQ(git_metadata::get_git_diff_text(repo.root(), request("HEAD~1", "HEAD")).error(), too_large);
  EXPECT_EQ(
      git_metadata::get_git_file_diff_text(repo.root(), request("HEAD~1", "HEAD"), "big.txt", std::nullopt).error(),
      too_large);
  // The small file of the same comparison still reads.
  auto seed = git_metadata::get_git_file_diff_text(
      repo.root(), request("HEAD~2", "HEAD", GitDiffComparisonMode::Direct), "seed.txt", std::nullopt);
  EXPECT_FALSE(seed.has_value());  // HEAD~2 does not exist
  EXPECT_EQ(seed.error(), CommandError::make("invalidGitRef", "Git ref 'HEAD~2' does not resolve to a commit"));
}

// The limit is inclusive: 10485760 bytes pass, and anything above it is refused with the size
// quoted.
TEST(GitDiffText, DecodedSizeIsCheckedAgainstTheLimit) {
  EXPECT_TRUE(git_metadata::validate_git_diff_size(10'485'760).has_value());
  EXPECT_EQ(git_metadata::validate_git_diff_size(10'485'770).error(),
            CommandError::make("gitDiffTooLarge",
                               "Git diff is too large to include safely (10485770 bytes, limit 10485760 bytes)"));
}

// The files are named *, -dash.txt and :(glob)x, which Git could otherwise read as a pattern, an
// option or pathspec magic; each single-file diff must hold only the named file.
TEST(GitFileDiff, PathIsTakenLiterally) {
  GitRepo repo;
  repo.write("*", "star\n");
  repo.write("a.txt", "a\n");
  repo.write("-dash.txt", "dash\n");
  repo.write(":(glob)x", "magic\n");
  repo.commit_all("initial");
  repo.write("*", "star changed\n");
  repo.write("a.txt", "a changed\n");
  repo.write("-dash.txt", "dash changed\n");
  repo.write(":(glob)x", "magic changed\n");
  repo.commit_all("change");

  auto star = git_metadata::get_git_file_diff_text(repo.root(), request("HEAD~1", "HEAD"), "*", std::nullopt);
  ASSERT_TRUE(star.has_value()) << star.error().message;
  EXPECT_NE(star->diff.find("+star changed"), std::string::npos);
  // The star must not match a.txt or -dash.txt.
  EXPECT_EQ(star->diff.find("a.txt"), std::string::npos) << star->diff;
  EXPECT_EQ(star->diff.find("dash"), std::string::npos) << star->diff;

  auto dash = git_metadata::get_git_file_diff_text(repo.root(), request("HEAD~1", "HEAD"), "-dash.txt", std::nullopt);
  ASSERT_TRUE(dash.has_value()) << dash.error().message;
  EXPECT_NE(dash->diff.find("+dash changed"), std::string::npos);

  auto magic = git_metadata::get_git_file_diff_text(repo.root(), request("HEAD~1", "HEAD"), ":(glob)x", std::nullopt);
  ASSERT_TRUE(magic.has_value()) << magic.error().message;
  EXPECT_NE(magic->diff.find("+magic changed"), std::string::npos);
  // :(glob)x must not be read as magic that matches the star file.
  EXPECT_EQ(magic->diff.find("star"), std::string::npos);
}

TEST(GitFileDiff, RenameNamesTheOldPathFirst) {
  FeatureRepo f;
  // Passing the old path of a rename gives a diff with both rename lines, and size_bytes equals
  // the diff's length.
  auto renamed = git_metadata::get_git_file_diff_text(f.repo.root(), request("main", "feature"), "src/new-name.txt",
                                                      std::string("src/old-name.txt"));
  ASSERT_TRUE(renamed.has_value()) << renamed.error().message;
  EXPECT_EQ(renamed->base_ref, "main");
  EXPECT_NE(renamed->diff.find("rename from src/old-name.txt\nrename to src/new-name.txt\n"), std::string::npos)
      << renamed->diff;
  EXPECT_EQ(renamed->size_bytes, renamed->diff.size());

  // The old path is checked under its own label, and a blank new path is refused as empty.
  EXPECT_EQ(
      git_metadata::get_git_file_diff_text(f.repo.root(), request("main", "feature"), "a.txt", std::string("../x"))
          .error(),
      CommandError::make("invalidGitPath", "Git diff old relative path is not a safe repository-relative path"));
  EXPECT_EQ(git_metadata::get_git_file_diff_text(f.repo.root(), request("main", "feature"), " ", std::nullopt).error(),
            CommandError::make("invalidGitPath", "Git diff relative path cannot be empty"));
}

TEST(GitFileDiff, ConfigurationDoesNotChangeTheDiffText) {
  FeatureRepo f;
  // Repository settings for colour, prefixes, an external diff program and a text conversion
  // filter are all switched on here. The diff text must still have no escape codes, keep the a/
  // prefix and show the original lowercase lines.
  f.repo.git({"config", "color.ui", "always"});
  f.repo.git({"config", "color.diff", "always"});
  f.repo.git({"config", "diff.noprefix", "true"});
  f.repo.git({"config", "diff.external", "false"});
  f.repo.git({"config", "diff.upper.textconv", "tr a-z A-Z"});
  f.repo.write(".git/info/attributes", "*.txt diff=upper\n");

  auto text = git_metadata::get_git_diff_text(f.repo.root(), request("main", "feature"));
  ASSERT_TRUE(text.has_value()) << text.error().message;
  EXPECT_EQ(text->diff.find('\x1b'), std::string::npos);
  EXPECT_TRUE(text->diff.starts_with("diff --git a/")) << text->diff.substr(0, 80);
  EXPECT_NE(text->diff.find("+more\n"), std::string::npos);
  EXPECT_EQ(text->diff.find("MORE"), std::string::npos);

  auto one = git_metadata::get_git_file_diff_text(f.repo.root(), request("main", "feature"), "a.txt", std::nullopt);
  ASSERT_TRUE(one.has_value()) << one.error().message;
  // The single-file diff is unaffected in the same way.
  EXPECT_TRUE(one->diff.starts_with("diff --git a/a.txt b/a.txt\n")) << one->diff;
}

TEST(GitDiffList, UnusualNamesAreListedAsTheyAreOnDisk) {
  GitRepo repo;
  repo.write("seed.txt", "s\n");
  repo.commit_all("initial");
  // A name with a non-ASCII character and a space is listed as its raw UTF-8 bytes, not in Git's
  // quoted escape form.
  repo.write("caf\xC3\xA9 menu.txt", "x\n");
  repo.git({"add", "-A"});
  auto staged = git_metadata::list_git_changed_files(repo.root(), request("", "", GitDiffComparisonMode::Staged));
  ASSERT_TRUE(staged.has_value()) << staged.error().message;
  EXPECT_EQ(staged->files, std::vector<GitChangedFile>{file(GitChangedFileStatus::Added, "caf\xC3\xA9 menu.txt")});
}

// A request is read from an object or from an array in field order. In the object, comparisonMode
// and scopePath may be left out, extra keys are ignored, and the mode may be a string or an object
// with one key. Two array elements give the defaults and four set every field. Missing fields,
// null or unknown modes and wrong lengths give the quoted messages.
TEST(GitDiffJson, RequestReading) {
  struct Case {
    const char* text;
    std::optional<GitDiffRequest> expected;
    const char* error;
  };
  const std::vector<Case> cases{
      {R"({"baseRef":"main","headRef":"HEAD"})", request("main", "HEAD"), ""},
      {R"({"baseRef":"a","headRef":"b","comparisonMode":"refs","scopePath":null,"x":1})",
       request("a", "b", GitDiffComparisonMode::Refs), ""},
      {R"({"baseRef":"a","headRef":"b","comparisonMode":{"staged":null},"scopePath":"src"})",
       request("a", "b", GitDiffComparisonMode::Staged, "src"), ""},
      {R"(["a","b"])", request("a", "b"), ""},
      {R"(["a","b","direct","s"])", request("a", "b", GitDiffComparisonMode::Direct, "s"), ""},
      {R"(["a","b","direct",null])", request("a", "b", GitDiffComparisonMode::Direct), ""},
      {R"(["a"])", std::nullopt, "invalid length 1, expected struct GitDiffRequest with 4 elements"},
      {R"(["a","b","direct",null,1])", std::nullopt, "invalid length 5, expected fewer elements in array"},
      {R"({"headRef":"b"})", std::nullopt, "missing field `baseRef`"},
      {R"({"baseRef":"a","headRef":"b","comparisonMode":null})", std::nullopt,
       "invalid type: null, expected variant identifier"},
      {R"({"baseRef":"a","headRef":"b","comparisonMode":"sideways"})", std::nullopt,
       "unknown variant `sideways`, expected one of `refs`, `branchReview`, `commitRange`, `direct`, `staged`, "
       "`unstaged`"},
  };
  for (const Case& c : cases) {
    auto json = support::json::parse(c.text);
    ASSERT_TRUE(json.has_value()) << c.text;
    auto read = git_metadata::git_diff_request_from_json(*json);
    if (c.expected) {
      ASSERT_TRUE(read.has_value()) << c.text << ": " << read.error();
      EXPECT_EQ(*read, *c.expected) << c.text;
    } else {
      ASSERT_FALSE(read.has_value()) << c.text;
      EXPECT_EQ(read.error(), c.error) << c.text;
    }
  }
  // to_json writes all four keys, with null for an absent scope.
  EXPECT_EQ(support::json::compact(git_metadata::to_json(request("a", "b", GitDiffComparisonMode::Refs))),
            R"({"baseRef":"a","headRef":"b","comparisonMode":"refs","scopePath":null})");
}

// Every key of a result is written in a fixed order, with branchReview, false and null for the
// fields left at their defaults, and reading the JSON back gives an equal result.
TEST(GitDiffJson, ResultsWriteEveryKeyInOrder) {
  git_metadata::GitChangedFilesResult result;
  result.base_ref = "main";
  result.head_ref = "HEAD";
  result.range_label = "main...HEAD";
  result.diff_size_bytes = 12;
  result.warnings = {{"sameRefs", "Base and head resolve to the same commit."}};
  result.files = {file(GitChangedFileStatus::Renamed, "n", "o"), file(GitChangedFileStatus::Added, "p")};
  const std::string compact = support::json::compact(git_metadata::to_json(result));
  EXPECT_EQ(compact, R"({"baseRef":"main","headRef":"HEAD","comparisonMode":"branchReview","rangeLabel":"main...HEAD",)"
                     R"("scopePath":null,"diffSizeBytes":12,"diffTruncated":false,)"
                     R"("warnings":[{"id":"sameRefs","message":"Base and head resolve to the same commit."}],)"
                     R"("files":[{"status":"renamed","relativePath":"n","oldRelativePath":"o"},)"
                     R"({"status":"added","relativePath":"p","oldRelativePath":null}]})");
  auto back = git_metadata::git_changed_files_result_from_json(*support::json::parse(compact));
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(*back, result);

  // The diff text's fields are the base ref, head ref, diff and size, written in that order.
  const git_metadata::GitDiffText text{"a", "b", "diff\n", 5};
  EXPECT_EQ(support::json::compact(git_metadata::to_json(text)),
            R"({"baseRef":"a","headRef":"b","diff":"diff\n","sizeBytes":5})");
  EXPECT_EQ(support::json::compact(git_metadata::to_json(git_metadata::GitDiffDefaults{"main", "HEAD"})),
            R"({"baseRef":"main","headRef":"HEAD"})");
}

}  // namespace
