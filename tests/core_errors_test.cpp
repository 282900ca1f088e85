#include <gtest/gtest.h>

#include <cerrno>

#include "settings.hpp"
#include "support/io_error.hpp"
#include "support/temp_dir.hpp"

namespace {

using settings::CommandError;
using support::IoError;

TEST(CommandErrorFromIo, MapsErrorNumbersToCodes) {
  struct Case {
    int errnum;
    const char* code;
    const char* text;
  };
  const Case cases[] = {
      {ENOENT, "pathMissing", "ctx: No such file or directory (os error 2)"},
      {EACCES, "permissionDenied", "ctx: Permission denied (os error 13)"},
      {EPERM, "permissionDenied", "ctx: Operation not permitted (os error 1)"},
      {EISDIR, "ioError", "ctx: Is a directory (os error 21)"},
      {EEXIST, "ioError", "ctx: File exists (os error 17)"},
  };
  for (const Case& c : cases) {
    const CommandError error = CommandError::from_io("ctx", IoError::from_errno(c.errnum));
    EXPECT_EQ(error.code, c.code);
    EXPECT_EQ(error.message, c.text);
  }
  const CommandError own = CommandError::from_io("Unable to read", IoError::custom(std::string(support::kInvalidUtf8Text)));
  EXPECT_EQ(own.code, "ioError");
  EXPECT_EQ(own.message, "Unable to read: stream did not contain valid UTF-8");
}

TEST(AtomicWrite, CreatesParentsAndLeavesNoTemporary) {
  testing_support::TempDir dir;
  const auto target = dir.path() / "a" / "b" / "file.json";
  ASSERT_TRUE(settings::atomic_write_text(target, "one", "ctx").has_value());
  ASSERT_TRUE(settings::atomic_write_text(target, "two", "ctx").has_value());
  EXPECT_EQ(testing_support::read_file(target), "two");
  int entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(target.parent_path())) ++entries;
  EXPECT_EQ(entries, 1);
}

TEST(AtomicWrite, RenameOntoDirectoryFailsAndCleansUp) {
  testing_support::TempDir dir;
  std::filesystem::create_directories(dir.path() / "target" / "inner");
  const auto result = settings::atomic_write_text(dir.path() / "target", "x", "Unable to write");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code, "ioError");
  EXPECT_TRUE(result.error().message.starts_with("Unable to write: "));
  int entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1);
}

TEST(ValidateRepositoryPath, ReportsTheFirstFailure) {
  testing_support::TempDir dir;
  dir.write("file.txt", "x");
  std::filesystem::create_directory_symlink(dir.path(), dir.path() / "link");

  const auto missing = settings::validate_repository_path("");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code, "pathMissing");
  EXPECT_EQ(missing.error().message, "Unable to access selected path: No such file or directory (os error 2)");

  const auto file = settings::validate_repository_path((dir.path() / "file.txt").string());
  ASSERT_FALSE(file.has_value());
  EXPECT_EQ(file.error(), CommandError::make("notDirectory", "Selected path is not a directory"));

  const auto link = settings::validate_repository_path((dir.path() / "link").string() + "/");
  ASSERT_TRUE(link.has_value());
  EXPECT_EQ(*link, dir.path());
}

}  // namespace
