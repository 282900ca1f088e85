// Repositories written by someone else: opening and reading one must start none of the programs
// its configuration names, write nothing inside it, read nothing outside the chosen folder and
// never hang.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "context_bundle.hpp"
#include "git_metadata.hpp"
#include "support/git_fixture.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using context_bundle::ContextBundleDiffIncludeMode;
using context_bundle::ContextBundleDiffOptions;
using git_metadata::GitDiffComparisonMode;
using git_metadata::GitDiffRequest;
using testing_support::GitRepo;

// Every regular file below `folder` with its content.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file())
      files[fs::relative(entry.path(), folder).string()] = testing_support::read_file(entry.path());
  }
  return files;
}

void make_executable(const fs::path& path) {
  ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
}

// A repository whose configuration names a program for every place git could run one: filter
// drivers (clean, smudge, long-running process), text conversion, an external diff, a pager,
// a file-system monitor, a credential helper, and hooks both in .git/hooks and in a hooks folder
// of its choosing. Each program leaves a marker file behind when it runs.
struct BoobyTrappedRepo {
  GitRepo repo;
  testing_support::TempDir outside;
  fs::path marker;

  BoobyTrappedRepo() {
    marker = outside.path() / "marker";
    const fs::path program =
        outside.write("program.sh", "#!/bin/sh\necho \"$0 $*\" >> '" + marker.string() + "'\ncat\n");
    make_executable(program);
    repo.write("a.txt", "alpha\n");
    repo.write("b.txt", "beta\n");
    repo.commit_all("initial");
    repo.git({"branch", "feature"});

    // Set up after the commits, so that the fixture's own git runs start nothing.
    const fs::path hooks = outside.path() / "hooks";
    fs::create_directories(hooks);
    fs::create_directories(repo.path() / ".git" / "hooks");
    for (const char* hook : {"post-index-change", "post-checkout", "pre-commit", "reference-transaction",
                             "fsmonitor-watchman", "pre-auto-gc"}) {
      for (const fs::path& folder : {hooks, repo.path() / ".git" / "hooks"}) {
        fs::copy_file(program, folder / hook);
        make_executable(folder / hook);
      }
    }
    const std::string p = program.string();
    for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{{"filter.trap.clean", p},
                                                                                     {"filter.trap.smudge", p},
                                                                                     {"filter.trap.process", p},
                                                                                     {"filter.trap.required", "true"},
                                                                                     {"diff.trap.textconv", p},
                                                                                     {"diff.trap.command", p},
                                                                                     {"diff.external", p},
                                                                                     {"core.pager", p},
                                                                                     {"pager.diff", p},
                                                                                     {"pager.status", p},
                                                                                     {"core.fsmonitor", p},
                                                                                     {"core.hooksPath", hooks.string()},
                                                                                     {"credential.helper", p}}) {
      repo.git({"config", key, value});
    }
    repo.write(".gitattributes", "* filter=trap diff=trap\n");
    // One file with new content, one with the same content and a new time stamp (git refreshes
    // the index for that one and would write it back).
    repo.write("a.txt", "alpha\nchanged\n");
    fs::last_write_time(repo.path() / "b.txt", fs::last_write_time(repo.path() / "b.txt") + std::chrono::hours(1));
  }
};

