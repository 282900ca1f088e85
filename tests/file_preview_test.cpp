// Single-file preview: the guards in their order, limits and decoding, names and languages, the
// JSON records, and the ignore check against the full repository walk.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "file_preview.hpp"
#include "scanner.hpp"
#include "support/json.hpp"
#include "support/temp_dir.hpp"
#include "support/unprivileged.hpp"
#include "support/walker.hpp"

namespace {

namespace fs = std::filesystem;
using file_preview::FilePreviewOptions;
using file_preview::read_file_preview;
using testing_support::TempDir;

// The fields are loadFull then allowIgnored, the order the JSON tests below read and write.
// kDefault keeps the preview cut and refuses ignored files, kFull lifts the cut, and kAllowIgnored
// reads ignored files.
constexpr FilePreviewOptions kDefault{false, false};
constexpr FilePreviewOptions kFull{true, false};
constexpr FilePreviewOptions kAllowIgnored{false, true};

// Returns the error of a preview that is expected to fail. If the read succeeds instead, the test
// is marked failed and an empty CommandError comes back, so the caller's checks on code and
// message fail without touching the error of a successful result.
settings::CommandError error_of(const TempDir& dir, std::string_view path, FilePreviewOptions options = kDefault) {
  auto result = read_file_preview(dir.path().string(), path, options);
  if (result) {
    ADD_FAILURE() << "expected an error for " << path;
    return {};
  }
  return result.error();
}

TEST(FilePreviewRead, ReturnsTheFileAndItsFacts) {
  TempDir dir;
  dir.write("src/main.ts",
            "\xEF\xBB\xBF"
            "const x = 1;\n");
  auto preview = read_file_preview(dir.path().string(), "src/main.ts", kDefault);
  ASSERT_TRUE(preview) << preview.error().message;
  EXPECT_EQ(preview->path, (dir.path() / "src/main.ts").string());
  EXPECT_EQ(preview->relative_path, "src/main.ts");
  EXPECT_EQ(preview->name, "main.ts");
  EXPECT_EQ(preview->extension, "ts");
  // Three bytes of mark plus thirteen of text give 16.
  EXPECT_EQ(preview->size_bytes, 16u);
  EXPECT_TRUE(preview->modified_time);
  EXPECT_EQ(preview->content,
            "\xEF\xBB\xBF"
            "const x = 1;\n");  // the byte-order mark is kept
  EXPECT_FALSE(preview->truncated);
  // 262144 bytes is 256 × 1024, the default cut, which is reported even when the file is far
  // smaller.
  EXPECT_EQ(preview->preview_limit_bytes, 262144u);
  EXPECT_EQ(preview->language, "typescript");
  // An absolute path inside the root is accepted too.
  auto absolute = read_file_preview(dir.path().string(), (dir.path() / "src/main.ts").string(), kDefault);
  ASSERT_TRUE(absolute);
  // Both spellings resolve to the same file, so every field matches, path and relative_path
  // included.
  EXPECT_EQ(*absolute, *preview);

  // to_json writes its keys in a fixed camelCase order; collecting them into a vector checks that
  // order, not just that the keys are present.
  const auto json = file_preview::to_json(*preview);
  std::vector<std::string> keys;
  for (const auto& [k, v] : json.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"path", "relativePath", "name", "extension", "sizeBytes", "modifiedTime",
                                            "content", "truncated", "previewLimitBytes", "language"}));
  // Reading the JSON back must reproduce the record exactly.
  auto back = file_preview::file_preview_from_json(json);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, *preview);
}

