// Build-time helper: builds the encoder's lookup tables from vocabulary text and links them into
// the program, laid out to be used in place (Encoder::table, Encoder::from_table).
// Usage: lanternfold-token-table VOCABULARY OUTPUT.cpp SYMBOL
// Writes OUTPUT.cpp.bin (the table block) and OUTPUT.cpp, which pulls it in with .incbin into the
// read-only data, aligned to 64 bytes.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "token_merge.hpp"

namespace {

bool write_file(const std::string& path, const std::string& bytes) {
  const std::string tmp = path + ".part";
  std::FILE* out = std::fopen(tmp.c_str(), "wb");
  if (!out) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  if (std::fclose(out) != 0 || !written) return false;
  return std::rename(tmp.c_str(), path.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: lanternfold-token-table VOCABULARY OUTPUT.cpp SYMBOL\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::cerr << "lanternfold-token-table: cannot read " << argv[1] << "\n";
    return 1;
  }
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto encoder = token_counter::Encoder::parse(text);
  if (!encoder) {
    std::cerr << "lanternfold-token-table: " << argv[1] << ": " << encoder.error() << "\n";
    return 1;
  }
  const std::string block = (*encoder)->table();
  const std::string cpp_path = argv[2];
  const std::string blob_path = cpp_path + ".bin";
  const std::string symbol = argv[3];
  std::string cpp;
  cpp += "#include <cstddef>\n";
  cpp += "extern \"C\" const unsigned char " + symbol + "[];\n";
  cpp += "__asm__(\".section .rodata\\n.balign 64\\n.globl " + symbol + "\\n" + symbol + ":\\n.incbin \\\"" +
         blob_path + "\\\"\\n.previous\\n\");\n";
  cpp += "extern const std::size_t " + symbol + "_size;\n";
  cpp += "const std::size_t " + symbol + "_size = " + std::to_string(block.size()) + ";\n";
  if (!write_file(blob_path, block) || !write_file(cpp_path, cpp)) {
    std::cerr << "lanternfold-token-table: cannot write " << cpp_path << "\n";
    return 1;
  }
  return 0;
}
