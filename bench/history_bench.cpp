// Writes a prompt-history store of ENTRIES entries with PATHS selected paths each (as a store left
// by an earlier release, which kept every path), then times the history operations on it: the
// first load, a new entry, a load after it and the deletion of that entry. Prints the store's size
// before and after and the seconds of each step; asserts nothing.
//
//   history_bench [ENTRIES [PATHS]]     (default: 10 entries of 100,000 paths)
#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "prompt_history.hpp"
#include "support/json_store.hpp"

namespace {

namespace fs = std::filesystem;

// The store file as pretty-printed by the store writer: one path per line.
void write_store(const fs::path& file, std::size_t entries, std::size_t paths) {
  std::ofstream out(file, std::ios::binary);
  out << "{\n  \"schemaVersion\": 1,\n  \"entries\": [";
  for (std::size_t e = 0; e < entries; ++e) {
    out << (e == 0 ? "\n" : ",\n") << "    {\n";
    out << fmt::format("      \"id\": \"bench-{}\",\n      \"createdAt\": \"{}\",\n", e, 1700000000 + e);
    out << "      \"repoRoot\": \"/tmp\",\n      \"repoName\": \"bench\",\n      \"gitMetadata\": null,\n";
    out << "      \"selectedRelativePaths\": [";
    for (std::size_t p = 0; p < paths; ++p) {
      out << (p == 0 ? "\n" : ",\n")
          << fmt::format("        \"packages/module-{:04}/src/components/file-{:06}.tsx\"", p / 100, p);
    }
    out << "\n      ],\n      \"outputFormat\": \"xml\",\n      \"templateId\": null,\n";
    out << "      \"userInstructions\": \"Review these files and point out every fault you find.\",\n";
    out << "      \"estimatedTokens\": 123456,\n";
    out << "      \"outputHashSha256\": \"" << std::string(64, 'a') << "\",\n";
    out << "      \"secretScanSummary\": {\n        \"findingsCount\": 0,\n        \"criticalCount\": 0,\n"
           "        \"warningCount\": 0,\n        \"affectedFilesCount\": 0,\n        \"detectorIds\": [],\n"
           "        \"action\": \"disabled\"\n      },\n";
    out << "      \"diffMode\": null,\n      \"bundleSavedPath\": null\n    }";
  }
  out << "\n  ]\n}\n";
}

template <class F>
double seconds(F&& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void report(const char* step, double took, const auto& result) {
  if (!result) {
    std::fprintf(stderr, "%s failed: %s\n", step, result.error().message.c_str());
    std::exit(1);
  }
  std::size_t paths = 0;
  for (const auto& entry : *result) paths += entry.selected_relative_paths.size();
  fmt::print("  {:<22} {:7.3f} s  ({} entries, {} paths listed)\n", step, took, result->size(), paths);
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t entries = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 10;
  const std::size_t paths = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 100000;
  const auto folder = fs::temp_directory_path() / fmt::format("history_bench-{}", ::getpid());
  fs::create_directories(folder);
  const auto store = folder / "prompt_history.json";
  write_store(store, entries, paths);
  fmt::print("history of {} entries of {} paths: {:.1f} MB\n", entries, paths, fs::file_size(store) / 1e6);
  const support::json_store::ScopedTimestampForTesting clock([] { return std::string("1800000000"); });

  decltype(prompt_history::load_prompt_history(store)) listed;
  report("first load", seconds([&] { listed = prompt_history::load_prompt_history(store); }), listed);

  prompt_history::PromptHistoryEntryInput input;
  input.repo_root = folder.string();
  input.repo_name = "bench";
  input.selected_relative_paths = {"src/a.ts", "src/b.ts"};
  input.output_content = "bundle text";
  input.user_instructions = "Explain the change.";
  report("new entry", seconds([&] {
           listed = prompt_history::create_prompt_history_entry(store, input, 36500, prompt_history::kMaxEntries);
         }),
         listed);
  fmt::print("  store after the new entry: {:.1f} MB\n", fs::file_size(store) / 1e6);
  report("load after it", seconds([&] { listed = prompt_history::load_prompt_history(store); }), listed);
  const std::string id = listed->front().id;
  report("delete that entry", seconds([&] { listed = prompt_history::delete_prompt_history_entry(store, id); }),
         listed);
  fs::remove_all(folder);
  return 0;
}
