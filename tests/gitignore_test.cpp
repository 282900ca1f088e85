// The ignore engine: git's wildmatch on a table of cases, and the walker's view of a fixture tree
// checked against what git itself reports as untracked and not ignored.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/git_fixture.hpp"
#include "support/gitignore.hpp"
#include "support/walker.hpp"

namespace {

using support::gitignore::glob_syntax_error;
using support::gitignore::Match;
using support::gitignore::Matcher;
using support::gitignore::wildmatch;

struct WildCase {
  const char* pattern;
  const char* text;
  bool pathname;
  bool expected;
};

TEST(GitignoreWildmatch, FollowsGitRules) {
  // The pathname flag stops '*' and '?' from matching '/'. So "foo*bar" misses "foo/bar" with the
  // flag on and matches it with the flag off.
  const WildCase cases[] = {
      {"foo", "foo", true, true},
      {"foo", "bar", true, false},
      {"???", "foo", true, true},
      {"??", "foo", true, false},
      {"*", "foo", true, true},
      {"f*", "foo", true, true},
      {"*f", "foo", true, false},
      {"*ob*a*r*", "foobar", true, true},
      {"*ab", "aaaaaaabababab", true, true},
      {"foo\\*", "foo*", true, true},
      {"foo\\*bar", "foobar", true, false},
      {"f\\\\oo", "f\\oo", true, true},
      {"\\[x", "[x", true, true},
      {"*[al]?", "ball", true, true},
      {"[ten]", "ten", true, false},
      {"foo/**/bar", "foo/bar", true, true},
      {"foo/**/bar", "foo/a/b/bar", true, true},
      {"foo/**", "foo/a/b", true, true},
      {"foo/**", "foo", true, false},
      {"**/foo", "foo", true, true},
      {"**/foo", "a/b/foo", true, true},
      {"foo/*", "foo/a/b", true, false},
      {"foo*bar", "foo/bar", true, false},
      {"foo*bar", "foo/bar", false, true},
      {"a/**b", "a/x/b", true, false},
      {"a?c", "a/c", true, false},
      {"*.c", "dir/x.c", true, false},
      {"[[:alpha:]]x", "ax", true, true},
      {"[[:digit:]]", "5", true, true},
      {"[[:digit:]]", "a", true, false},
      {"[[:bogus:]]", "a", true, false},
      {"[a-c]", "b", true, true},
      {"[!a-c]", "b", true, false},
      {"[^a-c]", "d", true, true},
      {"[]]", "]", true, true},
      {"[!]]", "a", true, true},
      {"[a", "a", true, false},
      {"[a", "[a", true, false},
      {"[z-a]", "m", true, false},
      {"a[/]b", "a/b", true, false},
      {"trailing\\", "trailing\\", true, false},
      {"*/", "a/", true, true},
      {"**/*.tmp", "x/y/z.tmp", true, true},
  };
  // EXPECT rather than ASSERT lets every row run, and the message names the failing row.
  for (const auto& c : cases) {
    EXPECT_EQ(wildmatch(c.pattern, c.text, c.pathname), c.expected)
        << "pattern " << c.pattern << " text " << c.text << " pathname " << c.pathname;
  }
}

// glob_syntax_error yields nothing for a valid pattern and a message otherwise. Each message is
// compared exactly, so changing its wording breaks these checks.
TEST(GitignoreSyntax, RefusesUnclosedClassesAndDanglingEscapes) {
  EXPECT_EQ(glob_syntax_error("[a"), "unclosed character class; missing ']'");
  EXPECT_EQ(glob_syntax_error("x\\"), "dangling '\\'");
  EXPECT_EQ(glob_syntax_error("[z-a]"), "invalid range; 'z' > 'a'");
  EXPECT_EQ(glob_syntax_error("[[:bogus:]]"), "unknown character class 'bogus'");
  // A ']' right after '[' is a member of the class, not its end, so the class is closed.
  EXPECT_FALSE(glob_syntax_error("[]]"));
  EXPECT_FALSE(glob_syntax_error("[!a-c]*.[ch]"));
  EXPECT_FALSE(glob_syntax_error("**/generated/**"));
  EXPECT_FALSE(glob_syntax_error("[[:alpha:]]"));
  // 4097 bytes is one past the 4096-byte limit that the message names.
  EXPECT_EQ(glob_syntax_error(std::string(4097, 'a')), "pattern is longer than 4096 bytes");
}

TEST(GitignoreMatcher, OverlongLinesAreIgnored) {
  // Thousands of stars would make the matcher recurse thousands of times on a deep path.
  std::string hostile;
  for (int i = 0; i < 3000; ++i) hostile += "*/";
  const Matcher m = Matcher::from_text(hostile + "x\n*.tmp\n");
  std::string deep;
  for (int i = 0; i < 3000; ++i) deep += "d/";
  // None rather than Ignore shows the long line was skipped, not matched slowly.
  EXPECT_EQ(m.matched(deep + "x", false), Match::None);
  EXPECT_EQ(m.matched(deep + "y.tmp", false), Match::Ignore);
}

// Every miss lacks the final 'b', so each of the 30 stars has to give up its share of the text
// before the match fails. The test has no timer: a matcher that explores every split simply does
// not finish.
TEST(GitignoreMatcher, RepeatedStarsStayPolynomial) {
  // Plain backtracking tries every way of spreading the text over the stars: 2^30 and more here.
  auto repeated = [](std::string_view piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
  };
  // 200 'a' bytes, and 100 "a/" directory steps of 200 bytes.
  const std::string many_a(200, 'a');
  const std::string dirs = repeated("a/", 100);
  struct Case {
    std::string line;
    std::string miss;
    std::string hit;
  };
  // Each row gives a pattern, a text that must miss because it has no trailing 'b', and the same
  // text with 'b' that must hit. All patterns stay well under 4096 bytes (the longest, 30 "?*a"
  // plus "*b", is 92), so none is dropped as overlong.
  const std::vector<Case> cases{
      {repeated("*a", 30) + "*b", many_a, many_a + "b"},
      {repeated("?*a", 30) + "*b", many_a, many_a + "b"},
      {repeated("*[a]", 30) + "*b", many_a, many_a + "b"},
      {"x/" + repeated("**/a", 30) + "/*b", "x/" + dirs + "a", "x/" + dirs + "b"},
      {"x/" + repeated("*a", 30) + "**b", "x/" + many_a, "x/" + many_a + "b"},
  };
  for (const Case& c : cases) {
    // The trailing newline ends the single pattern line, and every path is matched as a file, not
    // a directory.
    const Matcher m = Matcher::from_text(c.line + "\n");
    EXPECT_EQ(m.matched(c.miss, false), Match::None) << c.line;
    EXPECT_EQ(m.matched(c.hit, false), Match::Ignore) << c.line;
  }
  // The ordinary answers are unchanged (git's own comparison is GitignoreOracle).
  EXPECT_TRUE(support::gitignore::wildmatch("*a*b", "xaxb", true));
  // With the pathname flag, '*' cannot cross the '/' in "xa/xb".
  EXPECT_FALSE(support::gitignore::wildmatch("*a*b", "xa/xb", true));
  EXPECT_TRUE(support::gitignore::wildmatch("**/a*b", "q/r/axxb", true));
}

TEST(GitignoreMatcher, LastMatchingLineDecides) {
  const Matcher m = Matcher::from_text("\xEF\xBB\xBF*.log\r\n!keep.log\nbuild/\n# note\n\\#lit\nsp\\ \nend  \n");
  EXPECT_EQ(m.matched("a.log", false), Match::Ignore);
  // "x/keep.log" matches both "*.log" and the later "!keep.log", and the later line wins. A
  // pattern with no slash also matches a name at any depth.
  EXPECT_EQ(m.matched("x/keep.log", false), Match::Whitelist);
  EXPECT_EQ(m.matched("build", true), Match::Ignore);
  EXPECT_EQ(m.matched("build", false), Match::None);
  EXPECT_EQ(m.matched("# note", false), Match::None);
  EXPECT_EQ(m.matched("#lit", false), Match::Ignore);
  EXPECT_EQ(m.matched("sp ", false), Match::Ignore);
  EXPECT_EQ(m.matched("end", false), Match::Ignore);
  // The pattern is "end" after trimming, so a name that really ends in two spaces does not match.
  EXPECT_EQ(m.matched("end  ", false), Match::None);
}

// Collects the relative path of every entry below the root that is not a directory, so it can be
// compared with git's file list. Any walk error fails the test.
std::set<std::string> walked_files(const std::string& root) {
  std::set<std::string> files;
  support::walker::Settings settings;
  // Only a directory named ".git" is filtered out, so git's internal files never reach the set,
  // just as git never lists them.
  settings.filter = [](const support::walker::Entry& e) {
    return !(e.type == support::walker::EntryType::Directory && e.name == ".git");
  };
  support::walker::walk(
      root, settings,
      [&](const support::walker::Entry& e) {
        // Depth 0 is the root itself, and directories are left out because git lists files only.
        if (e.depth > 0 && e.type != support::walker::EntryType::Directory) files.insert(e.relative);
        return true;
      },
      [](const support::walker::WalkError& error) { ADD_FAILURE() << error.text(); });
  return files;
}

// Lists untracked files that the repository's ignore files and .git/info/exclude do not exclude.
// Setting core.excludesFile to /dev/null keeps any user-wide ignore file from changing the result.
// With -z, names come NUL-terminated, so names with tabs, spaces or non-UTF-8 bytes arrive intact.
std::set<std::string> git_untracked(const testing_support::GitRepo& repo) {
  const std::string out = repo.git({"-c", "core.excludesFile=/dev/null", "-c", "core.quotePath=false", "ls-files", "-z",
                                    "--others", "--exclude-standard"});
  std::set<std::string> files;
  std::size_t start = 0;
  // Splits on NUL. If the final NUL is missing, the text to the end still counts as a name, and
  // empty pieces are skipped.
  while (start < out.size()) {
    std::size_t end = out.find('\0', start);
    if (end == std::string::npos) end = out.size();
    if (end > start) files.insert(out.substr(start, end - start));
    start = end + 1;
  }
  return files;
}

// Each fixture: the ignore files and the ordinary files of one tree.
struct OracleFixture {
  // Labels the failures of this fixture through SCOPED_TRACE.
  const char* name;
  // Pairs of path and contents, including .git/info/exclude, which git reads but which is not a
  // .gitignore file.
  std::vector<std::pair<std::string, std::string>> ignore_files;
  std::vector<std::string> files;
};

// For each fixture, builds a real repository, asks git which files it considers untracked and not
// ignored, and requires the walker to find exactly the same set.
TEST(GitignoreOracle, WalkerAgreesWithGit) {
  // The names exercise escaping: a leading '#' or '!', trailing and inner spaces, glob characters,
  // a backslash, a tab, a non-UTF-8 byte, case variants and hidden entries.
  const std::vector<std::string> common_files = {"a.log",
                                                 "keep.log",
                                                 "sub/a.log",
                                                 "sub/keep.log",
                                                 "build-out/x.txt",
                                                 "sub/build-out/y.txt",
                                                 "anchored.txt",
                                                 "sub/anchored.txt",
                                                 "docs/x.tmp",
                                                 "docs/a/b/y.tmp",
                                                 "docs/a/b/y.txt",
                                                 "other/z.tmp",
                                                 "cache-dir/f",
                                                 "deep/er/cache-dir/g",
                                                 "a/z",
                                                 "a/b/c/z",
                                                 "a/b/c/zz",
                                                 "#hash.txt",
                                                 "!bang.txt",
                                                 "trailing.txt",
                                                 "spaced ",
                                                 "spaced",
                                                 "x.o",
                                                 "x.a",
                                                 "x.c",
                                                 "file1.c",
                                                 "file12.c",
                                                 "ay.md",
                                                 "xy.md",
                                                 "dironly/f",
                                                 "sub/dironly",
                                                 "logs/a.txt",
                                                 "logs/important/b.txt",
                                                 "logs/other/c.txt",
                                                 "sub/local.txt",
                                                 "local.txt",
                                                 "sub/deep/d.txt",
                                                 "sub/x.info",
                                                 "y.info",
                                                 "excluded-by-info.txt",
                                                 "[x",
                                                 "a\\b",
                                                 "U\xC3\xA9t\xC3\xA9.md",
                                                 "raw\xFFname.txt",
                                                 "sub/nested/keep.me",
                                                 "sub/nested/drop.me",
                                                 "Mixed.CASE",
                                                 "mixed.case",
                                                 "sp ace/f.txt",
                                                 "q?.txt",
                                                 "star*.txt",
                                                 "ends.with.dot.",
                                                 ".hidden",
                                                 ".config/settings",
                                                 "tab\tname"};
  // The first fixture spreads rules over a root file, a nested .gitignore and the info exclude
  // file. The third relies on git's rule that a '!' line cannot bring back a file whose parent
  // directory is already excluded.
  const std::vector<OracleFixture> fixtures = {
      {"root and nested files",
       {{".gitignore",
         "# comment\n*.log\n!keep.log\nbuild-out/\n/anchored.txt\ndocs/**/*.tmp\n**/cache-dir\na/**/z\n"
         "\\#hash.txt\n\\!bang.txt\ntrailing.txt   \nspaced\\ \n*.[oa]\nfile[0-9].c\n[!x]y.md\ndironly/\n"
         "logs/*\n!logs/important/\n\\[x\nraw\xFF*\nmixed.case\nsp\\ ace/\nq\\?.txt\n.config\n"},
        {"sub/.gitignore", "!*.log\n/local.txt\ndeep/\n!x.info\nnested/*.me\n!nested/keep.me\n"},
        {".git/info/exclude", "excluded-by-info.txt\n*.info\n"}},
       common_files},
      {"directory-only and star rules",
       {{".gitignore", "*/\n!sub/\n!logs/\nsub/*/\n*\\\\b\n[[:upper:]]*\n**/*.txt\n!**/important/*.txt\n"}},
       common_files},
      {"negation cannot reach into an excluded directory",
       {{".gitignore", "logs/\n!logs/important/b.txt\nsub/**\n!sub/keep.log\nends.with.dot.\n?a*\n"}},
       common_files},
  };
  for (const auto& fixture : fixtures) {
    SCOPED_TRACE(fixture.name);
    testing_support::GitRepo repo;
    // The contents do not matter, only which paths exist.
    for (const auto& file : fixture.files) repo.write(file, "x\n");
    for (const auto& [path, text] : fixture.ignore_files) repo.write(path, text);
    // Git records a symbolic link as an entry of its own and never descends into it. These two
    // links, one to a file and one to a directory, check that the walker's view matches that.
    ASSERT_EQ(::symlink("a.log", (repo.path() / "link.log").c_str()), 0);
    ASSERT_EQ(::symlink("sub", (repo.path() / "linkdir").c_str()), 0);
    const auto expected = git_untracked(repo);
    const auto actual = walked_files(repo.root());
    EXPECT_EQ(actual, expected);
    // An empty result from git would make the equality above meaningless.
    EXPECT_FALSE(expected.empty());
    // Git's list can also include the ignore files and the two links, which are not in
    // fixture.files. So this bound compares against the written ordinary files only.
    EXPECT_LT(expected.size(), fixture.files.size());  // the rules hid something
  }
}

}  // namespace
