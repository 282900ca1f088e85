// Scans a folder twice through the repository scanner and prints files, bytes, tokens and seconds:
// first with whatever the process-wide count cache holds (empty: a cold start), then again with
// the cache filled by the first scan (warm). After each scan it prints how many counts the cache
// holds and the memory they take, to see what its bound keeps of a large tree.
//
//   scan_bench FOLDER [ROUNDS]
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "scanner.hpp"
#include "token_counter.hpp"

namespace {

std::uint64_t total_bytes(const scanner::FileTreeNode& top) {
  std::uint64_t sum = 0;
  std::vector<const scanner::FileTreeNode*> stack{&top};
  while (!stack.empty()) {
    const auto* node = stack.back();
    stack.pop_back();
    sum += node->size_bytes;
    for (const auto& child : node->children) stack.push_back(&child);
  }
  return sum;
}

// CPU seconds of every thread of this process so far.
double cpu_seconds() {
  struct rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

bool run(const char* label, const std::string& folder) {
  const double cpu_start = cpu_seconds();
  const auto start = std::chrono::steady_clock::now();
  auto result = scanner::scan_repository_with_options(folder, {});
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double cpu = cpu_seconds() - cpu_start;
  if (!result) {
    fmt::print(stderr, "scan failed: {}: {}\n", result.error().code, result.error().message);
    return false;
  }
  const auto json_start = std::chrono::steady_clock::now();
  const std::string json = scanner::to_json_text(*result);
  const double json_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - json_start).count();
  fmt::print(
      "{:<5} files {:>7}  dirs {:>6}  binary {:>5}  issues {:>4}  bytes {:>11}  tokens {:>11}  {:.3f} s (cpu {:.3f} s)"
      "  (json {} bytes in {:.3f} s, tokenizer {})  cache {} counts, {:.1f} MiB\n",
      label, result->total_files, result->total_directories, result->skipped_binary_files, result->errors.size(),
      total_bytes(result->root), result->root.approx_tokens, seconds, cpu, json.size(), json_seconds, result->tokenizer,
      token_counter::shared_token_count_cache().size(),
      static_cast<double>(token_counter::shared_token_count_cache().bytes()) / (1024.0 * 1024.0));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fmt::print(stderr, "usage: scan_bench FOLDER [ROUNDS]\n");
    return 2;
  }
  const std::string folder = argv[1];
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 1;
  // The count cache lives as long as the process: only the first scan is cold.
  if (!run("cold", folder)) return 1;
  for (int i = 0; i < rounds; ++i) {
    if (!run("warm", folder)) return 1;
  }
  return 0;
}
