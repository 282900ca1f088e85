/*
 * Tests for lib::run and lib::build_app_context. FakeShell stands in for the window: it records
 * the AppContext it is given and returns a preset outcome. The first test packs a page with zlib
 * and checks the fixed window settings, the version, the served content security policy, and that
 * load_asset inflates only an exact path. The second test checks that a shell failure gives status
 * 101 and a message on standard error, and the third checks how the updater key is read from the
 * environment.
 */
#include <gtest/gtest.h>

#include <zlib.h>

#include "lib.hpp"

namespace {

using lib::Json;

class FakeShell final : public lib::WindowShell {
 public:
  explicit FakeShell(std::expected<void, std::string> outcome) : outcome_(std::move(outcome)) {}
  std::expected<void, std::string> run(const lib::AppContext& context) override {
    // The context is copied so the test can inspect it after run returns.
    seen = context;
    return outcome_;
  }
  std::optional<lib::AppContext> seen;

 private:
  std::expected<void, std::string> outcome_;
};

// compressBound gives a worst-case buffer size, compress2 at level 9 writes the real length back
// into size, and the vector is then shrunk to that length.
std::vector<unsigned char> deflate_text(std::string_view text) {
  uLongf size = compressBound(text.size());
  std::vector<unsigned char> out(size);
  compress2(out.data(), &size, reinterpret_cast<const Bytef*>(text.data()), text.size(), 9);
  out.resize(size);
  return out;
}

TEST(Startup, RunsTheWindowWithTheFixedConfiguration) {
  const std::string page = "<!doctype html><div id=\"root\"></div>";
  const auto packed = deflate_text(page);
  lib::AssetSet assets;
  // The entry holds the path, the media type, the compressed bytes and their length, and the
  // original text length.
  assets.assets.push_back({"/index.html", "text/html", packed.data(), packed.size(), page.size()});
  // The hash appears in script-src of the served policy, after 'self', as the expected string
  // below shows.
  assets.script_hash = "'sha256-AAAA'";

  FakeShell shell{{}};
  EXPECT_EQ(lib::run(shell, std::move(assets)), 0);
  ASSERT_TRUE(shell.seen.has_value());
  const lib::AppContext& context = *shell.seen;
  EXPECT_EQ(context.window.title, "Lanternfold");
  EXPECT_EQ(context.window.label, "main");
  EXPECT_EQ(context.window.width, 1280);
  EXPECT_EQ(context.window.height, 820);
  EXPECT_EQ(context.window.min_width, 960);
  EXPECT_EQ(context.window.min_height, 640);
  EXPECT_EQ(context.version, "0.1.0");
  EXPECT_EQ(lib::served_content_security_policy(context),
            "default-src 'self'; script-src 'self' 'sha256-AAAA'; style-src 'self' 'unsafe-inline'; "
            "img-src 'self' data: asset: http://asset.localhost; font-src 'self'; "
            "connect-src ipc: http://ipc.localhost; object-src 'none'; base-uri 'self'; frame-ancestors 'none'");

  std::string_view type;
  // load_asset returns the inflated text and reports the media type through the out pointer.
  EXPECT_EQ(lib::load_asset(context.assets, "/index.html", &type), page);
  EXPECT_EQ(type, "text/html");
  EXPECT_EQ(lib::load_asset(context.assets, "/other.html", &type), std::nullopt);
  // Lookups use the exact path: without the leading slash, nothing is found.
  EXPECT_EQ(lib::load_asset(context.assets, "index.html", &type), std::nullopt);
}

TEST(Startup, AShellFailureEndsWithStatus101AndTheMessage) {
  FakeShell shell{std::unexpected(std::string("cannot open display"))};
  testing::internal::CaptureStderr();
  const int status = lib::run(shell, {});
  const std::string err = testing::internal::GetCapturedStderr();
  // A shell failure gives status 101, and its message is written to standard error with the
  // application name.
  EXPECT_EQ(status, 101);
  EXPECT_EQ(err, "error while running Lanternfold: cannot open display\n");
}

TEST(Startup, UpdaterKeyFallsBackToThePlaceholder) {
  const char* saved = std::getenv("LANTERNFOLD_UPDATER_PUBLIC_KEY");
  const std::optional<std::string> restore = saved ? std::optional<std::string>(saved) : std::nullopt;
  // A value of only spaces counts as unset, so the placeholder is used; the second variable name
  // is unset as well, so neither name supplies a key.
  setenv("LANTERNFOLD_UPDATER_PUBLIC_KEY", "   ", 1);
  unsetenv("LANTERNFOLD_SHELL_UPDATER_PUBLIC_KEY");
  EXPECT_EQ(lib::build_app_context({}).updater_public_key, "LANTERNFOLD_UPDATER_PUBLIC_KEY_NOT_CONFIGURED");
  // Surrounding spaces and the newline are trimmed from the key.
  setenv("LANTERNFOLD_UPDATER_PUBLIC_KEY", "  key-text \n", 1);
  EXPECT_EQ(lib::build_app_context({}).updater_public_key, "key-text");
  if (restore) {
    setenv("LANTERNFOLD_UPDATER_PUBLIC_KEY", restore->c_str(), 1);
  } else {
    unsetenv("LANTERNFOLD_UPDATER_PUBLIC_KEY");
  }
}

}  // namespace
