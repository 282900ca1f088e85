// The repository scan: tree shape, order, counts, issues, exclude patterns and the ignore rules
// that git cannot judge (.ignore, .lanternfoldignore, pruned folders, exclude overrides).
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib_test_responder.hpp"
#include "scanner.hpp"
#include "support/temp_dir.hpp"
#include "support/unprivileged.hpp"
#include "token_counter.hpp"

namespace {

namespace fs = std::filesystem;
using scanner::FileTreeNode;
using scanner::ScanResult;
using testing_support::TempDir;

// Runs a scan with the given exclude patterns. A failed scan is recorded as a non-fatal test
// failure and an empty ScanResult is returned, so the calling test still runs its expectations and
// reports them against empty data.
ScanResult scan(const fs::path& root, std::vector<std::string> excludes = {}) {
  auto result = scanner::scan_repository_with_options(root.string(), scanner::ScanOptions{std::move(excludes)});
  if (!result) {
    ADD_FAILURE() << result.error().code << ": " << result.error().message;
    return {};
  }
  return std::move(*result);
}

// Depth-first search with an explicit stack, matching on relative_path, so the root itself is
// found with "". It returns the first match or nullptr, and does not use the sort order.
const FileTreeNode* find(const FileTreeNode& node, std::string_view relative) {
  std::vector<const FileTreeNode*> stack{&node};
  while (!stack.empty()) {
    const auto* n = stack.back();
    stack.pop_back();
    if (n->relative_path == relative) return n;
    for (const auto& c : n->children) stack.push_back(&c);
  }
  return nullptr;
}

// Names of the direct children only, in their stored order, which is how the tests check sorting.
std::vector<std::string> child_names(const FileTreeNode& node) {
  std::vector<std::string> names;
  for (const auto& c : node.children) names.push_back(c.name);
  return names;
}

// Every file path of the tree (relative), for set comparisons.
std::set<std::string> files_of(const ScanResult& result) {
  std::set<std::string> files;
  std::vector<const FileTreeNode*> stack{&result.root};
  while (!stack.empty()) {
    const auto* n = stack.back();
    stack.pop_back();
    if (!n->is_directory) files.insert(n->relative_path);
    for (const auto& c : n->children) stack.push_back(&c);
  }
  return files;
}

// Issue codes in the order the scan reported them, so a test also checks the order.
std::vector<std::string> issue_codes(const ScanResult& result) {
  std::vector<std::string> codes;
  for (const auto& issue : result.errors) codes.push_back(issue.code);
  return codes;
}

// A folder with no entries gives a root with no children and all totals at zero. The root is a
// directory but is not counted in total_directories, its relative path is "", and it has no
// extension even though it has a name.
TEST(ScannerScan, EmptyFolderGivesABareRoot) {
  TempDir dir;
  const ScanResult result = scan(dir.path());
  EXPECT_TRUE(result.root.children.empty());
  EXPECT_TRUE(result.root.is_directory);
  EXPECT_EQ(result.root.relative_path, "");
  EXPECT_EQ(result.root.path, dir.path().string());
  EXPECT_EQ(result.root.name, dir.path().filename().string());
  EXPECT_FALSE(result.root.extension);
  EXPECT_EQ(result.total_files, 0u);
  EXPECT_EQ(result.total_directories, 0u);
  EXPECT_EQ(result.root.approx_tokens, 0u);
  EXPECT_TRUE(result.errors.empty());
  const auto json = scanner::to_json(result);
  EXPECT_EQ(json["tokenizer"], result.tokenizer);
  EXPECT_EQ(json["tokenCountsEstimated"], result.token_counts_estimated);
}

// Four files under two folders (src and src/deep). The root is not one of the two counted
// directories.
TEST(ScannerScan, NodesCarryCountsSizesAndTotals) {
  TempDir dir;
  dir.write("src/a.ts", "let a = 1;\nlet b = 2;\n");
  dir.write("src/deep/b.md", "# Title\n\nsome text");
  dir.write("empty.txt", "");
  dir.write("bom.txt", "\xEF\xBB\xBFx");
  const ScanResult result = scan(dir.path());
  EXPECT_EQ(result.total_files, 4u);
  EXPECT_EQ(result.total_directories, 2u);
  const auto* a = find(result.root, "src/a.ts");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->path, (dir.path() / "src/a.ts").string());
  EXPECT_EQ(a->name, "a.ts");
  EXPECT_EQ(a->extension, "ts");
  // "let a = 1;\n" is 11 bytes, so two lines give 22 bytes and 22 characters, and the trailing
  // newline does not start a third line.
  EXPECT_EQ(a->size_bytes, 22u);
  EXPECT_EQ(a->line_count, 2u);
  EXPECT_EQ(a->character_count, 22u);
  EXPECT_TRUE(a->modified_time.has_value());
  EXPECT_TRUE(a->children.empty());
  const auto* bom = find(result.root, "bom.txt");
  ASSERT_TRUE(bom);
  // bom.txt holds four bytes but counts two characters, so character_count counts decoded
  // characters, not bytes.
  EXPECT_EQ(bom->character_count, 2u);
  const auto* empty = find(result.root, "empty.txt");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->approx_tokens, 0u);
  EXPECT_EQ(empty->line_count, 0u);
  const auto* src = find(result.root, "src");
  ASSERT_TRUE(src);
  // Directories carry no size of their own, although their token, line and character counts are
  // summed from the files below them.
  EXPECT_EQ(src->size_bytes, 0u);
  const auto* b = find(result.root, "src/deep/b.md");
  ASSERT_TRUE(b);
  EXPECT_EQ(src->approx_tokens, a->approx_tokens + b->approx_tokens);
  EXPECT_EQ(src->line_count, 2u + 3u);
  // The per-file line counts are 2 (a.ts), 3 (b.md, whose last line has no newline but still
  // counts), 0 (empty.txt) and 1 (bom.txt). The sums include nested folders, so src already holds
  // the 3 lines from src/deep.
  EXPECT_EQ(result.root.line_count, 2u + 3u + 0u + 1u);
  EXPECT_EQ(result.root.character_count, a->character_count + b->character_count + 2u);
  EXPECT_EQ(result.root.token_count_estimated, result.token_counts_estimated);
}

