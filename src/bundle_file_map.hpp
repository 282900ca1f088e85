#pragma once
// Text builders shared by both bundle layouts: the tree-shaped map of the chosen files and the
// code fence around every file and the diff. Pure functions; nothing is kept between calls.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace context_bundle {

// One file read for a bundle.
struct BundleFile {
  std::string path;           // canonical absolute path
  std::string relative_path;  // repository-relative, "/"-separated
  std::string content;        // whole text; the redacted form in "redact" mode
  std::optional<std::string> extension;
  std::uint64_t size_bytes = 0;  // size on disk, not changed by redaction
};

// A node of the file map. Children are ordered by the bytes of their names (std::less on
// std::string compares as unsigned bytes), so "B" comes before "a" and "a" before "a.ts".
struct FileMapNode {
  std::map<std::string, FileMapNode> children;

  // Appends one line per node below this one, depth first.
  void render(const std::string& prefix, std::vector<std::string>& lines) const;
};

// The root text, then one line per path component, joined by "\n" without a final line feed.
// Each relative path counts once; empty path pieces add no level.
std::string generate_file_map(std::string_view root, std::span<const BundleFile> files);

// The number of backticks of the fences around `content`: one more than its longest run of
// backticks, and at least three.
std::size_t code_fence_length(std::string_view content);
// `content` between two fences longer than any run of backticks inside it (at least three).
std::string fenced_code_block(std::string_view language, std::string_view content);
// Appends the same text to `out`.
void append_fenced_code_block(std::string& out, std::string_view language, std::string_view content);

// "ts", "tsx", "js", "jsx", "rust", "md", "json", "toml", "yaml" or "text".
std::string_view code_fence_language(const std::optional<std::string>& extension);

}  // namespace context_bundle