// Each failing path must give its own code and message, and which guard wins shows their order.
// out.txt points outside the root yet reports symlinkSkipped, so a link at the target is refused
// before containment is checked. outdir/secret.txt passes through a linked folder and reports
// pathOutsideRoot.
TEST(FilePreviewRead, GuardsRefuseInOrder) {
  TempDir outside;
  outside.write("secret.txt", "s");
  TempDir dir;
  dir.write("a.txt", "a");
  dir.write("real/inner.txt", "inner");
  fs::create_directory(dir.path() / "folder");
  // link.txt and dangling are relative links inside the root, and linkdir points at a folder
  // inside it. out.txt and outdir point into the other temporary folder, and pipe is a FIFO,
  // neither a file nor a folder.
  ASSERT_EQ(::symlink("a.txt", (dir.path() / "link.txt").c_str()), 0);
  ASSERT_EQ(::symlink("real", (dir.path() / "linkdir").c_str()), 0);
  ASSERT_EQ(::symlink((outside.path() / "secret.txt").c_str(), (dir.path() / "out.txt").c_str()), 0);
  ASSERT_EQ(::symlink(outside.path().c_str(), (dir.path() / "outdir").c_str()), 0);
  ASSERT_EQ(::symlink("missing", (dir.path() / "dangling").c_str()), 0);
  ASSERT_EQ(::mkfifo((dir.path() / "pipe").c_str(), 0600), 0);
  // A relative path that climbs out of the root with .. and names the other temporary folder's
  // file.
  const std::string escape = "../" + outside.path().filename().string() + "/secret.txt";

  struct Case {
    std::string path;
    std::string code;
    std::string message;
  };
  // An empty path names the root itself, a folder, so it fails as notFile. a.txt/x treats a file
  // as a folder and gets ENOTDIR, reported as ioError with the system's text and error number.
  const std::vector<Case> cases = {
      {"nope.txt", "pathMissing", "Unable to inspect preview path: No such file or directory (os error 2)"},
      {"link.txt", "symlinkSkipped", "Preview skipped symlinked files to avoid leaving the repository root"},
      {"out.txt", "symlinkSkipped", "Preview skipped symlinked files to avoid leaving the repository root"},
      {"dangling", "symlinkSkipped", "Preview skipped symlinked files to avoid leaving the repository root"},
      {"outdir/secret.txt", "pathOutsideRoot", "Preview file must be inside the selected repository"},
      {escape, "pathOutsideRoot", "Preview file must be inside the selected repository"},
      {(outside.path() / "secret.txt").string(), "pathOutsideRoot",
       "Preview file must be inside the selected repository"},
      {"folder", "notFile", "Preview path is not a regular file"},
      {"", "notFile", "Preview path is not a regular file"},
      {"pipe", "notFile", "Preview path is not a regular file"},
      {"a.txt/x", "ioError", "Unable to inspect preview path: Not a directory (os error 20)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto error = error_of(dir, c.path);
    EXPECT_EQ(error.code, c.code);
    EXPECT_EQ(error.message, c.message);
  }
  // A path through a linked folder that resolves inside the root reads the resolved file.
  auto through = read_file_preview(dir.path().string(), "linkdir/inner.txt", kDefault);
  ASSERT_TRUE(through) << through.error().message;
  // Both path and relative_path name the resolved location, not the linked spelling.
  EXPECT_EQ(through->path, (dir.path() / "real/inner.txt").string());
  EXPECT_EQ(through->relative_path, "real/inner.txt");
  // The root itself is validated first.
  const auto bad_root = read_file_preview((dir.path() / "nope").string(), "a.txt", kDefault);
  ASSERT_FALSE(bad_root);
  // The error must be exactly what settings::validate_repository_path gives for that root.
  EXPECT_EQ(bad_root.error(), settings::validate_repository_path((dir.path() / "nope").string()).error());
}

// Files matched by .gitignore or .lanternfoldignore are refused as ignoredFile unless allowIgnored
// is set, and so are node_modules, .git and a nested build folder that no ignore file names. A
// file whose name merely starts with a dot is not refused.
TEST(FilePreviewRead, IgnoredFilesNeedPermission) {
  TempDir dir;
  dir.write(".gitignore", "*.log\n");
  dir.write(".lanternfoldignore", "private/\n");
  dir.write("app.log", "l");
  dir.write("private/p.txt", "p");
  dir.write("node_modules/m.js", "m");
  dir.write(".git/config", "c");
  dir.write("src/build/out.js", "o");
  dir.write(".env.example", "hidden but not ignored");
  for (const char* path : {"app.log", "private/p.txt", "node_modules/m.js", ".git/config", "src/build/out.js"}) {
    SCOPED_TRACE(path);
    const auto error = error_of(dir, path);
    EXPECT_EQ(error.code, "ignoredFile");
    EXPECT_EQ(error.message, "Preview file is ignored by repository ignore rules");
    // The same paths read once kAllowIgnored lifts the check.
    EXPECT_TRUE(read_file_preview(dir.path().string(), path, kAllowIgnored));
  }
  EXPECT_TRUE(read_file_preview(dir.path().string(), ".env.example", kDefault));
}

TEST(FilePreviewRead, LimitsAndDecoding) {
  TempDir dir;
  dir.write("empty.txt", "");
  dir.write("exact.txt", std::string(262144, 'a'));
  dir.write("over.txt", std::string(262145, 'a'));
  // "é" (two bytes) straddles the limit.
  dir.write("cut.txt", std::string(262143, 'a') + "\xC3\xA9" + "tail");
  // The file ends partway through a three-byte character with no cut involved, so it is refused
  // rather than trimmed.
  dir.write("unfinished.txt", "abc\xE2\x82");
  // The NUL sits at byte 262144, one past the cut, so only a full read sees it.
  dir.write("late-zero.txt", std::string(262144, 'a') + std::string(1, '\0'));
  dir.write("zero.txt", std::string("a\0b", 3));
  // The final byte lacks the continuation bytes UTF-8 requires after it, so the file is refused.
  dir.write("latin1.txt", "caf\xE9");

  auto empty = read_file_preview(dir.path().string(), "empty.txt", kDefault);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->content, "");
  EXPECT_EQ(empty->size_bytes, 0u);
  EXPECT_FALSE(empty->truncated);

  auto exact = read_file_preview(dir.path().string(), "exact.txt", kDefault);
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->content.size(), 262144u);
  EXPECT_FALSE(exact->truncated);

  auto over = read_file_preview(dir.path().string(), "over.txt", kDefault);
  ASSERT_TRUE(over);
  EXPECT_EQ(over->content.size(), 262144u);
  EXPECT_TRUE(over->truncated);
  // size_bytes stays the size on disk, 262145, while content holds only the first 262144 bytes.
  EXPECT_EQ(over->size_bytes, 262145u);
  auto over_full = read_file_preview(dir.path().string(), "over.txt", kFull);
  ASSERT_TRUE(over_full);
  // loadFull reads all 262145 bytes and leaves truncated clear.
  EXPECT_EQ(over_full->content.size(), 262145u);
  EXPECT_FALSE(over_full->truncated);

  auto cut = read_file_preview(dir.path().string(), "cut.txt", kDefault);
  ASSERT_TRUE(cut) << cut.error().message;
  // The cut falls after the first byte of the two-byte character that starts at offset 262143. The
  // lone byte is dropped, leaving 262143 bytes, and truncated is set.
  EXPECT_EQ(cut->content, std::string(262143, 'a'));
  EXPECT_TRUE(cut->truncated);

  EXPECT_EQ(error_of(dir, "unfinished.txt").code, "invalidUtf8");
  EXPECT_EQ(error_of(dir, "unfinished.txt").message, "Preview skipped because the file is not valid UTF-8 text");
  EXPECT_EQ(error_of(dir, "latin1.txt").code, "invalidUtf8");
  // The default read stops before the NUL and passes, while the full read reaches it and reports
  // binaryFile, so the binary check sees only the bytes that were read.
  EXPECT_TRUE(read_file_preview(dir.path().string(), "late-zero.txt", kDefault));
  EXPECT_EQ(error_of(dir, "late-zero.txt", kFull).code, "binaryFile");
  EXPECT_EQ(error_of(dir, "zero.txt").message, "Preview skipped because the file appears to be binary");
}

