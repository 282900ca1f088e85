/*
 * When the process is root, a forked child drops its groups and ids to kUnprivilegedId, runs the
 * body and sends its string back through a pipe. The parent keeps that string only if the child
 * exits with status 0. check_as_ordinary_user turns the string into length-prefixed failure
 * records, which the parent raises again as test failures. When the process is not root, bodies
 * run directly in it.
 */
#include "support/unprivileged.hpp"

#include <grp.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string_view>

namespace testing_support {

namespace {

// The text `body` produced in a forked child running as the unprivileged user; nothing when the
// child cannot switch to that user or does not end normally.
std::optional<std::string> run_in_unprivileged_child(const std::function<std::string()>& body) {
  int fds[2];
  if (::pipe(fds) != 0) return std::nullopt;
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return std::nullopt;
  }
  if (pid == 0) {
    ::close(fds[0]);
    // Groups go first and the user id last, because after setuid the process can no longer change
    // its groups or its group id.
    if (::setgroups(0, nullptr) != 0 || ::setgid(kUnprivilegedId) != 0 || ::setuid(kUnprivilegedId) != 0) {
      ::_exit(3);
    }
    const std::string out = body();
    std::size_t done = 0;
    // write may accept fewer bytes than asked, so the loop resumes where the last write stopped.
    while (done < out.size()) {
      const ssize_t n = ::write(fds[1], out.data() + done, out.size() - done);
      if (n <= 0) ::_exit(4);
      done += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  // With its write end closed, the parent sees read return 0 once the child exits. Reading
  // everything before waitpid keeps a long output from filling the pipe and stalling the child.
  std::string out;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A signal or any nonzero exit, including 3 for the switch and 4 for the write, discards
  // whatever was read.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return out;
}

// A failure crosses the pipe as "<file>\n<line>\n<message length>\n<message>"; the length lets a
// message hold any byte.
void append_failure(std::string& out, const ::testing::TestPartResult& failure) {
  const std::string message = failure.message();
  out += std::string(failure.file_name() == nullptr ? "" : failure.file_name()) + "\n" +
         std::to_string(failure.line_number()) + "\n" + std::to_string(message.size()) + "\n" + message;
}

void report_failures(std::string_view text) {
  const auto next_line = [&text] {
    const std::size_t end = text.find('\n');
    const std::string line(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    return line;
  };
  while (!text.empty()) {
    const std::string file = next_line();
    const int line = std::stoi(next_line());
    const std::size_t length = std::stoul(next_line());
    const std::string message(text.substr(0, length));
    // min keeps a short final message from removing past the end of the text.
    text.remove_prefix(std::min(length, text.size()));
    if (file.empty()) {
      ADD_FAILURE() << "as the unprivileged user: " << message;
    } else {
      ADD_FAILURE_AT(file.c_str(), line) << "as the unprivileged user: " << message;
    }
  }
}

}  // namespace

void give_to_unprivileged(const std::filesystem::path& path) {
  namespace fs = std::filesystem;
  if (::geteuid() != 0) return;
  ::lchown(path.c_str(), kUnprivilegedId, kUnprivilegedId);
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(path, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    ::lchown(it->path().c_str(), kUnprivilegedId, kUnprivilegedId);
  }
}

std::optional<std::string> as_ordinary_user(const std::function<std::string()>& body) {
  if (::geteuid() != 0) return body();
  return run_in_unprivileged_child(body);
}

bool check_as_ordinary_user(const std::function<void()>& body) {
  if (::geteuid() != 0) {
    body();
    return true;
  }
  const auto failures = run_in_unprivileged_child([&body] {
    ::testing::TestPartResultArray results;
    {
      // Failures raised on this thread go into results instead of into the child's test. The
      // reporter is gone before results are read.
      const ::testing::ScopedFakeTestPartResultReporter intercept(
          ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
      body();
    }
    std::string out;
    for (int i = 0; i < results.size(); ++i) {
      if (results.GetTestPartResult(i).failed()) append_failure(out, results.GetTestPartResult(i));
    }
    return out;
  });
  if (!failures) return false;
  report_failures(*failures);
  return true;
}

}  // namespace testing_support
