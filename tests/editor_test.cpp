/*
 * Checks how a repository file is handed to outside programs. The requested path is first confined
 * to a regular file inside the root. It is then opened with the system opener, or with a preferred
 * launcher that is probed with --version and called with -g file:line, falling back to gtk-launch
 * with a desktop entry when the launcher is missing or fails. Revealing a file asks the file
 * manager over session D-Bus and falls back to opening its folder. FakePrograms replaces every
 * external program with a logging script, so each test checks both the result and the exact,
 * ordered calls in one shared log.
 */
#include "editor.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/git_fixture.hpp"
#include "support/platform_facts.hpp"
#include "support/temp_dir.hpp"
#include "support/unprivileged.hpp"

namespace {

namespace fs = std::filesystem;
using settings::CommandError;
using settings::PreferredEditor;
using testing_support::TempDir;

// Fake launchers, opener, gtk-launch and gdbus on a PATH that holds nothing else, so the tests
// never start a real program. Each fake appends its name and arguments to one log.
class FakePrograms {
 public:
  // PATH holds only the fake bin, so any program not added with add fails to start. The XDG data
  // variables point at empty temp folders, so only entries added with add_desktop_entry can be
  // found.
  FakePrograms() {
    bin_ = dir_.path() / "bin";
    fs::create_directories(bin_);
    fs::create_directories(dir_.path() / "data-home" / "applications");
    fs::create_directories(dir_.path() / "data-dirs" / "applications");
    environment_.set("PATH", bin_.string());
    environment_.set("XDG_DATA_HOME", (dir_.path() / "data-home").string());
    environment_.set("XDG_DATA_DIRS", (dir_.path() / "data-dirs").string());
    support::platform::PlatformFacts facts;
    // The opener is also supplied through the platform facts as an absolute path into the fake
    // bin, so code that does not search PATH still reaches the fake. The override is held for the
    // object's lifetime.
    facts.opener_program = [bin = bin_] { return bin / "xdg-open"; };
    opener_ = std::make_unique<support::platform::ScopedPlatformFacts>(std::move(facts));
  }
  // Writes a shell script that logs its name and each argument in brackets: a fake x called with
  // -g f:42 logs "x [-g] [f:42]". Called with --version first, it exits with version_exit and
  // prints nothing. Otherwise it writes error_text to stderr and exits with exit_code. Adding a
  // name again overwrites the script, which tests use to change a program's behaviour midway.
  void add(const std::string& name, int exit_code = 0, const std::string& error_text = "", int version_exit = 0) {
    const auto script = dir_.write("bin/" + name, "#!/bin/sh\nprintf '%s' '" + name + "' >> '" + log().string() +
                                                      "'\nfor a in \"$@\"; do printf ' [%s]' \"$a\" >> '" +
                                                      log().string() + "'; done\nprintf '\\n' >> '" + log().string() +
                                                      "'\nif [ \"$1\" = --version ]; then exit " +
                                                      std::to_string(version_exit) + "; fi\nprintf '%s' '" +
                                                      error_text + "' >&2\nexit " + std::to_string(exit_code) + "\n");
    ::chmod(script.c_str(), 0755);
  }
  // An entry file in the applications folder under XDG_DATA_DIRS; its body is only the group
  // header.
  void add_desktop_entry(const std::string& id) { dir_.write("data-dirs/applications/" + id, "[Desktop Entry]\n"); }

  // No log file means no fake has run yet, which gives an empty list. Every fake ends its line
  // with '\n', so each call becomes one element.
  std::vector<std::string> calls() const {
    std::vector<std::string> lines;
    std::error_code ec;
    if (!fs::exists(log(), ec)) return lines;
    const std::string text = testing_support::read_file(log());
    std::size_t start = 0;
    while (start < text.size()) {
      const std::size_t end = text.find('\n', start);
      lines.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    return lines;
  }

 private:
  fs::path log() const { return dir_.path() / "calls.log"; }
  // Declared first, so the temp folder exists before the constructor body writes into it and is
  // destroyed after the environment and opener overrides.
  TempDir dir_;
  fs::path bin_;
  testing_support::ScopedEnvironment environment_;
  std::unique_ptr<support::platform::ScopedPlatformFacts> opener_;
};

class EditorHandOff : public ::testing::Test {
 protected:
  void SetUp() override {
    // root_ is the repository passed as the root; the temp folder above it holds files that must
    // count as outside.
    root_ = repo_.path() / "app";
    file_ = repo_.write("app/src/main.ts", "x");
  }
  std::string file_text() const { return file_.string(); }

