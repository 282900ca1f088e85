/*
 * Checks that close_checked closes the owned descriptor once and then owns nothing, and that a
 * failed close comes back as its errno value.
 */
#include "support/unique_fd.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>

namespace {

TEST(UniqueFdCloseChecked, ClosesOnceAndGivesUpTheDescriptor) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  support::UniqueFd write_end(ends[1]);
  support::UniqueFd read_end(ends[0]);

  EXPECT_EQ(write_end.close_checked(), 0);
  EXPECT_FALSE(write_end.valid());
  errno = 0;
  EXPECT_EQ(::fcntl(ends[1], F_GETFD), -1);
  EXPECT_EQ(errno, EBADF);
  // Nothing is owned any more: a second call, and the destructor, close nothing.
  EXPECT_EQ(write_end.close_checked(), 0);
  EXPECT_EQ(support::UniqueFd().close_checked(), 0);
}

TEST(UniqueFdCloseChecked, ReportsTheErrorOfAFailedClose) {
  const int fd = ::dup(STDERR_FILENO);
  ASSERT_GE(fd, 0);
  // Closing the duplicate first leaves the wrapper holding a number that names no open descriptor,
  // so its close fails with EBADF.
  ASSERT_EQ(::close(fd), 0);
  support::UniqueFd stale(fd);
  EXPECT_EQ(stale.close_checked(), EBADF);
  EXPECT_FALSE(stale.valid());
}

}  // namespace
