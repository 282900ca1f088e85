#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "git_metadata.hpp"
#include "support/git_fixture.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using git_metadata::GitMetadata;
using testing_support::GitRepo;

GitMetadata not_a_repository(bool git_available) {
  GitMetadata expected;
  expected.git_available = git_available;
  return expected;
}

TEST(GitMetadataDetect, RepositoryWithoutCommitsNamesTheUnbornBranch) {
  GitRepo repo;
  auto metadata = git_metadata::detect_git_metadata(repo.root());
  ASSERT_TRUE(metadata.has_value()) << metadata.error().message;
  EXPECT_TRUE(metadata->is_git_repo);
  EXPECT_TRUE(metadata->git_available);
  EXPECT_EQ(metadata->branch, "main");
  EXPECT_EQ(metadata->commit_sha, std::nullopt);
  EXPECT_EQ(metadata->short_commit_sha, std::nullopt);
  EXPECT_EQ(metadata->remote_origin_url, std::nullopt);
  EXPECT_FALSE(metadata->dirty_working_tree);
}

TEST(GitMetadataDetect, CountsStagedUnstagedAndUntrackedChanges) {
  GitRepo repo;
  repo.write("unstaged.txt", "one\n");
  repo.write("staged.txt", "one\n");
  repo.write("both.txt", "one\n");
  const std::string sha = repo.commit_all("initial");
  repo.write("untracked.txt", "new\n");
  repo.write("unstaged.txt", "two\n");  // " M"
  repo.write("staged.txt", "two\n");    // "M "
  repo.git({"add", "staged.txt"});
  repo.write("both.txt", "two\n");  // "MM"
  repo.git({"add", "both.txt"});
  repo.write("both.txt", "three\n");
  repo.git({"remote", "add", "origin", "https://user:hunter2@example.com/team/repo.git?access_token=abc&ref=main"});

  auto metadata = git_metadata::detect_git_metadata(repo.root());
  ASSERT_TRUE(metadata.has_value()) << metadata.error().message;
  GitMetadata expected;
  expected.is_git_repo = true;
  expected.git_available = true;
  expected.branch = "main";
  expected.commit_sha = sha;
  expected.short_commit_sha = repo.git({"rev-parse", "--short", "HEAD"});
  expected.dirty_working_tree = true;
  expected.staged_changes_count = 2;
  expected.unstaged_changes_count = 2;
  expected.untracked_files_count = 1;
  expected.remote_origin_url = "https://***REDACTED***@example.com/team/repo.git?access_token=***REDACTED***&ref=main";
  EXPECT_EQ(*metadata, expected);
}

TEST(GitMetadataDetect, DetachedHeadHasNoBranch) {
  GitRepo repo;
  repo.write("a.txt", "a\n");
  const std::string sha = repo.commit_all("initial");
  repo.git({"checkout", "--quiet", "--detach"});
  auto metadata = git_metadata::detect_git_metadata(repo.root());
  ASSERT_TRUE(metadata.has_value()) << metadata.error().message;
  EXPECT_EQ(metadata->branch, std::nullopt);
  EXPECT_EQ(metadata->commit_sha, sha);
  EXPECT_FALSE(metadata->dirty_working_tree);
}

TEST(GitMetadataDetect, FolderOutsideAnyWorkTree) {
  testing_support::GitTestEnvironment environment;
  testing_support::TempDir folder;
  auto metadata = git_metadata::detect_git_metadata(folder.path().string());
  ASSERT_TRUE(metadata.has_value()) << metadata.error().message;
  EXPECT_EQ(*metadata, not_a_repository(true));
  EXPECT_EQ(git_metadata::ensure_git_repository(folder.path().string()).error(),
            settings::CommandError::make("notGitRepository", "Selected repository is not a Git work tree"));
}

TEST(GitMetadataDetect, AdministrativeDirectoryIsNoWorkTree) {
  GitRepo repo;
  auto metadata = git_metadata::detect_git_metadata((repo.path() / ".git").string());
  ASSERT_TRUE(metadata.has_value()) << metadata.error().message;
  EXPECT_EQ(*metadata, not_a_repository(true));
}