  TempDir repo_;
  fs::path root_;
  fs::path file_;
  // Declared after repo_, so the fake PATH is in place for every test body.
  FakePrograms fakes_;
};

TEST_F(EditorHandOff, ResolveConfinesToRegularFilesInsideTheRoot) {
  // A sibling folder whose name starts with "app" checks that confinement is not a plain
  // string-prefix test.
  repo_.write("app-old/a.ts", "x");
  repo_.write("outside.ts", "x");
  // out-link leads outside the root and must be refused; in-link leads to a file inside and must
  // resolve to its target.
  fs::create_symlink(repo_.path() / "outside.ts", root_ / "out-link.ts");
  fs::create_symlink(file_, root_ / "in-link.ts");

  EXPECT_EQ(editor::resolve_file_inside_repo(root_, root_ / "in-link.ts"), file_);
  // Dot and dot-dot parts in both the root and the file are resolved before comparing.
  EXPECT_EQ(editor::resolve_file_inside_repo(root_ / "src" / "..", root_ / "src/./main.ts"), file_);
  const CommandError outside{"pathOutsideRoot", "Editor action blocked a path outside the selected repository"};
  EXPECT_EQ(editor::resolve_file_inside_repo(root_, repo_.path() / "app-old/a.ts").error(), outside);
  EXPECT_EQ(editor::resolve_file_inside_repo(root_, root_ / "out-link.ts").error(), outside);
  EXPECT_EQ(editor::resolve_file_inside_repo(root_, root_ / "../outside.ts").error(), outside);
  // The root itself exists but is a directory, hence notFile rather than a confinement error.
  EXPECT_EQ(editor::resolve_file_inside_repo(root_, root_).error(),
            CommandError::make("notFile", "Editor action target is not a regular file"));
  EXPECT_EQ(editor::resolve_file_inside_repo(root_, root_ / "missing.ts").error(),
            CommandError::make("pathMissing", "No such file or directory (os error 2)"));
  // A missing root fails as pathMissing with the OS message, before any comparison is made.
  EXPECT_EQ(editor::resolve_file_inside_repo(repo_.path() / "nope", file_).error(),
            CommandError::make("pathMissing", "No such file or directory (os error 2)"));
  // Resolution alone never runs a program.
  EXPECT_TRUE(fakes_.calls().empty());
}

TEST_F(EditorHandOff, SystemDefaultUsesTheOpenerAndIgnoresTheLine) {
  fakes_.add("xdg-open");
  const auto result = editor::open_file_in_editor(root_, root_ / "src/main.ts", PreferredEditor::SystemDefault, 42);
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(editor::to_json(*result).dump(), R"({"usedCommand":"open","warning":null})");
  EXPECT_EQ(fakes_.calls(), std::vector<std::string>{"xdg-open [" + file_text() + "]"});
}

TEST_F(EditorHandOff, LauncherOpensAtTheLine) {
  fakes_.add("code");
  fakes_.add("cursor");
  const auto with_line = editor::open_file_in_editor(root_, file_, PreferredEditor::VsCode, 42);
  ASSERT_TRUE(with_line) << with_line.error().message;
  EXPECT_EQ(*with_line, (editor::EditorOpenResult{"code", std::nullopt}));
  const auto line_zero = editor::open_file_in_editor(root_, file_, PreferredEditor::Cursor, 0);
  ASSERT_TRUE(line_zero);
  EXPECT_EQ(line_zero->used_command, "cursor");
  const auto no_line = editor::open_file_in_editor(root_, file_, PreferredEditor::Cursor, std::nullopt);
  ASSERT_TRUE(no_line);
  // Each open probes the launcher with --version before calling it with -g and file:line.
  EXPECT_EQ(fakes_.calls(), (std::vector<std::string>{"code [--version]", "code [-g] [" + file_text() + ":42]",
                                                      "cursor [--version]", "cursor [-g] [" + file_text() + "]",
                                                      "cursor [--version]", "cursor [-g] [" + file_text() + "]"}));
}

TEST_F(EditorHandOff, UnavailableLauncherFallsBackToTheApplication) {
  fakes_.add("gtk-launch");
  fakes_.add_desktop_entry("code.desktop");
  // No `code` at all: the probe cannot start.
  auto result = editor::open_file_in_editor(root_, file_, PreferredEditor::VsCode, 7);
  ASSERT_TRUE(result) << result.error().message;
  // The fallback reports "open" as the command, with a warning naming the fallback; the line
  // number is not passed to gtk-launch.
  EXPECT_EQ(*result, (editor::EditorOpenResult{
                         "open", "VS Code CLI is unavailable; opened with the Visual Studio Code app fallback."}));
  // A launcher whose probe fails counts as unavailable too.
  fakes_.add("code", 0, "", 1);
  // The launcher now exists, but its probe exits 1.
  result = editor::open_file_in_editor(root_, file_, PreferredEditor::VsCode, 7);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->warning, "VS Code CLI is unavailable; opened with the Visual Studio Code app fallback.");
  // The first open logs no probe because the program could not start; the second logs the failed
  // probe and no -g call.
  EXPECT_EQ(fakes_.calls(),
            (std::vector<std::string>{"gtk-launch [code.desktop] [" + file_text() + "]", "code [--version]",
                                      "gtk-launch [code.desktop] [" + file_text() + "]"}));
}

TEST_F(EditorHandOff, MissingApplicationEntryIsUnavailable) {
  fakes_.add("gtk-launch");
  const auto result = editor::open_file_in_editor(root_, file_, PreferredEditor::Cursor, std::nullopt);
  // Without a desktop entry the fallback fails too. The error is the start-failure code even
  // though gtk-launch exists.
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            CommandError::make("editorCommandUnavailable",
                               "Unable to execute editor command: No such file or directory (os error 2)"));
}