// The sort must hold across case, punctuation and multi-byte names. For the README/Readme tie, the
// fallback compares relative path bytes, and 'E' comes before 'e', so README is first.
TEST(ScannerScan, ChildrenOrder) {
  TempDir dir;
  for (const char* d : {"B", "a", "c"}) fs::create_directory(dir.path() / d);
  for (const char* f : {"Z.txt", "b.txt", "Readme", "README", "[x", "\xC4\xB0x.txt", "ix.txt", "iy.txt",
                        "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x83"}) {
    dir.write(f, "x");
  }
  const ScanResult result = scan(dir.path());
  // Directories first; then the lower-cased names as bytes ("[" sorts before letters once "Z" is
  // "z"; "İ" lowers to "i" + U+0307; a final capital sigma lowers to "ς", which sorts before "σ");
  // equal lower-case names by relative path bytes.
  EXPECT_EQ(
      child_names(result.root),
      (std::vector<std::string>{"a", "B", "c", "[x", "b.txt", "ix.txt", "iy.txt", "\xC4\xB0x.txt", "README", "Readme",
                                "Z.txt", "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x83"}));
}

// sort_children and aggregate_directory_tokens also work on trees built by hand, without a scan.
// After sorting, the directory "Z" comes before the file "b" even though "b" sorts lower by name.
TEST(ScannerScan, SortChildrenAndTotalsWorkOnHandBuiltTrees) {
  FileTreeNode root;
  root.is_directory = true;
  FileTreeNode file;
  file.name = "b";
  file.relative_path = "b";
  file.approx_tokens = 5;
  file.line_count = 1;
  file.character_count = 9;
  FileTreeNode dir;
  dir.name = "Z";
  dir.relative_path = "Z";
  dir.is_directory = true;
  dir.approx_tokens = 99;  // replaced by the sum
  FileTreeNode inner = file;
  inner.relative_path = "Z/b";
  inner.token_count_estimated = true;
  dir.children.push_back(inner);
  root.children = {file, dir};
  scanner::sort_children(root);
  EXPECT_EQ(child_names(root), (std::vector<std::string>{"Z", "b"}));
  const auto totals = scanner::aggregate_directory_tokens(root);
  // The root sums "b" (5 tokens, 1 line, 9 characters) and "Z/b" (the same counts), giving 10, 2
  // and 18. The 99 set on "Z" plays no part.
  EXPECT_EQ(totals.tokens, 10u);
  EXPECT_EQ(totals.lines, 2u);
  EXPECT_EQ(totals.characters, 18u);
  // children[0] is now "Z": its 99 was overwritten with the sum of its one child, 5. The estimated
  // flag set only on "Z/b" rises through "Z" to the root.
  EXPECT_EQ(root.children[0].approx_tokens, 5u);
  EXPECT_TRUE(root.token_count_estimated);
}

// The scan root is given as "my.project" so that a dotted root name can be checked.
TEST(ScannerScan, ExtensionsFollowTheNameRules) {
  TempDir dir;
  fs::create_directories(dir.path() / "my.project" / "assets.old");
  dir.write("my.project/.gitkeep", "");
  dir.write("my.project/notes.", "n");
  dir.write("my.project/archive.tar.gz", "g");
  dir.write("my.project/Makefile", "m");
  const ScanResult result = scan(dir.path() / "my.project");
  // Only the last dot counts. A leading dot alone gives no extension, and no dot gives none. A
  // trailing dot gives an extension that is present but empty. Folders below the root get
  // extensions like files, while the root gets none.
  EXPECT_FALSE(result.root.extension);
  EXPECT_EQ(result.root.name, "my.project");
  EXPECT_EQ(find(result.root, "assets.old")->extension, "old");
  EXPECT_FALSE(find(result.root, ".gitkeep")->extension);
  EXPECT_EQ(find(result.root, "notes.")->extension, "");
  EXPECT_EQ(find(result.root, "archive.tar.gz")->extension, "gz");
  EXPECT_FALSE(find(result.root, "Makefile")->extension);
}