TEST(GitMetadataDetect, MissingGitIsANormalAnswer) {
  GitRepo repo;
  testing_support::TempDir empty_bin;
  testing_support::ScopedEnvironment environment;
  environment.set("PATH", empty_bin.path().string());
  auto metadata = git_metadata::detect_git_metadata(repo.root());
  ASSERT_TRUE(metadata.has_value()) << metadata.error().message;
  EXPECT_EQ(*metadata, not_a_repository(false));
  EXPECT_EQ(git_metadata::ensure_git_repository(repo.root()).error(),
            settings::CommandError::make("gitUnavailable", "Git is not installed or is not on PATH"));
}

TEST(GitMetadataDetect, GitThatCannotBeStartedIsAnExecutionFailure) {
  GitRepo repo;
  testing_support::TempDir bin;
  bin.write("git", "#!/bin/sh\nexit 0\n");  // present but not executable
  testing_support::ScopedEnvironment environment;
  environment.set("PATH", bin.path().string());
  auto metadata = git_metadata::detect_git_metadata(repo.root());
  ASSERT_FALSE(metadata.has_value());
  EXPECT_EQ(metadata.error(), settings::CommandError::make("gitExecutionFailed",
                                                           "Unable to execute git: Permission denied (os error 13)"));
}

TEST(GitMetadataDetect, InvalidPathFailsWithThePathError) {
  testing_support::TempDir folder;
  auto metadata = git_metadata::detect_git_metadata((folder.path() / "missing").string());
  ASSERT_FALSE(metadata.has_value());
  EXPECT_EQ(metadata.error().code, "pathMissing");
}

TEST(GitMetadataDetect, RepositoryConfigurationStartsNoProgramWhenOpened) {
  GitRepo repo;
  repo.write("a.txt", "a\n");
  repo.commit_all("initial");
  const fs::path marker = repo.path() / "fsmonitor-ran";
  const fs::path hook = repo.path() / ".git" / "monitor.sh";
  testing_support::TempDir scratch;
  scratch.write("monitor.sh", "#!/bin/sh\ntouch '" + marker.string() + "'\nexit 1\n");
  fs::copy_file(scratch.path() / "monitor.sh", hook);
  ::chmod(hook.c_str(), 0755);
  repo.git({"config", "core.fsmonitor", hook.string()});
  repo.write("a.txt", "changed\n");

  auto metadata = git_metadata::detect_git_metadata(repo.root());
  ASSERT_TRUE(metadata.has_value()) << metadata.error().message;
  EXPECT_EQ(metadata->unstaged_changes_count, 1u);
  EXPECT_FALSE(fs::exists(marker)) << "the repository's file-system monitor was started";

  // The hook is live: a plain git status would have run it.
  repo.git({"status", "--porcelain"});
  EXPECT_TRUE(fs::exists(marker));
}

TEST(GitMetadataDetect, LookingDoesNotWriteToTheRepository) {
  GitRepo repo;
  const fs::path tracked = repo.write("a.txt", "a\n");
  repo.commit_all("initial");
  const fs::path index = repo.path() / ".git" / "index";
  // Same content, new time stamp: a status that may write would refresh the index entry.
  fs::last_write_time(tracked, fs::last_write_time(tracked) + std::chrono::hours(1));
  const std::string before = testing_support::read_file(index);

  auto metadata = git_metadata::detect_git_metadata(repo.root());
  ASSERT_TRUE(metadata.has_value()) << metadata.error().message;
  EXPECT_FALSE(metadata->dirty_working_tree);
  EXPECT_EQ(testing_support::read_file(index), before);

  repo.git({"status", "--porcelain"});
  EXPECT_NE(testing_support::read_file(index), before) << "a plain status should have refreshed the index";
}

