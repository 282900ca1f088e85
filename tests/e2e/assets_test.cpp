// The embedded page as the application serves it, against the page build it came from.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "lib.hpp"
#include "platform/assets.hpp"

namespace {

std::string read_dist(const std::string& relative) {
  std::ifstream in(std::filesystem::path(LANTERNFOLD_UI_DIST) / relative, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string expected_hash(const std::string& script) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(script.data()), script.size(), digest);
  unsigned char encoded[64] = {};
  const int length = EVP_EncodeBlock(encoded, digest, SHA256_DIGEST_LENGTH);
  return "'sha256-" + std::string(reinterpret_cast<char*>(encoded), length) + "'";
}

bool is_hashed_asset(std::string_view path, std::string_view extension) {
  constexpr std::string_view prefix = "/assets/index-";
  if (!path.starts_with(prefix) || !path.ends_with(extension)) return false;
  return path.size() > prefix.size() + extension.size();
}

TEST(EmbeddedAssets, AreExactlyThePageTheStylesheetAndTheScript) {
  const lib::AssetSet set = platform::embedded_assets();
  ASSERT_EQ(set.assets.size(), 3u);
  EXPECT_EQ(set.assets[0].path, "/index.html");
  EXPECT_EQ(set.assets[0].content_type, "text/html");
  EXPECT_TRUE(is_hashed_asset(set.assets[1].path, ".css")) << set.assets[1].path;
  EXPECT_EQ(set.assets[1].content_type, "text/css");
  EXPECT_TRUE(is_hashed_asset(set.assets[2].path, ".js")) << set.assets[2].path;
  EXPECT_EQ(set.assets[2].content_type, "text/javascript");

  for (const lib::EmbeddedAsset& asset : set.assets) {
    std::string_view type;
    const auto bytes = lib::load_asset(set, asset.path, &type);
    ASSERT_TRUE(bytes.has_value()) << asset.path;
    EXPECT_EQ(bytes->size(), asset.raw_size);
    EXPECT_LT(asset.size, asset.raw_size) << "stored compressed: " << asset.path;
    EXPECT_EQ(*bytes, read_dist(std::string(asset.path.substr(1)))) << asset.path;
  }
}

TEST(EmbeddedAssets, ThePolicyCarriesTheScriptsHash) {
  lib::AssetSet set = platform::embedded_assets();
  const std::string script = *lib::load_asset(set, set.assets[2].path, nullptr);
  EXPECT_EQ(set.script_hash, expected_hash(script));
  EXPECT_EQ(set.script_hash.size(), 53u);
  const lib::AppContext context = lib::build_app_context(std::move(set));
  const std::string policy = lib::served_content_security_policy(context);
  EXPECT_NE(policy.find("script-src 'self' " + expected_hash(script) + ";"), std::string::npos) << policy;
  EXPECT_EQ(context.window_icon_rgba.size(), 32u * 32u * 4u);
}

TEST(EmbeddedAssets, ThePageLoadsOnlyItsOwnFilesAndAsksForDarkControls) {
  const lib::AssetSet set = platform::embedded_assets();
  const std::string page = *lib::load_asset(set, "/index.html", nullptr);
  EXPECT_NE(page.find("<html lang=\"en\">"), std::string::npos);
  EXPECT_NE(page.find("<meta name=\"color-scheme\" content=\"dark\""), std::string::npos);
  EXPECT_NE(page.find("<title>Lanternfold</title>"), std::string::npos);
  EXPECT_NE(page.find("<div id=\"root\"></div>"), std::string::npos);
  EXPECT_NE(page.find("src=\"" + std::string(set.assets[2].path) + "\""), std::string::npos);
  EXPECT_NE(page.find("href=\"" + std::string(set.assets[1].path) + "\""), std::string::npos);
  EXPECT_EQ(page.find("http:"), std::string::npos);
  EXPECT_EQ(page.find("https:"), std::string::npos);
}

}  // namespace
