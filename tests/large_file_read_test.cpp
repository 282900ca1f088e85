// Files that are too large to hold: every reader of repository files (the preview's whole read,
// bundles, the secret scan of a bundle, the import resolver) recognises a binary file of any size
// without holding it, refuses a text over the whole-read limit by name, and the resolver looks
// for imports only in a bounded prefix.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "context_bundle.hpp"
#include "dependency_resolver.hpp"
#include "file_preview.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using context_bundle::ContextBundleFormat;
using context_bundle::ContextBundleMetadataInput;
using context_bundle::ContextBundleSecretMode;
using settings::SecretScannerStrictness;
using testing_support::TempDir;

constexpr file_preview::FilePreviewOptions kFull{true, false};

// Runs `body` in a child process whose address space may grow by at most `headroom` bytes beyond
// what it holds at the start, so a reader that tries to hold a large file fails there instead of
// taking the machine's memory. The child's answer: empty when all is well, else what went wrong.
std::string run_with_address_limit(const std::function<std::string()>& body, rlim_t headroom) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return "pipe failed";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_fds[0]);
    long pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    const rlim_t limit = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + headroom;
    const rlimit bound{limit, limit};
    std::string answer;
    if (::setrlimit(RLIMIT_AS, &bound) != 0) {
      answer = "setrlimit failed";
    } else {
      try {
        answer = body();
      } catch (const std::exception& e) {
        answer = std::string("threw: ") + e.what();
      }
    }
    (void)!::write(pipe_fds[1], answer.data(), answer.size());
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string answer;
  char buffer[4096];
  ssize_t got;
  while ((got = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0) answer.append(buffer, static_cast<std::size_t>(got));
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child ended abnormally: " + answer;
  return answer;
}

std::string expect_code(const auto& result, std::string_view code) {
  if (result) return "succeeded, expected " + std::string(code);
  if (result.error().code != code) return "answered " + result.error().code + ": " + result.error().message;
  return "";
}

TEST(LargeFileReads, ABinaryFileOfAnySizeIsRecognisedWithoutBeingHeld) {
  TempDir dir;
  // Sparse: eight gibibytes of zero bytes that cost no disk, named like a source file and imported.
  dir.write("huge.ts", "");
  fs::resize_file(dir.path() / "huge.ts", std::uintmax_t{8} << 30);
  dir.write("main.ts", "import x from './huge';\n");
  const std::string root = dir.path().string();
  const std::vector<std::string> paths{"huge.ts"};

  const std::vector<std::pair<std::string, std::function<std::string()>>> readers{
      {"preview, whole read",
       [&] { return expect_code(file_preview::read_file_preview(root, "huge.ts", kFull), "binaryFile"); }},
      {"bundle",
       [&] {
         return expect_code(context_bundle::generate_context_bundle(
                                root, paths, "", ContextBundleFormat::Xml, ContextBundleSecretMode::None,
                                SecretScannerStrictness::Disabled, ContextBundleMetadataInput{}, std::nullopt),
                            "binaryFile");
       }},
      {"secret scan of a bundle",
       [&] {
         return expect_code(context_bundle::scan_context_bundle_for_secrets(root, paths, "", std::nullopt,
                                                                            SecretScannerStrictness::Strict),
                            "binaryFile");
       }},
      {"import resolver",
       [&]() -> std::string {
         const auto resolved = dependency_resolver::resolve_local_dependencies(root, {"main.ts"}, std::nullopt);
         if (!resolved) return "failed: " + resolved.error().message;
         if (!resolved->added_files.empty()) return "added the binary file";
         if (resolved->unresolved.size() != 1 ||
             resolved->unresolved[0].reason != "Preview skipped because the file appears to be binary") {
           return "unexpected unresolved list";
         }
         return "";
       }},
  };
  for (const auto& [name, reader] : readers) {
    EXPECT_EQ(run_with_address_limit(reader, rlim_t{1} << 30), "") << name;
  }
}