// What git cannot judge: the product's own ignore files, their precedence, pruned names, the
// scan's exclude patterns, and folders that are not repositories.
struct RuleCase {
  // Label shown through SCOPED_TRACE, so a failure names its case.
  const char* name;
  std::vector<std::pair<std::string, std::string>> files;  // path -> content ("" for a plain file)
  std::vector<std::string> excludes;
  std::set<std::string> expected;  // the files the scan shows
};

TEST(ScannerRules, PrecedencePruningAndExcludes) {
  const std::vector<RuleCase> cases = {
      {".lanternfoldignore re-includes what .gitignore hides in the same folder",
       {{".gitignore", "*.log\n"}, {".lanternfoldignore", "!keep.log\n"}, {"a.log", ""}, {"keep.log", ""}},
       {},
       {".gitignore", ".lanternfoldignore", "keep.log"}},
      {".ignore over .gitignore, at any depth",
       {{".ignore", "*.txt\n"}, {"sub/.gitignore", "!*.txt\n"}, {"sub/a.txt", ""}, {"b.md", ""}},
       {},
       {".ignore", "sub/.gitignore", "b.md"}},
      {"deeper file of one kind over a shallower one",
       {{".ignore", "*.txt\n"}, {"sub/.ignore", "!*.txt\n"}, {"sub/a.txt", ""}, {"b.txt", ""}},
       {},
       {".ignore", "sub/.ignore", "sub/a.txt"}},
      {".gitignore over info/exclude",
       {{".git/info/exclude", "*.md\n"}, {".gitignore", "!keep.md\n"}, {"a.md", ""}, {"keep.md", ""}},
       {},
       {".gitignore", "keep.md"}},
      {"pruned folders, exact names only",
       {{"build/a", ""},
        {"src/build/b", ""},
        {"node_modules/c", ""},
        {"Build/d", ""},
        {"node_modules2/e", ""},
        {"x/.git/f", ""},
        {"target/g", ""},
        {"dist/h", ""},
        {"out/i", ""},
        {"cache/j", ""},
        {".next/k", ""},
        {".turbo/l", ""},
        {"coverage/m", ""},
        {"src/build.txt", ""},
        {".hidden", ""}},
       {},
       {"Build/d", "node_modules2/e", "src/build.txt", ".hidden"}},
      {"exclude patterns: dir/ at any depth, ! dropped, blanks and comments ignored",
       {{"generated/a", ""},
        {"src/generated/b", ""},
        {"generated2", ""},
        {"lib/generated", ""},
        {"keep.txt", ""},
        {"c.txt", ""},
        {"#x", ""}},
       {"generated/", "!keep.txt", "", "   ", "# comment", "#x"},
       {"generated2", "c.txt", "#x"}},
      {"an anchored exclude and a glob",
       {{"a/x.tmp", ""}, {"b/a/x.ts", ""}, {"a/y.ts", ""}, {"z.tmp", ""}},
       {"/a/*.ts", "*.tmp"},
       {"b/a/x.ts"}},
      {"an ignore file cannot bring back what an exclude pattern hides",
       {{".gitignore", "!*.log\n"}, {".lanternfoldignore", "!secret.log\n"}, {"secret.log", ""}},
       {"*.log"},
       {".gitignore", ".lanternfoldignore"}},
      {"'!' alone and slashes alone exclude nothing", {{"a", ""}, {"d/b", ""}}, {"!", "/", "///", "!/"}, {"a", "d/b"}},
      {"a nested repository answers to its own .gitignore only",
       {{".gitignore", "*.md\n"}, {"sub/.git/HEAD", ""}, {"sub/a.md", ""}, {"b.md", ""}},
       {},
       {".gitignore", "sub/a.md"}},
  };
  // Each case gets a fresh folder, so no rules leak from one case to the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // An empty content string stands for a plain file and is written as one byte. Ignore files get
    // their patterns as written.
    for (const auto& [path, content] : c.files) dir.write(path, content.empty() ? "x" : content);
    const ScanResult result = scan(dir.path(), c.excludes);
    EXPECT_EQ(files_of(result), c.expected);
    // Rules hide files silently: none of these cases may produce an issue.
    EXPECT_TRUE(result.errors.empty());
  }
}

// Pruning by name applies below the root, not to the root itself. The inner "build/build" is still
// pruned, so only a.txt shows.
TEST(ScannerRules, RootNamedLikeAPrunedFolderIsWalked) {
  TempDir dir;
  dir.write("build/a.txt", "a");
  dir.write("build/build/b.txt", "b");
  const ScanResult result = scan(dir.path() / "build");
  EXPECT_EQ(files_of(result), (std::set<std::string>{"a.txt"}));
  EXPECT_TRUE(result.errors.empty());
}

