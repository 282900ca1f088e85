// Token counter throughput. Usage: token_counter_bench [FOLDER...] (default /usr/include)
// Prints the time to build the o200k_base encoder, then bytes, tokens, seconds and MB/s on one
// thread for every valid UTF-8 text file under the folders, then the same for pathological inputs
// (1 MB runs of one letter, "=", digits, CJK, emoji, white space).
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "support/unicode.hpp"
#include "token_counter.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void report(const char* label, std::size_t files, std::size_t bytes, std::uint64_t tokens, double seconds) {
  std::printf("%-24s files %8zu  bytes %12zu  tokens %11llu  seconds %8.3f  MB/s %8.1f\n", label, files, bytes,
              static_cast<unsigned long long>(tokens), seconds, bytes / 1e6 / seconds);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::filesystem::path> roots;
  for (int i = 1; i < argc; ++i) roots.emplace_back(argv[i]);
  if (roots.empty()) roots.emplace_back("/usr/include");

  const auto build_start = Clock::now();
  const auto encoder = token_counter::embedded_o200k_encoder();
  const double build_seconds = seconds_since(build_start);
  if (!encoder) {
    std::fprintf(stderr, "cannot build the encoder: %s\n", encoder.error().c_str());
    return 1;
  }
  std::printf("encoder build (inflate + parse, once per process): %.1f ms\n", build_seconds * 1000);

  // Load every text file first, so the timing covers tokenizing only.
  std::vector<std::string> texts;
  std::size_t total_bytes = 0;
  for (const auto& root : roots) {
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(
             root, std::filesystem::directory_options::skip_permission_denied, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (ec) break;
      if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
      std::ifstream in(it->path(), std::ios::binary);
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (text.find('\0') != std::string::npos || !support::is_valid_utf8(text)) continue;
      total_bytes += text.size();
      texts.push_back(std::move(text));
    }
  }

  std::uint64_t tokens = 0;
  auto start = Clock::now();
  for (const auto& text : texts) tokens += token_counter::count_ordinary(**encoder, text);
  report("text files", texts.size(), total_bytes, tokens, seconds_since(start));

  struct Case {
    const char* label;
    std::string unit;
  };
  const Case cases[] = {
      {"1 MB of one letter", "a"},     {"1 MB of \"=\"", "="},
      {"1 MB of digits", "7"},         {"1 MB of CJK", "\xE6\xBC\xA2"},
      {"1 MB of emoji", "\xF0\x9F\x91\x8D"}, {"1 MB of emoji+modifier", "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD"},
      {"1 MB of spaces", " "},        {"1 MB of newlines", "\n"},
      {"1 MB of \"ab\"", "ab"},       {"1 MB of Cyrillic", "\xD0\xB6"},
  };
  for (const Case& c : cases) {
    std::string text;
    while (text.size() < 1000000) text += c.unit;
    start = Clock::now();
    const std::uint64_t n = token_counter::count_ordinary(**encoder, text);
    report(c.label, 1, text.size(), n, seconds_since(start));
  }
  return 0;
}
