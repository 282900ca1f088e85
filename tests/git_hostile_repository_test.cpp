// Repositories written by someone else: opening and reading one must start none of the programs
// its configuration names, write nothing inside it, read nothing outside the chosen folder and
// never hang.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "context_bundle.hpp"
#include "git_metadata.hpp"
#include "lib_test_responder.hpp"
#include "support/git_fixture.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "support/unicode.hpp"

namespace {

namespace fs = std::filesystem;
using context_bundle::ContextBundleDiffIncludeMode;
using context_bundle::ContextBundleDiffOptions;
using git_metadata::GitDiffComparisonMode;
using git_metadata::GitDiffRequest;
using testing_support::GitRepo;

// Every regular file below `folder` with its content.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
  // Paths are stored relative to `folder`. Two snapshots of the same folder are therefore equal
  // only when the same regular files hold the same bytes. Directories and other kinds of entry are
  // not recorded, so creating an empty directory goes unnoticed.
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file())
      files[fs::relative(entry.path(), folder).string()] = testing_support::read_file(entry.path());
  }
  return files;
}

// The mode 0755 lets the owner run the file. A failed fatal assertion returns only from this
// helper, so the caller keeps going with the failure recorded.
void make_executable(const fs::path& path) {
  ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
}

// A repository whose configuration names a program for every place git could run one: filter
// drivers (clean, smudge, long-running process), text conversion, an external diff, a pager,
// a file-system monitor, a credential helper, and hooks both in .git/hooks and in a hooks folder
// of its choosing. Each program leaves a marker file behind when it runs.
struct BoobyTrappedRepo {
  // The repository under test. Its traps are armed only after its first commit and the `feature`
  // branch exist.
  GitRepo repo;
  // Lives outside the repository, so the program and its marker are neither untracked files of the
  // repository nor writes inside it.
  testing_support::TempDir outside;
  // Exists only after one of the repository's programs has run, and then holds one line per run.
  fs::path marker;

  BoobyTrappedRepo() {
    marker = outside.path() / "marker";
    // The script appends its own path and arguments to the marker and then copies standard input
    // to standard output. As a filter it passes content through unchanged, so any difference in
    // the answers comes from whether it ran, not from what it did.
    const fs::path program =
        outside.write("program.sh", "#!/bin/sh\necho \"$0 $*\" >> '" + marker.string() + "'\ncat\n");
    make_executable(program);
    repo.write("a.txt", "alpha\n");
    repo.write("b.txt", "beta\n");
    // The commit and the `feature` branch come first, so the branch review request between `main`
    // and `feature` has both refs to compare.
    repo.commit_all("initial");
    repo.git({"branch", "feature"});

    // Set up after the commits, so that the fixture's own git runs start nothing.
    const fs::path hooks = outside.path() / "hooks";
    fs::create_directories(hooks);
    // Created explicitly because the copy below needs the folder and the fixture may not have made
    // it.
    fs::create_directories(repo.path() / ".git" / "hooks");
    // Each hook goes into both folders. Whether git consults .git/hooks or the folder that
    // core.hooksPath names below, the same marker-writing program is found there.
    for (const char* hook : {"post-index-change", "post-checkout", "pre-commit", "reference-transaction",
                             "fsmonitor-watchman", "pre-auto-gc"}) {
      for (const fs::path& folder : {hooks, repo.path() / ".git" / "hooks"}) {
        fs::copy_file(program, folder / hook);
        make_executable(folder / hook);
      }
    }
    const std::string p = program.string();
    // Every key points at the same program, except two: `required` makes the filter mandatory for
    // git itself, and core.hooksPath names the outside hooks folder.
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
      // Each value is written with git's own config command. Writing config starts none of these
      // programs, so the marker stays absent until the test's own check.
      repo.git({"config", key, value});
    }
    // Applies the trap filter and the trap diff driver to every path. The file itself stays
    // untracked, which the listing check below relies on.
    repo.write(".gitattributes", "* filter=trap diff=trap\n");
    // One file with new content, one with the same content and a new time stamp (git refreshes
    // the index for that one and would write it back).
    repo.write("a.txt", "alpha\nchanged\n");
    // Moving b.txt one hour forward leaves its bytes unchanged. Its index entry is then stale,
    // which is the case where git would refresh the index.
    fs::last_write_time(repo.path() / "b.txt", fs::last_write_time(repo.path() / "b.txt") + std::chrono::hours(1));
  }
};