// The parent folder is not a repository, so its .gitignore "*.txt" does not hide repo/a.txt.
TEST(ScannerRules, IgnoreFilesAboveTheRootDoNotApply) {
  TempDir dir;
  dir.write(".gitignore", "*.txt\n");
  dir.write("repo/a.txt", "a");
  EXPECT_EQ(files_of(scan(dir.path() / "repo")), (std::set<std::string>{"a.txt"}));
}

TEST(ScannerRules, OddIgnoreFilesAreSkipped) {
  TempDir dir;
  // A FIFO in place of an ignore file must not block the scan; one over a mebibyte still applies
  // (a long comment line is no pattern and no warning).
  ASSERT_EQ(::mkfifo((dir.path() / ".gitignore").c_str(), 0600), 0);
  dir.write(".ignore", std::string("*.txt\n") + std::string(1024 * 1024, '#'));
  dir.write("a.txt", "a");
  const ScanResult result = scan(dir.path());
  // The .ignore file's "*.txt" hides a.txt. The file itself is text, so it is listed. The FIFO is
  // neither walked nor listed as a file, but it is reported once.
  EXPECT_EQ(files_of(result), (std::set<std::string>{".ignore"}));
  EXPECT_EQ(issue_codes(result), (std::vector<std::string>{"unsupportedFileType"}));
}

// One bad pattern fails the whole scan, even though "ok" is valid. The error returned is the
// scan's only result, with no partial tree.
TEST(ScannerExcludes, BadPatternFailsTheScan) {
  TempDir dir;
  auto result = scanner::scan_repository_with_options(dir.path().string(), scanner::ScanOptions{{"ok", "[a"}});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, "invalidExcludePattern");
  // The message quotes the bad pattern and then gives the parser's reason.
  EXPECT_EQ(result.error().message, "Invalid exclude pattern '[a': unclosed character class; missing ']'");
}

TEST(ScannerScan, RootErrors) {
  TempDir dir;
  auto missing = scanner::scan_repository_with_options((dir.path() / "nope").string(), {});
  ASSERT_FALSE(missing);
  auto expected = settings::validate_repository_path((dir.path() / "nope").string());
  ASSERT_FALSE(expected);
  // A missing root gets the same error that settings::validate_repository_path gives for that
  // path.
  EXPECT_EQ(missing.error(), expected.error());
  // A root folder whose name the scan cannot read as Unicode is refused as a whole, unlike such
  // names met during the walk.
  const fs::path odd = dir.path() / "caf\xE9";
  fs::create_directory(odd);
  auto invalid = scanner::scan_repository_with_options(odd.string(), {});
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().code, "invalidPath");
  EXPECT_EQ(invalid.error().message, "Repository path contains non-Unicode characters");
}

TEST(ScannerIssues, LinksFifosBinariesAndOddNames) {
  TempDir dir;
  dir.write("target.txt", "t");
  dir.write("zero.bin", std::string("ab\0cd", 5));
  dir.write("latin1.txt", "caf\xE9\n");
  dir.write("a/inside.txt", "i");
  dir.write("a\\b", "backslash");
  dir.write("bad\xFFname.txt", "x");
  fs::create_directory(dir.path() / "sub");
  ASSERT_EQ(::symlink("target.txt", (dir.path() / "link.txt").c_str()), 0);
  ASSERT_EQ(::symlink("sub", (dir.path() / "node_modules").c_str()), 0);
  ASSERT_EQ(::mkfifo((dir.path() / "pipe").c_str(), 0600), 0);
  const ScanResult result = scan(dir.path());
  // zero.bin and latin1.txt are the two files counted as binary: neither appears in the tree nor
  // among the issues.
  EXPECT_EQ(result.skipped_binary_files, 2u);
  // Both symlinks are left out even though their targets lie inside the root. The one named
  // node_modules is reported as a skipped symlink rather than pruned by name.
  EXPECT_EQ(files_of(result), (std::set<std::string>{"target.txt", "a/inside.txt", "a\\b"}));
  // A backslash is an ordinary character in a name here: the file stays at the top level.
  const auto* backslash = find(result.root, "a\\b");
  ASSERT_TRUE(backslash);
  EXPECT_EQ(backslash->name, "a\\b");
  std::vector<std::pair<std::string, std::string>> issues;
  for (const auto& issue : result.errors) issues.emplace_back(issue.code, issue.path.value_or("<none>"));
  const std::string root = dir.path().string();
  // The path of the non-Unicode name is reported with a substitute sequence in place of the bad
  // byte, and that entry is left out of the tree. The issues are listed in this order here. Only
  // three of the messages are checked below.
  EXPECT_EQ(issues,
            (std::vector<std::pair<std::string, std::string>>{{"invalidPath", root + "/bad\xEF\xBF\xBDname.txt"},
                                                              {"symlinkSkipped", root + "/link.txt"},
                                                              {"symlinkSkipped", root + "/node_modules"},
                                                              {"unsupportedFileType", root + "/pipe"}}));
  EXPECT_EQ(result.errors[0].message, "Scanner skipped a path with non-Unicode characters");
  EXPECT_EQ(result.errors[1].message, "Symlink was skipped to avoid traversal loops or leaving the repository root");
  EXPECT_EQ(result.errors[3].message, "Scanner skipped an unsupported filesystem entry");
}

