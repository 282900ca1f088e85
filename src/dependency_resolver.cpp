/*
 * Follows the relative imports of the selected files breadth first and reports the further
 * repository files they reach. Each file is read up to kMaxImportScanBytes, and the imports are
 * picked out with RE2 patterns chosen by the file's extension. Each import becomes a base path
 * beside the importer and is normalised. The first existing candidate file name is the target, and
 * it is queued unless already visited. One call of resolve_local_dependencies shares three things
 * across its loop: the visited set, a cache of targets by candidate path, and the reads kept from
 * admission. These let each file be read once. The results are sorted, unresolved entries are
 * deduplicated, and the to_json overloads serialise them in fixed key order.
 */
#include "dependency_resolver.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <deque>
#include <map>
#include <set>

#include <re2/re2.h>

#include "file_preview.hpp"

namespace dependency_resolver {

namespace {

using settings::CommandError;

// RE2's \s is ASCII only; imports are matched with Unicode white space, as the Python and Rust
// tool chains read their sources.
constexpr std::string_view kWhiteSpace = R"([\t\n\v\f\r\x{85}\p{Z}])";

// Rewrites each `\s` escape into the kWhiteSpace class and copies every other escape as its two
// characters, so an escaped backslash followed by `s` (`\\s`) stays a literal backslash and
// letter. A lone trailing backslash is copied as it is.
std::string with_unicode_space(std::string_view pattern) {
  std::string out;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '\\' && i + 1 < pattern.size()) {
      if (pattern[i + 1] == 's') {
        out += kWhiteSpace;
      } else {
        out += pattern.substr(i, 2);
      }
      // Skips the escaped character so it is not read again as the start of a new escape.
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

// Each call compiles a fresh RE2, so callers keep the reference in a function-local static and
// each pattern is compiled once per process.
const RE2& compiled(std::string_view pattern) {
  // Leaked on purpose: the patterns live until the process ends and are shared read-only.
  auto* regex = new RE2(with_unicode_space(pattern));
  return *regex;
}

const RE2& js_import_re() {
  // Three alternatives fill groups 1 to 3: static `import`/`export` with or without `from`,
  // `require('x')`, and dynamic `import('x')`. A match sets only the group of the alternative that
  // matched.
  static const RE2& re = compiled(
      R"((?m)(?:import|export)\s+(?:type\s+)?(?:[^'"()]*?\s+from\s+)?["']([^"']+)["']|require\(\s*["']([^"']+)["']\s*\)|import\(\s*["']([^"']+)["']\s*\))");
  return re;
}
const RE2& py_from_re() {
  // The module must start with one or more dots followed by a letter or underscore, so only
  // relative imports match, and `from . import x` (dots alone) is not matched.
  static const RE2& re = compiled(R"((?m)^\s*from\s+(\.+[A-Za-z_][A-Za-z0-9_\.]*)\s+import\s+)");
  return re;
}
const RE2& py_import_re() {
  static const RE2& re = compiled(R"((?m)^\s*import\s+(\.+[A-Za-z_][A-Za-z0-9_\.]*))");
  return re;
}
const RE2& rust_mod_re() {
  // Only declarations ending in `;` match, so an inline `mod name { ... }` body is not followed as
  // a file.
  static const RE2& re = compiled(R"((?m)^\s*(?:pub\s+)?mod\s+([A-Za-z_][A-Za-z0-9_]*)\s*;)");
  return re;
}

// Calls `each` with the capture groups of every non-overlapping match, left to right.
template <typename Each>
void for_each_match(const RE2& re, std::string_view text, Each each) {
  // The vector holds the whole match in slot 0 and one slot per capture group.
  const int groups = re.NumberOfCapturingGroups();
  std::vector<re2::StringPiece> pieces(static_cast<std::size_t>(groups) + 1);
  std::size_t position = 0;
  // `position <= text.size()` still allows an empty match at the very end of the text.
  while (position <= text.size() && re.Match(re2::StringPiece(text.data(), text.size()), position, text.size(),
                                             RE2::UNANCHORED, pieces.data(), groups + 1)) {
    each(pieces);
    const std::size_t end = static_cast<std::size_t>(pieces[0].data() - text.data()) + pieces[0].size();
    // After an empty match the search restarts one byte further on; otherwise the same empty match
    // would be found forever. For example, an empty match at 5 resumes the search at 6.
    position = pieces[0].empty() ? end + 1 : end;
  }
}

// A file waiting in the queue: its canonical path, its path below the root, the chain of files
// from a selected file down to it, and its depth (0 for selected files).
struct QueueItem {
  std::string path;
  std::string relative_path;
  std::vector<std::string> via;
  std::uint32_t depth = 0;
};

// Only ASCII letters are lowered, which is enough to match extensions such as `TS` or `Py` against
// the lowercase names below.
std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string_view last_component(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The extension of a file name: after its last dot, unless that dot starts the name.
std::optional<std::string_view> extension_of(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  // ".eslintrc" has no extension and "a.b.ts" gives "ts". "name." gives an empty extension, not
  // nullopt.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

std::string parent_of(std::string_view relative) {
  const std::size_t slash = relative.rfind('/');
  // "src/a.ts" gives "src"; a file at the root gives "", so its imports resolve from the root.
  return slash == std::string_view::npos ? std::string() : std::string(relative.substr(0, slash));
}

std::string join(std::string_view base, std::string_view tail) {
  // Skipping an empty side avoids a leading or doubled slash when the importer sits at the root.
  if (base.empty()) return std::string(tail);
  if (tail.empty()) return std::string(base);
  return std::string(base) + "/" + std::string(tail);
}

// The base path of an import, before normalisation.
std::string base_path(const ImportSpecifier& specifier, std::string_view importer_parent) {
  switch (specifier.kind) {
    case ImportKind::Script:
      // A leading "/" in a script import means the repository root, so it is stripped instead of
      // joined.
      if (specifier.text.starts_with("/")) return specifier.text.substr(1);
      return join(importer_parent, specifier.text);
    // A Rust `mod foo;` in "src/lib.rs" gives "src/foo".
    case ImportKind::ModuleDeclaration: return join(importer_parent, specifier.text);
    case ImportKind::RelativeModule: {
      // The first dot names the importer's own package, and each further dot climbs one folder.
      // For importer "pkg/sub/m.py" and "..util.x": dots = 2, one climb gives "pkg", then the rest
      // gives "pkg/util/x". Climbing past the root leaves an empty base.
      const std::size_t dots = specifier.text.find_first_not_of('.');
      std::string base(importer_parent);
      for (std::size_t i = 1; i < dots; ++i) {
        const std::size_t slash = base.rfind('/');
        base = slash == std::string::npos ? std::string() : base.substr(0, slash);
      }
      std::string_view rest = std::string_view(specifier.text).substr(dots);
      while (!rest.empty()) {
        const std::size_t dot = rest.find('.');
        const std::string_view piece = rest.substr(0, dot);
        // Empty pieces, as in "a..b" or a trailing dot, add no folder.
        if (!piece.empty()) base = join(base, piece);
        if (dot == std::string_view::npos) break;
        rest.remove_prefix(dot + 1);
      }
      return base;
    }
  }
  // Reached only for a kind outside the enum; the empty base is then reported as no match.
  return {};
}

// Component-wise normalisation; nothing when the path leaves the repository.
std::optional<std::string> normalise(std::string_view path) {
  // Absolute paths are rejected, such as a script import written "//x" after its first slash is
  // stripped. Only the stripped root-relative form passes.
  if (path.starts_with("/")) return std::nullopt;
  std::vector<std::string_view> parts;
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    if (part == "..") {
      // A ".." with nothing left to remove would leave the repository: "src/../../x" empties the
      // parts at the first "..", then fails at the second.
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  std::string out;
  for (const auto part : parts) out = join(out, part);
  // "./a/./b" gives "a/b"; "." gives "", which the caller reports as no match.
  return out;
}

// The order matters because the caller takes the first candidate that exists. A script import that
// already has an extension tries only itself, so "./x.js" never becomes "x.js.ts". Without one,
// the bare name comes first, then each extension, then each index file. An empty extension from
// "name." also counts as having one.
std::vector<std::string> candidates(const std::string& base, ImportKind kind) {
  switch (kind) {
    case ImportKind::Script: {
      std::vector<std::string> list{base};
      if (!extension_of(last_component(base))) {
        for (const char* ext : {"ts", "tsx", "js", "jsx", "mjs", "cjs", "json", "css", "md"}) {
          list.push_back(base + "." + ext);
        }
        for (const char* index :
             {"index.ts", "index.tsx", "index.js", "index.jsx", "index.mjs", "index.cjs", "index.json"}) {
          list.push_back(base + "/" + index);
        }
      }
      return list;
    }
    // Rust tries "foo.rs" before "foo/mod.rs"; Python tries "foo.py" before "foo/__init__.py".
    case ImportKind::ModuleDeclaration: return {base + ".rs", base + "/mod.rs"};
    case ImportKind::RelativeModule: return {base + ".py", base + "/__init__.py"};
  }
  return {};
}

std::vector<ImportSpecifier> imports_for(std::string_view relative_path, std::string_view content) {
  const auto extension = extension_of(last_component(relative_path));
  // Files of other types can still be added as dependencies, but nothing is followed out of them.
  if (!extension) return {};
  const std::string ext = lower_ascii(*extension);
  if (ext == "ts" || ext == "tsx" || ext == "js" || ext == "jsx" || ext == "mjs" || ext == "cjs") {
    return js_like_imports(content);
  }
  if (ext == "py") return python_imports(content);
  if (ext == "rs") return rust_imports(content);
  return {};
}

// Options for the fallback read that only decides whether a file whose head read failed is
// admitted.
constexpr file_preview::FilePreviewOptions kCheckRead{false, false};

// A file's imports as far as its first kMaxImportScanBytes: a longer file is never held whole.
settings::Result<file_preview::FilePreview> read_for_imports(const std::string& root, std::string_view path) {
  auto file = file_preview::read_file_head(root, path, false, kMaxImportScanBytes);
  // A line cut by the limit could read as another import than the one written: it is left out.
  if (file && file->truncated) file->content.resize(file->content.rfind('\n') + 1);
  return file;
}

}  // namespace

std::vector<ImportSpecifier> js_like_imports(std::string_view content) {
  std::vector<ImportSpecifier> found;
  for_each_match(js_import_re(), content, [&](const std::vector<re2::StringPiece>& groups) {
    // Stops at the first set group, even when its specifier is not relative.
    for (std::size_t i = 1; i <= 3; ++i) {
      // Groups of alternatives that did not match have a null data pointer.
      if (groups[i].data() == nullptr) continue;
      const std::string_view text(groups[i].data(), groups[i].size());
      // Only "./", "../" and "/" specifiers are local; package names such as "react" are dropped.
      if (text.starts_with("./") || text.starts_with("../") || text.starts_with("/")) {
        found.push_back({std::string(text), ImportKind::Script});
      }
      break;
    }
  });
  return found;
}

std::vector<ImportSpecifier> python_imports(std::string_view content) {
  std::vector<ImportSpecifier> found;
  // All `from` matches are listed before all `import` matches, so the order follows source order
  // within each form only.
  for (const RE2* re : {&py_from_re(), &py_import_re()}) {
    for_each_match(*re, content, [&](const std::vector<re2::StringPiece>& groups) {
      found.push_back({std::string(groups[1].data(), groups[1].size()), ImportKind::RelativeModule});
    });
  }
  return found;
}

std::vector<ImportSpecifier> rust_imports(std::string_view content) {
  std::vector<ImportSpecifier> found;
  for_each_match(rust_mod_re(), content, [&](const std::vector<re2::StringPiece>& groups) {
    found.push_back({std::string(groups[1].data(), groups[1].size()), ImportKind::ModuleDeclaration});
  });
  return found;
}

settings::Result<DependencyResolution> resolve_local_dependencies(std::string_view root,
                                                                  const std::vector<std::string>& paths,
                                                                  std::optional<std::uint32_t> max_depth) {
  const auto validated = settings::validate_repository_path(root);
  if (!validated) return std::unexpected(validated.error());
  const std::string root_text = validated->string();
  // A given depth is capped at kMaxDepthCap, so 20 becomes 8. A depth of 0 reads the selected
  // files but follows none of their imports.
  const std::uint32_t depth_limit = max_depth ? std::min(*max_depth, kMaxDepthCap) : kDefaultMaxDepth;

  std::set<std::string, std::less<>> visited;
  std::deque<QueueItem> queue;
  DependencyResolution result;

  // Each file is read once: the whole read that admits a file to the queue is kept until the file
  // is processed, and the outcome for every import target is remembered, so a file imported many
  // times (itself included) is neither read nor parsed again. Only a file whose whole read fails
  // is looked at again through the shorter check read, which decides whether it is admitted.
  struct Target {
    std::string path;
    std::string relative_path;
    std::optional<std::string> error;
  };
  std::map<std::string, Target, std::less<>> targets;  // by the candidate path below the root

  std::map<std::string, settings::Result<file_preview::FilePreview>, std::less<>> pending_reads;
  struct Admission {
    settings::Result<file_preview::FilePreview> preview;
    bool whole = false;  // `preview` is the whole read, to be kept for processing
  };
  auto admit = [&](const std::string& path) -> Admission {
    // The head read is tried first. Only when it fails does the check read decide admission, with
    // `whole` false so nothing is kept.
    auto full = read_for_imports(root_text, path);
    if (full) return Admission{std::move(full), true};
    return Admission{file_preview::read_file_preview(root_text, path, kCheckRead), false};
  };
  auto keep_read = [&](Admission&& admission) {
    // Kept under the canonical path, which is the key that the queue item carries into processing
    // below.
    if (admission.whole) pending_reads.insert_or_assign(admission.preview->path, std::move(admission.preview));
  };

  for (const auto& path : paths) {
    Admission admission = admit(path);
    // A selected file that fails both reads fails the whole call, not just one entry.
    if (!admission.preview) return std::unexpected(admission.preview.error());
    const std::string canonical = admission.preview->path;
    const std::string relative = admission.preview->relative_path;
    // Selected files are visited from the start, so they never show up in `added_files`, even when
    // another file imports them.
    visited.insert(relative);
    targets.emplace(relative, Target{canonical, relative, std::nullopt});
    keep_read(std::move(admission));
    queue.push_back({canonical, relative, {relative}, 0});
  }

  auto unresolved = [&](const std::string& imported_by, std::string specifier, std::string_view reason) {
    result.unresolved.push_back({imported_by, std::move(specifier), std::string(reason)});
  };

  while (!queue.empty()) {
    QueueItem item = std::move(queue.front());
    queue.pop_front();
    // Once kMaxProcessedFiles files have been scanned, the next dequeued file gets one "*" entry
    // and the rest of the queue is dropped.
    if (result.scanned_file_count == kMaxProcessedFiles) {
      unresolved(item.relative_path, "*", kSafetyLimitReason);
      break;
    }
    ++result.scanned_file_count;
    // A placeholder that both branches below overwrite.
    settings::Result<file_preview::FilePreview> file = std::unexpected(settings::CommandError{});
    if (auto kept = pending_reads.find(item.path); kept != pending_reads.end()) {
      file = std::move(kept->second);
      pending_reads.erase(kept);
    } else {
      // Used for files admitted through the check read, whose head read failed at admission and is
      // tried once more here.
      file = read_for_imports(root_text, item.path);
    }
    if (!file) {
      // The file's own path stands as the specifier for a file that cannot be read.
      unresolved(item.relative_path, item.relative_path, file.error().message);
      continue;
    }
    // The depth is checked after the read, so a file at the limit is still counted and checked for
    // readability, but its imports are not followed.
    if (item.depth >= depth_limit) continue;

    const std::string parent = parent_of(item.relative_path);
    for (const auto& specifier : imports_for(item.relative_path, file->content)) {
      const auto base = normalise(base_path(specifier, parent));
      // An import that leaves the repository, or resolves to the root itself, is reported as
      // unmatched.
      if (!base || base->empty()) {
        unresolved(item.relative_path, specifier.text, kNoMatchReason);
        continue;
      }
      std::optional<std::string> winner;
      for (const auto& candidate : candidates(*base, specifier.kind)) {
        if (file_preview::is_regular_file_below(root_text, candidate)) {
          winner = candidate;
          break;
        }
      }
      if (!winner) {
        unresolved(item.relative_path, specifier.text, kNoMatchReason);
        continue;
      }
      // A target met before answers as it did then, without another read.
      auto known = targets.find(*winner);
      if (known == targets.end()) {
        // The candidate path is relative, so it is made absolute against the validated root before
        // admission.
        Admission admission = admit(root_text + "/" + *winner);
        Target target;
        if (admission.preview) {
          target.path = admission.preview->path;
          target.relative_path = admission.preview->relative_path;
          // A visited file was admitted earlier, so this new read is not stored again.
          if (!visited.contains(target.relative_path)) keep_read(std::move(admission));
        } else {
          // The failure is cached too, so each later import of the same target reports the same
          // message without another read.
          target.error = admission.preview.error().message;
        }
        known = targets.emplace(*winner, std::move(target)).first;
      }
      const Target& found = known->second;
      if (found.error) {
        unresolved(item.relative_path, specifier.text, *found.error);
        continue;
      }
      // Deduplication goes by the canonical relative path, so two candidate paths that resolve to
      // one file add it once.
      if (!visited.insert(found.relative_path).second) continue;
      // The chain extends the importer's: ["app.ts", "lib/a.ts"] becomes ["app.ts", "lib/a.ts",
      // "lib/b.ts"] at depth 2.
      std::vector<std::string> via = item.via;
      via.push_back(found.relative_path);
      result.added_files.push_back({found.path, found.relative_path, item.relative_path, via, item.depth + 1});
      queue.push_back({found.path, found.relative_path, std::move(via), item.depth + 1});
    }
  }

  // Sorting makes the output order independent of the breadth-first visiting order.
  std::stable_sort(result.added_files.begin(), result.added_files.end(),
                   [](const auto& a, const auto& b) { return a.relative_path < b.relative_path; });
  std::stable_sort(result.unresolved.begin(), result.unresolved.end(), [](const auto& a, const auto& b) {
    if (a.imported_by != b.imported_by) return a.imported_by < b.imported_by;
    return a.specifier < b.specifier;
  });
  // Keeps one entry per importer and specifier pair. Because the sort is stable, the reason kept
  // is the first one found, so a file importing "./x" twice reports it once.
  const auto last = std::unique(result.unresolved.begin(), result.unresolved.end(), [](const auto& a, const auto& b) {
    return a.imported_by == b.imported_by && a.specifier == b.specifier;
  });
  result.unresolved.erase(last, result.unresolved.end());
  return result;
}

nlohmann::ordered_json to_json(const ResolvedDependency& dependency) {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["path"] = dependency.path;
  json["relativePath"] = dependency.relative_path;
  json["importedBy"] = dependency.imported_by;
  json["via"] = dependency.via;
  json["depth"] = dependency.depth;
  return json;
}

nlohmann::ordered_json to_json(const UnresolvedDependency& dependency) {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["importedBy"] = dependency.imported_by;
  json["specifier"] = dependency.specifier;
  json["reason"] = dependency.reason;
  return json;
}

nlohmann::ordered_json to_json(const DependencyResolution& resolution) {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  // The arrays are created up front, so both keys appear even when they are empty.
  json["addedFiles"] = nlohmann::ordered_json::array();
  for (const auto& added : resolution.added_files) json["addedFiles"].push_back(to_json(added));
  json["unresolved"] = nlohmann::ordered_json::array();
  for (const auto& entry : resolution.unresolved) json["unresolved"].push_back(to_json(entry));
  json["scannedFileCount"] = resolution.scanned_file_count;
  return json;
}

}  // namespace dependency_resolver