TEST(LargeFileReads, ATextOverTheWholeReadLimitIsRefusedByName) {
  TempDir dir;
  const file_preview::ScopedWholeReadLimitForTesting limit(64);
  dir.write("src/at-limit.txt", std::string(64, 'a'));
  dir.write("src/over.txt", std::string(65, 'a'));
  // Over the limit, but binary or not UTF-8 first: those answers still win.
  dir.write("src/late-zero.txt", std::string(90, 'a') + std::string(1, '\0'));
  dir.write("src/late-latin1.txt", std::string(90, 'a') + "\xE9");
  const std::string root = dir.path().string();

  auto at_limit = file_preview::read_file_preview(root, "src/at-limit.txt", kFull);
  ASSERT_TRUE(at_limit) << at_limit.error().message;
  EXPECT_EQ(at_limit->content, std::string(64, 'a'));

  const settings::CommandError too_large = settings::CommandError::make(
      "fileTooLarge", "src/over.txt is larger than 64 bytes, the most a file may hold to be read whole");
  auto over = file_preview::read_file_preview(root, "src/over.txt", kFull);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), too_large);
  // The preview without "loadFull" reads its own limit's worth, as before.
  auto shown = file_preview::read_file_preview(root, "src/over.txt", {false, false});
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->content.size(), 65u);

  const std::vector<std::string> paths{"src/at-limit.txt", "src/over.txt"};
  auto bundle = context_bundle::generate_context_bundle(root, paths, "", ContextBundleFormat::Markdown,
                                                        ContextBundleSecretMode::None,
                                                        SecretScannerStrictness::Disabled, {}, std::nullopt);
  ASSERT_FALSE(bundle);
  EXPECT_EQ(bundle.error(), too_large);
  auto scan =
      context_bundle::scan_context_bundle_for_secrets(root, paths, "", std::nullopt, SecretScannerStrictness::Strict);
  ASSERT_FALSE(scan);
  EXPECT_EQ(scan.error(), too_large);

  EXPECT_EQ(file_preview::read_file_preview(root, "src/late-zero.txt", kFull).error().code, "binaryFile");
  EXPECT_EQ(file_preview::read_file_preview(root, "src/late-latin1.txt", kFull).error().code, "invalidUtf8");
}

TEST(LargeFileReads, WholeReadsCheckCharactersAcrossTheReadsChunks) {
  TempDir dir;
  // Two-, three- and four-byte characters laid across every position of a chunk boundary.
  const std::vector<std::string> characters{"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"};
  const std::size_t chunk = 256 * 1024;
  const std::string root = dir.path().string();
  for (const std::string& character : characters) {
    for (std::size_t before = chunk - character.size(); before <= chunk; ++before) {
      const std::string text = std::string(before, 'a') + character + "tail";
      dir.write("ok.txt", text);
      auto read = file_preview::read_file_preview(root, "ok.txt", kFull);
      ASSERT_TRUE(read) << before << ": " << read.error().message;
      EXPECT_EQ(read->content, text);
    }
  }
  // A surrogate's start across the boundary, and a character left unfinished at the very end.
  dir.write("surrogate.txt", std::string(chunk - 1, 'a') + "\xED\xA0\x80");
  EXPECT_EQ(file_preview::read_file_preview(root, "surrogate.txt", kFull).error().code, "invalidUtf8");
  dir.write("unfinished.txt", std::string(chunk + 5, 'a') + "\xE2\x82");
  EXPECT_EQ(file_preview::read_file_preview(root, "unfinished.txt", kFull).error().code, "invalidUtf8");
}

TEST(LargeFileReads, ImportsAreLookedForInABoundedPrefix) {
  TempDir dir;
  std::string filler;
  while (filler.size() < dependency_resolver::kMaxImportScanBytes) filler += "// padding line of a long file\n";
  // The limit cuts an import after "./fa": what is left of that line is not read as an import.
  const std::string cut_line = "import c from './far-cut';\n";
  std::string text = "import a from './near';\n" + filler;
  text.resize(dependency_resolver::kMaxImportScanBytes - std::string_view("import c from './fa").size());
  text += cut_line + "import b from './far';\n";
  dir.write("main.ts", text);
  dir.write("near.ts", "");
  dir.write("far.ts", "");
  dir.write("fa.ts", "");
  const auto resolved = dependency_resolver::resolve_local_dependencies(dir.path().string(), {"main.ts"}, 1);
  ASSERT_TRUE(resolved) << resolved.error().message;
  ASSERT_EQ(resolved->added_files.size(), 1u);
  EXPECT_EQ(resolved->added_files[0].relative_path, "near.ts");
  EXPECT_TRUE(resolved->unresolved.empty());
}

}  // namespace
