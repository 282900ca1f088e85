/*
 * Gives tests git repositories in temporary folders under a controlled environment.
 * ScopedEnvironment saves each variable's previous value before changing it and restores them all
 * on destruction. GitTestEnvironment uses it to isolate git configuration and fix identity and
 * dates. GitRepo owns such an environment and a TempDir, runs git init once both exist, and sends
 * every command through git(vector), which points git at the folder with -C.
 */
#include "support/git_fixture.hpp"

#include <cstdlib>
#include <stdexcept>
#include <system_error>

#include "support/process.hpp"

namespace testing_support {

namespace fs = std::filesystem;

ScopedEnvironment::~ScopedEnvironment() {
  // Restoring newest first leaves the oldest saved value for last: HOME set twice from "/a" saves
  // "/a" and then the first new value, so "/a" is written back last.
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    if (it->second) {
      ::setenv(it->first.c_str(), it->second->c_str(), 1);
    } else {
      ::unsetenv(it->first.c_str());
    }
  }
}

void ScopedEnvironment::remember(const std::string& name) {
  const char* old = std::getenv(name.c_str());
  // A missing variable is kept as nullopt rather than as an empty string, so a variable that was
  // unset is unset again instead of being left empty.
  saved_.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
}

void ScopedEnvironment::set(const std::string& name, const std::string& value) {
  remember(name);
  ::setenv(name.c_str(), value.c_str(), 1);
}

void ScopedEnvironment::unset(const std::string& name) {
  remember(name);
  ::unsetenv(name.c_str());
}

GitTestEnvironment::GitTestEnvironment() {
  const fs::path config = home_.path() / ".config";
  fs::create_directories(config);
  environment_.set("HOME", home_.path().string());
  environment_.set("XDG_CONFIG_HOME", config.string());
  environment_.set("GIT_CONFIG_NOSYSTEM", "1");
  // With these variables removed and system configuration off, git reads configuration only from
  // the new home and works on the folder given by -C.
  environment_.unset("GIT_CONFIG_GLOBAL");
  environment_.unset("GIT_CONFIG_SYSTEM");
  environment_.unset("GIT_DIR");
  environment_.unset("GIT_WORK_TREE");
  environment_.unset("GIT_INDEX_FILE");
  // Discovery stops at the temporary directory, so a test folder without .git fails instead of
  // finding a repository above it.
  environment_.set("GIT_CEILING_DIRECTORIES", fs::temp_directory_path().string());
  environment_.set("GIT_AUTHOR_NAME", "Lanternfold Test");
  environment_.set("GIT_AUTHOR_EMAIL", "test@lanternfold.invalid");
  // Fixed names and dates make commit names depend only on content and history.
  environment_.set("GIT_AUTHOR_DATE", "2024-01-02T03:04:05Z");
  environment_.set("GIT_COMMITTER_NAME", "Lanternfold Test");
  environment_.set("GIT_COMMITTER_EMAIL", "test@lanternfold.invalid");
  environment_.set("GIT_COMMITTER_DATE", "2024-01-02T03:04:05Z");
  environment_.set("LC_ALL", "C");
}

GitRepo::GitRepo() {
  git({"init", "--quiet", "-b", "main"});
}

fs::path GitRepo::write(std::string_view relative, std::string_view content) const {
  return folder_.write(relative, content);
}

void GitRepo::remove(std::string_view relative) const {
  fs::remove(path() / fs::path(std::string(relative)));
}

std::string GitRepo::git(std::initializer_list<std::string> arguments) const {
  return git(std::vector<std::string>(arguments));
}

std::string GitRepo::git(const std::vector<std::string>& arguments) const {
  std::vector<std::string> full{"-C", root()};
  full.insert(full.end(), arguments.begin(), arguments.end());
  auto output = support::run_process("git", full);
  // Failing to start git and git exiting unsuccessfully are separate errors; only the second
  // carries git's standard error, and its message leaves out the -C prefix.
  if (!output) throw std::runtime_error("cannot run git: " + output.error().text());
  if (!output->status.success()) {
    std::string command = "git";
    for (const auto& argument : arguments) command += " " + argument;
    throw std::runtime_error(command + " failed (" + output->status.describe() + "): " + output->err.bytes);
  }
  std::string text = std::move(output->out.bytes);
  // Only one line feed is dropped: "a\n\n" becomes "a\n".
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

std::string GitRepo::commit_all(std::string_view message) const {
  git({"add", "-A"});
  // --allow-empty makes a new commit even when nothing changed since the last one.
  git({"commit", "--quiet", "--allow-empty", "-m", std::string(message)});
  return head();
}

std::string GitRepo::head() const {
  return git({"rev-parse", "HEAD"});
}

fs::path git_directory() {
  const char* path = std::getenv("PATH");
  std::string_view rest = path != nullptr ? path : "";
  // Empty entries are skipped and errors from exists count as not found; an unset or empty PATH
  // ends at the throw below.
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    const fs::path dir(std::string(rest.substr(0, colon)));
    std::error_code ec;
    if (!dir.empty() && fs::exists(dir / "git", ec)) return dir;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  throw std::runtime_error("git is not on PATH");
}

}  // namespace testing_support
