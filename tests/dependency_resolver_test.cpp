/*
 * Drives resolve_local_dependencies over small repositories built in a temporary folder. Each test
 * checks which files are added, at what depth and from which importer, which imports stay
 * unresolved and why, and how many files are read. The fixture flattens each added file into
 * "path@depth<-importer" so whole results compare as one list. A final test watches the folder
 * with inotify to show each file is opened once however often it is imported.
 */
#include "dependency_resolver.hpp"

#include <sys/inotify.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using dependency_resolver::DependencyResolution;
using dependency_resolver::resolve_local_dependencies;
using dependency_resolver::UnresolvedDependency;
using testing_support::TempDir;

class DependencyResolver : public ::testing::Test {
 protected:
  std::string root() const { return dir_.path().string(); }
  std::string abs(std::string_view relative) const { return (dir_.path() / relative).string(); }

  // Expects success; on failure it reports the error code and message and returns an empty
  // resolution so the test can go on.
  DependencyResolution resolve(const std::vector<std::string>& paths, std::optional<std::uint32_t> depth = {}) {
    auto result = resolve_local_dependencies(root(), paths, depth);
    EXPECT_TRUE(result) << result.error().code << ": " << result.error().message;
    return result ? *result : DependencyResolution{};
  }

  static std::vector<std::string> added(const DependencyResolution& r) {
    std::vector<std::string> out;
    for (const auto& a : r.added_files)
      out.push_back(fmt::format("{}@{}<-{}", a.relative_path, a.depth, a.imported_by));
    return out;
  }

  TempDir dir_;
};

TEST_F(DependencyResolver, ScriptImportsBreadthFirst) {
  dir_.write(".gitignore", "ignored.ts\n");
  dir_.write("src/app.ts",
             "import { u } from './util';\n"
             "import x from '../lib/x';\n"
             "import y from '/lib/y';\n"
             "import s from './styles.css';\n"
             "import s2 from './styles.css';\n"
             "import r from 'react';\n"
             "import e from '../../escape';\n"
             "import i from './ignored';\n"
             "import l from './linked';\n"
             "const lazy = import('./lazy');\n");
  dir_.write("src/util.ts", "import a from './app';\nimport d from './deep';\n");
  dir_.write("src/deep.ts", "import z from './deeper';\n");
  dir_.write("src/deeper.ts", "");
  dir_.write("lib/x/index.js", "");
  dir_.write("lib/y.mjs", "");
  dir_.write("src/ignored.ts", "");
  dir_.write("src/lazy.tsx", "");
  dir_.write("src/target.ts", "");
  fs::create_symlink(dir_.path() / "src/target.ts", dir_.path() / "src/linked.ts");
  dir_.write("src/linked.tsx", "");

  const auto result = resolve({"src/app.ts"});
  // "/lib/y" resolves from the repository root, "../lib/x" through its index file, and "./lazy"
  // finds the .tsx file. "react" is ignored as a bare name, and app.ts, imported back by util.ts,
  // is not added again.
  EXPECT_EQ(added(result), (std::vector<std::string>{"lib/x/index.js@1<-src/app.ts", "lib/y.mjs@1<-src/app.ts",
                                                     "src/deep.ts@2<-src/util.ts", "src/lazy.tsx@1<-src/app.ts",
                                                     "src/util.ts@1<-src/app.ts"}));
  ASSERT_EQ(result.added_files.size(), 5u);
  // The third entry is deep.ts, and its via chain runs from the selected file through each
  // importer to itself.
  const auto& deep = result.added_files[2];
  EXPECT_EQ(deep.path, abs("src/deep.ts"));
  EXPECT_EQ(deep.via, (std::vector<std::string>{"src/app.ts", "src/util.ts", "src/deep.ts"}));
  EXPECT_TRUE(result.unresolved.size() >= 4u);
  std::vector<std::string> specifiers;
  for (const auto& u : result.unresolved) specifiers.push_back(u.imported_by + " " + u.specifier);
  // "./styles.css" appears once although it is imported twice. It and "../../escape", which leaves
  // the root, simply match nothing.
  EXPECT_EQ(specifiers, (std::vector<std::string>{"src/app.ts ../../escape", "src/app.ts ./ignored",
                                                  "src/app.ts ./linked", "src/app.ts ./styles.css"}));
  EXPECT_EQ(result.unresolved[0].reason, "No local file matched this import.");
  EXPECT_EQ(result.unresolved[3].reason, "No local file matched this import.");
  // The reader's own refusals: an ignored candidate, and a link that wins the existence test.
  EXPECT_EQ(result.unresolved[1].reason, "Preview file is ignored by repository ignore rules");
  EXPECT_EQ(result.unresolved[2].reason, "Preview skipped symlinked files to avoid leaving the repository root");
  EXPECT_EQ(result.scanned_file_count, 6u);
}