TEST_F(EditorHandOff, FailedLauncherFallsBackAndOnlyTheLastErrorCounts) {
  // The launcher passes its probe but exits 1 on the open, so the warning says the CLI failed
  // rather than that it is unavailable.
  fakes_.add("cursor", 1, "cursor crashed");
  fakes_.add("gtk-launch");
  fakes_.add_desktop_entry("cursor.desktop");
  auto result = editor::open_file_in_editor(root_, file_, PreferredEditor::Cursor, 3);
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(*result, (editor::EditorOpenResult{"open", "Cursor CLI failed; opened with the Cursor app fallback."}));
  EXPECT_EQ(fakes_.calls().back(), "gtk-launch [cursor.desktop] [" + file_text() + "]");

  // Now the fallback fails as well. The error carries only gtk-launch's stderr with the
  // surrounding blanks trimmed, and the launcher's own stderr is dropped.
  fakes_.add("gtk-launch", 2, "  gtk-launch: no such application cursor.desktop\n");
  result = editor::open_file_in_editor(root_, file_, PreferredEditor::Cursor, 3);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), CommandError::make("editorOpenFailed", "gtk-launch: no such application cursor.desktop"));
}

TEST_F(EditorHandOff, RunCommandErrors) {
  // Stderr that holds only whitespace gives the generic message.
  fakes_.add("quiet-failure", 3, " \n\t ");
  EXPECT_EQ(editor::run_command({"quiet-failure", {}}).error(),
            CommandError::make("editorOpenFailed", "Editor command failed"));
  EXPECT_EQ(editor::run_command({"absent-program", {}}).error(),
            CommandError::make("editorCommandUnavailable",
                               "Unable to execute editor command: No such file or directory (os error 2)"));
  // Stderr that is not valid UTF-8 is converted lossily instead of failing the call.
  fakes_.add("bad-bytes", 1, "\xff oops");
  EXPECT_EQ(editor::run_command({"bad-bytes", {}}).error(),
            CommandError::make("editorOpenFailed", "\xEF\xBF\xBD oops"));
}

