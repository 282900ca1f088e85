// The embedded page as the application serves it, against the page build it came from.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "lib.hpp"
#include "platform/assets.hpp"

namespace {

// Reads the whole file as raw bytes so comparisons are byte-exact; a file that cannot be opened
// yields an empty string, which then fails whatever it is compared with.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Resolves a path relative to the page build directory named by LANTERNFOLD_UI_DIST. The argument
// must be relative: appending an absolute path to a std::filesystem::path replaces the base, which
// is why callers strip the served path's leading slash.
std::string read_dist(const std::string& relative) {
  return read_file(std::filesystem::path(LANTERNFOLD_UI_DIST) / relative);
}

// Cuts spaces, tabs, CR and LF from both ends; an empty or all-blank view gives an empty result,
// e.g. "  color: red \n" becomes "color: red".
std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// Splits on the separator, trims each piece, drops empty ones, then sorts. So "b; a;" with ';'
// gives {"a", "b"}: the trailing empty piece vanishes and order no longer matters. Duplicates are
// kept, and only the ends of a piece are trimmed, so "x:1" and "x: 1" still differ.
std::vector<std::string> sorted_parts(std::string_view text, char separator) {
  std::vector<std::string> parts;
  while (!text.empty()) {
    // With no separator left, find gives npos and min clamps it to the rest of the text, which
    // becomes the last piece.
    const auto end = std::min(text.find(separator), text.size());
    if (const std::string_view part = trimmed(text.substr(0, end)); !part.empty()) parts.emplace_back(part);
    // Drops the piece and its separator; on the last piece end + 1 exceeds the size, and the clamp
    // empties the view so the loop ends.
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  std::ranges::sort(parts);
  return parts;
}

// A style rule as sets of selectors and declarations: a minifier may reorder both inside a rule.
struct StyleRule {
  // Both lists come from sorted_parts, so they are trimmed, sorted and hold no empty entries.
  std::vector<std::string> selectors;
  std::vector<std::string> declarations;
  // Member-wise equality over the sorted lists, which EXPECT_EQ needs.
  bool operator==(const StyleRule&) const = default;
};

// Lets gtest print a rule that differs, e.g. "a, b, { x: 1; }".
std::ostream& operator<<(std::ostream& out, const StyleRule& rule) {
  for (const std::string& selector : rule.selectors) out << selector << ", ";
  out << "{ ";
  for (const std::string& declaration : rule.declarations) out << declaration << "; ";
  return out << "}";
}

// The plain style rules a sheet opens with, comments left out, up to its first at-rule or block
// that is not a plain rule.
std::vector<StyleRule> leading_style_rules(std::string_view sheet) {
  std::string text;
  for (std::size_t at = 0; at < sheet.size();) {
    const std::size_t comment = sheet.find("/*", at);
    // When no comment remains, comment is npos and substr clamps the length, so the whole rest is
    // copied.
    text.append(sheet.substr(at, comment - at));
    if (comment == std::string_view::npos) break;
    const std::size_t end = sheet.find("*/", comment + 2);
    at = end == std::string_view::npos ? sheet.size() : end + 2;
  }
  std::vector<StyleRule> rules;
  std::string_view rest = text;
  // Each turn takes the text before the first '{' as selectors and the text up to the first '}' as
  // the body.
  while (true) {
    const std::size_t open = rest.find('{');
    const std::size_t close = rest.find('}');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) break;
    const std::string_view selectors = trimmed(rest.substr(0, open));
    const std::string_view body = rest.substr(open + 1, close - open - 1);
    // An at-rule such as @media, an empty selector, or a body holding '{' ends the leading run. In
    // the last case the '}' just found closes an inner block.
    if (selectors.empty() || selectors.front() == '@' || body.find('{') != std::string_view::npos) break;
    rules.push_back({sorted_parts(selectors, ','), sorted_parts(body, ';')});
    rest.remove_prefix(close + 1);
  }
  return rules;
}

// Builds a Content-Security-Policy hash source: the SHA-256 digest of the script bytes,
// base64-encoded, inside "'sha256-…'". The 32-byte digest encodes to 44 characters, so with the 9
// wrapper characters the result is 53 long. The 64-byte buffer holds those 44 plus
// EVP_EncodeBlock's terminating NUL, which the returned length leaves out.
std::string expected_hash(const std::string& script) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(script.data()), script.size(), digest);
  unsigned char encoded[64] = {};
  const int length = EVP_EncodeBlock(encoded, digest, SHA256_DIGEST_LENGTH);
  return "'sha256-" + std::string(reinterpret_cast<char*>(encoded), length) + "'";
}