// An unreadable folder stays in the tree with no children. An unreadable file is left out, and
// each one raises a permissionDenied issue.
TEST(ScannerIssues, UnreadableFolderIsAnEmptyNodeWithAnIssue) {
  TempDir dir;
  dir.write("locked/a.txt", "a");
  dir.write("secret.txt", "s");
  testing_support::give_to_unprivileged(dir.path());
  ASSERT_EQ(::chmod((dir.path() / "locked").c_str(), 0), 0);
  ASSERT_EQ(::chmod((dir.path() / "secret.txt").c_str(), 0), 0);
  // Everything comes back as text from the unprivileged run. A failed scan becomes "error <code>",
  // which the JSON parse below rejects, so the assertion prints it.
  const auto run = [&]() -> std::string {
    auto result = scanner::scan_repository_with_options(dir.path().string(), {});
    return result ? scanner::to_json_text(*result) : "error " + result.error().code;
  };
  // as_ordinary_user gives an empty result when it cannot switch users, and the test is then
  // skipped rather than failed.
  const auto out = testing_support::as_ordinary_user(run);  // root reads everything
  if (!out) GTEST_SKIP() << "cannot switch to an unprivileged user to observe permission errors";
  const std::string& text = *out;
  const auto json = support::json::parse(text);
  ASSERT_TRUE(json) << text;
  const auto& root = (*json)["root"];
  ASSERT_EQ(root["children"].size(), 1u);
  EXPECT_EQ(root["children"][0]["name"], "locked");
  EXPECT_TRUE(root["children"][0]["children"].empty());
  const auto& errors = (*json)["errors"];
  ASSERT_EQ(errors.size(), 2u) << text;
  EXPECT_EQ(errors[0]["code"], "permissionDenied");
  EXPECT_EQ(errors[0]["path"], (dir.path() / "locked").string());
  // The two permission issues word their messages differently. The folder's message is "<path>:
  // Permission denied (os error 13)", while the file's only has to start with "Io(".
  EXPECT_EQ(errors[0]["message"], (dir.path() / "locked").string() + ": Permission denied (os error 13)");
  EXPECT_EQ(errors[1]["code"], "permissionDenied");
  EXPECT_EQ(errors[1]["path"], (dir.path() / "secret.txt").string());
  EXPECT_EQ(errors[1]["message"].get<std::string>().rfind("Io(", 0), 0u) << errors[1]["message"];
  EXPECT_EQ((*json)["totalFiles"], 0u);
  // The locked folder counts as a directory although it could not be read. The unreadable file
  // counts as no file.
  EXPECT_EQ((*json)["totalDirectories"], 1u);
}