TEST(FilePreviewDecode, CutCharactersOnlyAtTheEndOfAShortenedRead) {
  using file_preview::decode_text;
  // The second argument says whether the read was shortened. With it set, the first three bytes of
  // a four-byte character at the end are dropped and the rest is returned; without it, the same
  // bytes are an error.
  EXPECT_EQ(decode_text("ab\xF0\x9F\x98", true).value(), "ab");
  EXPECT_FALSE(decode_text("ab\xF0\x9F\x98", false));
  EXPECT_FALSE(decode_text("ab\xF0\x28", true));  // a bad second byte is not a cut character
  EXPECT_FALSE(decode_text("ab\xED\xA0", true));  // the start of a surrogate can never finish
  // An invalid byte at the start still fails even though the end holds a cut character, so
  // trimming never hides an earlier error.
  EXPECT_FALSE(
      decode_text("\xFF"
                  "ab\xC3",
                  true));
  // A complete character decodes unchanged.
  EXPECT_EQ(decode_text("\xC3\xA9", false).value(), "\xC3\xA9");
}

// The extension is the text after the last dot with its case kept. It is absent for a name whose
// only dot leads or that has no dot, and empty when the name ends in a dot. The language is looked
// up from the extension case-insensitively and falls back to plaintext; archive.tar.gz is judged
// on gz alone.
TEST(FilePreviewRead, NamesExtensionsAndLanguages) {
  TempDir dir;
  struct Case {
    const char* name;
    std::optional<std::string> extension;
    const char* language;
  };
  const std::vector<Case> cases = {
      {"README.MD", "MD", "markdown"},
      {".gitignore", std::nullopt, "plaintext"},
      {"Makefile", std::nullopt, "plaintext"},
      {"archive.tar.gz", "gz", "plaintext"},
      {"notes.", "", "plaintext"},
      {"lib.RS", "RS", "rust"},
      {"a.mjs", "mjs", "javascript"},
      {"b.TSX", "TSX", "typescript"},
      {"c.yml", "yml", "yaml"},
      {"d.toml", "toml", "toml"},
      {"e.json", "json", "json"},
      {"f.mdx", "mdx", "markdown"},
      {"a\\b.txt", "txt", "plaintext"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case writes a one-byte file under the name as given.
    dir.write(c.name, "x");
    auto preview = read_file_preview(dir.path().string(), c.name, kDefault);
    ASSERT_TRUE(preview) << preview.error().message;
    EXPECT_EQ(preview->name, c.name);
    EXPECT_EQ(preview->relative_path, c.name);  // a backslash stays a backslash
    EXPECT_EQ(preview->extension, c.extension);
    EXPECT_EQ(preview->language, c.language);
  }
}

// The read runs as an unprivileged user so that chmod 0 actually blocks it. The message differs
// from the inspection errors, so the refusal comes when the file is read, not when its path is
// checked.
TEST(FilePreviewRead, UnreadableFileIsPermissionDenied) {
  TempDir dir;
  const fs::path file = dir.write("locked.txt", "x");
  testing_support::give_to_unprivileged(dir.path());
  ASSERT_EQ(::chmod(file.c_str(), 0), 0);
  // The outcome is folded into one string so that it can be carried back from the other user's
  // context.
  const auto run = [&]() -> std::string {
    auto result = read_file_preview(dir.path().string(), "locked.txt", kDefault);
    return result ? std::string("read") : result.error().code + "|" + result.error().message;
  };
  const auto out = testing_support::as_ordinary_user(run);  // root reads everything
  // The test is skipped rather than failed where switching to an ordinary user is not possible.
  if (!out) GTEST_SKIP() << "cannot switch to an unprivileged user to observe permission errors";
  const std::string& outcome = *out;
  EXPECT_EQ(outcome, "permissionDenied|Unable to read preview file: Permission denied (os error 13)");
}

// Options are read from an object by key, with extra keys ignored, or from a two-element array in
// field order. The errors name the missing field, the wrong type or the wrong length, and to_json
// writes loadFull then allowIgnored.
TEST(FilePreviewOptionsJson, ReadsObjectsAndPairs) {
  using file_preview::file_preview_options_from_json;
  const auto read = [](std::string_view text) {
    return file_preview_options_from_json(support::json::parse(text).value());
  };
  EXPECT_EQ(read(R"({"loadFull":true,"allowIgnored":false,"extra":1})").value(), (FilePreviewOptions{true, false}));
  EXPECT_EQ(read("[false,true]").value(), (FilePreviewOptions{false, true}));
  EXPECT_EQ(read(R"({"loadFull":true})").error(), "missing field `allowIgnored`");
  EXPECT_EQ(read(R"({"loadFull":1,"allowIgnored":false})").error(), "invalid type: integer `1`, expected a boolean");
  EXPECT_EQ(read("[true]").error(), "invalid length 1, expected struct FilePreviewOptions with 2 elements");
  EXPECT_EQ(read("[true,false,true]").error(), "invalid length 3, expected fewer elements in array");
  EXPECT_EQ(read("true").error(), "invalid type: boolean `true`, expected struct FilePreviewOptions");
  EXPECT_EQ(support::json::compact(file_preview::to_json(FilePreviewOptions{true, false})),
            R"({"loadFull":true,"allowIgnored":false})");
}

// The preview's ignore check reads only the target's folders; it must agree with a full walk.
TEST(FilePreviewIgnore, ChainCheckAgreesWithTheFullWalk) {
  // The files mix rule kinds: negation, a pattern anchored to the root, folder patterns at any
  // depth, a double-star pattern, and rules from .ignore, .lanternfoldignore and
  // .git/info/exclude. They also include nested ignore files over their parents, folders left out
  // without any rule, a hidden folder, a nested repository and a name with a backslash.
  TempDir dir;
  const std::vector<std::pair<std::string, std::string>> files = {
      {".gitignore", "*.log\n!keep.log\ngen/\n/top.txt\ndocs/**/*.tmp\n"},
      {".ignore", "*.bak\n"},
      {".lanternfoldignore", "!special.bak\nsecret/\n"},
      {".git/info/exclude", "*.local\n"},
      {"a.log", ""},
      {"keep.log", ""},
      {"top.txt", ""},
      {"sub/top.txt", ""},
      {"gen/x.ts", ""},
      {"sub/gen/y.ts", ""},
      {"docs/a/b.tmp", ""},
      {"docs/a/b.md", ""},
      {"x.bak", ""},
      {"special.bak", ""},
      {"secret/s.txt", ""},
      {"conf.local", ""},
      {"sub/.gitignore", "!*.log\n*.md\n"},
      {"sub/a.log", ""},
      {"sub/readme.md", ""},
      {"sub/deeper/.ignore", "!*.bak\n"},
      {"sub/deeper/z.bak", ""},
      {"node_modules/m.js", ""},
      {"src/build/o.js", ""},
      {"Build/k.js", ""},
      {".hidden/h", ""},
      {"nested/.git/HEAD", ""},
      {"nested/.gitignore", "*.txt\n"},
      {"nested/n.txt", ""},
      {"nested/n.log", ""},
      {"a\\b", ""},
      {"plain.txt", ""},
  };
  // Files listed with no content get one byte each; the 31 listed plus real/r.txt make 32 files.
  for (const auto& [path, content] : files) dir.write(path, content.empty() ? "x" : content);
  fs::create_directories(dir.path() / "real");
  dir.write("real/r.txt", "r");
  // linked points at a folder inside the root, and the directory iterator below does not follow
  // folder links, so only real/r.txt is checked for that folder.
  ASSERT_EQ(::symlink("real", (dir.path() / "linked").c_str()), 0);

  // Collects every file the repository walk yields below its root, using the scanner's walk
  // settings; walk errors are ignored.
  std::set<std::string> walked;
  support::walker::walk(
      dir.path().string(), scanner::repository_walker_settings(),
      [&](const support::walker::Entry& e) {
        if (e.depth > 0 && e.type == support::walker::EntryType::File) walked.insert(e.path);
        return true;
      },
      [](const support::walker::WalkError&) {});
  std::size_t checked = 0;
  for (auto it = fs::recursive_directory_iterator(dir.path()); it != fs::recursive_directory_iterator(); ++it) {
    // is_regular_file follows links, so links are skipped separately. Each remaining file must be
    // visible exactly when the walk listed it.
    if (!it->is_regular_file() || it->is_symlink()) continue;
    const fs::path file = it->path();
    auto visible = file_preview::is_visible_by_ignore_rules(dir.path(), file);
    ASSERT_TRUE(visible) << visible.error().message;
    EXPECT_EQ(*visible, walked.contains(file.string())) << file;
    ++checked;
  }
  // The bounds show that most of the 32 files were checked and that the walk both kept and left
  // out files, so both answers are compared.
  EXPECT_GT(checked, 30u);
  EXPECT_GT(walked.size(), 5u);
  EXPECT_LT(walked.size(), checked);
}

}  // namespace