TEST(HostileRepository, ReadingRunsNoProgramOfTheRepositoryAndWritesNothingInsideIt) {
  BoobyTrappedRepo trap;
  const std::string root = trap.repo.root();
  // Taken once before any call and compared after each one. Any write by any call into .git,
  // including an index refresh, shows up as a difference.
  const auto before = snapshot(trap.repo.path() / ".git");
  const GitDiffRequest unstaged{"main", "HEAD", GitDiffComparisonMode::Unstaged, std::nullopt};
  const GitDiffRequest staged{"main", "HEAD", GitDiffComparisonMode::Staged, std::nullopt};
  const GitDiffRequest review{"main", "feature", GitDiffComparisonMode::BranchReview, std::nullopt};
  const ContextBundleDiffOptions bundle_diff{"main", "HEAD", GitDiffComparisonMode::Unstaged, std::nullopt,
                                             ContextBundleDiffIncludeMode::DiffAndFullContents};
  const std::vector<std::string> paths{"a.txt"};

  // Each entry returns whether the call succeeded. Refusing the hostile repository outright
  // therefore counts as a failure as well, not only running its programs.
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
         // The bundle reads a.txt with its unstaged diff and full contents, and has secret
         // scanning switched off. The secret scan in the next entry covers the same path and diff
         // options at strict level.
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
  // The marker is never removed between calls. Once one call runs a program, every later call also
  // fails the marker check, so the first name reported is the call responsible.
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
  // The added line appears as the work tree holds it, showing the diff came from the files rather
  // than from a driver.
  EXPECT_NE(text->diff.find("+changed\n"), std::string::npos) << text->diff;

  // The trap is live: git itself, run plainly, starts the repository's programs.
  (void)support::run_process("git", {std::string("-C"), root, std::string("status"), std::string("--porcelain")});
  // Proves the trap was armed, so its absence during the calls above means something.
  EXPECT_TRUE(fs::exists(trap.marker));
}