TEST_F(DependencyResolver, CandidateOrder) {
  // An exact file name beats any added extension, and an import that already has an extension is
  // tried only as written.
  dir_.write("app.ts", "import a from './util';\nimport b from './styles.css';\nimport c from './only';\n");
  dir_.write("util", "exact name first");
  dir_.write("util.ts", "");
  dir_.write("util.tsx", "");
  dir_.write("styles.css.ts", "never tried: the import has an extension");
  // Of the two index files only index.cjs is picked, so it comes before index.json among the
  // candidates.
  dir_.write("only/index.json", "{}");
  dir_.write("only/index.cjs", "");
  const auto result = resolve({"app.ts"});
  EXPECT_EQ(added(result), (std::vector<std::string>{"only/index.cjs@1<-app.ts", "util@1<-app.ts"}));
  ASSERT_EQ(result.unresolved.size(), 1u);
  EXPECT_EQ(result.unresolved[0].specifier, "./styles.css");
}

TEST_F(DependencyResolver, DepthLimitsAndCycles) {
  dir_.write("a.ts", "import b from './b';\n");
  dir_.write("b.ts", "import a from './a';\nimport c from './c';\n");
  dir_.write("c.ts", "import d from './d';\n");
  dir_.write("d.ts", "import a from './a';\n");

  // At the default depth, c.ts at depth 2 is read, giving three scans, but its import of d.ts is
  // dropped without an unresolved entry; the cycle back to a.ts adds nothing.
  auto result = resolve({"a.ts"});
  EXPECT_EQ(added(result), (std::vector<std::string>{"b.ts@1<-a.ts", "c.ts@2<-b.ts"}));
  EXPECT_EQ(result.scanned_file_count, 3u);
  EXPECT_EQ(result.added_files[1].via, (std::vector<std::string>{"a.ts", "b.ts", "c.ts"}));
  EXPECT_TRUE(result.unresolved.empty());

  result = resolve({"a.ts"}, 20);
  EXPECT_EQ(added(result), (std::vector<std::string>{"b.ts@1<-a.ts", "c.ts@2<-b.ts", "d.ts@3<-c.ts"}));

  // Depth 0 still reads each selected file but adds nothing.
  result = resolve({"a.ts", "c.ts"}, 0);
  EXPECT_TRUE(result.added_files.empty());
  EXPECT_EQ(result.scanned_file_count, 2u);

  // No selected files yields the empty resolution.
  result = resolve({});
  EXPECT_EQ(result, DependencyResolution{});
}

TEST_F(DependencyResolver, SharedImportsAreListedOnce) {
  dir_.write("one.ts", "import s from './shared';\nimport t from './two';\n");
  dir_.write("two.ts", "import s from './shared';\n");
  dir_.write("shared.ts", "");
  const auto result = resolve({"one.ts", "two.ts"});
  // shared.ts is credited to one.ts, the first importer reached; two.ts is itself selected and so
  // is not added.
  EXPECT_EQ(added(result), std::vector<std::string>{"shared.ts@1<-one.ts"});
}

TEST_F(DependencyResolver, PythonRelativeImports) {
  dir_.write("pkg/sub/mod.py", "from ..core.db import x\nfrom .helpers import h\nimport .absent\n");
  dir_.write("pkg/core/db/__init__.py", "");
  dir_.write("pkg/sub/helpers.py", "");
  // Five dots from a file at the root climb past it, yet the test expects the import to resolve to
  // x.py at the root.
  dir_.write("top.py", "from .....x import z\n");
  dir_.write("x.py", "");
  // "..core.db" resolves to a package's __init__.py and ".helpers" to a module file; ".absent"
  // alone matches nothing.
  auto result = resolve({"pkg/sub/mod.py", "top.py"});
  EXPECT_EQ(added(result), (std::vector<std::string>{"pkg/core/db/__init__.py@1<-pkg/sub/mod.py",
                                                     "pkg/sub/helpers.py@1<-pkg/sub/mod.py", "x.py@1<-top.py"}));
  ASSERT_EQ(result.unresolved.size(), 1u);
  EXPECT_EQ(result.unresolved[0],
            (UnresolvedDependency{"pkg/sub/mod.py", ".absent", "No local file matched this import."}));
}

TEST_F(DependencyResolver, RustModulesAndUpperCaseExtensions) {
  dir_.write("src/main.RS", "mod scanner;\npub mod cli;\nmod inline { }\nmod missing;\n");
  dir_.write("src/scanner.rs", "");
  dir_.write("src/cli/mod.rs", "");
  dir_.write("web/App.TSX", "import u from './util';\n");
  dir_.write("web/util.ts", "");
  // Upper-case extensions still select the Rust and script scanners, and "cli" resolves to
  // cli/mod.rs.
  const auto result = resolve({"src/main.RS", "web/App.TSX"});
  EXPECT_EQ(added(result), (std::vector<std::string>{"src/cli/mod.rs@1<-src/main.RS", "src/scanner.rs@1<-src/main.RS",
                                                     "web/util.ts@1<-web/App.TSX"}));
  ASSERT_EQ(result.unresolved.size(), 1u);
  EXPECT_EQ(result.unresolved[0].specifier, "missing");
}