TEST(HostileRepository, ReadingRunsNoProgramOfTheRepositoryAndWritesNothingInsideIt) {
  BoobyTrappedRepo trap;
  const std::string root = trap.repo.root();
  const auto before = snapshot(trap.repo.path() / ".git");
  const GitDiffRequest unstaged{"main", "HEAD", GitDiffComparisonMode::Unstaged, std::nullopt};
  const GitDiffRequest staged{"main", "HEAD", GitDiffComparisonMode::Staged, std::nullopt};
  const GitDiffRequest review{"main", "feature", GitDiffComparisonMode::BranchReview, std::nullopt};
  const ContextBundleDiffOptions bundle_diff{"main", "HEAD", GitDiffComparisonMode::Unstaged, std::nullopt,
                                             ContextBundleDiffIncludeMode::DiffAndFullContents};
  const std::vector<std::string> paths{"a.txt"};

  const std::vector<std::pair<std::string, std::function<bool()>>> calls{
      {"metadata", [&] { return git_metadata::detect_git_metadata(root).has_value(); }},
      {"defaults", [&] { return git_metadata::get_git_diff_defaults(root).has_value(); }},
      {"list unstaged", [&] { return git_metadata::list_git_changed_files(root, unstaged).has_value(); }},
      {"list staged", [&] { return git_metadata::list_git_changed_files(root, staged).has_value(); }},
      {"list review", [&] { return git_metadata::list_git_changed_files(root, review).has_value(); }},
      {"diff unstaged", [&] { return git_metadata::get_git_diff_text(root, unstaged).has_value(); }},
      {"diff staged", [&] { return git_metadata::get_git_diff_text(root, staged).has_value(); }},
      {"file diff",
       [&] { return git_metadata::get_git_file_diff_text(root, unstaged, "a.txt", std::nullopt).has_value(); }},
      {"bundle",
       [&] {
         return context_bundle::generate_context_bundle(
                    root, paths, "", context_bundle::ContextBundleFormat::Xml,
                    context_bundle::ContextBundleSecretMode::None, settings::SecretScannerStrictness::Disabled,
                    context_bundle::ContextBundleMetadataInput{0, std::nullopt}, bundle_diff)
             .has_value();
       }},
      {"secret scan",
       [&] {
         return context_bundle::scan_context_bundle_for_secrets(root, paths, "", bundle_diff,
                                                                settings::SecretScannerStrictness::Strict)
             .has_value();
       }},
  };
  for (const auto& [name, call] : calls) {
    EXPECT_TRUE(call()) << name;
    EXPECT_FALSE(fs::exists(trap.marker)) << name << " ran " << testing_support::read_file(trap.marker);
    EXPECT_EQ(snapshot(trap.repo.path() / ".git"), before) << name << " wrote inside .git";
  }

  // The answers are still those of the work tree: the filter is simply not applied.
  auto listing = git_metadata::list_git_changed_files(root, unstaged);
  ASSERT_TRUE(listing) << listing.error().message;
  ASSERT_EQ(listing->files.size(), 1u);  // b.txt only has a new time stamp; .gitattributes is untracked
  EXPECT_EQ(listing->files[0].relative_path, "a.txt");
  auto text = git_metadata::get_git_diff_text(root, unstaged);
  ASSERT_TRUE(text);
  EXPECT_NE(text->diff.find("+changed\n"), std::string::npos) << text->diff;

  // The trap is live: git itself, run plainly, starts the repository's programs.
  (void)support::run_process("git", {std::string("-C"), root, std::string("status"), std::string("--porcelain")});
  EXPECT_TRUE(fs::exists(trap.marker));
}

TEST(HostileRepository, WorkTreeOutsideTheChosenFolderIsRefused) {
  testing_support::GitTestEnvironment environment;
  const GitDiffRequest unstaged{"main", "HEAD", GitDiffComparisonMode::Unstaged, std::nullopt};

  struct Case {
    std::string name;
    std::function<std::string(GitRepo&, const fs::path& elsewhere)> arrange;  // returns the chosen folder
    std::string code;
  };
  const std::vector<Case> cases{
      {"core.worktree",
       [](GitRepo& repo, const fs::path& elsewhere) {
         repo.git({"config", "core.worktree", elsewhere.string()});
         return repo.root();
       },
       "notGitRepository"},
      {"core.worktree above the folder",
       [](GitRepo& repo, const fs::path&) {
         repo.write("sub/inner.txt", "inner\n");
         fs::rename(repo.path() / ".git", repo.path() / "sub" / ".git");
         repo.git({"--git-dir", (repo.path() / "sub" / ".git").string(), "config", "core.worktree", repo.root()});
         return (repo.path() / "sub").string();
       },
       "gitWorkTreeMismatch"},
      {"folder inside a work tree",
       [](GitRepo& repo, const fs::path&) {
         repo.write("sub/inner.txt", "inner\n");
         return (repo.path() / "sub").string();
       },
       "gitWorkTreeMismatch"},
      {"git file naming a repository whose work tree is elsewhere",
       [](GitRepo& repo, const fs::path& elsewhere) {
         repo.git({"config", "core.worktree", repo.root()});
         fs::create_directories(elsewhere / "chosen");
         std::ofstream(elsewhere / "chosen" / ".git") << "gitdir: " << (repo.path() / ".git").string() << "\n";
         return (elsewhere / "chosen").string();
       },
       "notGitRepository"},
      {"core.bare",
       [](GitRepo& repo, const fs::path&) {
         repo.git({"config", "core.bare", "true"});
         return repo.root();
       },
       "notGitRepository"},
  };
  for (const Case& c : cases) {
    GitRepo repo;
    repo.write("inside.txt", "inside\n");
    repo.commit_all("initial");
    testing_support::TempDir elsewhere;
    elsewhere.write("secret-outside.txt", "must not leak\n");
    const std::string chosen = c.arrange(repo, elsewhere.path());

    auto listing = git_metadata::list_git_changed_files(chosen, unstaged);
    ASSERT_FALSE(listing) << c.name;
    EXPECT_EQ(listing.error().code, c.code) << c.name;
    auto text = git_metadata::get_git_diff_text(chosen, unstaged);
    ASSERT_FALSE(text) << c.name;
    EXPECT_EQ(text.error().code, c.code) << c.name;
    auto metadata = git_metadata::detect_git_metadata(chosen);
    ASSERT_TRUE(metadata) << c.name;
    EXPECT_FALSE(metadata->is_git_repo) << c.name;
    EXPECT_EQ(metadata->untracked_files_count, 0u) << c.name;
  }
}

