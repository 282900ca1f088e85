/*
 * Checks how an IoError becomes a CommandError, with a code and a message of the form "context:
 * system text (os error N)". Also checks how atomic writes create parents, replace targets, set
 * modes and remove their temporary files when they fail. The rest covers how repository paths are
 * validated and the shape of the current timestamp. Most file tests end by counting directory
 * entries, because a leftover temporary file would push the count above the expected one. Tests
 * that change the umask restore it before asserting, so an early return cannot leave the mask set
 * for later tests.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>

#include "settings.hpp"
#include "support/io_error.hpp"
#include "support/store_file.hpp"
#include "support/temp_dir.hpp"
#include "support/unprivileged.hpp"

namespace {

using settings::CommandError;
using support::IoError;
using testing_support::as_ordinary_user;

// ENOENT maps to pathMissing, both EACCES and EPERM map to permissionDenied, and every other
// listed number maps to ioError. The message is the context, a colon, the system text and the
// number in parentheses.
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
  // An error built from text alone carries no number, so it falls to ioError and its message has
  // no "(os error N)" suffix.
  const CommandError own =
      CommandError::from_io("Unable to read", IoError::custom(std::string(support::kInvalidUtf8Text)));
  EXPECT_EQ(own.code, "ioError");
  EXPECT_EQ(own.message, "Unable to read: stream did not contain valid UTF-8");
}

TEST(AtomicWrite, CreatesParentsAndLeavesNoTemporary) {
  testing_support::TempDir dir;
  const auto target = dir.path() / "a" / "b" / "file.json";
  // The first write must create the missing folders a and b; the second replaces the file just
  // written.
  ASSERT_TRUE(settings::atomic_write_text(target, "one", "ctx").has_value());
  ASSERT_TRUE(settings::atomic_write_text(target, "two", "ctx").has_value());
  EXPECT_EQ(testing_support::read_file(target), "two");
  // Exactly one entry in b means no temporary file was left beside file.json.
  int entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(target.parent_path())) ++entries;
  EXPECT_EQ(entries, 1);
}

TEST(AtomicWrite, RenameOntoDirectoryFailsAndCleansUp) {
  testing_support::TempDir dir;
  std::filesystem::create_directories(dir.path() / "target" / "inner");
  // The target is a non-empty folder, so the final rename cannot replace it and the call reports
  // ioError under the given context.
  const auto result = settings::atomic_write_text(dir.path() / "target", "x", "Unable to write");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code, "ioError");
  EXPECT_TRUE(result.error().message.starts_with("Unable to write: "));
  // The single entry is the target folder itself: the temporary written before the failed rename
  // has been removed.
  int entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1);
}

TEST(WriteFileAtomically, SetsTheExactModeWhateverTheUmask) {
  testing_support::TempDir dir;
  const auto target = dir.write("program", "old");
  // A 077 mask would strip every group and other bit from a file created with 0700, so a final
  // 0755 shows the mode is set explicitly after creation rather than left to the mask.
  const mode_t mask = ::umask(077);
  const auto written = support::write_file_atomically(
      target, "new", {.temporary_tag = "update", .create_mode = 0700, .exact_mode = 0755, .sync_folder = true});
  ::umask(mask);
  ASSERT_TRUE(written.has_value());
  EXPECT_EQ(testing_support::read_file(target), "new");
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0755u);
  int entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1);
}

TEST(WriteFileAtomically, NamesTheFailedStepAndLeavesNoTemporary) {
  using Step = support::AtomicWriteFailure::Step;
  struct Case {
    const char* target;
    Step step;
    int errnum;
  };
  // A missing parent fails at Create with ENOENT, since this function does not create folders; a
  // non-empty folder as target fails at Rename with EISDIR.
  const Case cases[] = {
      {"missing/file", Step::Create, ENOENT},
      {"folder", Step::Rename, EISDIR},
  };
  for (const Case& c : cases) {
    // Each case gets a fresh directory holding only "folder", so one entry afterwards means no
    // temporary remained.
    testing_support::TempDir dir;
    std::filesystem::create_directories(dir.path() / "folder" / "inner");
    const auto written = support::write_file_atomically(dir.path() / c.target, "x", {.temporary_tag = "tmp"});
    ASSERT_FALSE(written.has_value()) << c.target;
    EXPECT_EQ(written.error().step, c.step) << c.target;
    EXPECT_EQ(written.error().errnum, c.errnum) << c.target;
    int entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) ++entries;
    EXPECT_EQ(entries, 1) << c.target;
  }
}

TEST(ValidateRepositoryPath, ReportsTheFirstFailure) {
  testing_support::TempDir dir;
  dir.write("file.txt", "x");
  std::filesystem::create_directory_symlink(dir.path(), dir.path() / "link");

  // An empty path fails as pathMissing with the system's not-found text.
  const auto missing = settings::validate_repository_path("");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code, "pathMissing");
  EXPECT_EQ(missing.error().message, "Unable to access selected path: No such file or directory (os error 2)");

  const auto file = settings::validate_repository_path((dir.path() / "file.txt").string());
  ASSERT_FALSE(file.has_value());
  EXPECT_EQ(file.error(), CommandError::make("notDirectory", "Selected path is not a directory"));

  // A trailing slash after a link to a directory still validates, and the result is the link's
  // destination rather than the link path.
  const auto link = settings::validate_repository_path((dir.path() / "link").string() + "/");
  ASSERT_TRUE(link.has_value());
  EXPECT_EQ(*link, dir.path());

  // Without the check the system would see only the folder before the NUL, which exists.
  const auto cut = settings::validate_repository_path(dir.path().string() + std::string(1, '\0') + "/elsewhere");
  ASSERT_FALSE(cut.has_value());
  EXPECT_EQ(cut.error(), CommandError::make("invalidPath", "Path contains a NUL byte"));
}

TEST(AtomicWrite, EmptyTextAndFreshPermissions) {
  testing_support::TempDir dir;
  const auto target = dir.write("existing.txt", "old");
  // The old file is 0600; under a 022 mask the replacement comes out 0644, so its mode is not
  // copied from the file it replaces.
  std::filesystem::permissions(target, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  const mode_t mask = ::umask(022);
  // Empty text is a valid write and must leave an empty file rather than the old content.
  ASSERT_TRUE(settings::atomic_write_text(target, "", "ctx").has_value());
  ::umask(mask);
  EXPECT_EQ(testing_support::read_file(target), "");
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
}

TEST(AtomicWrite, ReplacesALinkAndLeavesItsDestination) {
  testing_support::TempDir dir;
  const auto destination = dir.write("destination.txt", "keep");
  std::filesystem::create_symlink(destination, dir.path() / "link.txt");
  // The write replaces the link itself with a regular file, so the file the link pointed to keeps
  // its old text.
  ASSERT_TRUE(settings::atomic_write_text(dir.path() / "link.txt", "new", "ctx").has_value());
  EXPECT_FALSE(std::filesystem::is_symlink(dir.path() / "link.txt"));
  EXPECT_EQ(testing_support::read_file(dir.path() / "link.txt"), "new");
  EXPECT_EQ(testing_support::read_file(destination), "keep");
}

TEST(AtomicWrite, RefusesNamesThatAreNotUtf8OrMissing) {
  testing_support::TempDir dir;
  // A name containing a byte that is not valid UTF-8 is refused as invalidPath.
  const auto bad = settings::atomic_write_text(dir.path() / "new" / "bad\xFF.txt", "x", "ctx");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), CommandError::make("invalidPath", "Target path is not valid UTF-8"));
  // The parent was created before the name was judged, and nothing else was written.
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "new"));
  EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "new"));

  // A final ".." names no file and is refused with the same code.
  const auto dots = settings::atomic_write_text(dir.path() / "new" / "..", "x", "ctx");
  ASSERT_FALSE(dots.has_value());
  EXPECT_EQ(dots.error().code, "invalidPath");
}

TEST(AtomicWrite, ParentThatIsAFile) {
  testing_support::TempDir dir;
  dir.write("plain", "x");
  // Folder creation fails because "plain" is a file, and the message names that step after the
  // caller's context.
  const auto result = settings::atomic_write_text(dir.path() / "plain" / "sub" / "f.txt", "x", "Unable to write");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code, "ioError");
  EXPECT_TRUE(result.error().message.starts_with("Unable to write: create directory: ")) << result.error().message;
}

TEST(AtomicWrite, ReadOnlyFolderAsAnOrdinaryUser) {
  testing_support::TempDir dir;
  const auto folder = dir.path() / "locked";
  std::filesystem::create_directory(folder);
  dir.write("locked/target.txt", "old");
  testing_support::give_to_unprivileged(dir.path());
  ::chmod(folder.c_str(), 0555);
  // Mode 0555 lets the folder be read but not changed, so the write must fail with
  // permissionDenied, and the old file must survive with nothing beside it. The lambda folds the
  // outcome into one string so it can be returned from the ordinary-user run.
  const auto seen = as_ordinary_user([&] {
    const auto result = settings::atomic_write_text(folder / "target.txt", "new", "Unable to write");
    return result ? std::string("ok") : result.error().code + "|" + result.error().message;
  });
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(*seen, "permissionDenied|Unable to write: Permission denied (os error 13)");
  ::chmod(folder.c_str(), 0755);
  EXPECT_EQ(testing_support::read_file(folder / "target.txt"), "old");
  int entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++entries;
  EXPECT_EQ(entries, 1);
}

TEST(ValidateRepositoryPath, DotDanglingLinkAndUnlistableFolder) {
  testing_support::TempDir dir;
  const auto dot = settings::validate_repository_path(".");
  ASSERT_TRUE(dot.has_value());
  // "." resolves to the canonical working directory.
  EXPECT_EQ(*dot, std::filesystem::canonical(std::filesystem::current_path()));

  std::filesystem::create_symlink(dir.path() / "nowhere", dir.path() / "dangling");
  // A link whose destination is missing is reported as pathMissing, exactly like an empty path.
  const auto dangling = settings::validate_repository_path((dir.path() / "dangling").string());
  ASSERT_FALSE(dangling.has_value());
  EXPECT_EQ(
      dangling.error(),
      CommandError::make("pathMissing", "Unable to access selected path: No such file or directory (os error 2)"));

  const auto closed = dir.path() / "closed";
  std::filesystem::create_directory(closed);
  testing_support::give_to_unprivileged(dir.path());
  ::chmod(closed.c_str(), 0311);  // searchable, not listable
  // Entering the folder works but listing it does not, so the failure names reading the selected
  // directory: validation reads the folder's contents, not just its type.
  const auto seen = as_ordinary_user([&] {
    const auto result = settings::validate_repository_path(closed.string());
    return result ? std::string("ok") : result.error().code + "|" + result.error().message;
  });
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(*seen, "permissionDenied|Unable to read selected directory: Permission denied (os error 13)");
}

TEST(CurrentTimestamp, DecimalSecondsOnly) {
  const std::string stamp = settings::current_timestamp();
  ASSERT_FALSE(stamp.empty());
  // Only decimal digits are allowed: no sign, fraction or separator.
  EXPECT_EQ(stamp.find_first_not_of("0123456789"), std::string::npos);
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // The stamp counts whole seconds since the epoch and must be within two seconds of the system
  // clock.
  EXPECT_LE(std::abs(std::stoll(stamp) - now), 2);
}

}  // namespace
