#include "support/process.hpp"
#include "support/unique_fd.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include <fmt/format.h>

extern char** environ;

namespace support {

namespace {

constexpr const char* kDevNull = "/dev/null";

struct Pipe {
  UniqueFd read_end;
  UniqueFd write_end;
};

// A pipe end that landed on 0, 1 or 2 (possible when this process runs with a standard stream
// closed) would be clobbered by the child's own dup2 of another stream; move it out of the way.
std::expected<UniqueFd, IoError> above_standard_streams(int fd) {
  if (fd > 2) return UniqueFd(fd);
  UniqueFd original(fd);
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (moved < 0) return std::unexpected(IoError::from_errno(errno));
  return UniqueFd(moved);
}

std::expected<Pipe, IoError> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(IoError::from_errno(errno));
  auto read_end = above_standard_streams(fds[0]);
  auto write_end = above_standard_streams(fds[1]);
  if (!read_end) return std::unexpected(read_end.error());
  if (!write_end) return std::unexpected(write_end.error());
  return Pipe{std::move(*read_end), std::move(*write_end)};
}

// Owns one posix_spawn object (file actions or attributes) from its init to its destroy call.
template <typename T, int (*Init)(T*), int (*Destroy)(T*)>
class SpawnObject {
 public:
  SpawnObject() { ok_ = Init(&object_) == 0; }
  ~SpawnObject() {
    if (ok_) Destroy(&object_);
  }
  SpawnObject(const SpawnObject&) = delete;
  SpawnObject& operator=(const SpawnObject&) = delete;
  bool ok() const { return ok_; }
  T* get() { return &object_; }

 private:
  T object_{};
  bool ok_ = false;
};

using FileActions =
    SpawnObject<posix_spawn_file_actions_t, ::posix_spawn_file_actions_init, ::posix_spawn_file_actions_destroy>;
using SpawnAttributes = SpawnObject<posix_spawnattr_t, ::posix_spawnattr_init, ::posix_spawnattr_destroy>;

// Wires one output stream of the child; returns the parent's read end when it is captured. The
// write end is parked in `child_ends` and must stay open until the child has been started.
std::expected<UniqueFd, IoError> wire_output(FileActions& actions, ChildOutput mode, int target,
                                             std::vector<UniqueFd>& child_ends) {
  switch (mode) {
    case ChildOutput::Inherit: return UniqueFd();
    case ChildOutput::Discard: {
      const int rc = ::posix_spawn_file_actions_addopen(actions.get(), target, kDevNull, O_WRONLY, 0);
      if (rc != 0) return std::unexpected(IoError::from_errno(rc));
      return UniqueFd();
    }
    case ChildOutput::Capture: break;
  }
  auto pipe = make_pipe();
  if (!pipe) return std::unexpected(pipe.error());
  // dup2 onto the standard stream clears close-on-exec for the child's copy only.
  const int rc = ::posix_spawn_file_actions_adddup2(actions.get(), pipe->write_end.get(), target);
  if (rc != 0) return std::unexpected(IoError::from_errno(rc));
  child_ends.push_back(std::move(pipe->write_end));
  return std::move(pipe->read_end);
}

bool names_variable(std::string_view pattern, std::string_view name) {
  if (pattern.ends_with('*')) return name.starts_with(pattern.substr(0, pattern.size() - 1));
  return name == pattern;
}

// The inherited environment without the removed variables, with the extra ones added or replaced.
std::vector<std::string> build_environment(const std::vector<std::pair<std::string, std::string>>& extra,
                                           const std::vector<std::string>& removed) {
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const auto name = text.substr(0, text.find('='));
    const bool replaced = std::ranges::any_of(extra, [&](const auto& pair) { return pair.first == name; });
    const bool dropped =
        std::ranges::any_of(removed, [&](const std::string& pattern) { return names_variable(pattern, name); });
    if (!replaced && !dropped) entries.emplace_back(text);
  }
  for (const auto& [key, value] : extra) entries.push_back(key + "=" + value);
  return entries;
}