TEST(HostileRepository, PipeInPlaceOfARepositoryFileTimesOut) {
  testing_support::GitTestEnvironment environment;
  const git_metadata::ScopedGitDeadline deadline(std::chrono::milliseconds(800));
  for (const char* name : {"HEAD", "config", "index"}) {
    GitRepo repo;
    repo.write("a.txt", "a\n");
    repo.commit_all("initial");
    const fs::path target = repo.path() / ".git" / name;
    fs::remove(target);
    ASSERT_EQ(::mkfifo(target.c_str(), 0600), 0);

    const auto started = std::chrono::steady_clock::now();
    auto metadata = git_metadata::detect_git_metadata(repo.root());
    auto listing = git_metadata::list_git_changed_files(
        repo.root(), GitDiffRequest{"main", "HEAD", GitDiffComparisonMode::Unstaged, std::nullopt});
    ASSERT_FALSE(metadata) << name;
    ASSERT_FALSE(listing) << name;
    for (const auto& error : {metadata.error(), listing.error()}) {
      if (std::string(name) == "index") {
        // The index is opened without blocking and refused at once.
        EXPECT_EQ(error, settings::CommandError::make("gitExecutionFailed",
                                                      "Unable to execute git: the git index is not a regular file"));
      } else {
        EXPECT_EQ(error,
                  settings::CommandError::make("gitTimedOut", "Git did not finish within 1 seconds and was stopped"))
            << name;
      }
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30)) << name;
  }
}

TEST(ProcessDeadline, KillsTheWholeGroupOfAChildThatOverstays) {
  testing_support::TempDir dir;
  const fs::path pid_file = dir.path() / "helper.pid";
  support::ProcessOptions options;
  options.deadline = std::chrono::milliseconds(300);
  const auto started = std::chrono::steady_clock::now();
  auto output = support::run_process(
      "/bin/sh", {std::string("-c"), "sleep 60 & echo $! > '" + pid_file.string() + "'; exec sleep 60"}, options);
  ASSERT_FALSE(output);
  EXPECT_EQ(output.error().os_code, ETIMEDOUT);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));

  // The helper the child started in the background is gone too (or a zombie awaiting its reaper).
  const pid_t helper = std::stoi(testing_support::read_file(pid_file));
  bool gone = false;
  for (int i = 0; i < 200 && !gone; ++i) {
    std::ifstream stat("/proc/" + std::to_string(helper) + "/stat");
    std::string line;
    gone = !std::getline(stat, line) || line.find(") Z ") != std::string::npos;
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(gone);

  // A child that ends in time is unaffected by its deadline.
  auto quick = support::run_process("/bin/sh", {std::string("-c"), std::string("echo done")}, options);
  ASSERT_TRUE(quick);
  EXPECT_EQ(quick->out.bytes, "done\n");
}

}  // namespace