TEST(HostileRepository, WorkTreeOutsideTheChosenFolderIsRefused) {
  testing_support::GitTestEnvironment environment;
  const GitDiffRequest unstaged{"main", "HEAD", GitDiffComparisonMode::Unstaged, std::nullopt};

  // `arrange` turns a fresh repository into one hostile layout and returns the folder the caller
  // asks about. `code` is the error both the listing and the diff must give for that folder.
  struct Case {
    std::string name;
    std::function<std::string(GitRepo&, const fs::path& elsewhere)> arrange;  // returns the chosen folder
    std::string code;
  };
  const std::vector<Case> cases{
      {"core.worktree",
       [](GitRepo& repo, const fs::path& elsewhere) {
         // The work tree moves to the outside folder that holds secret-outside.txt.
         repo.git({"config", "core.worktree", elsewhere.string()});
         return repo.root();
       },
       "notGitRepository"},
      {"core.worktree above the folder",
       [](GitRepo& repo, const fs::path&) {
         repo.write("sub/inner.txt", "inner\n");
         // .git moves into `sub`, then core.worktree points back at the parent. The chosen folder
         // is `sub`, while the work tree is the folder above it.
         fs::rename(repo.path() / ".git", repo.path() / "sub" / ".git");
         repo.git({"--git-dir", (repo.path() / "sub" / ".git").string(), "config", "core.worktree", repo.root()});
         return (repo.path() / "sub").string();
       },
       "gitWorkTreeMismatch"},
      {"folder inside a work tree",
       [](GitRepo& repo, const fs::path&) {
         // A plain repository where the caller chooses a subfolder. Git alone would find the
         // repository one level up and report the whole tree.
         repo.write("sub/inner.txt", "inner\n");
         return (repo.path() / "sub").string();
       },
       "gitWorkTreeMismatch"},
      {"git file naming a repository whose work tree is elsewhere",
       [](GitRepo& repo, const fs::path& elsewhere) {
         repo.git({"config", "core.worktree", repo.root()});
         fs::create_directories(elsewhere / "chosen");
         // A git file in the outside folder points at the repository's .git, whose core.worktree
         // names the repository root rather than the chosen folder.
         std::ofstream(elsewhere / "chosen" / ".git") << "gitdir: " << (repo.path() / ".git").string() << "\n";
         return (elsewhere / "chosen").string();
       },
       "notGitRepository"},
      {"core.bare",
       [](GitRepo& repo, const fs::path&) {
         // Marks the repository bare even though a work tree sits next to .git.
         repo.git({"config", "core.bare", "true"});
         return repo.root();
       },
       "notGitRepository"},
  };
  // A fresh repository and outside folder for each case, so one case's configuration cannot affect
  // the next.
  for (const Case& c : cases) {
    GitRepo repo;
    repo.write("inside.txt", "inside\n");
    repo.commit_all("initial");
    testing_support::TempDir elsewhere;
    elsewhere.write("secret-outside.txt", "must not leak\n");
    const std::string chosen = c.arrange(repo, elsewhere.path());

    // Both the listing and the diff must fail with the case's code. The metadata call below
    // instead succeeds, reports no repository, and counts no untracked files, so the outside
    // secret file is never counted.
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
  // The expected timeout messages below report this 800 ms deadline as "1 seconds".
  const git_metadata::ScopedGitDeadline deadline(std::chrono::milliseconds(800));
  for (const char* name : {"HEAD", "config", "index"}) {
    GitRepo repo;
    repo.write("a.txt", "a\n");
    repo.commit_all("initial");
    const fs::path target = repo.path() / ".git" / name;
    fs::remove(target);
    // Opening a named pipe for reading blocks until something opens it for writing, and nothing
    // does. Any read of this file would wait forever without the deadline.
    ASSERT_EQ(::mkfifo(target.c_str(), 0600), 0);

    // The whole case, both calls included, must end well within the 30 second bound checked at the
    // end of the loop.
    const auto started = std::chrono::steady_clock::now();
    auto metadata = git_metadata::detect_git_metadata(repo.root());
    auto listing = git_metadata::list_git_changed_files(
        repo.root(), GitDiffRequest{"main", "HEAD", GitDiffComparisonMode::Unstaged, std::nullopt});
    ASSERT_FALSE(listing) << name;
    if (std::string(name) == "index") {
      // The index is opened without blocking and refused at once; only the status needs it, so the
      // other facts stand and the work tree's state is unknown.
      EXPECT_EQ(listing.error(),
                settings::CommandError::make("gitExecutionFailed",
                                             "Unable to execute git: the git index is not a regular file"));
      ASSERT_TRUE(metadata) << metadata.error().message;
      EXPECT_EQ(metadata->branch, "main");
      EXPECT_FALSE(metadata->dirty_working_tree_known);
    } else {
      ASSERT_FALSE(metadata) << name;
      // HEAD and config are read by every git run, so the metadata and the listing both end in the
      // same timeout error.
      for (const auto& error : {metadata.error(), listing.error()}) {
        EXPECT_EQ(error,
                  settings::CommandError::make("gitTimedOut", "Git did not finish within 1 seconds and was stopped"))
            << name;
      }
    }
    // A loose bound that catches a hang, not the deadline's exact timing.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30)) << name;
  }
}

TEST(ProcessDeadline, KillsTheWholeGroupOfAChildThatOverstays) {
  testing_support::TempDir dir;
  const fs::path pid_file = dir.path() / "helper.pid";
  support::ProcessOptions options;
  options.deadline = std::chrono::milliseconds(300);
  const auto started = std::chrono::steady_clock::now();
  // The shell starts a background sleep, writes that sleep's process id to the file, then replaces
  // itself with another sleep. Killing only the direct child would leave the background sleep
  // running.
  auto output = support::run_process(
      "/bin/sh", {std::string("-c"), "sleep 60 & echo $! > '" + pid_file.string() + "'; exec sleep 60"}, options);
  ASSERT_FALSE(output);
  // A child that overstays is reported with ETIMEDOUT as its operating system code.
  EXPECT_EQ(output.error().os_code, ETIMEDOUT);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));

  // The helper the child started in the background is gone too (or a zombie awaiting its reaper).
  const pid_t helper = std::stoi(testing_support::read_file(pid_file));
  bool gone = false;
  // Polls up to 200 times at 10 ms, about 2 seconds. The helper counts as gone once its /proc stat
  // file cannot be read, or once its state field after the closing parenthesis is Z.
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

