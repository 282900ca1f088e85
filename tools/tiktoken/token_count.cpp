// lanternfold-token-count: prints the o200k_base token count of each file named on the command
// line, one "COUNT<TAB>PATH" line per file, in order. With --pieces it prints the byte lengths of
// the pre-tokenizer's pieces instead (one line per file, separated by spaces). Used to compare our
// encoder with the reference tokenizer; fails when the exact encoder cannot be built.
// With --records FILE it reads texts separated by zero bytes from FILE and prints one count a line;
// with --records-in-parts FILE it counts each text as the sum of its parts cut at every safe cut.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "token_counter.hpp"

namespace {

// The text's count as the sum of its parts, cut at every safe cut.
std::uint64_t count_in_parts(const token_counter::TokenCounter& counter, std::string_view text) {
  std::vector<std::size_t> cuts;
  for (std::size_t end = text.size();;) {
    const std::size_t cut = token_counter::last_safe_cut(text.substr(0, end));
    if (cut == std::string_view::npos) break;
    cuts.push_back(cut);
    end = cut;
  }
  auto tally = counter.tally();
  std::size_t start = 0;
  for (auto it = cuts.rbegin(); it != cuts.rend(); ++it) {
    tally->add(text.substr(start, *it - start));
    start = *it;
  }
  tally->add(text.substr(start));
  return tally->total();
}

}  // namespace

int main(int argc, char** argv) {
  bool pieces = false;
  bool records = false;
  bool in_parts = false;
  int first = 1;
  if (argc > 1 && std::string_view(argv[1]) == "--pieces") {
    pieces = true;
    first = 2;
  } else if (argc > 1 &&
             (std::string_view(argv[1]) == "--records" || std::string_view(argv[1]) == "--records-in-parts")) {
    records = true;
    in_parts = std::string_view(argv[1]) == "--records-in-parts";
    first = 2;
  }
  if (first >= argc) {
    std::fprintf(stderr, "usage: lanternfold-token-count [--pieces] FILE...\n");
    return 2;
  }
  const auto encoder = token_counter::embedded_o200k_encoder();
  if (!encoder) {
    std::fprintf(stderr, "lanternfold-token-count: %s\n", encoder.error().c_str());
    return 1;
  }
  const token_counter::OpenAiTokenCounter counter(*encoder);
  for (int i = first; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "lanternfold-token-count: cannot read %s\n", argv[i]);
      return 1;
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (records) {
      std::string out;
      std::string_view rest = text;
      while (!rest.empty()) {
        const std::size_t end = std::min(rest.find('\0'), rest.size());
        const std::string_view record = rest.substr(0, end);
        out += std::to_string(in_parts ? count_in_parts(counter, record)
                                       : token_counter::count_ordinary(**encoder, record));
        out += '\n';
        rest.remove_prefix(std::min(end + 1, rest.size()));
      }
      std::fwrite(out.data(), 1, out.size(), stdout);
    } else if (pieces) {
      std::string line;
      for (const auto piece : token_counter::pre_tokenize(text)) {
        if (!line.empty()) line += ' ';
        line += std::to_string(piece.size());
      }
      std::printf("%s\n", line.c_str());
    } else {
      std::printf("%llu\t%s\n", static_cast<unsigned long long>(token_counter::count_ordinary(**encoder, text)),
                  argv[i]);
    }
  }
  return 0;
}