TEST(GitMetadataRemote, CredentialsAreRemovedFromTheAddress) {
  struct Case {
    const char* input;
    const char* expected;
  };
  const Case cases[] = {
      {"https://user:secret@github.com/org/repo.git", "https://***REDACTED***@github.com/org/repo.git"},
      {"ssh://git@github.com/org/repo.git", "ssh://***REDACTED***@github.com/org/repo.git"},
      {"https://a@b:pw@host:8443/p@th", "https://***REDACTED***@host:8443/p@th"},
      {"user:pw@host.example:org/repo.git", "***REDACTED***@host.example:org/repo.git"},
      {"git@github.com:org/repo.git", "git@github.com:org/repo.git"},
      {"/srv/git/repo.git", "/srv/git/repo.git"},
      {"  https://github.com/org/repo.git \n", "https://github.com/org/repo.git"},
      {"https://host/repo?api_key=1", "https://host/repo?api_key=***REDACTED***"},
  };
  for (const Case& c : cases) EXPECT_EQ(git_metadata::sanitize_remote_url(c.input), c.expected) << c.input;
}

TEST(GitMetadataRemote, SensitiveQueryValuesAreRedacted) {
  EXPECT_EQ(git_metadata::redact_sensitive_query(
                "https://h/r?access_token=a&Password=b&client_secret=c&api_key=d&monkey=e&ref=main&&TOKEN#frag"),
            "https://h/r?access_token=***REDACTED***&Password=***REDACTED***&client_secret=***REDACTED***"
            "&api_key=***REDACTED***&monkey=***REDACTED***&ref=main&&TOKEN#frag=***REDACTED***");
  EXPECT_EQ(git_metadata::redact_sensitive_query("https://h/r?ref=main&x=token#keep"),
            "https://h/r?ref=main&x=token#keep");
  EXPECT_EQ(git_metadata::redact_sensitive_query("https://h/r/token"), "https://h/r/token");
  EXPECT_EQ(git_metadata::redact_sensitive_query("https://h/r?"), "https://h/r?");
}

TEST(GitMetadataRunner, FailureMessageJoinsContextAndTrimmedErrorOutput) {
  EXPECT_EQ(git_metadata::git_failure_message("Unable to read git diff", "  \n\t"), "Unable to read git diff");
  EXPECT_EQ(git_metadata::git_failure_message("Unable to read git diff", "fatal: bad\n"),
            "Unable to read git diff: fatal: bad");
  EXPECT_EQ(git_metadata::git_failure_message("C", "\xff oops\n"), "C: \xEF\xBF\xBD oops");
}

TEST(GitMetadataRunner, ExecutionErrorsMapByKind) {
  EXPECT_EQ(git_metadata::git_execution_error(support::IoError::from_errno(ENOENT)),
            settings::CommandError::make("gitUnavailable", "Git is not installed or is not on PATH"));
  EXPECT_EQ(
      git_metadata::git_execution_error(support::IoError::from_errno(EACCES)),
      settings::CommandError::make("gitExecutionFailed", "Unable to execute git: Permission denied (os error 13)"));
}

TEST(GitMetadataRunner, BoundedRunKeepsExactlyTheLimitAndFailsOneBytePast) {
  GitRepo repo;
  const std::string exact = repo.git({"hash-object", "-w", repo.write("exact", std::string(10'485'760, 'x')).string()});
  const std::string over = repo.git({"hash-object", "-w", repo.write("over", std::string(10'485'761, 'x')).string()});

  auto kept = git_metadata::run_git_dynamic_limited_stdout(repo.root(), {"cat-file", "blob", exact});
  ASSERT_TRUE(kept.has_value()) << kept.error().message;
  EXPECT_TRUE(kept->status.success());
  EXPECT_EQ(kept->out.bytes.size(), 10'485'760u);

  auto refused = git_metadata::run_git_dynamic_limited_stdout(repo.root(), {"cat-file", "blob", over});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(),
            settings::CommandError::make(
                "gitDiffTooLarge", "Git diff is too large to include safely (10485761 bytes, limit 10485760 bytes)"));
}