// ---- Through the command layer, as the window asks ------------------------------------------

using lib::Json;

// One command through the dispatcher: whether it answered with success, and its answer.
std::pair<bool, Json> command(const std::string& name, Json args) {
  // Exactly one delivery per command is expected. Both the success flag and the answer are taken
  // from that delivery.
  auto responder = lib_testing::call(name, std::move(args));
  EXPECT_EQ(responder->deliveries().size(), 1u) << name;
  return {responder->ok(), responder->value()};
}

// The key `diffOptions` is added only when a diff is given. Without it the bundle holds file
// contents alone.
Json bundle_args(const std::string& root, const std::vector<std::string>& paths, std::optional<Json> diff = {}) {
  Json args{{"root", root},
            {"paths", paths},
            {"userInstructions", ""},
            {"format", "xml"},
            {"metadata", {{"estimatedTokens", 0}}}};
  // Copies the diff object into the arguments so the caller's optional stays unchanged.
  if (diff) args["diffOptions"] = *diff;
  return args;
}

// A null scope path asks for the whole repository rather than one path.
Json diff_request(const std::string& base, const std::string& head, const std::string& mode) {
  return Json{{"baseRef", base}, {"headRef", head}, {"comparisonMode", mode}, {"scopePath", nullptr}};
}

// The line of the bundle header that starts with `label`, without its end.
std::string header_line(const std::string& content, const std::string& label) {
  // The label is searched after a newline, so a label on the first line is not found. For example,
  // in "x\nGit branch: main\n" the search gives start 1 and end 18, and the substring from 2 of
  // length 16 is "Git branch: main". With no newline after it, the line runs to the end of the
  // content.
  const std::size_t start = content.find("\n" + label);
  // An absent label yields an empty string, which the tests use to check that no warning exists.
  if (start == std::string::npos) return "";
  const std::size_t end = content.find('\n', start + 1);
  return content.substr(start + 1, end - start - 1);
}

