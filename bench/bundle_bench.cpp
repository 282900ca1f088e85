// Bundle generation over a large source tree, with the secret scan at "strict".
//
//   bundle_bench [SOURCE_DIR [MEGABYTES]]     (defaults: /usr/include, 50)
//
// Copies text files from SOURCE_DIR into a temporary tree until it holds MEGABYTES, then times
// the secret scan alone, the bundle secret scan and a redacting generation, for that tree and
// for one twice as large, and prints seconds and MB/s. The temporary trees are removed.
//
//   bundle_bench --command ROOT PATHS_FILE [xml|markdown] [none|balanced|strict] [REPLY_FILE]
//
// Runs the window's "generate_context_bundle" command once, through the command layer, for the
// files of ROOT listed in PATHS_FILE (one relative path a line); "balanced" and "strict" redact
// at that strictness. Prints the wall time and the growth of the process's peak resident memory
// over the call (the reply kept, as the window holds it until sent), also as a multiple of the
// bundle's size. REPLY_FILE, when given, receives the reply text for comparing builds.
// BUNDLE_BENCH_READ_AHEAD=BYTES sets how far the reading may run ahead of the writer.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "context_bundle.hpp"
#include "secret_scanner.hpp"
#include "support/json.hpp"
#include "support/unicode.hpp"

#include <re2/re2.h>
#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>

#include "lib.hpp"
#include "waiting_responder.hpp"

namespace fs = std::filesystem;

