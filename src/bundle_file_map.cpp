/*
 * Builds the text pieces of a bundle. The sorted, deduplicated relative paths become a tree of
 * `FileMapNode`, which renders one line per component with box-drawing prefixes under the root
 * line. Fence lengths are derived from the longest run of backticks in the content. File
 * extensions map to code-fence language tags.
 */
#include "bundle_file_map.hpp"

#include <algorithm>

#include "support/unicode.hpp"

namespace context_bundle {

// `remaining` is decremented before the test, so only the final child gets "└── ". Children of a
// non-last entry are prefixed with "│   " so the bar continues down to later siblings.
void FileMapNode::render(const std::string& prefix, std::vector<std::string>& lines) const {
  std::size_t remaining = children.size();
  for (const auto& [name, child] : children) {
    const bool last = --remaining == 0;
    lines.push_back(prefix + (last ? "└── " : "├── ") + name);
    child.render(prefix + (last ? "    " : "│   "), lines);
  }
}

std::string generate_file_map(std::string_view root, std::span<const BundleFile> files) {
  std::vector<std::string_view> paths;
  paths.reserve(files.size());
  for (const BundleFile& file : files) paths.push_back(file.relative_path);
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());

  FileMapNode tree;
  for (const std::string_view path : paths) {
    FileMapNode* node = &tree;
    std::size_t pos = 0;
    // `slash` is clamped to the path length, so the last component is taken when no slash follows.
    // Empty pieces are skipped: "src//a.ts" adds "src" then "a.ts".
    while (pos <= path.size()) {
      const std::size_t slash = std::min(path.find('/', pos), path.size());
      if (slash > pos) node = &node->children[std::string(path.substr(pos, slash - pos))];
      pos = slash + 1;
    }
  }

  std::vector<std::string> lines{std::string(root)};
  tree.render("", lines);
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  return out;
}

std::size_t code_fence_length(std::string_view content) {
  std::size_t longest = 0;
  // Each pass measures one run of backticks and jumps to its end. For "a ``` b ````" the longest
  // run is 4, so fences are 5 long.
  for (std::size_t pos = content.find('`'); pos != std::string_view::npos; pos = content.find('`', pos)) {
    const std::size_t run_end = std::min(content.find_first_not_of('`', pos), content.size());
    longest = std::max(longest, run_end - pos);
    pos = run_end;
  }
  // Content with no run of three or more still gets three-backtick fences.
  return longest < 3 ? 3 : longest + 1;
}

void append_fenced_code_block(std::string& out, std::string_view language, std::string_view content) {
  const std::string fence(code_fence_length(content), '`');
  out.reserve(out.size() + content.size() + 2 * fence.size() + language.size() + 2);
  out += fence;
  out += language;
  out += '\n';
  out += content;
  out += '\n';
  out += fence;
}

std::string fenced_code_block(std::string_view language, std::string_view content) {
  std::string out;
  append_fenced_code_block(out, language, content);
  return out;
}

std::string_view code_fence_language(const std::optional<std::string>& extension) {
  // The extension is compared in lower case; a missing extension compares as empty and falls
  // through to "text".
  const std::string lowered = extension ? support::to_lower(*extension) : std::string();
  if (lowered == "ts") return "ts";
  if (lowered == "tsx") return "tsx";
  if (lowered == "js" || lowered == "mjs" || lowered == "cjs") return "js";
  if (lowered == "jsx") return "jsx";
  if (lowered == "rs") return "rust";
  if (lowered == "md" || lowered == "mdx" || lowered == "markdown") return "md";
  if (lowered == "json") return "json";
  if (lowered == "toml") return "toml";
  if (lowered == "yaml" || lowered == "yml") return "yaml";
  return "text";
}

}  // namespace context_bundle