TEST(ScannerScan, TimesBeforeTheEpochAreNull) {
  TempDir dir;
  const fs::path file = dir.write("old.txt", "o");
  // Both the access and the modification time are set 100 seconds before 1970.
  const struct timespec times[2] = {{-100, 0}, {-100, 500}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  const ScanResult result = scan(dir.path());
  const auto* old = find(result.root, "old.txt");
  ASSERT_TRUE(old);
  // A modification time before the epoch becomes an absent value, and in JSON it becomes null
  // rather than a negative number.
  EXPECT_FALSE(old->modified_time);
  EXPECT_TRUE(scanner::to_json(*old)["modifiedTime"].is_null());
}

// to_json_text must give exactly the bytes that compact(to_json(...)) gives, for any name.
TEST(ScannerScan, ReplyTextEscapesNamesAsTheLibraryWriterDoes) {
  // Names with every kind of byte the escaper treats apart, and one that is not UTF-8 (which the
  // scan itself never produces) to show it still reads as the library writes it.
  ScanResult result;
  result.root.path = "/r";
  result.root.name = "r";
  result.root.is_directory = true;
  const std::vector<std::string> names{"plain.txt",
                                       "tab\there.md",
                                       "line\nfeed\r.c",
                                       "quote\"back\\slash.h",
                                       std::string("nul\0byte", 8),
                                       "\x01\x1F\x7F.txt",
                                       "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC.md",
                                       "bad\xFF\xC3.txt",
                                       std::string(37, 'x') + "\n" + std::string(21, '"')};
  for (const std::string& name : names) {
    FileTreeNode child;
    child.path = "/r/" + name;
    child.relative_path = name;
    child.name = name;
    // The last two bytes of each name serve as its extension, so extensions also carry control,
    // quote and non-UTF-8 bytes.
    child.extension = name.substr(name.size() - 2);
    result.root.children.push_back(child);
  }
  // A tokenizer name is set so that string field is non-empty too.
  result.tokenizer = "o200k_base";
  EXPECT_EQ(scanner::to_json_text(result), support::json::compact(scanner::to_json(result)));
}

// Forty files in seven folders plus one name with quotes and a backslash.
TEST(ScannerScan, RepeatedScansAreByteIdenticalAndCached) {
  TempDir dir;
  for (int i = 0; i < 40; ++i)
    dir.write("dd" + std::to_string(i % 7) + "/f" + std::to_string(i) + ".txt", "text " + std::to_string(i));
  dir.write("weird \"quote\"\\.md", "q");
  const ScanResult first = scan(dir.path());
  const std::size_t cached = token_counter::shared_token_count_cache().size();
  const ScanResult second = scan(dir.path());
  // The second scan adds nothing to the shared token count cache, so the counts of unchanged files
  // are reused rather than counted again.
  EXPECT_EQ(token_counter::shared_token_count_cache().size(), cached);
  const std::string text = scanner::to_json_text(first);
  EXPECT_EQ(text, scanner::to_json_text(second));
  EXPECT_EQ(text, support::json::compact(scanner::to_json(first)));
  const auto parsed = support::json::parse(text);
  ASSERT_TRUE(parsed);
  // Key order of every record.
  std::vector<std::string> keys;
  for (const auto& [k, v] : parsed->items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"root", "errors", "totalFiles", "totalDirectories", "skippedBinaryFiles",
                                            "tokenizer", "tokenCountsEstimated"}));
  keys.clear();
  for (const auto& [k, v] : (*parsed)["root"].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"path", "relativePath", "name", "extension", "sizeBytes", "modifiedTime",
                                            "isDirectory", "children", "approxTokens", "lineCount", "characterCount",
                                            "tokenCountEstimated"}));
  // A ScanIssue with no path still has its "path" key, written as null.
  const auto issue = scanner::to_json(scanner::ScanIssue::make("missingParent", "m", std::nullopt));
  EXPECT_EQ(support::json::compact(issue), R"({"code":"missingParent","message":"m","path":null})");
}

// Builds a chain of `depth` folders named "dd", each also holding a file "z" (so the walk returns
// to every level after the deep part), without ever using a long path.
void make_deep_tree(const fs::path& root, int depth) {
  // Each step works relative to an open descriptor with openat and mkdirat, so no path longer than
  // one name is ever passed. For depth 2 this makes z, dd, dd/z and an empty dd/dd, which gives
  // depth files and depth folders in all.
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  for (int i = 0; i < depth; ++i) {
    // A failed ASSERT ends this void helper early, and the calling test then reports the failure.
    const int file = ::openat(fd, "z", O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(file, 0);
    ASSERT_EQ(::write(file, "z", 1), 1);
    ::close(file);
    ASSERT_EQ(::mkdirat(fd, "dd", 0700), 0);
    const int next = ::openat(fd, "dd", O_RDONLY | O_DIRECTORY);
    ::close(fd);
    ASSERT_GE(next, 0);
    fd = next;
  }
  ::close(fd);
}

// Mirrors make_deep_tree: it walks down through depth "dd" links and then climbs back through
// "..".
void remove_deep_tree(const fs::path& root, int depth) {
  // Down by one descriptor at a time, then back up through "..", removing on the way.
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
  for (int i = 0; i < depth; ++i) {
    const int next = ::openat(fd, "dd", O_RDONLY | O_DIRECTORY);
    ::close(fd);
    fd = next;
  }
  // This runs depth+1 times. The innermost folder has no z and no dd, so the first pass only
  // climbs. Every later pass removes z and the child dd that was just emptied. The last pass
  // cleans the root and then steps to the root's parent.
  for (int i = depth; i >= 0; --i) {
    ::unlinkat(fd, "z", 0);
    if (i < depth) ::unlinkat(fd, "dd", AT_REMOVEDIR);
    const int up = ::openat(fd, "..", O_RDONLY | O_DIRECTORY);
    ::close(fd);
    fd = up;
  }
  ::close(fd);
}

// A chain of 30000 folders, far past scanner::kMaxScanDepth, run through lib::dispatch, which
// answers through the recording responder.
TEST(ScannerScan, NestingBeyondTheBoundIsReportedAndAnswered) {
  TempDir dir;
  constexpr int kDepth = 30000;
  make_deep_tree(dir.path(), kDepth);
  // Through the command layer, whose JSON writer answers on a pool thread.
  auto responder = std::make_shared<lib_testing::RecordingResponder>();
  ASSERT_TRUE(lib::dispatch(
      lib::Invocation{"scan_repository", lib::Json{{"path", dir.path().string()}}, false, responder, {}}));
  ASSERT_TRUE(responder->wait(std::chrono::seconds(240)));
  ASSERT_TRUE(responder->ok());
  const std::string reply = responder->deliveries()[0].json_text;
  // Removed before the checks below, so a failed assertion there does not leave the 30000-level
  // tree behind.
  remove_deep_tree(dir.path(), kDepth);

  const std::size_t tail = reply.rfind("},\"errors\":");
  ASSERT_NE(tail, std::string::npos);
  // Only the tail of the reply is parsed. Skipping the two bytes "}," leaves "\"errors\":..." and
  // a "{" in front makes it a whole object again, without parsing the deep tree.
  const auto rest = support::json::parse("{" + reply.substr(tail + 2));
  ASSERT_TRUE(rest) << reply.substr(tail, 500);
  const auto bound = static_cast<std::uint64_t>(scanner::kMaxScanDepth);
  // Folders at depths 1 to bound are counted. Each of them holds one z, and the root holds one
  // more, so there are bound+1 files.
  EXPECT_EQ((*rest)["totalDirectories"], bound);
  EXPECT_EQ((*rest)["totalFiles"], bound + 1);
  const auto& errors = (*rest)["errors"];
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0]["code"], "scanWarning");
  std::string expected_path = dir.path().string();
  for (std::uint64_t i = 0; i <= bound; ++i) expected_path += "/dd";
  // The warning names the first folder not walked, which lies bound+1 levels down.
  EXPECT_EQ(errors[0]["path"], expected_path);
}