TEST(GitMetadataRunner, BoundedRunSurvivesAFloodOnTheErrorStream) {
  GitRepo repo;
  auto output = git_metadata::run_git_dynamic_limited_stdout(
      repo.root(), {"-c", "alias.noisy=!head -c 300000 /dev/zero | tr '\\0' e >&2; echo finished", "noisy"});
  ASSERT_TRUE(output.has_value()) << output.error().message;
  EXPECT_TRUE(output->status.success()) << output->status.describe();
  EXPECT_EQ(output->out.bytes, "finished\n");
  EXPECT_EQ(output->err.bytes, std::string(65'536, 'e'));
}

TEST(GitMetadataJson, WritesEveryKeyInOrder) {
  GitMetadata metadata;
  metadata.is_git_repo = true;
  metadata.branch = "main";
  metadata.staged_changes_count = 3;
  metadata.git_available = true;
  EXPECT_EQ(git_metadata::to_json(metadata).dump(),
            R"({"isGitRepo":true,"branch":"main","commitSha":null,"shortCommitSha":null,"dirtyWorkingTree":false,)"
            R"("stagedChangesCount":3,"unstagedChangesCount":0,"untrackedFilesCount":0,"remoteOriginUrl":null,)"
            R"("gitAvailable":true,"dirtyWorkingTreeKnown":true})");
}

}  // namespace

namespace {

using support::json::Json;

TEST(GitMetadataJson, ReadsBackWhatItWrites) {
  GitMetadata metadata;
  metadata.is_git_repo = true;
  metadata.branch = "feature/x";
  metadata.commit_sha = "0123456789abcdef0123456789abcdef01234567";
  metadata.short_commit_sha = "0123456";
  metadata.dirty_working_tree = true;
  metadata.staged_changes_count = 1;
  metadata.unstaged_changes_count = 2;
  metadata.untracked_files_count = 3;
  metadata.remote_origin_url = "git@github.com:org/repo.git";
  metadata.git_available = true;
  auto read = git_metadata::git_metadata_from_json(git_metadata::to_json(metadata));
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(*read, metadata);

  const Json object = git_metadata::to_json(metadata);
  Json array = Json::array();
  for (const auto& item : object.items()) array.push_back(item.value());
  auto from_array = git_metadata::git_metadata_from_json(array);
  ASSERT_TRUE(from_array.has_value()) << from_array.error();
  EXPECT_EQ(*from_array, metadata);

  // An unknown working-tree state survives the round trip; a record stored before the state could
  // be unknown (ten members, or ten elements) reads as known.
  metadata.dirty_working_tree_known = false;
  auto unknown = git_metadata::git_metadata_from_json(git_metadata::to_json(metadata));
  ASSERT_TRUE(unknown.has_value()) << unknown.error();
  EXPECT_EQ(*unknown, metadata);
  Json stored = git_metadata::to_json(metadata);
  stored.erase("dirtyWorkingTreeKnown");
  array.erase(array.size() - 1);
  for (const Json& old : {stored, array}) {
    auto read_old = git_metadata::git_metadata_from_json(old);
    ASSERT_TRUE(read_old.has_value()) << read_old.error();
    EXPECT_TRUE(read_old->dirty_working_tree_known) << old.dump();
  }
}

TEST(GitMetadataJson, ReaderErrors) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {R"({"branch":null})", "missing field `isGitRepo`"},
      {R"({"isGitRepo":false,"stagedChangesCount":0,"unstagedChangesCount":0,"untrackedFilesCount":0,"gitAvailable":true})",
       "missing field `dirtyWorkingTree`"},
      {R"({"isGitRepo":false,"dirtyWorkingTree":false,"stagedChangesCount":0,"unstagedChangesCount":0,"untrackedFilesCount":0})",
       "missing field `gitAvailable`"},
      {R"({"isGitRepo":"yes"})", "invalid type: string \"yes\", expected a boolean"},
      {R"([false,null,null,null,false,0,0,0,null])", "invalid length 9, expected struct GitMetadata with 10 elements"},
      {R"("text")", "invalid type: string \"text\", expected struct GitMetadata"},
  };
  for (const Case& c : cases) {
    auto json = support::json::parse(c.text);
    ASSERT_TRUE(json.has_value()) << c.text;
    auto read = git_metadata::git_metadata_from_json(*json);
    ASSERT_FALSE(read.has_value()) << c.text;
    EXPECT_EQ(read.error(), c.error) << c.text;
  }
  auto minimal = support::json::parse(
      R"({"isGitRepo":false,"dirtyWorkingTree":false,"stagedChangesCount":0,"unstagedChangesCount":0,)"
      R"("untrackedFilesCount":0,"gitAvailable":false,"unknown":1})");
  auto read = git_metadata::git_metadata_from_json(*minimal);
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(*read, not_a_repository(false));
}

}  // namespace
