/*
 * Tests the file-map tree printed for a bundle and the Markdown code-fence helpers.
 * generate_file_map takes a root label and bundle files and renders their relative paths as a
 * box-drawing tree. fenced_code_block wraps content in a fence that code_fence_length sizes,
 * tagged with a language from code_fence_language. Each map test goes through map_of, which builds
 * the files from relative paths alone.
 */
#include "bundle_file_map.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using context_bundle::BundleFile;

std::vector<BundleFile> files_at(const std::vector<std::string>& relative_paths) {
  std::vector<BundleFile> files;
  // Only the relative path drives the map; the absolute path is just "/r/" plus it, and the other
  // fields stay empty or zero.
  for (const auto& relative : relative_paths) files.push_back(BundleFile{"/r/" + relative, relative, "", {}, 0});
  return files;
}

// The root is printed verbatim as the tree's first line; it does not have to match the "/r/"
// prefix files_at uses.
std::string map_of(const std::vector<std::string>& relative_paths, const std::string& root = "/r") {
  return context_bundle::generate_file_map(root, files_at(relative_paths));
}

// The second "src/a.ts" collapses into the first. "README.md" lists before "src" because 'R' sorts
// before 's' by byte.
TEST(BundleFileMap, NestedTreeWithDuplicates) {
  EXPECT_EQ(map_of({"src/a.ts", "README.md", "src/b/c.ts", "src/a.ts"}),
            "/r\n"
            "├── README.md\n"
            "└── src\n"
            "    ├── a.ts\n"
            "    └── b\n"
            "        └── c.ts");
}

TEST(BundleFileMap, SingleFile) {
  EXPECT_EQ(map_of({"a.txt"}), "/r\n└── a.txt");
}

TEST(BundleFileMap, ByteOrderAndVerticalLines) {
  // Upper case before lower case; file10 before file2; a directory sorts by its name alone.
  EXPECT_EQ(map_of({"readme.md", "Readme.md", "lib/file2.ts", "lib/file10.ts", "a.ts", "a/x.md", "libz.md"}),
            "/r\n"
            "├── Readme.md\n"
            "├── a\n"
            "│   └── x.md\n"
            "├── a.ts\n"
            "├── lib\n"
            "│   ├── file10.ts\n"
            "│   └── file2.ts\n"
            "├── libz.md\n"
            "└── readme.md");
}

// Leading, doubled and trailing slashes give empty pieces that add no level, so "/docs//guide/" is
// docs then guide. The bare "docs" merges into the directory of that name instead of adding a
// second entry.
TEST(BundleFileMap, EmptyPiecesAddNoLevel) {
  EXPECT_EQ(map_of({"/docs//guide/", "docs/guide/intro.md", "docs"}, "/root dir"),
            "/root dir\n"
            "└── docs\n"
            "    └── guide\n"
            "        └── intro.md");
  // "." and ".." are names like any other here.
  EXPECT_EQ(map_of({"./x", "../y"}), "/r\n├── .\n│   └── x\n└── ..\n    └── y");
}

// The fence is one backtick longer than the longest backtick run in the content, and never shorter
// than three: "x````y" has a run of four, so its fence is five.
TEST(BundleFileMap, FenceOutgrowsBacktickRuns) {
  struct Case {
    std::string content;
    std::string fence;
  };
  const std::vector<Case> cases{{"plain", "```"},    {"a `tick` and ``two``", "```"}, {"```\ncode\n```", "````"},
                                {"x````y", "`````"}, {"``````", "```````"},           {"", "```"}};
  for (const auto& c : cases) {
    EXPECT_EQ(context_bundle::fenced_code_block("ts", c.content), c.fence + "ts\n" + c.content + "\n" + c.fence)
        << c.content;
    EXPECT_EQ(context_bundle::code_fence_length(c.content), c.fence.size()) << c.content;
  }
  // A trailing newline in the content is kept, so a blank line comes before the closing fence.
  EXPECT_EQ(context_bundle::fenced_code_block("text", "line\n"), "```text\nline\n\n```");
  EXPECT_EQ(context_bundle::fenced_code_block("diff", ""), "```diff\n\n```");
}

// Extensions are compared without regard to case, and several map to one language. Unlisted ones
// such as "py" or "jsonc", an empty extension and no extension all give "text".
TEST(BundleFileMap, FenceLanguageFromExtension) {
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases{
      {"ts", "ts"},     {"TSX", "tsx"},  {"js", "js"},       {"MJS", "js"},  {"cjs", "js"},    {"jsx", "jsx"},
      {"rs", "rust"},   {"md", "md"},    {"Markdown", "md"}, {"mdx", "md"},  {"json", "json"}, {"jsonc", "text"},
      {"toml", "toml"}, {"yml", "yaml"}, {"YAML", "yaml"},   {"py", "text"}, {"", "text"},     {std::nullopt, "text"}};
  for (const auto& [extension, language] : cases) {
    EXPECT_EQ(context_bundle::code_fence_language(extension), language) << extension.value_or("<none>");
  }
}

}  // namespace