std::vector<char*> pointer_list(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

struct StreamReader {
  UniqueFd fd;
  std::optional<std::size_t> limit;
  CapturedStream* sink = nullptr;
  bool kill_on_overflow = false;
};

// Appends a chunk, keeping at most the limit. Returns true when the limit was passed just now.
bool keep_chunk(StreamReader& reader, const char* data, std::size_t size) {
  CapturedStream& sink = *reader.sink;
  if (!reader.limit) {
    sink.bytes.append(data, size);
    return false;
  }
  const std::size_t room = *reader.limit > sink.bytes.size() ? *reader.limit - sink.bytes.size() : 0;
  if (size <= room) {
    sink.bytes.append(data, size);
    return false;
  }
  sink.bytes.append(data, room);
  const bool first_time = !sink.truncated;
  sink.truncated = true;
  return first_time;
}

using Clock = std::chrono::steady_clock;

// The point after which a run is given up, if any.
struct Deadline {
  std::optional<Clock::time_point> at;
  pid_t group = 0;  // the child's process group, killed as a whole when the time is up

  bool passed() const { return at && Clock::now() >= *at; }
  // Milliseconds left for poll(): -1 without a deadline.
  int poll_timeout() const {
    if (!at) return -1;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*at - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 60'000));
  }
  void kill_group() const {
    if (group > 0) ::kill(-group, SIGKILL);
  }
};

ExitStatus decode_status(int raw) {
  ExitStatus status;
  if (WIFEXITED(raw)) {
    status.exited = true;
    status.code = WEXITSTATUS(raw);
  } else if (WIFSIGNALED(raw)) {
    status.signal = WTERMSIG(raw);
  }
  return status;
}

std::expected<ExitStatus, IoError> wait_for(pid_t pid) {
  int raw = 0;
  while (::waitpid(pid, &raw, 0) < 0) {
    if (errno != EINTR) return std::unexpected(IoError::from_errno(errno));
  }
  return decode_status(raw);
}

// Waits for the child until the deadline; past it the group is killed and the run has timed out.
std::expected<ExitStatus, IoError> wait_until(pid_t pid, const Deadline& deadline) {
  if (!deadline.at) return wait_for(pid);
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    int raw = 0;
    const pid_t done = ::waitpid(pid, &raw, WNOHANG);
    if (done == pid) return decode_status(raw);
    if (done < 0 && errno != EINTR) return std::unexpected(IoError::from_errno(errno));
    if (deadline.passed()) {
      deadline.kill_group();
      (void)wait_for(pid);
      return std::unexpected(IoError::from_errno(ETIMEDOUT));
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
}

// Takes whatever is already in a pipe without waiting for more.
std::expected<void, IoError> drain_available(StreamReader& reader) {
  char buffer[8192];
  const int flags = ::fcntl(reader.fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(reader.fd.get(), F_SETFL, flags | O_NONBLOCK) < 0) {
    return std::unexpected(IoError::from_errno(errno));
  }
  for (;;) {
    const ssize_t got = ::read(reader.fd.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) break;
      return std::unexpected(IoError::from_errno(errno));
    }
    if (got == 0) break;
    keep_chunk(reader, buffer, static_cast<std::size_t>(got));
  }
  reader.fd.reset();
  return {};
}

// Reads every captured stream at the same time until each reaches its end, so that neither
// stream can fill its pipe and stall the child while the other is being read. With a valid
// `exit_fd` (a pidfd) the reading also ends when the child has exited.
std::expected<void, IoError> drain(std::vector<StreamReader>& readers, pid_t pid, const UniqueFd& exit_fd,
                                   const Deadline& deadline) {
  char buffer[8192];
  for (;;) {
    std::vector<pollfd> polled;
    std::vector<StreamReader*> owners;
    for (auto& reader : readers) {
      if (!reader.fd.valid()) continue;
      polled.push_back(pollfd{reader.fd.get(), POLLIN, 0});
      owners.push_back(&reader);
    }
    if (polled.empty()) return {};
    if (exit_fd.valid()) polled.push_back(pollfd{exit_fd.get(), POLLIN, 0});
    const int ready = ::poll(polled.data(), polled.size(), deadline.poll_timeout());
    if (ready < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::from_errno(errno));
    }
    if (ready == 0 && deadline.passed()) {
      deadline.kill_group();
      return std::unexpected(IoError::from_errno(ETIMEDOUT));
    }
    if (exit_fd.valid() && polled.back().revents != 0) {
      // Everything the child wrote before it exited is in the pipes now.
      for (auto* reader : owners) {
        if (auto taken = drain_available(*reader); !taken) return taken;
      }
      return {};
    }
    for (std::size_t i = 0; i < owners.size(); ++i) {
      if (polled[i].revents == 0) continue;
      StreamReader& reader = *owners[i];
      const ssize_t got = ::read(reader.fd.get(), buffer, sizeof buffer);
      if (got < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        return std::unexpected(IoError::from_errno(errno));
      }
      if (got == 0) {
        reader.fd.reset();
        continue;
      }
      if (keep_chunk(reader, buffer, static_cast<std::size_t>(got)) && reader.kill_on_overflow) {
        // Nothing more is wanted from this child: stop it and stop listening. Killing an already
        // exited child fails harmlessly; it stays a zombie until the wait below.
        ::kill(pid, SIGKILL);
        for (auto& other : readers) other.fd.reset();
        return {};
      }
    }
  }
}

