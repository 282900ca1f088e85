#include "selection_import.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/temp_dir.hpp"
#include "support/unprivileged.hpp"

namespace {

namespace fs = std::filesystem;
using selection_import::read_selection_list_file;
using selection_import::SelectionListImport;
using testing_support::TempDir;

SelectionListImport read_ok(const fs::path& path) {
  auto result = read_selection_list_file(path.string());
  EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().code + ": " + result.error().message);
  return result ? *result : SelectionListImport{};
}

settings::CommandError read_err(const fs::path& path) {
  auto result = read_selection_list_file(path.string());
  EXPECT_FALSE(result.has_value());
  return result ? settings::CommandError{} : result.error();
}

struct LineCase {
  const char* name;
  std::string text;
  std::vector<std::string> entries;
  std::size_t skipped;
};

class SelectionListLines : public ::testing::TestWithParam<LineCase> {};

TEST_P(SelectionListLines, CleansAndCountsLines) {
  TempDir dir;
  const auto file = dir.write("list.txt", GetParam().text);
  const auto result = read_ok(file);
  EXPECT_EQ(result.entries, GetParam().entries);
  EXPECT_EQ(result.skipped_line_count, GetParam().skipped);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SelectionListLines,
    ::testing::Values(
        LineCase{"empty", "", {}, 0}, LineCase{"blank_middle_line", "a\n\nb", {"a", "b"}, 1},
        LineCase{"final_line_feed_starts_no_line", "a\n", {"a"}, 0},
        LineCase{"blank_last_line_counts", "a\n\n", {"a"}, 1},
        LineCase{"crlf_same_as_lf", "src/a.ts\r\nsrc/b.ts\r\n\r\n", {"src/a.ts", "src/b.ts"}, 1},
        LineCase{"spaces_and_quotes_collapse", "  src/app.ts  \n\"src/app.ts\"\n'src/app.ts'\n", {"src/app.ts"}, 2},
        LineCase{"backticks_and_inner_spaces", "` src/b.ts `\n", {"src/b.ts"}, 0},
        LineCase{"one_pair_only", "\"\"x\"\"\n", {"\"x\""}, 0}, LineCase{"mixed_quotes_stay", "\"a'\n", {"\"a'"}, 0},
        LineCase{"lone_quote_kept", "\"\n", {"\""}, 0}, LineCase{"two_quotes_empty", "\"\"\n", {}, 1},
        LineCase{"comments", "# notes\n\"#notes.md\"\n  #x\nkeep#me\n", {"keep#me"}, 3},
        LineCase{"nul_skipped", std::string("a\0b\n", 4) + "c\n", {"c"}, 1},
        LineCase{"no_normalisation",
                 "./src/a.ts\nsrc/a.ts\nsrc\\a.ts\n/abs/a.ts\n",
                 {"./src/a.ts", "src/a.ts", "src\\a.ts", "/abs/a.ts"},
                 0},
        LineCase{"case_sensitive_duplicates", "A\na\nA\n", {"A", "a"}, 1},
        LineCase{"unicode_white_space_trimmed", "\u3000src/x\u00a0\n", {"src/x"}, 0},
        LineCase{"bom_stays", "\xEF\xBB\xBFsrc/a\n", {"\xEF\xBB\xBFsrc/a"}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SelectionListImport, LineLengthLimitCountsCharacters) {
  TempDir dir;
  std::string exact;
  for (int i = 0; i < 4096; ++i) exact += "\u00e9";  // two bytes each, one character
  const std::string over = exact + "x";
  const auto file = dir.write("list.txt", "\"" + exact + "\"\n" + over + "\n");
  const auto result = read_ok(file);
  ASSERT_EQ(result.entries.size(), 1u);
  EXPECT_EQ(result.entries[0], exact);
  EXPECT_EQ(result.skipped_line_count, 1u);
}

TEST(SelectionListImport, EntryLimitFailsWholeImport) {
  TempDir dir;
  std::string text = "# header\n\n";
  for (int i = 0; i < 5000; ++i) text += "p" + std::to_string(i) + "\np" + std::to_string(i) + "\n";
  const auto ok = read_ok(dir.write("ok.txt", text));
  EXPECT_EQ(ok.entries.size(), 5000u);
  EXPECT_EQ(ok.skipped_line_count, 5002u);

  const auto err = read_err(dir.write("over.txt", text + "p5000\n"));
  EXPECT_EQ(err.code, "selectionListTooManyEntries");
  EXPECT_EQ(err.message, "Selected path list contains too many entries. Keep imports under 5,000 paths.");
}

TEST(SelectionListImport, SizeLimitIsInclusive) {
  TempDir dir;
  std::string exact(262144, 'a');
  exact[100] = '\n';
  const auto ok = read_ok(dir.write("exact.txt", exact));
  EXPECT_EQ(ok.entries, std::vector<std::string>{std::string(100, 'a')});
  EXPECT_EQ(ok.skipped_line_count, 1u);  // the second line is far over the line limit

  const auto err = read_err(dir.write("over.txt", exact + "a"));
  EXPECT_EQ(err.code, "selectionListFileTooLarge");
  EXPECT_EQ(err.message, "Selected path list is too large. Use a plain text file under 256 KB.");
}

TEST(SelectionListImport, InvalidUtf8IsRefused) {
  TempDir dir;
  const auto err = read_err(dir.write("bad.txt", "src/a\n\xff\xfe\n"));
  EXPECT_EQ(err.code, "selectionListInvalidUtf8");
  EXPECT_EQ(err.message, "Unable to read selected path list as UTF-8 text: stream did not contain valid UTF-8");
}

TEST(SelectionListImport, SymlinkToValidListIsRefused) {
  TempDir dir;
  const auto target = dir.write("real.txt", "src/a\n");
  fs::create_symlink(target, dir.path() / "link.txt");
  const auto err = read_err(dir.path() / "link.txt");
  EXPECT_EQ(err.code, "selectionListFileIsSymlink");
  EXPECT_EQ(err.message, "Path list imports reject symlinked files; choose the real text file");
}

TEST(SelectionListImport, LinkedFoldersAreResolvedInSourcePath) {
  TempDir dir;
  dir.write("real/list.txt", "src/a\n");
  fs::create_directory_symlink(dir.path() / "real", dir.path() / "via");
  const auto result = read_ok(dir.path() / "via" / "list.txt");
  EXPECT_EQ(result.source_path, (dir.path() / "real" / "list.txt").string());
  EXPECT_EQ(result.entries, std::vector<std::string>{"src/a"});
}

TEST(SelectionListImport, NonRegularFilesAreRefused) {
  TempDir dir;
  fs::create_directory(dir.path() / "folder");
  const fs::path fifo = dir.path() / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const auto& path : {dir.path() / "folder", fifo}) {
    const auto err = read_err(path);
    EXPECT_EQ(err.code, "selectionListFileNotFile") << path;
    EXPECT_EQ(err.message, "Selected path list is not a regular file");
  }
}

TEST(SelectionListImport, MissingFileIsReported) {
  TempDir dir;
  const auto err = read_err(dir.path() / "absent.txt");
  EXPECT_EQ(err.code, "selectionListFileMissing");
  EXPECT_EQ(err.message, "Unable to inspect selected path list file: No such file or directory (os error 2)");
}

TEST(SelectionListImport, UnreadableFileIsReadFailure) {
  TempDir dir;
  const auto file = dir.write("locked.txt", "src/a\n");
  testing_support::give_to_unprivileged(dir.path());
  ASSERT_EQ(::chmod(file.c_str(), 0), 0);
  const auto run = [&]() -> std::string {
    auto result = read_selection_list_file(file.string());
    return result ? std::string("read") : result.error().code + "|" + result.error().message;
  };
  const auto out = testing_support::as_ordinary_user(run);  // root reads everything
  if (!out) GTEST_SKIP() << "cannot switch to an unprivileged user to observe permission errors";
  const std::string& outcome = *out;
  EXPECT_EQ(outcome,
            "selectionListReadFailed|Unable to read selected path list as UTF-8 text: Permission denied (os error 13)");
}

TEST(SelectionListImport, JsonKeysInOrder) {
  SelectionListImport value{"/tmp/list.txt", {"a", "b"}, 3};
  EXPECT_EQ(selection_import::to_json(value).dump(),
            R"({"sourcePath":"/tmp/list.txt","entries":["a","b"],"skippedLineCount":3})");
}

}  // namespace
