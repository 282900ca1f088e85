// Token counter throughput. Usage: token_counter_bench [FOLDER...] (default /usr/include)
// Prints the time until the o200k_base encoder is ready, then bytes, tokens, seconds and MB/s on one
// thread for every valid UTF-8 text file under the folders, then the same for pathological inputs
// (1 MB runs of one letter, "=", digits, CJK, emoji, white space).
#include <time.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "support/unicode.hpp"
#include "token_counter.hpp"

namespace {

// Wall time and this thread's CPU time: on a busy machine the CPU time is the fairer figure.
struct Stopwatch {
  std::chrono::steady_clock::time_point wall = std::chrono::steady_clock::now();
  double cpu = thread_cpu();

  static double thread_cpu() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
  }
  double wall_seconds() const { return std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count(); }
  double cpu_seconds() const { return thread_cpu() - cpu; }
};

void report(const char* label, std::size_t files, std::size_t bytes, std::uint64_t tokens, const Stopwatch& watch) {
  const double wall = watch.wall_seconds();
  const double cpu = watch.cpu_seconds();
  std::printf("%-24s files %6zu  bytes %11zu  tokens %10llu  wall s %7.3f  cpu s %7.3f  MB/s wall %6.1f  cpu %6.1f\n",
              label, files, bytes, static_cast<unsigned long long>(tokens), wall, cpu, bytes / 1e6 / wall,
              bytes / 1e6 / cpu);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::filesystem::path> roots;
  bool runs = true;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--no-runs") {
      runs = false;
    } else {
      roots.emplace_back(argv[i]);
    }
  }
  if (roots.empty()) roots.emplace_back("/usr/include");

  const Stopwatch build_watch;
  const auto encoder = token_counter::embedded_o200k_encoder();
  const double build_wall = build_watch.wall_seconds();
  const double build_cpu = build_watch.cpu_seconds();
  if (!encoder) {
    std::fprintf(stderr, "cannot build the encoder: %s\n", encoder.error().c_str());
    return 1;
  }
  std::printf("encoder ready (once per process): wall %.2f ms, cpu %.2f ms\n", build_wall * 1000, build_cpu * 1000);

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
  const Stopwatch files_watch;
  for (const auto& text : texts) tokens += token_counter::count_ordinary(**encoder, text);
  report("text files", texts.size(), total_bytes, tokens, files_watch);

  struct Case {
    const char* label;
    std::string unit;
  };
  const Case cases[] = {
      {"1 MB of one letter", "a"},
      {"1 MB of \"=\"", "="},
      {"1 MB of digits", "7"},
      {"1 MB of CJK", "\xE6\xBC\xA2"},
      {"1 MB of emoji", "\xF0\x9F\x91\x8D"},
      {"1 MB of emoji+modifier", "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD"},
      {"1 MB of spaces", " "},
      {"1 MB of newlines", "\n"},
      {"1 MB of \"ab\"", "ab"},
      {"1 MB of Cyrillic", "\xD0\xB6"},
  };
  for (const Case& c : cases) {
    if (!runs) break;
    std::string text;
    while (text.size() < 1000000) text += c.unit;
    const Stopwatch watch;
    const std::uint64_t n = token_counter::count_ordinary(**encoder, text);
    report(c.label, 1, text.size(), n, watch);
  }
  return 0;
}