namespace {

struct Tree {
  fs::path root;
  std::vector<std::string> paths;  // relative
  std::vector<secret_scanner::SecretScanFile> texts;
  std::uint64_t bytes = 0;
};

bool read_text(const fs::path& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return out.find('\0') == std::string::npos && support::is_valid_utf8(out);
}

Tree build_tree(const fs::path& source, std::uint64_t target_bytes, const fs::path& root) {
  Tree tree;
  tree.root = root;
  fs::create_directories(root);
  std::string content;
  // Several passes over the source when it is smaller than the target.
  for (int pass = 0; tree.bytes < target_bytes && pass < 16; ++pass) {
    for (auto it = fs::recursive_directory_iterator(source, fs::directory_options::skip_permission_denied);
         it != fs::recursive_directory_iterator() && tree.bytes < target_bytes; ++it) {
      std::error_code error;
      if (!it->is_regular_file(error) || it->is_symlink(error)) continue;
      if (!read_text(it->path(), content) || content.empty()) continue;
      const std::string relative =
          "copy" + std::to_string(pass) + "/" + fs::relative(it->path(), source).generic_string();
      const fs::path target = root / relative;
      fs::create_directories(target.parent_path());
      std::ofstream(target, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
      tree.paths.push_back(relative);
      tree.texts.push_back({(root / relative).string(), relative, content});
      tree.bytes += content.size();
    }
  }
  return tree;
}

template <typename F>
double seconds_of(F&& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void report(const char* what, double seconds, std::uint64_t bytes) {
  const double mb = static_cast<double>(bytes) / 1e6;
  std::printf("  %-46s %8.3f s  %8.1f MB/s\n", what, seconds, mb / seconds);
}

struct Figures {
  double scan = 0;
  double bundle_scan = 0;
  double generation = 0;
};

// One pass of each compiled pattern over every text, as the scanner makes them.
void pattern_passes(const Tree& tree) {
  struct Named {
    const char* name;
    const re2::RE2& (*pattern)();
  };
  const Named patterns[] = {
      {"assignment", secret_scanner::assignment_regex},
      {"strict assignment", secret_scanner::strict_assignment_regex},
      {"aws access key", secret_scanner::aws_access_key_regex},
      {"github token", secret_scanner::github_token_regex},
      {"openai key", secret_scanner::openai_key_regex},
      {"bearer token", secret_scanner::bearer_token_regex},
      {"ssh private key", secret_scanner::ssh_private_key_regex},
      {"pem private key", secret_scanner::pem_private_key_regex},
      {"database url", secret_scanner::database_url_regex},
      {"rpc url", secret_scanner::rpc_url_regex},
  };
  for (const Named& named : patterns) {
    const re2::RE2& pattern = named.pattern();
    std::size_t matches = 0;
    const double seconds = seconds_of([&] {
      for (const auto& text : tree.texts) {
        const re2::StringPiece piece(text.content);
        std::size_t pos = 0;
        re2::StringPiece match;
        while (pos < piece.size() && pattern.Match(piece, pos, piece.size(), re2::RE2::UNANCHORED, &match, 1)) {
          ++matches;
          pos = static_cast<std::size_t>(match.data() - piece.data()) + std::max<std::size_t>(match.size(), 1);
        }
      }
    });
    char label[64];
    std::snprintf(label, sizeof label, "  pattern pass: %s (%zu)", named.name, matches);
    report(label, seconds, tree.bytes);
  }
}

Figures run(const Tree& tree) {
  Figures figures;
  std::printf("tree: %zu files, %.1f MB\n", tree.paths.size(), static_cast<double>(tree.bytes) / 1e6);
  std::size_t findings = 0;
  figures.scan = seconds_of([&] {
    findings = secret_scanner::scan_files_with_strictness(tree.texts, settings::SecretScannerStrictness::Strict)
                   .findings.size();
  });
  report("secret scan of the texts in memory (strict)", figures.scan, tree.bytes);
  std::printf("    findings: %zu\n", findings);
  if (std::getenv("BUNDLE_BENCH_PATTERNS") != nullptr) pattern_passes(tree);

  figures.bundle_scan = seconds_of([&] {
    const auto result = context_bundle::scan_context_bundle_for_secrets(
        tree.root.string(), tree.paths, "", std::nullopt, settings::SecretScannerStrictness::Strict);
    if (!result) std::printf("    scan failed: %s\n", result.error().message.c_str());
  });
  report("scan_context_bundle_for_secrets (strict)", figures.bundle_scan, tree.bytes);

  std::uint64_t output = 0;
  figures.generation = seconds_of([&] {
    const auto bundle = context_bundle::generate_context_bundle(
        tree.root.string(), tree.paths, "Review these headers.", context_bundle::ContextBundleFormat::Markdown,
        context_bundle::ContextBundleSecretMode::Redact, settings::SecretScannerStrictness::Strict,
        context_bundle::ContextBundleMetadataInput{}, std::nullopt);
    if (!bundle) {
      std::printf("    generation failed: %s\n", bundle.error().message.c_str());
      return;
    }
    output = bundle->output_size_bytes;
  });
  report("generate_context_bundle (redact, strict)", figures.generation, tree.bytes);
  std::printf("    bundle: %.1f MB\n", static_cast<double>(output) / 1e6);

  // What the window waits for on "copy everything": a plain bundle and its reply text.
  std::optional<context_bundle::ContextBundle> plain;
  const double plain_seconds = seconds_of([&] {
    auto bundle = context_bundle::generate_context_bundle(
        tree.root.string(), tree.paths, "Review these headers.", context_bundle::ContextBundleFormat::Markdown,
        context_bundle::ContextBundleSecretMode::None, settings::SecretScannerStrictness::Disabled,
        context_bundle::ContextBundleMetadataInput{}, std::nullopt);
    if (!bundle) {
      std::printf("    generation failed: %s\n", bundle.error().message.c_str());
      return;
    }
    plain = std::move(*bundle);
  });
  report("generate_context_bundle (plain)", plain_seconds, tree.bytes);
  if (plain) {
    std::size_t reply_size = 0;
    const double reply_seconds =
        seconds_of([&] { reply_size = context_bundle::to_json_text(*plain).value_or("").size(); });
    report("  its reply text", reply_seconds, tree.bytes);
    std::printf("    plain bundle + reply: %.3f s (reply %.1f MB)\n", plain_seconds + reply_seconds,
                static_cast<double>(reply_size) / 1e6);
  }
  return figures;
}

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM"), or 0 where there is none.
std::uint64_t status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::size_t length = std::strlen(field);
  while (std::getline(in, line)) {
    if (line.compare(0, length, field) == 0 && line.size() > length && line[length] == ':') {
      return std::strtoull(line.c_str() + length + 1, nullptr, 10);
    }
  }
  return 0;
}

// Starts the peak ("VmHWM") again from the present resident size.
void reset_peak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

// The number after `"key":` in the reply's last part (the figures follow the content).
std::uint64_t reply_figure(const std::string& reply, const std::string& key) {
  const std::size_t at = reply.rfind("\"" + key + "\":");
  return at == std::string::npos ? 0 : std::strtoull(reply.c_str() + at + key.size() + 3, nullptr, 10);
}

int run_command(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr,
                 "usage: bundle_bench --command ROOT PATHS_FILE [xml|markdown] [none|balanced|strict] "
                 "[REPLY_FILE]\n");
    return 2;
  }
  const std::string root = argv[2];
  const std::string format = argc > 4 ? argv[4] : "xml";
  const std::string strictness = argc > 5 ? argv[5] : "none";
  lib::Json paths = lib::Json::array();
  {
    std::ifstream list(argv[3]);
    for (std::string line; std::getline(list, line);)
      if (!line.empty()) paths.push_back(line);
  }
  lib::Json args = lib::Json::object();
  args["root"] = root;
  args["paths"] = std::move(paths);
  args["userInstructions"] = "Review these files.";
  args["format"] = format;
  args["secretMode"] = strictness == "none" ? "none" : "redact";
  args["secretScannerStrictness"] = strictness == "none" ? "disabled" : strictness;
  args["metadata"] = lib::Json::object({{"estimatedTokens", 0}, {"selectedTokens", nullptr}});
  const std::size_t file_count = args["paths"].size();

