/*
 * Checks the low-level file reading. read_up_to must return exactly the first min(limit, size)
 * bytes, whatever size hint it is given. open_regular_file, given a folder descriptor, a name and
 * optionally a listed device and inode, must open only that regular file, and otherwise report a
 * failure kind and a system error code.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "support/file_read.hpp"
#include "support/temp_dir.hpp"

namespace {

using support::OpenFailure;

TEST(FileRead, ReadsUpToTheLimitWhateverTheSizeHint) {
  testing_support::TempDir dir;
  std::string text;
  // Counting numbers joined by commas make the content at every offset distinct, so a dropped or
  // repeated piece would show.
  for (int i = 0; text.size() < 200000; ++i) text += std::to_string(i) + ",";
  const auto path = dir.write("numbers.txt", text);
  // The limits sit around 16 and 65536, at and just past the file size, and at the largest 64-bit
  // value.
  const std::uint64_t limits[] = {0,         1, 15, 16, 17, 65535, 65536, 65537, 150000, text.size(), text.size() + 1,
                                  UINT64_MAX};
  const std::uint64_t hints[] = {0, 10, text.size()};
  for (const auto limit : limits) {
    for (const auto hint : hints) {
      auto file = support::open_regular_file(AT_FDCWD, path.c_str());
      ASSERT_TRUE(file.has_value());
      const auto bytes = support::read_up_to(file->fd.get(), limit, hint);
      ASSERT_TRUE(bytes.has_value());
      EXPECT_EQ(*bytes, text.substr(0, limit < text.size() ? limit : text.size())) << limit << " " << hint;
    }
  }
}

TEST(FileRead, OpensOnlyTheListedRegularFile) {
  testing_support::TempDir dir;
  const auto path = dir.write("a.txt", "alpha");
  dir.write("b.txt", "bravo");
  ASSERT_EQ(::symlink("a.txt", (dir.path() / "link").c_str()), 0);
  ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
  struct ::stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The device and inode of a.txt are the identity that later opens must match.
  const support::FileIdentity listed{st.st_dev, st.st_ino};

  const int folder = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  const support::UniqueFd owner(folder);
  EXPECT_TRUE(support::open_regular_file(folder, "a.txt", listed).has_value());

  struct Case {
    const char* name;
    OpenFailure::Kind kind;
    int os_code;
  };
  // b.txt is a regular file but not the listed one, so it reports Replaced with no system code.
  const Case cases[] = {
      {"b.txt", OpenFailure::Kind::Replaced, 0},   // another file under the listed name
      {"link", OpenFailure::Kind::Os, ELOOP},      // a link is never followed
      {"fifo", OpenFailure::Kind::NotRegular, 0},  // opened without blocking, then refused
      {".", OpenFailure::Kind::NotRegular, 0},    {"missing", OpenFailure::Kind::Os, ENOENT},
  };
  for (const auto& c : cases) {
    const auto file = support::open_regular_file(folder, c.name, listed);
    ASSERT_FALSE(file.has_value()) << c.name;
    EXPECT_EQ(file.error().kind, c.kind) << c.name;
    EXPECT_EQ(file.error().os_code, c.os_code) << c.name;
  }
}

}  // namespace
