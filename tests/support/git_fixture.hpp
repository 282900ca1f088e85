#pragma once
// Git repositories built by tests in temporary folders. While a GitRepo (or a GitTestEnvironment)
// lives, this test process runs git with an isolated HOME and XDG_CONFIG_HOME, no system
// configuration, a fixed author and committer with fixed dates, and no discovery of a repository
// above the temporary folder, so nothing of the developer's machine leaks into a test.
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/temp_dir.hpp"

namespace testing_support {

// Sets environment variables for its lifetime and restores the previous values afterwards.
class ScopedEnvironment {
 public:
  ScopedEnvironment() = default;
  ~ScopedEnvironment();
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

  void set(const std::string& name, const std::string& value);
  void unset(const std::string& name);

 private:
  void remember(const std::string& name);
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

class GitTestEnvironment {
 public:
  GitTestEnvironment();

  const std::filesystem::path& home() const { return home_.path(); }

 private:
  TempDir home_;
  ScopedEnvironment environment_;
};

class GitRepo {
 public:
  // A fresh repository ("git init -b main") in its own temporary folder.
  GitRepo();

  const std::filesystem::path& path() const { return folder_.path(); }
  std::string root() const { return folder_.path().string(); }

  std::filesystem::path write(std::string_view relative, std::string_view content) const;
  void remove(std::string_view relative) const;

  // Runs git in the repository; throws std::runtime_error with git's error output when it fails.
  // Returns standard output with the final line feed removed.
  std::string git(std::initializer_list<std::string> arguments) const;
  std::string git(const std::vector<std::string>& arguments) const;

  // "git add -A" and a commit; returns the new commit's full name.
  std::string commit_all(std::string_view message) const;
  std::string head() const;

 private:
  GitTestEnvironment environment_;
  TempDir folder_;
};

// The directory that holds the git executable found through PATH, for tests that hide it.
std::filesystem::path git_directory();

}  // namespace testing_support