TEST(ScannerScan, LargeBinaryFileIsRecognisedWithoutBeingHeldWhole) {
  TempDir dir;
  dir.write("text.txt", "one two\n");
  // Sparse: a gibibyte of zero bytes that costs no disk.
  dir.write("sparse.bin", "");
  // The file is extended to 2^30 bytes without writing any data.
  fs::resize_file(dir.path() / "sparse.bin", std::uintmax_t{1} << 30);
  // A zero byte only after the first mebibyte still makes a file binary.
  dir.write("late-zero.txt", std::string(1536 * 1024, 'a') + std::string(1, '\0'));
  struct rusage before {};
  ::getrusage(RUSAGE_SELF, &before);
  const ScanResult result = scan(dir.path());
  struct rusage after {};
  ::getrusage(RUSAGE_SELF, &after);
  // Both large files count as binary, and only text.txt is a listed file. ru_maxrss is a peak in
  // kilobytes, so the bound of 256 MiB of growth is far below the 1 GiB file.
  EXPECT_EQ(result.skipped_binary_files, 2u);
  EXPECT_EQ(result.total_files, 1u);
  // The peak of the whole process may only have grown by far less than the file's size.
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 256L * 1024) << "kilobytes";
}

// Size limits on ignore files: a large .gitignore still applies, an oversized .ignore is passed
// over with a warning, and over-long lines are dropped one by one.
TEST(ScannerRules, LargeIgnoreFilesApplyAndSkippedOnesAreReported) {
  TempDir dir;
  // Over a mebibyte of comments, then the line that matters.
  std::string big;
  while (big.size() < 1536 * 1024) big += "# a comment line that only takes room in the ignore file\n";
  dir.write(".gitignore", big + "listed-secret.txt\n");
  dir.write("listed-secret.txt", "s");
  dir.write("kept.txt", "k");
  // Past git's own limit (sparse, so it costs no disk): passed over, with a warning.
  dir.write("sub/.ignore", "");
  // One byte past walker::kMaxIgnoreFileBytes, which is enough to trigger the warning.
  fs::resize_file(dir.path() / "sub" / ".ignore", support::walker::kMaxIgnoreFileBytes + 1);
  dir.write("sub/x.txt", "x");
  // The first line is 5000 bytes, over the 4096-byte line limit, so it is dropped with a warning.
  // The next line, "not-me.txt", still applies.
  dir.write("sub/deeper/.lanternfoldignore", std::string(5000, 'a') + "\nnot-me.txt\n");
  dir.write("sub/deeper/not-me.txt", "n");

  const ScanResult result = scan(dir.path());
  std::set<std::string> files;
  std::function<void(const FileTreeNode&)> collect = [&](const FileTreeNode& node) {
    if (!node.is_directory) files.insert(node.relative_path);
    for (const auto& child : node.children) collect(child);
  };
  collect(result.root);
  // (the oversized .ignore itself holds only zero bytes: binary, not listed)
  EXPECT_EQ(files, (std::set<std::string>{".gitignore", "kept.txt", "sub/deeper/.lanternfoldignore", "sub/x.txt"}));
  // The only binary file is the oversized .ignore, which holds nothing but zero bytes.
  EXPECT_EQ(result.skipped_binary_files, 1u);
  ASSERT_EQ(result.errors.size(), 2u);
  const std::string ignore = (dir.path() / "sub" / ".ignore").string();
  const std::string lanternfold = (dir.path() / "sub" / "deeper" / ".lanternfoldignore").string();
  // Warnings come first for sub/.ignore and then for the deeper .lanternfoldignore. Each warning's
  // path is the ignore file itself.
  EXPECT_EQ(
      result.errors[0],
      scanner::ScanIssue::make(
          "scanWarning", "Ignore file " + ignore + " is larger than 100 MiB; its rules were not applied", ignore));
  EXPECT_EQ(
      result.errors[1],
      scanner::ScanIssue::make(
          "scanWarning", "Ignore file " + lanternfold + " has 1 line(s) longer than 4096 bytes; they were not applied",
          lanternfold));
}