// A descriptor that becomes readable when the child exits; invalid where the kernel has none,
// and then the reading simply goes on to the ends of the streams.
UniqueFd child_exit_fd(pid_t pid) {
#ifdef SYS_pidfd_open
  const long fd = ::syscall(SYS_pidfd_open, pid, 0);
  if (fd >= 0) {
    ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    return UniqueFd(static_cast<int>(fd));
  }
#else
  (void)pid;
#endif
  return UniqueFd();
}

}  // namespace

std::string ExitStatus::describe() const {
  if (exited) return fmt::format("exit status: {}", code);
  const char* name = ::sigabbrev_np(signal);
  if (name != nullptr) return fmt::format("signal: {} (SIG{})", signal, name);
  return fmt::format("signal: {}", signal);
}

std::expected<ProcessOutput, IoError> run_process(std::string_view program, std::span<const std::string> arguments,
                                                  const ProcessOptions& options) {
  if (program.empty() || program.find('\0') != std::string_view::npos) {
    return std::unexpected(IoError::from_errno(ENOENT));
  }
  FileActions actions;
  SpawnAttributes attributes;
  if (!actions.ok() || !attributes.ok()) return std::unexpected(IoError::from_errno(ENOMEM));

  if (options.stdin_mode == ChildInput::Null) {
    const int rc = ::posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, kDevNull, O_RDONLY, 0);
    if (rc != 0) return std::unexpected(IoError::from_errno(rc));
  }
  std::vector<UniqueFd> child_ends;
  auto out_fd = wire_output(actions, options.stdout_mode, STDOUT_FILENO, child_ends);
  if (!out_fd) return std::unexpected(out_fd.error());
  auto err_fd = wire_output(actions, options.stderr_mode, STDERR_FILENO, child_ends);
  if (!err_fd) return std::unexpected(err_fd.error());
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  // Descriptors opened elsewhere in this process without close-on-exec must not leak into the child.
  ::posix_spawn_file_actions_addclosefrom_np(actions.get(), 3);
#endif

  // The child starts with default signal handling and nothing blocked, whatever this process set.
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  ::posix_spawnattr_setsigmask(attributes.get(), &none);
  ::posix_spawnattr_setsigdefault(attributes.get(), &all);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (options.deadline) {
    // Its own group, so that a timed-out child is killed together with whatever it started.
    ::posix_spawnattr_setpgroup(attributes.get(), 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  ::posix_spawnattr_setflags(attributes.get(), flags);

  std::vector<std::string> argv_texts;
  argv_texts.reserve(arguments.size() + 1);
  argv_texts.emplace_back(program);
  for (const auto& argument : arguments) argv_texts.push_back(argument);
  std::vector<char*> argv = pointer_list(argv_texts);

  std::vector<std::string> env_texts;
  std::vector<char*> env_pointers;
  char** envp = environ;
  if (!options.extra_environment.empty() || !options.removed_environment.empty()) {
    env_texts = build_environment(options.extra_environment, options.removed_environment);
    env_pointers = pointer_list(env_texts);
    envp = env_pointers.data();
  }

  pid_t pid = -1;
  const bool by_path = program.find('/') != std::string_view::npos;
  const int spawn_rc = by_path ? ::posix_spawn(&pid, argv[0], actions.get(), attributes.get(), argv.data(), envp)
                               : ::posix_spawnp(&pid, argv[0], actions.get(), attributes.get(), argv.data(), envp);
  child_ends.clear();  // our copies of the write ends must go, or the reads below never see an end
  if (spawn_rc != 0) return std::unexpected(IoError::from_errno(spawn_rc));
  Deadline deadline;
  if (options.deadline) {
    deadline.at = Clock::now() + *options.deadline;
    deadline.group = pid;
  }

  ProcessOutput output;
  std::vector<StreamReader> readers;
  if (out_fd->valid()) {
    readers.push_back(
        StreamReader{std::move(*out_fd), options.stdout_limit, &output.out, options.kill_when_stdout_limit_passed});
  }
  if (err_fd->valid()) readers.push_back(StreamReader{std::move(*err_fd), options.stderr_limit, &output.err, false});

  const UniqueFd exit_fd = options.stop_reading_when_child_exits ? child_exit_fd(pid) : UniqueFd();
  auto drained = drain(readers, pid, exit_fd, deadline);
  if (!drained) {
    ::kill(pid, SIGKILL);
    deadline.kill_group();
    readers.clear();
    (void)wait_for(pid);
    return std::unexpected(drained.error());
  }
  readers.clear();
  auto status = wait_until(pid, deadline);
  if (!status) return std::unexpected(status.error());
  output.status = *status;
  return output;
}

}  // namespace support
