#pragma once
// Child processes. Every external program the backend runs goes through here: it is started
// directly (never through a shell), each argument is a separate text, standard input comes from
// /dev/null unless asked otherwise, both output streams are drained at the same time, and the
// child is always waited for.
#include <chrono>
#include <cstddef>
#include <expected>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/io_error.hpp"

namespace support {

enum class ChildInput { Null, Inherit };
enum class ChildOutput { Capture, Discard, Inherit };

struct ProcessOptions {
  ChildInput stdin_mode = ChildInput::Null;
  ChildOutput stdout_mode = ChildOutput::Capture;
  ChildOutput stderr_mode = ChildOutput::Capture;
  // Most bytes kept from a captured stream. Beyond it the stream is still read to its end and
  // the rest discarded (a child must never block on a full pipe), and `truncated` is set.
  std::optional<std::size_t> stdout_limit;
  std::optional<std::size_t> stderr_limit;
  // Kill the child as soon as standard output passes its limit instead of reading on; for
  // callers that will throw the output away anyway (an oversized diff).
  bool kill_when_stdout_limit_passed = false;
  // Stop reading once the child itself has exited, after taking what it wrote. For launchers
  // (xdg-open, editor command-line tools) whose long-lived grandchildren inherit the pipes and
  // would otherwise hold the call open until they end.
  bool stop_reading_when_child_exits = false;
  // With a deadline the child starts its own process group, and a run that has not ended in time
  // has that whole group killed (helpers it started included) and fails with ETIMEDOUT. Without
  // one the run waits as long as the child lives.
  std::optional<std::chrono::milliseconds> deadline;
  // Added to (or replacing in) the inherited environment, "NAME" -> "value".
  std::vector<std::pair<std::string, std::string>> extra_environment;
  // Left out of the inherited environment: exact names, or name prefixes written with a final "*"
  // ("GIT_CONFIG_KEY_*"). `extra_environment` is applied after and wins.
  std::vector<std::string> removed_environment;
};

struct ExitStatus {
  bool exited = false;  // ended normally; `code` is valid
  int code = 0;
  int signal = 0;  // the terminating signal when !exited

  bool success() const { return exited && code == 0; }
  // "exit status: 1" or "signal: 9 (SIGKILL)".
  std::string describe() const;
};

struct CapturedStream {
  std::string bytes;       // what was kept, at most the limit
  bool truncated = false;  // the stream carried more than the limit
};

struct ProcessOutput {
  ExitStatus status;
  CapturedStream out;
  CapturedStream err;
};

// Starts `program` with `arguments` and waits for it to end. A program without "/" is looked up
// through the PATH of this process; one with "/" is run as given. A program that cannot be found
// gives an IoError of kind NotFound (ENOENT); other start failures carry their OS error.
[[nodiscard]] std::expected<ProcessOutput, IoError> run_process(std::string_view program,
                                                                std::span<const std::string> arguments,
                                                                const ProcessOptions& options = {});

[[nodiscard]] inline std::expected<ProcessOutput, IoError> run_process(std::string_view program,
                                                                       std::initializer_list<std::string> arguments,
                                                                       const ProcessOptions& options = {}) {
  return run_process(program, std::span<const std::string>(arguments.begin(), arguments.size()), options);
}

}  // namespace support