// Mode 0444 allows the folder's names to be read, but not the entries to be reached.
TEST(ScannerIssues, FolderThatCanBeListedButNotSearchedReportsEachEntryOnce) {
  TempDir dir;
  dir.write("listable/sub/a.txt", "a");
  dir.write("listable/b.txt", "b");
  testing_support::give_to_unprivileged(dir.path());
  ASSERT_EQ(::chmod((dir.path() / "listable").c_str(), 0444), 0);  // names readable, entries not
  const auto run = [&]() -> std::string {
    auto result = scanner::scan_repository_with_options(dir.path().string(), {});
    return result ? scanner::to_json_text(*result) : "error " + result.error().code;
  };
  const auto out = testing_support::as_ordinary_user(run);
  if (!out) GTEST_SKIP() << "cannot switch to an unprivileged user to observe permission errors";
  // The next line restores the folder's permissions before any assertion can return early, so the
  // TempDir can remove its entries.
  const std::string& text = *out;
  ::chmod((dir.path() / "listable").c_str(), 0755);
  const auto json = support::json::parse(text);
  ASSERT_TRUE(json) << text;
  const auto& errors = (*json)["errors"];
  std::vector<std::string> paths;
  for (const auto& error : errors) {
    EXPECT_EQ(error["code"], "permissionDenied") << text;
    paths.push_back(error["path"].get<std::string>());
  }
  // Each entry is reported once, as permissionDenied. sub is reported, and nothing below it is.
  EXPECT_EQ(paths, (std::vector<std::string>{(dir.path() / "listable" / "b.txt").string(),
                                             (dir.path() / "listable" / "sub").string()}))
      << text;
}

// Two thousand nested folders, whose deepest relative path is longer than 4096 bytes. The scan
// must still walk them all with no issues.
TEST(ScannerScan, DeepTreesNeedNoDeepStack) {
  TempDir dir;
  constexpr int kDepth = 2000;  // with "dd/" per level, deeper than PATH_MAX allows to name in one path
  make_deep_tree(dir.path(), kDepth);
  const ScanResult result = scan(dir.path());
  EXPECT_TRUE(result.errors.empty()) << result.errors.front().message;
  EXPECT_EQ(result.total_files, static_cast<std::uint64_t>(kDepth));
  EXPECT_EQ(result.total_directories, static_cast<std::uint64_t>(kDepth));
  EXPECT_EQ(result.root.line_count, static_cast<std::uint64_t>(kDepth));
  const FileTreeNode* node = &result.root;
  int levels = 0;
  // Folders sort before files, so front() follows the "dd" chain down to the innermost empty
  // folder.
  while (!node->children.empty() && node->children.front().is_directory) {
    node = &node->children.front();
    ++levels;
  }
  EXPECT_EQ(levels, kDepth);
  EXPECT_GT(node->relative_path.size(), 4096u);
  const std::string text = scanner::to_json_text(result);
  // The JSON text is over 1000 bytes per level, and to_json on the root still builds an object.
  EXPECT_GT(text.size(), 1000u * kDepth);
  const support::json::Json json = scanner::to_json(result.root);
  EXPECT_TRUE(json.is_object());
  remove_deep_tree(dir.path(), kDepth);
}

TEST(ScannerScan, BindMountLoopIsReportedNotWalked) {
  if (::geteuid() != 0) GTEST_SKIP() << "making a bind mount needs root";
  TempDir dir;
  dir.write("a/file.txt", "f");
  fs::create_directories(dir.path() / "a" / "loop");
  // Mounts the test folder inside itself, so a/loop leads back to the root.
  if (::mount(dir.path().c_str(), (dir.path() / "a" / "loop").c_str(), nullptr, MS_BIND, nullptr) != 0) {
    GTEST_SKIP() << "bind mounts are not allowed here";
  }
  // The scan runs and the mount is detached straight after it, before any assertion can end the
  // test and leave the mount in place.
  const ScanResult result = scan(dir.path());
  ::umount2((dir.path() / "a" / "loop").c_str(), MNT_DETACH);
  // The loop is reported once as symlinkLoop at a/loop and is not walked, so only a/file.txt is
  // listed.
  ASSERT_EQ(result.errors.size(), 1u);
  EXPECT_EQ(result.errors[0].code, "symlinkLoop");
  EXPECT_EQ(result.errors[0].path, (dir.path() / "a" / "loop").string());
  EXPECT_EQ(files_of(result), (std::set<std::string>{"a/file.txt"}));
}

}  // namespace
