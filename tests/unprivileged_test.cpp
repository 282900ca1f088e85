// The helper that runs parts of tests as an ordinary user, which the permission tests rely on.
#include "support/unprivileged.hpp"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace {

using testing_support::as_ordinary_user;
using testing_support::check_as_ordinary_user;
using testing_support::kUnprivilegedId;

TEST(Unprivileged, TheBodyRunsAsAnOrdinaryUserAndItsTextComesBack) {
  // Read before the switch: as root, the body should see kUnprivilegedId for both user and group;
  // otherwise it keeps the caller's own ids.
  const bool root = ::geteuid() == 0;
  const auto seen = as_ordinary_user([] { return std::to_string(::geteuid()) + "/" + std::to_string(::getegid()); });
  // An empty result means the helper could not switch, so the test skips rather than fails.
  if (!seen) GTEST_SKIP() << "cannot switch to an unprivileged user";
  if (root) {
    EXPECT_EQ(*seen, std::to_string(kUnprivilegedId) + "/" + std::to_string(kUnprivilegedId));
  } else {
    EXPECT_EQ(*seen, std::to_string(::geteuid()) + "/" + std::to_string(::getegid()));
  }
}

TEST(Unprivileged, FailuresInTheBodyAreReportedAtTheirPlace) {
  ::testing::TestPartResultArray results;
  bool ran = false;
  // This points six lines down, at the EXPECT_EQ inside the body, so the recorded failure must
  // carry the body's own line, not the helper's.
  const int line = __LINE__ + 6;
  {
    // Only failures reported on this thread are captured, and the block closes before the checks
    // below so that their own results go to the real reporter.
    const ::testing::ScopedFakeTestPartResultReporter intercept(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
    ran = check_as_ordinary_user([] {
      // A passing expectation adds no entry, which is why exactly one result is expected.
      EXPECT_TRUE(true);
      EXPECT_EQ(std::string("seen"), std::string("expected")) << "marker\nover two lines";
    });
  }
  if (!ran) GTEST_SKIP() << "cannot switch to an unprivileged user";
  ASSERT_EQ(results.size(), 1);
  const ::testing::TestPartResult& failure = results.GetTestPartResult(0);
  EXPECT_TRUE(failure.nonfatally_failed());
  EXPECT_TRUE(std::string(failure.file_name()).ends_with("unprivileged_test.cpp")) << failure.file_name();
  EXPECT_EQ(failure.line_number(), line);
  EXPECT_NE(std::string(failure.message()).find("marker\nover two lines"), std::string::npos) << failure.message();
}

TEST(Unprivileged, ABodyThatPassesReportsNothing) {
  ::testing::TestPartResultArray results;
  bool ran = false;
  {
    const ::testing::ScopedFakeTestPartResultReporter intercept(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
    ran = check_as_ordinary_user([] { EXPECT_EQ(1 + 1, 2); });
  }
  if (!ran) GTEST_SKIP() << "cannot switch to an unprivileged user";
  EXPECT_EQ(results.size(), 0);
}

}  // namespace