TEST(HostileRepositoryCommands, PartialCloneStartsNoTransportForAMissingObject) {
  struct Case {
    std::string name;
    // `arm` configures one way a fetch from origin could start the program.
    std::function<void(GitRepo&, const std::string& program)> arm;
  };
  const std::vector<Case> cases{
      {"ssh command",
       [](GitRepo& repo, const std::string& program) {
         repo.git({"config", "remote.origin.url", "ssh://x.invalid/r"});
         repo.git({"config", "core.sshCommand", program});
       }},
      {"ext transport allowed by the repository",
       [](GitRepo& repo, const std::string& program) {
         repo.git({"config", "remote.origin.url", "ext::" + program});
         repo.git({"config", "protocol.ext.allow", "always"});
       }},
      {"local path",
       [](GitRepo& repo, const std::string& program) {
         repo.git({"config", "remote.origin.url", fs::path(program).parent_path().string()});
         repo.git({"config", "remote.origin.uploadpack", program});
       }},
  };
  for (const Case& c : cases) {
    GitRepo repo;
    testing_support::TempDir outside;
    const fs::path marker = outside.path() / "PWNED";
    // Records the identity it ran under in the marker, then exits 1, so any fetch through it fails
    // after leaving its mark.
    const fs::path program = outside.write("program.sh", "#!/bin/sh\nid > '" + marker.string() + "'\nexit 1\n");
    make_executable(program);
    repo.write("a.txt", "v1\n");
    repo.commit_all("initial");
    repo.git({"branch", "feature"});
    repo.write("a.txt", "v2\n");
    // The tree of the commit is taken before the config change, while the repository is still
    // intact.
    const std::string tree = repo.git({"rev-parse", "HEAD^{tree}"});
    // Format version 1 with extensions.partialClone and a promisor origin makes git treat missing
    // objects as fetchable from origin.
    repo.git({"config", "core.repositoryformatversion", "1"});
    repo.git({"config", "extensions.partialClone", "origin"});
    repo.git({"config", "remote.origin.promisor", "true"});
    c.arm(repo, program.string());
    // Deletes the loose object file of HEAD's tree; its path is the first two hex characters as a
    // folder and the rest as the file name. Reading that tree is what would trigger the lazy fetch
    // through the armed transport.
    fs::remove(repo.path() / ".git" / "objects" / tree.substr(0, 2) / tree.substr(2));

    const std::string root = repo.root();
    const Json review = diff_request("main", "feature", "branchReview");
    const Json unstaged = diff_request("main", "HEAD", "unstaged");
    // Each command the window can send, with arguments as the dispatcher expects. The review
    // requests need the missing tree of `main`.
    const std::vector<std::pair<std::string, Json>> calls{
        {"get_git_metadata", {{"path", root}}},
        {"get_git_diff_defaults", {{"path", root}}},
        {"list_git_changed_files", {{"path", root}, {"request", review}}},
        {"list_git_changed_files", {{"path", root}, {"request", unstaged}}},
        {"get_git_diff_text", {{"path", root}, {"request", review}}},
        {"get_git_file_diff_text", {{"path", root}, {"request", review}, {"relativePath", "a.txt"}}},
        {"generate_context_bundle", bundle_args(root, {"a.txt"},
                                                Json{{"baseRef", "main"},
                                                     {"headRef", "feature"},
                                                     {"comparisonMode", "branchReview"},
                                                     {"includeMode", "diffAndFullContents"}})},
        {"scan_context_bundle_for_secrets",
         {{"root", root},
          {"paths", {"a.txt"}},
          {"userInstructions", ""},
          {"diffOptions",
           {{"baseRef", "main"}, {"headRef", "HEAD"}, {"comparisonMode", "direct"}, {"includeMode", "diffOnly"}}}}},
    };
    for (const auto& [name, args] : calls) {
      (void)command(name, args);
      EXPECT_FALSE(fs::exists(marker)) << c.name << ": " << name << " " << args.dump() << " ran "
                                       << testing_support::read_file(marker);
      // Removed after each command so each check stands alone. Removing a file that does not exist
      // throws nothing.
      fs::remove(marker);
    }
    // The missing object is an error like any other: the work tree's state is unknown.
    const auto [ok, metadata] = command("get_git_metadata", {{"path", root}});
    ASSERT_TRUE(ok) << c.name << ": " << metadata.dump();
    EXPECT_EQ(metadata["branch"], "main") << c.name;
    EXPECT_EQ(metadata["dirtyWorkingTreeKnown"], false) << c.name;

    // The trap is live: git itself, run plainly, fetches and starts the program.
    (void)support::run_process("git", {std::string("-C"), root, std::string("status"), std::string("--porcelain")});
    EXPECT_TRUE(fs::exists(marker)) << c.name;
  }
}

