// Build-time helper: compresses a file with zlib and links the result into the program.
// Usage: lanternfold-embed INPUT OUTPUT.cpp SYMBOL
// Writes OUTPUT.cpp.z (the compressed bytes) and OUTPUT.cpp, which pulls them in with .incbin
// so that large inputs do not turn into megabytes of array initialisers.
#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace {

bool write_file(const std::string& path, const void* data, std::size_t size) {
  const std::string tmp = path + ".part";
  std::FILE* out = std::fopen(tmp.c_str(), "wb");
  if (!out) return false;
  const bool written = std::fwrite(data, 1, size, out) == size;
  if (std::fclose(out) != 0 || !written) return false;
  return std::rename(tmp.c_str(), path.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: lanternfold-embed INPUT OUTPUT.cpp SYMBOL\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::cerr << "lanternfold-embed: cannot read " << argv[1] << "\n";
    return 1;
  }
  const std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  uLongf packed_size = compressBound(raw.size());
  std::vector<unsigned char> packed(packed_size);
  if (compress2(packed.data(), &packed_size, reinterpret_cast<const Bytef*>(raw.data()), raw.size(), 9) != Z_OK) {
    std::cerr << "lanternfold-embed: compression failed\n";
    return 1;
  }
  const std::string cpp_path = argv[2];
  const std::string blob_path = cpp_path + ".z";
  const std::string symbol = argv[3];
  std::string cpp;
  cpp += "#include <cstddef>\n";
  cpp += "extern \"C\" const unsigned char " + symbol + "[];\n";
  cpp += "__asm__(\".section .rodata\\n.balign 16\\n.globl " + symbol + "\\n" + symbol + ":\\n.incbin \\\"" +
         blob_path + "\\\"\\n.byte 0\\n.previous\\n\");\n";
  cpp += "extern const std::size_t " + symbol + "_size;\n";
  cpp += "extern const std::size_t " + symbol + "_raw_size;\n";
  cpp += "const std::size_t " + symbol + "_size = " + std::to_string(packed_size) + ";\n";
  cpp += "const std::size_t " + symbol + "_raw_size = " + std::to_string(raw.size()) + ";\n";
  if (!write_file(blob_path, packed.data(), packed_size) || !write_file(cpp_path, cpp.data(), cpp.size())) {
    std::cerr << "lanternfold-embed: cannot write " << cpp_path << "\n";
    return 1;
  }
  return 0;
}