// True only when something sits between prefix and extension: "/assets/index-.css" is just 14 + 4
// characters and fails, while "/assets/index-a1.css" passes.
bool is_hashed_asset(std::string_view path, std::string_view extension) {
  constexpr std::string_view prefix = "/assets/index-";
  if (!path.starts_with(prefix) || !path.ends_with(extension)) return false;
  return path.size() > prefix.size() + extension.size();
}

TEST(EmbeddedAssets, AreExactlyThePageTheStylesheetAndTheScript) {
  const lib::AssetSet set = platform::embedded_assets();
  // The later tests rely on the order page, stylesheet, script, taking the stylesheet and the
  // script by index 1 and 2.
  ASSERT_EQ(set.assets.size(), 3u);
  EXPECT_EQ(set.assets[0].path, "/index.html");
  EXPECT_EQ(set.assets[0].content_type, "text/html");
  EXPECT_TRUE(is_hashed_asset(set.assets[1].path, ".css")) << set.assets[1].path;
  EXPECT_EQ(set.assets[1].content_type, "text/css");
  EXPECT_TRUE(is_hashed_asset(set.assets[2].path, ".js")) << set.assets[2].path;
  EXPECT_EQ(set.assets[2].content_type, "text/javascript");

  for (const lib::EmbeddedAsset& asset : set.assets) {
    std::string_view type;
    // load_asset gives the decoded bytes and reports the content type through the pointer; the
    // later tests pass nullptr where they do not need it.
    const auto bytes = lib::load_asset(set, asset.path, &type);
    ASSERT_TRUE(bytes.has_value()) << asset.path;
    EXPECT_EQ(bytes->size(), asset.raw_size);
    // size is the stored size and raw_size the decoded one, so a smaller size shows each asset is
    // held compressed.
    EXPECT_LT(asset.size, asset.raw_size) << "stored compressed: " << asset.path;
    EXPECT_EQ(*bytes, read_dist(std::string(asset.path.substr(1)))) << asset.path;
  }
}

TEST(EmbeddedAssets, ThePolicyCarriesTheScriptsHash) {
  lib::AssetSet set = platform::embedded_assets();
  const std::string script = *lib::load_asset(set, set.assets[2].path, nullptr);
  EXPECT_EQ(set.script_hash, expected_hash(script));
  EXPECT_EQ(set.script_hash.size(), 53u);
  // The set is moved into the context, so the policy is built from the same assets whose script
  // was hashed above.
  const lib::AppContext context = lib::build_app_context(std::move(set));
  const std::string policy = lib::served_content_security_policy(context);
  EXPECT_NE(policy.find("script-src 'self' " + expected_hash(script) + ";"), std::string::npos) << policy;
  // A 32 × 32 icon with four bytes per pixel: 4096 bytes.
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
  // No absolute http or https reference anywhere, so the page fetches only its own files.
  EXPECT_EQ(page.find("http:"), std::string::npos);
  EXPECT_EQ(page.find("https:"), std::string::npos);
}

// The file preview's token colours are the published GitHub Dark theme of highlight.js, taken from
// the package: the served sheet must open with exactly its rules, before any of our own.
TEST(EmbeddedAssets, TheStylesheetOpensWithTheHighlightThemesRules) {
  const std::vector<StyleRule> theme = leading_style_rules(read_file(LANTERNFOLD_HIGHLIGHT_THEME));
  // Requiring at least ten rules catches a wrong or empty file, which would yield no rules and
  // make the loop below check nothing.
  ASSERT_GE(theme.size(), 10u) << "unexpected theme file " << LANTERNFOLD_HIGHLIGHT_THEME;

  const lib::AssetSet set = platform::embedded_assets();
  const std::string sheet = *lib::load_asset(set, set.assets[1].path, nullptr);
  const std::vector<StyleRule> served = leading_style_rules(sheet);
  // Strictly more, so served[theme.size()] exists for the check after the loop.
  ASSERT_GT(served.size(), theme.size());
  for (std::size_t index = 0; index < theme.size(); ++index) {
    EXPECT_EQ(served[index], theme[index]) << "rule " << index;
  }
  // The first rule after the theme's own must have no hljs selector, so the served sheet adds no
  // theme rules beyond the package's set.
  for (const std::string& selector : served[theme.size()].selectors) {
    EXPECT_EQ(selector.find("hljs"), std::string::npos) << "the theme goes on past its own rules: " << selector;
  }
}

}  // namespace