TEST(HostileRepositoryCommands, SlowGitLeavesTheBundleWithItsGitFactsUnknown) {
  testing_support::GitTestEnvironment environment;
  // The expected warning below reports this 1500 ms deadline as "2 seconds".
  const git_metadata::ScopedGitMetadataDeadline deadline(std::chrono::milliseconds(1500));
  struct Case {
    std::string name;
    std::string pipe;  // a file of the repository made a pipe: git opens it and waits
    bool facts_known;  // branch and commit came in time (only the status did not)
  };
  const std::vector<Case> cases{
      {"untracked ignore file that git's status waits on", ".gitignore", true},
      {"HEAD that every run waits on", ".git/HEAD", false},
  };
  for (const Case& c : cases) {
    GitRepo repo;
    repo.write("a.txt", "alpha\n");
    // Keeps the commit id returned by the fixture to compare with the bundle header.
    const std::string head = repo.commit_all("initial");
    fs::remove(repo.path() / c.pipe);
    // Swaps the file for a named pipe, so whichever git run opens it waits without end.
    ASSERT_EQ(::mkfifo((repo.path() / c.pipe).c_str(), 0600), 0);

    const auto started = std::chrono::steady_clock::now();
    // The bundle must still succeed and carry the file's contents. Only its git facts degrade.
    const auto [ok, bundle] = command("generate_context_bundle", bundle_args(repo.root(), {"a.txt"}));
    ASSERT_TRUE(ok) << c.name << ": " << bundle.dump();
    const std::string content = bundle["content"];
    EXPECT_NE(content.find("alpha\n"), std::string::npos) << c.name;
    // When only the status stalls, branch and commit come from the runs that finished. When HEAD
    // stalls, every git fact reads unknown.
    EXPECT_EQ(header_line(content, "Git branch: "), c.facts_known ? "Git branch: main" : "Git branch: unknown");
    EXPECT_EQ(header_line(content, "Git commit: "), c.facts_known ? "Git commit: " + head : "Git commit: unknown");
    EXPECT_EQ(header_line(content, "Dirty working tree: "), "Dirty working tree: unknown") << c.name;
    EXPECT_EQ(header_line(content, "Warning: "),
              c.facts_known ? "Warning: git could not read the state of the working tree"
                            : "Warning: git facts are unavailable: Git did not finish within 2 seconds and was stopped")
        << c.name;

    // Asked after the bundle's own runs have timed out, so this call meets the same pipe again.
    const auto [metadata_ok, metadata] = command("get_git_metadata", {{"path", repo.root()}});
    if (c.facts_known) {
      ASSERT_TRUE(metadata_ok) << c.name << ": " << metadata.dump();
      EXPECT_EQ(metadata["branch"], "main");
      // Dirty false here comes with known false, so a caller must read the known flag before
      // trusting dirty.
      EXPECT_EQ(metadata["dirtyWorkingTree"], false);
      EXPECT_EQ(metadata["dirtyWorkingTreeKnown"], false);
    } else {
      ASSERT_FALSE(metadata_ok) << c.name;
      EXPECT_EQ(metadata["code"], "gitTimedOut") << metadata.dump();
    }
    // Far below the deadline of a single git run.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30)) << c.name;
  }
}