  // BUNDLE_BENCH_READ_AHEAD=BYTES tries another allowance for the files read ahead of the writer.
  std::optional<context_bundle::ScopedReadAheadLimitForTesting> read_ahead;
  if (const char* bytes = std::getenv("BUNDLE_BENCH_READ_AHEAD")) read_ahead.emplace(std::strtoull(bytes, nullptr, 10));

  auto responder = std::make_shared<lib::WaitingResponder>();
  reset_peak();
  const std::uint64_t before_kib = status_kib("VmRSS");
  const auto start = std::chrono::steady_clock::now();
  lib::handle_command(lib::Invocation{"generate_context_bundle", std::move(args), false, responder, lib::AppHandle{}});
  auto [ok, reply] = responder->wait();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const std::uint64_t peak_kib = status_kib("VmHWM");
  if (!ok) {
    std::printf("bundle failed: %s\n", reply.c_str());
    return 1;
  }

  const double mib = 1024.0 * 1024.0;
  const auto bundle_bytes = reply_figure(reply, "outputSizeBytes");
  const double growth = static_cast<double>(peak_kib - std::min(peak_kib, before_kib)) * 1024.0;
  std::printf(
      "%s %s, %zu files: bundle %.1f MiB, reply %.1f MiB, %.3f s, peak memory growth %.1f MiB = %.2fx "
      "the bundle (resident before %.1f MiB)\n",
      format.c_str(), strictness.c_str(), file_count, static_cast<double>(bundle_bytes) / mib,
      static_cast<double>(reply.size()) / mib, seconds, growth / mib,
      bundle_bytes ? growth / static_cast<double>(bundle_bytes) : 0.0, static_cast<double>(before_kib) * 1024.0 / mib);
  if (argc > 6) std::ofstream(argv[6], std::ios::binary) << reply;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--command") == 0) return run_command(argc, argv);
  const fs::path source = argc > 1 ? fs::path(argv[1]) : fs::path("/usr/include");
  const std::uint64_t megabytes = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 50;
  const fs::path base = fs::temp_directory_path() / ("lanternfold-bundle-bench-" + std::to_string(::getpid()));

  const Tree small = build_tree(source, megabytes * 1000000, base / "one");
  const Figures one = run(small);
  const Tree large = build_tree(source, 2 * megabytes * 1000000, base / "two");
  const Figures two = run(large);

  std::printf("time ratio for twice the input: scan %.2f, bundle scan %.2f, generation %.2f\n", two.scan / one.scan,
              two.bundle_scan / one.bundle_scan, two.generation / one.generation);
  std::error_code error;
  fs::remove_all(base, error);
  return 0;
}