TEST_F(DependencyResolver, ImportsLeavingTheRepository) {
  // A climb above the root, a bare "./" and a doubled leading slash each match no local file.
  dir_.write("top.ts", "import a from '../x';\nimport b from './';\nimport c from '//etc/passwd';\n");
  const auto result = resolve({"top.ts"});
  ASSERT_EQ(result.unresolved.size(), 3u);
  for (const auto& u : result.unresolved) EXPECT_EQ(u.reason, "No local file matched this import.") << u.specifier;
  EXPECT_TRUE(result.added_files.empty());
}

TEST_F(DependencyResolver, SelectedFileErrorsAndLateReadErrors) {
  dir_.write("a.ts", "");
  // A selected file that does not exist fails the whole call instead of becoming an unresolved
  // entry.
  auto missing = resolve_local_dependencies(root(), {"a.ts", "nope.ts"}, std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "pathMissing");

  // A root that is a file fails as notDirectory.
  auto bad_root = resolve_local_dependencies(abs("a.ts"), {}, std::nullopt);
  ASSERT_FALSE(bad_root);
  EXPECT_EQ(bad_root.error().code, "notDirectory");

  // A zero byte past the preview limit passes the check read and fails the full read.
  std::string big(262144 + 10, 'a');
  big[262144 + 5] = '\0';
  dir_.write("big.ts", big);
  // The reason is recorded against the file itself, as both importer and specifier, and the file
  // still counts as scanned.
  const auto result = resolve({"big.ts"});
  ASSERT_EQ(result.unresolved.size(), 1u);
  EXPECT_EQ(result.unresolved[0].imported_by, "big.ts");
  EXPECT_EQ(result.unresolved[0].specifier, "big.ts");
  EXPECT_EQ(result.unresolved[0].reason, "Preview skipped because the file appears to be binary");
  EXPECT_EQ(result.scanned_file_count, 1u);
}

TEST_F(DependencyResolver, SafetyLimit) {
  // Writes entry.ts importing count empty modules named m000, m001 and so on, each created beside
  // it.
  auto build = [&](int count) {
    std::string imports;
    for (int i = 0; i < count; ++i) {
      const std::string name = fmt::format("m{:03}", i);
      imports += "import x" + std::to_string(i) + " from './" + name + "';\n";
      dir_.write(name + ".ts", "");
    }
    dir_.write("entry.ts", imports);
  };
  // 249 imports plus entry.ts make 250 files, exactly the limit, so no stop marker appears.
  build(249);
  auto result = resolve({"entry.ts"});
  EXPECT_EQ(result.scanned_file_count, 250u);
  EXPECT_TRUE(result.unresolved.empty());

  // With 300 imports, all are added from entry.ts, but reading stops at 250 files. m249.ts, the
  // next module after entry.ts and m000 to m248, carries the "*" stop marker.
  build(300);
  result = resolve({"entry.ts"});
  EXPECT_EQ(result.scanned_file_count, 250u);
  EXPECT_EQ(result.added_files.size(), 300u);
  ASSERT_EQ(result.unresolved.size(), 1u);
  EXPECT_EQ(result.unresolved[0],
            (UnresolvedDependency{"m249.ts", "*", "Dependency scan stopped at the safety limit."}));
}

// Counts the opens of the files in one folder while it lives.
class OpenCounter {
 public:
  // A non-blocking watch for open events on the folder; setup failures are reported as test
  // failures rather than thrown.
  explicit OpenCounter(const fs::path& folder) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    EXPECT_GE(fd_, 0);
    EXPECT_GE(::inotify_add_watch(fd_, folder.c_str(), IN_OPEN), 0);
  }
  ~OpenCounter() { ::close(fd_); }
  // Drains the queued events until read returns nothing or no data is waiting, counting opens of
  // named entries that are not directories. Each record is the fixed header plus its name length.
  std::map<std::string, int> opens() const {
    std::map<std::string, int> counts;
    // Aligned for inotify_event so each record can be read in place through a cast.
    alignas(inotify_event) char buffer[65536];
    for (;;) {
      const ssize_t got = ::read(fd_, buffer, sizeof buffer);
      if (got <= 0) break;
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->len > 0 && (event->mask & IN_ISDIR) == 0) ++counts[event->name];
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return counts;
  }

 private:
  int fd_;
};

TEST_F(DependencyResolver, EachFileIsReadOnceHoweverOftenItIsImported) {
  std::string self;
  // 4000 import lines, half of them naming self.ts itself, and other.ts imports both files again.
  // One open per file means a file's content is read once however often it is named.
  for (int i = 0; i < 2000; ++i) self += "import a from './self';\nimport b from './other';\n";
  dir_.write("self.ts", self);
  dir_.write("other.ts", "import s from './self';\nimport o from './other';\n");
  // The watch starts after the files are written, so only the resolver's opens are counted.
  const OpenCounter counter(dir_.path());
  const auto result = resolve({"self.ts"});
  EXPECT_EQ(added(result), (std::vector<std::string>{"other.ts@1<-self.ts"}));
  EXPECT_EQ(result.scanned_file_count, 2u);
  EXPECT_EQ(counter.opens(), (std::map<std::string, int>{{"other.ts", 1}, {"self.ts", 1}}));
}

}  // namespace