TEST(HostileRepositoryCommands, FailedStatusReadsAsUnknownNotClean) {
  testing_support::GitTestEnvironment environment;
  struct Case {
    std::string name;
    std::function<void(GitRepo&)> damage;
  };
  const std::vector<Case> cases{
      {"index replaced by garbage",
       [](GitRepo& repo) {
         // Overwrites the index with text that is not an index, so the status cannot read it.
         std::ofstream(repo.path() / ".git" / "index", std::ios::trunc) << "this is not an index, not at all\n";
       }},
      {"tree of HEAD missing",
       [](GitRepo& repo) {
         // Same removal as in the partial clone test, but with no promisor configured, so the read
         // simply fails.
         const std::string tree = repo.git({"rev-parse", "HEAD^{tree}"});
         fs::remove(repo.path() / ".git" / "objects" / tree.substr(0, 2) / tree.substr(2));
       }},
  };
  for (const Case& c : cases) {
    GitRepo repo;
    repo.write("a.txt", "alpha\n");
    repo.commit_all("initial");
    c.damage(repo);

    // Branch and repository facts still stand. Dirty false and zero staged changes are only
    // defaults, marked as such by dirtyWorkingTreeKnown false.
    const auto [ok, metadata] = command("get_git_metadata", {{"path", repo.root()}});
    ASSERT_TRUE(ok) << c.name << ": " << metadata.dump();
    EXPECT_EQ(metadata["isGitRepo"], true) << c.name;
    EXPECT_EQ(metadata["branch"], "main") << c.name;
    EXPECT_EQ(metadata["dirtyWorkingTreeKnown"], false) << c.name;
    EXPECT_EQ(metadata["dirtyWorkingTree"], false) << c.name;
    EXPECT_EQ(metadata["stagedChangesCount"], 0) << c.name;

    const auto [bundle_ok, bundle] = command("generate_context_bundle", bundle_args(repo.root(), {"a.txt"}));
    ASSERT_TRUE(bundle_ok) << c.name << ": " << bundle.dump();
    const std::string content = bundle["content"];
    EXPECT_EQ(header_line(content, "Dirty working tree: "), "Dirty working tree: unknown") << c.name;
    EXPECT_EQ(header_line(content, "Warning: "), "Warning: git could not read the state of the working tree") << c.name;
  }

  // A healthy repository's state is known, and a clean bundle says so without a warning.
  GitRepo healthy;
  healthy.write("a.txt", "alpha\n");
  healthy.commit_all("initial");
  const auto [ok, metadata] = command("get_git_metadata", {{"path", healthy.root()}});
  ASSERT_TRUE(ok);
  EXPECT_EQ(metadata["dirtyWorkingTreeKnown"], true);
  const auto [bundle_ok, bundle] = command("generate_context_bundle", bundle_args(healthy.root(), {"a.txt"}));
  ASSERT_TRUE(bundle_ok) << bundle.dump();
  EXPECT_EQ(header_line(bundle["content"], "Dirty working tree: "), "Dirty working tree: false");
  EXPECT_EQ(header_line(bundle["content"], "Warning: "), "");
}

TEST(HostileRepositoryCommands, CallersGitVariablesDoNotPointGitElsewhere) {
  GitRepo chosen;
  chosen.write("a.txt", "chosen\n");
  const std::string chosen_head = chosen.commit_all("chosen");
  chosen.write("a.txt", "chosen, changed\n");

  GitRepo other;
  // The other repository differs in every fact checked below: branch `other-branch`, an extra
  // file, an uncommitted change and the untracked c.txt. If any leak came through, the counts or
  // the branch would change.
  other.git({"checkout", "-q", "-b", "other-branch"});
  other.write("a.txt", "other\n");
  other.write("b.txt", "other\n");
  other.commit_all("other");
  other.write("a.txt", "other secret change\n");
  other.write("c.txt", "other untracked\n");
  const fs::path other_git = other.path() / ".git";

  // As in a git hook or alias of the other repository.
  testing_support::ScopedEnvironment caller;
  // Each variable would redirect a plain git run, covering the git folder, work tree, index,
  // object store, common folder, and core.worktree through the command line config variables.
  caller.set("GIT_DIR", other_git.string());
  caller.set("GIT_WORK_TREE", other.root());
  caller.set("GIT_INDEX_FILE", (other_git / "index").string());
  caller.set("GIT_OBJECT_DIRECTORY", (other_git / "objects").string());
  caller.set("GIT_COMMON_DIR", other_git.string());
  caller.set("GIT_CONFIG_COUNT", "1");
  caller.set("GIT_CONFIG_KEY_0", "core.worktree");
  caller.set("GIT_CONFIG_VALUE_0", other.root());
  // Would make git read the scope path as a glob rather than as a literal path.
  caller.set("GIT_GLOB_PATHSPECS", "1");

  const std::string root = chosen.root();
  const auto [ok, metadata] = command("get_git_metadata", {{"path", root}});
  ASSERT_TRUE(ok) << metadata.dump();
  EXPECT_EQ(metadata["isGitRepo"], true);
  EXPECT_EQ(metadata["branch"], "main");
  EXPECT_EQ(metadata["commitSha"], chosen_head);
  // One unstaged change (a.txt) and no untracked files belong to the chosen repository. The other
  // repository would give untracked c.txt.
  EXPECT_EQ(metadata["unstagedChangesCount"], 1);
  EXPECT_EQ(metadata["untrackedFilesCount"], 0);
  EXPECT_EQ(metadata["dirtyWorkingTreeKnown"], true);

  const Json unstaged = diff_request("main", "HEAD", "unstaged");
  const auto [diff_ok, diff] = command("get_git_diff_text", {{"path", root}, {"request", unstaged}});
  ASSERT_TRUE(diff_ok) << diff.dump();
  const std::string text = diff["diff"];
  EXPECT_NE(text.find("+chosen, changed"), std::string::npos) << text;
  // The word "other" appears nowhere in the chosen repository, so any match means content leaked
  // from the other one.
  EXPECT_EQ(text.find("other"), std::string::npos) << text;

  const auto [bundle_ok, bundle] =
      command("generate_context_bundle", bundle_args(root, {"a.txt"},
                                                     Json{{"baseRef", "main"},
                                                          {"headRef", "HEAD"},
                                                          {"comparisonMode", "unstaged"},
                                                          {"scopePath", "a.txt"},
                                                          {"includeMode", "diffAndFullContents"}}));
  ASSERT_TRUE(bundle_ok) << bundle.dump();
  const std::string content = bundle["content"];
  EXPECT_NE(content.find("+chosen, changed"), std::string::npos);
  EXPECT_EQ(content.find("other"), std::string::npos) << content;
  EXPECT_EQ(header_line(content, "Git commit: "), "Git commit: " + chosen_head);
}