TEST_F(EditorHandOff, LauncherDoesNotWaitForTheEditorItStarted) {
  // A launcher that leaves a long-lived child holding its error stream, as editors do.
  const auto pid_file = repo_.path() / "child.pid";
  // The backgrounded sleep inherits the script's stderr, so a caller that read stderr to its end
  // would block for 60 seconds.
  const auto script =
      repo_.write("bin/spawner", "#!/bin/sh\n/bin/sleep 60 >&2 &\necho $! > '" + pid_file.string() + "'\nexit 0\n");
  ::chmod(script.c_str(), 0755);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(editor::run_command({script.string(), {}}));
  // 30 seconds lies well below the sleep's 60, so a pass shows run_command returned once the
  // script itself exited.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  const std::string pid = testing_support::read_file(pid_file);
  // Kills the leftover sleep so it does not outlive the test; an empty pid file skips this.
  if (!pid.empty()) ::kill(std::stoi(pid), SIGKILL);
}

TEST_F(EditorHandOff, RevealShowsTheFileThroughTheFileManager) {
  fakes_.add("gdbus");
  fakes_.add("xdg-open");
  // A name with a space, a quote and brackets, all of which must be escaped in the URI.
  const auto spaced = repo_.write("app/my dir/it's [1].ts", "x");
  const auto result = editor::reveal_file_in_finder(root_, spaced);
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(editor::to_json(*result).dump(), R"({"usedCommand":"open","warning":null})");
  const std::string uri = editor::file_uri(spaced.string());
  // The URI is percent-encoded, so it can sit inside the single-quoted array literal passed to
  // gdbus without breaking it.
  EXPECT_EQ(uri.find_first_of("' []"), std::string::npos) << uri;
  EXPECT_TRUE(uri.ends_with("/my%20dir/it%27s%20%5B1%5D.ts")) << uri;
  // ShowItems gets a one-element URI array and an empty second argument; xdg-open is present but
  // must not run when gdbus succeeds.
  EXPECT_EQ(fakes_.calls(),
            std::vector<std::string>{"gdbus [call] [--session] [--dest] [org.freedesktop.FileManager1] [--object-path] "
                                     "[/org/freedesktop/FileManager1] [--method] "
                                     "[org.freedesktop.FileManager1.ShowItems] [['" +
                                     uri + "']] []"});
}

TEST_F(EditorHandOff, RevealFallsBackToOpeningTheFolder) {
  fakes_.add("gdbus", 1, "Error: no file manager");
  fakes_.add("xdg-open");
  auto result = editor::reveal_file_in_finder(root_, file_);
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, (editor::EditorOpenResult{"open", std::nullopt}));
  // When the D-Bus call fails, the file's folder is opened instead, with no warning.
  EXPECT_EQ(fakes_.calls().back(), "xdg-open [" + (root_ / "src").string() + "]");

  fakes_.add("xdg-open", 4, "xdg-open: no method available");
  result = editor::reveal_file_in_finder(root_, file_);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), CommandError::make("editorOpenFailed", "xdg-open: no method available"));
  // A directory is refused as notFile.
  EXPECT_EQ(editor::reveal_file_in_finder(root_, root_ / "src").error().code, "notFile");
}

TEST_F(EditorHandOff, NonUtf8PathIsRefused) {
  fakes_.add("xdg-open");
  // The file name holds a byte that is not valid UTF-8; the call must fail before anything is
  // started.
  const auto odd = repo_.write("app/\xff.ts", "x");
  const auto result = editor::open_file_in_editor(root_, odd, PreferredEditor::SystemDefault, std::nullopt);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), CommandError::make("invalidPath", "Editor path is not valid UTF-8"));
  EXPECT_TRUE(fakes_.calls().empty());
}

TEST(EditorResolve, PermissionErrorsAreReportedAsMissing) {
  TempDir dir;
  const auto file = dir.write("app/src/x.ts", "x");
  testing_support::give_to_unprivileged(dir.path());
  // Mode 0 on app/src blocks looking up the file inside it. The check runs as an ordinary user
  // because a superuser is not held back by permission bits.
  ASSERT_EQ(::chmod((dir.path() / "app/src").c_str(), 0), 0);
  const auto run = [&]() -> std::string {
    auto result = editor::resolve_file_inside_repo(dir.path() / "app", file);
    return result ? std::string("resolved") : result.error().code + "|" + result.error().message;
  };
  const auto out = testing_support::as_ordinary_user(run);
  if (!out) GTEST_SKIP() << "cannot switch to an unprivileged user to observe permission errors";
  const std::string& outcome = *out;
  // A permission error shares the pathMissing code but keeps the OS's own message.
  EXPECT_EQ(outcome, "pathMissing|Permission denied (os error 13)");
}

}  // namespace
