#pragma once
// The repository scan: walks the canonical root with the repository's ignore rules (plus the user's
// exclude patterns) and returns the sorted file tree with token, line and character counts.
// Problems with single entries become ScanIssues; only an unusable root, a bad exclude pattern or a
// tree without a root fail the scan.
#include <sys/stat.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings.hpp"
#include "support/gitignore.hpp"
#include "support/json.hpp"
#include "support/walker.hpp"

namespace scanner {

// Folders nested deeper than this (git's own default tree depth limit), or whose path below the
// root is longer than kMaxScanRelativePathBytes, are reported ("scanWarning") and not entered: every
// node carries its path, so without a bound a deep chain costs memory with the square of its depth.
inline constexpr std::size_t kMaxScanDepth = 4096;
inline constexpr std::size_t kMaxScanRelativePathBytes = 16384;

struct ScanOptions {
  // Gitignore-style patterns, each excluding what it matches, in the user's order.
  std::vector<std::string> custom_exclude_patterns;
};

struct FileTreeNode {
  std::string path;           // absolute path text
  std::string relative_path;  // "/"-separated below the root; "" for the root
  std::string name;
  std::optional<std::string> extension;
  std::uint64_t size_bytes = 0;
  std::optional<std::uint64_t> modified_time;
  bool is_directory = false;
  std::vector<FileTreeNode> children;
  std::uint64_t approx_tokens = 0;
  std::uint64_t line_count = 0;
  std::uint64_t character_count = 0;
  bool token_count_estimated = false;

  FileTreeNode() = default;
  FileTreeNode(const FileTreeNode&) = default;
  FileTreeNode(FileTreeNode&&) noexcept = default;
  FileTreeNode& operator=(const FileTreeNode&) = default;
  FileTreeNode& operator=(FileTreeNode&&) noexcept = default;
  // Takes deep trees apart without recursion.
  ~FileTreeNode();

  bool operator==(const FileTreeNode&) const = default;
};

struct ScanIssue {
  std::string code;
  std::string message;
  std::optional<std::string> path;

  static ScanIssue make(std::string_view code, std::string_view message, std::optional<std::string> path) {
    return ScanIssue{std::string(code), std::string(message), std::move(path)};
  }
  bool operator==(const ScanIssue&) const = default;
};

struct ScanResult {
  FileTreeNode root;
  std::vector<ScanIssue> errors;
  std::uint64_t total_files = 0;
  std::uint64_t total_directories = 0;
  std::uint64_t skipped_binary_files = 0;
  std::string tokenizer;
  bool token_counts_estimated = false;
};

// `root` is the repository folder as the caller received it.
[[nodiscard]] settings::Result<ScanResult> scan_repository_with_options(std::string_view root,
                                                                        const ScanOptions& options);

// The folders that are never walked: build output, dependencies, caches and ".git".
bool should_descend(const support::walker::Entry& entry);

// The walker configuration that the scan and the preview share (ignore files, pruning, no links).
support::walker::Settings repository_walker_settings();

// The user's exclude patterns as walker overrides: trimmed, blank and "#" entries dropped, one
// leading "!" removed, "dir/" excluding the name at any depth and everything below. Nothing when no
// pattern is left. A pattern that cannot be parsed fails with "invalidExcludePattern".
[[nodiscard]] settings::Result<std::optional<support::gitignore::Matcher>> exclude_overrides(
    const std::vector<std::string>& patterns);

// Children order: directories first, then the full Unicode lower case of the name as bytes, then
// the relative path as bytes. Applied down the whole tree.
void sort_children(FileTreeNode& node);

struct Totals {
  std::uint64_t tokens = 0;
  std::uint64_t lines = 0;
  std::uint64_t characters = 0;
};
// Fills every directory's sums (and estimated flag) from its children and returns the node's own.
Totals aggregate_directory_tokens(FileTreeNode& node);

// Whole seconds since the epoch; nothing before the epoch or without metadata.
std::optional<std::uint64_t> modified_time(const struct ::stat* metadata);

// Path bytes as UTF-8 text, every ill-formed sequence replaced by U+FFFD.
std::string display_path(std::string_view path);

ScanIssue scan_issue_from_ignore_error(const support::walker::WalkError& error);
bool contains_loop_error(const support::walker::WalkError& error);
std::optional<std::string> path_from_ignore_error(const support::walker::WalkError& error);

// JSON with the documented key order. Built without recursion, so deep trees are safe.
support::json::Json to_json(const ScanIssue& issue);
support::json::Json to_json(const FileTreeNode& node);
support::json::Json to_json(const ScanResult& result);
// The compact text of to_json(result), written without recursion (nlohmann's writer recurses once
// per nesting level; prefer this for replies).
std::string to_json_text(const ScanResult& result);

}  // namespace scanner
