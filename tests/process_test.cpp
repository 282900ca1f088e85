/*
 * Tests for support::run_process, which starts a program with an argument list and returns either
 * its exit status and captured output or an IoError. The tests cover exit codes and signals,
 * arguments passed verbatim, lookup through PATH, and the error kinds when a program cannot be
 * started. They also cover standard input from the null device, reading both pipes together, byte
 * limits on each stream with an optional kill, and added and removed environment variables. The
 * rest cover discarded streams, descriptors not passed to the child, and reading that ends when
 * the direct child exits rather than its grandchildren.
 */
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/git_fixture.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace {

using support::ChildOutput;
using support::ProcessOptions;
using support::run_process;

TEST(Process, CapturesBothStreamsAndExitStatus) {
  // sh writes to both streams and then exits with status 3, so each stream is captured separately
  // and neither is marked truncated.
  auto output = run_process("sh", {"-c", "printf out; printf err >&2; exit 3"});
  ASSERT_TRUE(output.has_value()) << output.error().text();
  EXPECT_EQ(output->out.bytes, "out");
  EXPECT_EQ(output->err.bytes, "err");
  EXPECT_TRUE(output->status.exited);
  EXPECT_EQ(output->status.code, 3);
  EXPECT_FALSE(output->status.success());
  // describe() renders an exit as "exit status: N".
  EXPECT_EQ(output->status.describe(), "exit status: 3");
  EXPECT_FALSE(output->out.truncated);
  EXPECT_FALSE(output->err.truncated);
}

TEST(Process, ReportsTheSignalThatEndedTheChild) {
  // The shell kills itself, so status holds signal 9 rather than an exit code, and describe()
  // names the signal.
  auto output = run_process("sh", {"-c", "kill -9 $$"});
  ASSERT_TRUE(output.has_value()) << output.error().text();
  EXPECT_FALSE(output->status.exited);
  EXPECT_EQ(output->status.signal, 9);
  EXPECT_FALSE(output->status.success());
  EXPECT_EQ(output->status.describe(), "signal: 9 (SIGKILL)");
}

TEST(Process, ArgumentsReachTheProgramVerbatim) {
  // No shell is involved, so printf sees shell syntax, spaces, an empty string and a dash option
  // unchanged: "%s|" is the format, applied to each of the five remaining arguments in turn.
  const std::vector<std::string> arguments{"%s|", "$(echo hi); *", "a b", "", "-n", "'\"\\"};
  auto output = run_process("printf", arguments);
  ASSERT_TRUE(output.has_value()) << output.error().text();
  EXPECT_EQ(output->out.bytes, "$(echo hi); *|a b||-n|'\"\\|");
}

TEST(Process, ProgramThatCannotBeFoundIsNotFound) {
  // A missing bare name, a missing absolute path and an empty name all map to NotFound with the
  // text of OS error 2.
  for (const char* program : {"lanternfold-no-such-program", "/nonexistent/dir/program", ""}) {
    auto output = run_process(program, {});
    ASSERT_FALSE(output.has_value()) << program;
    EXPECT_EQ(output.error().kind(), support::IoErrorKind::NotFound) << program;
    EXPECT_EQ(output.error().text(), "No such file or directory (os error 2)") << program;
  }
}

TEST(Process, ProgramThatCannotBeExecutedCarriesTheOsError) {
  testing_support::TempDir dir;
  // The script is written without the execute bit, so starting it fails with OS error 13 rather
  // than running it.
  const auto script = dir.write("not-executable", "#!/bin/sh\necho hi\n");
  auto output = run_process(script.string(), {});
  ASSERT_FALSE(output.has_value());
  EXPECT_EQ(output.error().kind(), support::IoErrorKind::PermissionDenied);
  EXPECT_EQ(output.error().text(), "Permission denied (os error 13)");
}

TEST(Process, BarePathSearchUsesThisProcessPath) {
  testing_support::TempDir dir;
  const auto tool = dir.write("lanternfold-test-tool", "#!/bin/sh\necho found \"$@\"\n");
  ::chmod(tool.c_str(), 0755);
  // ScopedEnvironment restores PATH afterwards; the tool can only be found through the PATH of
  // this process.
  testing_support::ScopedEnvironment environment;
  environment.set("PATH", dir.path().string() + ":/usr/bin:/bin");
  auto output = run_process("lanternfold-test-tool", {"x"});
  ASSERT_TRUE(output.has_value()) << output.error().text();
  EXPECT_EQ(output->out.bytes, "found x\n");
}

TEST(Process, StandardInputIsTheNullDevice) {
  // cat reads standard input until end of file; from the null device it gets end of file at once,
  // exits successfully and prints nothing.
  auto output = run_process("cat", {});
  ASSERT_TRUE(output.has_value()) << output.error().text();
  EXPECT_TRUE(output->status.success());
  EXPECT_EQ(output->out.bytes, "");
}

TEST(Process, DrainsBothStreamsAtOnce) {
  // Each stream carries far more than a pipe holds; reading one after the other would deadlock.
  auto output = run_process("sh", {"-c",
                                   "head -c 3000000 /dev/zero >&2; head -c 3000000 /dev/zero; "
                                   "head -c 1000000 /dev/zero >&2"});
  ASSERT_TRUE(output.has_value()) << output.error().text();
  EXPECT_TRUE(output->status.success());
  EXPECT_EQ(output->out.bytes.size(), 3000000u);
  // 3,000,000 bytes went to stdout and 3,000,000 + 1,000,000 to stderr, with the writes
  // interleaved between the two streams.
  EXPECT_EQ(output->err.bytes.size(), 4000000u);
}

TEST(Process, ErrorStreamBeyondItsLimitIsReadAndDropped) {
  // A chatty child must neither block on a full pipe nor die of a closed one.
  ProcessOptions options;
  options.stderr_limit = 1000;
  // 500,000 'e' bytes go to stderr; only the first 1,000 are kept, and the rest are read and
  // dropped so the pipeline finishes and echo still runs.
  auto output = run_process("sh", {"-c", "head -c 500000 /dev/zero | tr '\\0' e >&2 && echo done"}, options);
  ASSERT_TRUE(output.has_value()) << output.error().text();
  EXPECT_TRUE(output->status.success()) << output->status.describe();
  EXPECT_EQ(output->out.bytes, "done\n");
  EXPECT_EQ(output->err.bytes, std::string(1000, 'e'));
  EXPECT_TRUE(output->err.truncated);
}

TEST(Process, OutputLimitKeepsExactlyTheLimit) {
  struct Case {
    int produced;
    bool truncated;
  };
  // With a limit of 100, an output of exactly 100 bytes or fewer is not truncated, while 101 or
  // more keeps exactly 100 bytes and is marked truncated.
  for (const Case& c : {Case{100, false}, Case{99, false}, Case{101, true}, Case{100000, true}}) {
    ProcessOptions options;
    options.stdout_limit = 100;
    auto output = run_process("head", {"-c", std::to_string(c.produced), "/dev/zero"}, options);
    ASSERT_TRUE(output.has_value()) << output.error().text();
    EXPECT_TRUE(output->status.success()) << c.produced;
    EXPECT_EQ(output->out.truncated, c.truncated) << c.produced;
    EXPECT_EQ(output->out.bytes.size(), static_cast<std::size_t>(std::min(c.produced, 100))) << c.produced;
  }
}

TEST(Process, EndlessOutputIsStoppedWhenAskedToKill) {
  ProcessOptions options;
  // yes never ends on its own; once it passes 100,000 bytes the child is killed, so its status is
  // not success and exactly the limit is kept.
  options.stdout_limit = 100000;
  options.kill_when_stdout_limit_passed = true;
  auto output = run_process("yes", {}, options);
  ASSERT_TRUE(output.has_value()) << output.error().text();
  EXPECT_TRUE(output->out.truncated);
  EXPECT_EQ(output->out.bytes.size(), 100000u);
  EXPECT_FALSE(output->status.success());
}

TEST(Process, ExtraEnvironmentIsAddedAndReplaces) {
  testing_support::ScopedEnvironment environment;
  environment.set("LANTERNFOLD_TEST_KEPT", "kept");
  environment.set("LANTERNFOLD_TEST_REPLACED", "old");
  ProcessOptions options;
  // Extra entries replace inherited ones of the same name and add new ones, and a value may itself
  // contain '='.
  options.extra_environment = {{"LANTERNFOLD_TEST_REPLACED", "new"}, {"LANTERNFOLD_TEST_ADDED", "a=b"}};
  auto output = run_process(
      "sh",
      {"-c", "printf '%s,%s,%s' \"$LANTERNFOLD_TEST_KEPT\" \"$LANTERNFOLD_TEST_REPLACED\" \"$LANTERNFOLD_TEST_ADDED\""},
      options);
  ASSERT_TRUE(output.has_value()) << output.error().text();
  EXPECT_EQ(output->out.bytes, "kept,new,a=b");
}

TEST(Process, RemovedEnvironmentLeavesOutNamesAndPrefixes) {
  testing_support::ScopedEnvironment environment;
  environment.set("LANTERNFOLD_TEST_KEPT", "kept");
  environment.set("LANTERNFOLD_TEST_GONE", "x");
  environment.set("LANTERNFOLD_TEST_GONE_TOO", "x");  // an exact name is no prefix
  environment.set("LANTERNFOLD_TEST_P_1", "x");
  environment.set("LANTERNFOLD_TEST_P_22", "x");
  environment.set("LANTERNFOLD_TEST_SET", "old");
  ProcessOptions options;
  // A trailing '*' makes an entry a prefix, and the other entries remove only an exact name. SET
  // is both removed and given in extra_environment, and the extra value is the one that reaches
  // the child.
  options.removed_environment = {"LANTERNFOLD_TEST_GONE", "LANTERNFOLD_TEST_P_*", "LANTERNFOLD_TEST_SET"};
  options.extra_environment = {{"LANTERNFOLD_TEST_SET", "new"}};
  // LC_ALL=C makes sort compare bytes, so the expected text has a fixed order.
  auto output = run_process("sh", {"-c", "env | grep '^LANTERNFOLD_TEST_' | LC_ALL=C sort"}, options);
  ASSERT_TRUE(output.has_value()) << output.error().text();
  EXPECT_EQ(output->out.bytes, "LANTERNFOLD_TEST_GONE_TOO=x\nLANTERNFOLD_TEST_KEPT=kept\nLANTERNFOLD_TEST_SET=new\n");
}

TEST(Process, DiscardedStreamsAreNotCaptured) {
  ProcessOptions options;
  options.stdout_mode = ChildOutput::Discard;
  options.stderr_mode = ChildOutput::Discard;
  // With both streams discarded, the child still runs to a successful end, and no bytes are
  // captured from either stream.
  auto output = run_process("sh", {"-c", "echo out; echo err >&2"}, options);
  ASSERT_TRUE(output.has_value()) << output.error().text();
  EXPECT_TRUE(output->status.success());
  EXPECT_EQ(output->out.bytes, "");
  EXPECT_EQ(output->err.bytes, "");
}

TEST(Process, DescriptorsOfThisProcessDoNotLeakIntoTheChild) {
  const int leaked = ::open("/dev/null", O_RDONLY);  // deliberately without close-on-exec
  ASSERT_GE(leaked, 0);
  // The test checks whether the parent's descriptor number is open in the shell through
  // /proc/self/fd.
  auto output =
      run_process("sh", {"-c", "test -e /proc/self/fd/" + std::to_string(leaked) + " && echo open || echo closed"});
  ::close(leaked);
  ASSERT_TRUE(output.has_value()) << output.error().text();
  EXPECT_EQ(output->out.bytes, "closed\n");
}

}  // namespace

namespace {

TEST(Process, ReadingCanEndWithTheChildInsteadOfItsGrandchildren) {
  // The grandchild keeps both pipes open for a long time after the child has exited.
  const std::vector<std::string> arguments{"-c", "sleep 30 & echo $!; echo note >&2; exit 4"};
  ProcessOptions options;
  options.stop_reading_when_child_exits = true;
  const auto started = std::chrono::steady_clock::now();
  auto output = run_process("sh", arguments, options);
  ASSERT_TRUE(output.has_value()) << output.error().text();
  // This bound is far below the 30-second sleep, which shows that reading stopped when sh exited
  // rather than at end of file on pipes the grandchild still holds.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  const int grandchild = std::stoi(output->out.bytes);
  ASSERT_GT(grandchild, 1);
  ::kill(grandchild, SIGKILL);
  EXPECT_EQ(output->err.bytes, "note\n");
  // The child's exit code and the stderr it wrote before exiting are still collected in full.
  EXPECT_EQ(output->status.code, 4);
}

}  // namespace
