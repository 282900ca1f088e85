#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/process.hpp"

namespace {

using support::run_process;

TEST(Process, CapturesBothStreamsAndExitStatus) {
  auto output = run_process("sh", {"-c", "printf out; printf err >&2; exit 3"});
  ASSERT_TRUE(output.has_value()) << output.error().text();
  EXPECT_EQ(output->out.bytes, "out");
  EXPECT_EQ(output->err.bytes, "err");
  EXPECT_TRUE(output->status.exited);
  EXPECT_EQ(output->status.code, 3);
  EXPECT_FALSE(output->status.success());
  EXPECT_EQ(output->status.describe(), "exit status: 3");
}

TEST(Process, MissingProgramIsNotFound) {
  auto output = run_process("lanternfold-no-such-program", {});
  ASSERT_FALSE(output.has_value());
  EXPECT_EQ(output.error().kind(), support::IoErrorKind::NotFound);
}

}  // namespace
