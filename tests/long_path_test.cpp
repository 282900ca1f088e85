// Files whose absolute path is longer than the system takes in one call: the scan lists them (it
// walks by descriptor), so the preview, bundles and the import resolver reach them the same way,
// through the command layer as the window calls it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib.hpp"
#include "lib_test_responder.hpp"
#include "support/temp_dir.hpp"

namespace {

using lib::Json;
using testing_support::TempDir;

const std::string kSegment(200, 'd');
constexpr int kLevels = 24;  // about 4,800 bytes of folders below the root

void write_at(int folder, const char* name, const std::string& content) {
  const int fd = ::openat(folder, name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  ::close(fd);
}

// Builds and removes the deep folders one descriptor at a time: their paths are too long to name.
class LongPaths : public lib_testing::CommandTest {
 protected:
  void SetUp() override {
    int fd = ::open(repo_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    for (int i = 0; i < kLevels; ++i) {
      ASSERT_EQ(::mkdirat(fd, kSegment.c_str(), 0755), 0);
      const int next = ::openat(fd, kSegment.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ::close(fd);
      ASSERT_GE(next, 0);
      fd = next;
    }
    write_at(fd, "deep.ts", "import { near } from './near';\nexport const deep = 1;\n");
    write_at(fd, "near.ts", "export const near = 2;\n");
    ::close(fd);
    repo_.write("top.ts", "export const top = 0;\n");
    for (int i = 0; i < kLevels; ++i) folders_ += kSegment + "/";
  }

  void TearDown() override {
    int fd = ::open(repo_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int i = 0; i < kLevels; ++i) {
      const int next = ::openat(fd, kSegment.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ::close(fd);
      fd = next;
    }
    ::unlinkat(fd, "deep.ts", 0);
    ::unlinkat(fd, "near.ts", 0);
    for (int i = 0; i < kLevels; ++i) {
      const int up = ::openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ::close(fd);
      fd = up;
      ::unlinkat(fd, kSegment.c_str(), AT_REMOVEDIR);
    }
    ::close(fd);
  }

  std::string root() const { return repo_.path().string(); }

  TempDir repo_;
  std::string folders_;  // the deep folders' relative path, ending in "/"
};

TEST_F(LongPaths, DeepFilesAreScannedPreviewedBundledAndFollowed) {
  const std::string deep = folders_ + "deep.ts";
  ASSERT_GT(root().size() + 1 + deep.size(), static_cast<std::size_t>(PATH_MAX));

  const Json scan = ok("scan_repository", {{"path", root()}});
  EXPECT_EQ(scan["totalFiles"], 3) << scan["errors"].dump();

  const Json preview =
      ok("read_file_preview",
         {{"root", root()}, {"path", deep}, {"options", {{"loadFull", true}, {"allowIgnored", false}}}});
  EXPECT_EQ(preview["relativePath"], deep);
  EXPECT_EQ(preview["content"], "import { near } from './near';\nexport const deep = 1;\n");
  // Given as an absolute path too, as the page holds the scan's paths.
  const Json absolute =
      ok("read_file_preview",
         {{"root", root()}, {"path", root() + "/" + deep}, {"options", {{"loadFull", false}, {"allowIgnored", true}}}});
  EXPECT_EQ(absolute["path"], root() + "/" + deep);

  // The ticked folder holds everything: a bundle of it does not fail for the deep files.
  const std::vector<std::string> paths{"top.ts", deep, folders_ + "near.ts"};
  const Json bundle = ok("generate_context_bundle", {{"root", root()},
                                                     {"paths", paths},
                                                     {"userInstructions", ""},
                                                     {"format", "markdown"},
                                                     {"secretMode", "none"},
                                                     {"secretScannerStrictness", "disabled"},
                                                     {"metadata", {{"estimatedTokens", 10}}}});
  EXPECT_EQ(bundle["fileCount"], 3);
  const std::string content = bundle["content"];
  EXPECT_NE(content.find("export const deep = 1;"), std::string::npos);
  EXPECT_NE(content.find("export const near = 2;"), std::string::npos);

  const Json resolved = ok("resolve_local_dependencies", {{"root", root()}, {"paths", Json::array({deep})}});
  ASSERT_EQ(resolved["addedFiles"].size(), 1u) << resolved.dump().substr(0, 2000);
  EXPECT_EQ(resolved["addedFiles"][0]["relativePath"], folders_ + "near.ts");
  EXPECT_TRUE(resolved["unresolved"].empty());
}

}  // namespace
