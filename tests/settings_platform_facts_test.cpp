#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "support/platform_facts.hpp"

namespace {

namespace fs = std::filesystem;
namespace platform = support::platform;

TEST(PlatformFacts, AppDataDirFollowsXdg) {
  struct Case {
    const char* xdg;
    const char* home;
    const char* expected;  // a path, or the error code
  };
  const Case cases[] = {
      {"/data", "/home/u", "/data/dev.lanternfold.app"},
      {nullptr, "/home/u", "/home/u/.local/share/dev.lanternfold.app"},
      {"", "/home/u", "/home/u/.local/share/dev.lanternfold.app"},
      {"relative/data", "/home/u", "/home/u/.local/share/dev.lanternfold.app"},
      {nullptr, nullptr, "appDataUnavailable"},
      {nullptr, "", "appDataUnavailable"},
      {"relative", "home/u", "appDataUnavailable"},
      {"/data", nullptr, "/data/dev.lanternfold.app"},
  };
  for (const Case& c : cases) {
    const auto dir = platform::resolve_app_data_dir(c.xdg, c.home);
    if (std::string_view(c.expected).starts_with('/')) {
      ASSERT_TRUE(dir.has_value()) << dir.error().message;
      EXPECT_EQ(*dir, fs::path(c.expected));
    } else {
      ASSERT_FALSE(dir.has_value()) << *dir;
      EXPECT_EQ(dir.error().code, c.expected);
      EXPECT_TRUE(dir.error().message.starts_with("Unable to locate the application data directory: "));
    }
  }
  EXPECT_NE(platform::resolve_app_data_dir(nullptr, "home/u").error().message.find("HOME is not an absolute path"),
            std::string::npos);
}

TEST(PlatformFacts, RenderNodeIsARenderDevice) {
  const fs::path dir = fs::temp_directory_path() / ("lanternfold-dri-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  EXPECT_FALSE(platform::has_render_node(dir));  // no such directory
  fs::create_directories(dir);
  EXPECT_FALSE(platform::has_render_node(dir));
  std::ofstream(dir / "card0").put('x');
  EXPECT_FALSE(platform::has_render_node(dir));  // a display device only
  std::ofstream(dir / "renderD128").put('x');
  EXPECT_TRUE(platform::has_render_node(dir));
  fs::remove_all(dir);
}

TEST(PlatformFacts, OsReleaseVersion) {
  EXPECT_EQ(platform::os_release_version("NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\nID=debian\n"), "12");
  EXPECT_EQ(platform::os_release_version("VERSION_ID=24.04"), "24.04");
  EXPECT_EQ(platform::os_release_version("  VERSION_ID='3.19'  \n"), "3.19");
  EXPECT_EQ(platform::os_release_version("ID=arch\nBUILD_ID=rolling\n"), std::nullopt);
  EXPECT_EQ(platform::os_release_version("VERSION_ID=\"\""), std::nullopt);
  EXPECT_FALSE(platform::os_version().empty());
}

TEST(PlatformFacts, ReplaceableForTests) {
  EXPECT_EQ(platform::opener_program(), fs::path("/usr/bin/xdg-open"));
  {
    platform::ScopedPlatformFacts replaced({
        .app_data_dir = [] { return support::Result<fs::path>(fs::path("/tmp/test-data")); },
        .opener_program = {},
        .os_version = [] { return std::string("99"); },
    });
    EXPECT_EQ(platform::app_data_dir(), fs::path("/tmp/test-data"));
    EXPECT_EQ(platform::os_version(), "99");
    EXPECT_EQ(platform::opener_program(), fs::path("/usr/bin/xdg-open"));
  }
  EXPECT_NE(platform::os_version(), "99");
}

}  // namespace
