// Imports COUNT templates of one name into an empty custom-template store, then COUNT more into
// the store that now holds them, and prints the seconds of each import. An import that grows
// linearly takes about as long the second time (the second also reads and rewrites the first).
//
//   template_import_bench [COUNT]
#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "prompt_templates.hpp"

namespace {

std::string import_document(std::size_t count) {
  std::string text = R"({"schemaVersion":1,"templates":[)";
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) text += ',';
    text += R"({"name":"Review","description":"","body":"Review the change for faults","tags":["review"]})";
  }
  text += "]}";
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t count = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 20000;
  const auto folder = std::filesystem::temp_directory_path() / fmt::format("template_import_bench-{}", ::getpid());
  std::filesystem::create_directories(folder);
  const auto store = folder / "prompt_templates.json";
  const std::string document = import_document(count);
  for (const char* round : {"into an empty store", "into the filled store"}) {
    const auto start = std::chrono::steady_clock::now();
    const auto imported = prompt_templates::import_prompt_templates_json(store, document);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (!imported) {
      std::fprintf(stderr, "import failed: %s\n", imported.error().message.c_str());
      return 1;
    }
    fmt::print("{} templates {}: {:.2f} s ({} listed)\n", count, round, took.count(), imported->size());
  }
  std::filesystem::remove_all(folder);
  return 0;
}