// ---- The private index copy ------------------------------------------------------------------

TEST(GitIndexCopy, CopiesLeftByEndedProcessesAreRemovedByTheNextRun) {
  GitRepo repo;
  repo.write("a.txt", "alpha\n");
  repo.commit_all("initial");
  testing_support::TempDir temporary;
  testing_support::ScopedEnvironment environment;
  // Points the private index copies at this test's own temporary folder, so the cleanup can be
  // checked there.
  environment.set("TMPDIR", temporary.path().string());

  // A process id that has ended: a shell that printed its own and exited (and was waited for).
  auto ended = support::run_process("/bin/sh", {std::string("-c"), std::string("echo $$")});
  ASSERT_TRUE(ended && ended->status.success());
  const std::string dead_pid(support::trim(ended->out.bytes));
  const std::string live_pid = std::to_string(::getpid());

  // The only name to be removed: the copy prefix followed by the id of the ended process.
  const std::vector<std::string> left{"lanternfold-index-" + dead_pid + "-a1B2c3"};
  // Kept are a copy whose process is still running, one whose id field is not a number, and one
  // with another prefix but a dead id. Cleanup removes none of these.
  const std::vector<std::string> kept{"lanternfold-index-" + live_pid + "-d4E5f6", "lanternfold-index-x-g7H8i9",
                                      "other-" + dead_pid + "-a1B2c3"};
  // Each copy is a folder holding an index file of 4096 bytes, the layout the cleanup looks for.
  for (const std::string& name : left) temporary.write(name + "/index", std::string(4096, 'i'));
  for (const std::string& name : kept) temporary.write(name + "/index", std::string(4096, 'i'));

  // The status of the metadata runs on a private index copy.
  auto metadata = git_metadata::detect_git_metadata(repo.root());
  ASSERT_TRUE(metadata) << metadata.error().message;
  EXPECT_TRUE(metadata->dirty_working_tree_known);

  std::vector<std::string> present;
  // Only the top-level names are compared, so a leftover copy from this run itself would show up
  // as an extra entry.
  for (const auto& entry : fs::directory_iterator(temporary.path())) present.push_back(entry.path().filename());
  std::sort(present.begin(), present.end());
  std::vector<std::string> expected = kept;
  std::sort(expected.begin(), expected.end());
  // The removed copy is gone, the live process's kept, and the run left no copy of its own.
  EXPECT_EQ(present, expected);
}

}  // namespace
