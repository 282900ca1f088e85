#pragma once
// Follows the local imports of chosen files (script modules, Python relative imports, Rust module
// declarations) breadth first and reports the further repository files they reach, and every
// import that leads nowhere with its reason.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "settings.hpp"

namespace dependency_resolver {

inline constexpr std::uint32_t kDefaultMaxDepth = 2;
inline constexpr std::uint32_t kMaxDepthCap = 8;
inline constexpr std::size_t kMaxProcessedFiles = 250;
// Imports are looked for in the first 1 MiB of a file: a longer file is read no further.
inline constexpr std::uint64_t kMaxImportScanBytes = 1024 * 1024;

inline constexpr std::string_view kNoMatchReason = "No local file matched this import.";
inline constexpr std::string_view kSafetyLimitReason = "Dependency scan stopped at the safety limit.";

struct ResolvedDependency {
  std::string path;              // canonical absolute path
  std::string relative_path;     // "/"-separated, below the root
  std::string imported_by;       // relative path of the file whose import first reached it
  std::vector<std::string> via;  // from a selected file down to this one, both included
  std::uint32_t depth = 0;

  bool operator==(const ResolvedDependency&) const = default;
};

struct UnresolvedDependency {
  std::string imported_by;
  std::string specifier;  // the import as written; the file's own path when it cannot be read; "*" at the limit
  std::string reason;

  bool operator==(const UnresolvedDependency&) const = default;
};

struct DependencyResolution {
  std::vector<ResolvedDependency> added_files;
  std::vector<UnresolvedDependency> unresolved;
  std::size_t scanned_file_count = 0;

  bool operator==(const DependencyResolution&) const = default;
};

enum class ImportKind { Script, ModuleDeclaration, RelativeModule };

struct ImportSpecifier {
  std::string text;
  ImportKind kind = ImportKind::Script;

  bool operator==(const ImportSpecifier&) const = default;
};

// `paths` are absolute or relative to the root, read as the file preview reads them.
[[nodiscard]] settings::Result<DependencyResolution> resolve_local_dependencies(std::string_view root,
                                                                                const std::vector<std::string>& paths,
                                                                                std::optional<std::uint32_t> max_depth);

// The imports of one file's text, in the order they are followed.
std::vector<ImportSpecifier> js_like_imports(std::string_view content);
std::vector<ImportSpecifier> python_imports(std::string_view content);
std::vector<ImportSpecifier> rust_imports(std::string_view content);

nlohmann::ordered_json to_json(const ResolvedDependency& dependency);
nlohmann::ordered_json to_json(const UnresolvedDependency& dependency);
nlohmann::ordered_json to_json(const DependencyResolution& resolution);

}  // namespace dependency_resolver
