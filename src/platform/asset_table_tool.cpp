// Build-time helper: turns the interface's build output into the embedded asset table.
// Usage: lanternfold-asset-table DIST_DIR WINDOW_ICON_PNG OUTPUT.cpp
//
// The page must be exactly one HTML page, one stylesheet and one script under assets/, with no
// inline script (the content-security policy would block it); anything else fails the build.
// Each file is compressed with zlib (read back with support::embedded_inflate), the script's
// SHA-256 goes into the policy's source form, and the 32 x 32 window icon is decoded to RGBA.
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const std::string& message) {
  std::cerr << "lanternfold-asset-table: " << message << "\n";
  std::exit(1);
}

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("cannot read " + path.string());
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_all(const fs::path& path, const std::string& data) {
  const fs::path tmp = path.string() + ".part";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    if (!out) fail("cannot write " + tmp.string());
  }
  fs::rename(tmp, path);
}

std::string deflate(const std::string& raw) {
  uLongf size = compressBound(raw.size());
  std::string out(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(raw.data()), raw.size(),
                9) != Z_OK) {
    fail("compression failed");
  }
  out.resize(size);
  return out;
}

std::string sha256_source(const std::string& data) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  unsigned char encoded[64] = {};
  const int length = EVP_EncodeBlock(encoded, digest, SHA256_DIGEST_LENGTH);
  return "'sha256-" + std::string(reinterpret_cast<char*>(encoded), static_cast<std::size_t>(length)) + "'";
}

std::uint32_t be32(const std::string& data, std::size_t at) {
  return (std::uint32_t(std::uint8_t(data[at])) << 24) | (std::uint32_t(std::uint8_t(data[at + 1])) << 16) |
         (std::uint32_t(std::uint8_t(data[at + 2])) << 8) | std::uint32_t(std::uint8_t(data[at + 3]));
}

// Decodes an 8-bit RGBA, non-interlaced PNG: all that the icon drawing script writes.
std::string decode_rgba_png(const std::string& png, std::uint32_t want) {
  if (png.size() < 8 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) fail("window icon is not a PNG file");
  std::uint32_t width = 0, height = 0;
  std::string idat;
  for (std::size_t at = 8; at + 12 <= png.size();) {
    const std::uint32_t length = be32(png, at);
    const std::string kind = png.substr(at + 4, 4);
    const std::string body = png.substr(at + 8, length);
    if (kind == "IHDR") {
      width = be32(body, 0);
      height = be32(body, 4);
      if (body[8] != 8 || body[9] != 6 || body[12] != 0) fail("window icon must be 8-bit RGBA without interlacing");
    } else if (kind == "IDAT") {
      idat += body;
    }
    at += 12 + length;
  }
  if (width != want || height != want) fail("window icon must be " + std::to_string(want) + " pixels square");
  const std::size_t stride = std::size_t(width) * 4;
  std::string filtered((stride + 1) * height, '\0');
  uLongf size = filtered.size();
  if (uncompress(reinterpret_cast<Bytef*>(filtered.data()), &size, reinterpret_cast<const Bytef*>(idat.data()),
                 idat.size()) != Z_OK ||
      size != filtered.size()) {
    fail("window icon data is damaged");
  }
  std::string out(stride * height, '\0');
  auto px = [&](std::size_t row, std::size_t i) -> int { return std::uint8_t(out[row * stride + i]); };
  for (std::size_t y = 0; y < height; ++y) {
    const int filter = std::uint8_t(filtered[y * (stride + 1)]);
    for (std::size_t i = 0; i < stride; ++i) {
      const int raw = std::uint8_t(filtered[y * (stride + 1) + 1 + i]);
      const int a = i >= 4 ? px(y, i - 4) : 0;
      const int b = y > 0 ? px(y - 1, i) : 0;
      const int c = (i >= 4 && y > 0) ? px(y - 1, i - 4) : 0;
      int predicted = 0;
      switch (filter) {
        case 0: predicted = 0; break;
        case 1: predicted = a; break;
        case 2: predicted = b; break;
        case 3: predicted = (a + b) / 2; break;
        case 4: {
          const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
          predicted = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
          break;
        }
        default: fail("window icon uses an unknown PNG filter");
      }
      out[y * stride + i] = char((raw + predicted) & 0xFF);
    }
  }
  return out;
}

std::string content_type(const fs::path& path) {
  const std::string ext = path.extension().string();
  if (ext == ".html") return "text/html";
  if (ext == ".css") return "text/css";
  if (ext == ".js") return "text/javascript";
  fail("unexpected file in the page build: " + path.string());
}

std::string c_string(const std::string& text) {
  std::string out = "\"";
  for (char ch : text) {
    if (ch == '"' || ch == '\\') out += '\\';
    out += ch;
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: lanternfold-asset-table DIST_DIR WINDOW_ICON_PNG OUTPUT.cpp\n";
    return 2;
  }
  const fs::path dist = argv[1];
  const fs::path output = argv[3];

  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(dist)) {
    if (entry.is_regular_file()) files.push_back(fs::relative(entry.path(), dist));
  }
  std::optional<fs::path> script, stylesheet;
  for (const fs::path& file : files) {
    const std::string name = file.generic_string();
    const bool hashed = name.starts_with("assets/index-");
    if (name == "index.html") continue;
    if (hashed && file.extension() == ".js" && !script) {
      script = file;
    } else if (hashed && file.extension() == ".css" && !stylesheet) {
      stylesheet = file;
    } else {
      fail("the page build must hold exactly index.html, one assets/index-*.css and one assets/index-*.js; found " +
           name);
    }
  }
  if (!script || !stylesheet || files.size() != 3) fail("the page build is incomplete in " + dist.string());

  const std::string page = read_all(dist / "index.html");
  for (const fs::path* asset : {&*script, &*stylesheet}) {
    if (page.find("\"/" + asset->generic_string() + "\"") == std::string::npos) {
      fail("index.html does not name /" + asset->generic_string());
    }
  }
  // Every script element must load from a file: the policy allows no inline script.
  for (std::size_t at = page.find("<script"); at != std::string::npos; at = page.find("<script", at + 1)) {
    const std::size_t end = page.find('>', at);
    if (page.substr(at, end - at).find(" src=") == std::string::npos) fail("index.html holds an inline script");
  }

  const std::string script_bytes = read_all(dist / *script);
  const std::string icon = decode_rgba_png(read_all(argv[2]), 32);

  struct Entry {
    std::string path, type, symbol, raw;
  };
  const std::vector<Entry> entries = {
      {"/index.html", content_type("index.html"), "lanternfold_asset_page", page},
      {"/" + stylesheet->generic_string(), content_type(*stylesheet), "lanternfold_asset_stylesheet",
       read_all(dist / *stylesheet)},
      {"/" + script->generic_string(), content_type(*script), "lanternfold_asset_script", script_bytes},
      {"", "", "lanternfold_window_icon", icon},
  };

  std::string cpp = "// Generated by lanternfold-asset-table. Do not edit.\n#include \"platform/assets.hpp\"\n\n";
  for (const Entry& entry : entries) {
    const fs::path blob = output.string() + "." + entry.symbol + ".z";
    const std::string packed = deflate(entry.raw);
    write_all(blob, packed);
    cpp += "extern \"C\" const unsigned char " + entry.symbol + "[];\n";
    cpp += "__asm__(\".section .rodata\\n.balign 16\\n.globl " + entry.symbol + "\\n" + entry.symbol +
           ":\\n.incbin \\\"" + blob.string() + "\\\"\\n.byte 0\\n.previous\\n\");\n";
    cpp += "static constexpr std::size_t " + std::string(entry.symbol) + "_size = " + std::to_string(packed.size()) +
           ";\n";
    cpp += "static constexpr std::size_t " + std::string(entry.symbol) +
           "_raw_size = " + std::to_string(entry.raw.size()) + ";\n\n";
  }
  cpp += "namespace platform {\n\nlib::AssetSet embedded_assets() {\n  lib::AssetSet set;\n";
  for (std::size_t i = 0; i < 3; ++i) {
    const Entry& e = entries[i];
    cpp += "  set.assets.push_back(lib::EmbeddedAsset{" + c_string(e.path) + ", " + c_string(e.type) + ", " + e.symbol +
           ", " + e.symbol + "_size, " + e.symbol + "_raw_size});\n";
  }
  cpp += "  set.script_hash = " + c_string(sha256_source(script_bytes)) + ";\n";
  cpp +=
      "  set.window_icon = lib::EmbeddedAsset{\"\", \"\", lanternfold_window_icon, lanternfold_window_icon_size, "
      "lanternfold_window_icon_raw_size};\n";
  cpp += "  return set;\n}\n\n}  // namespace platform\n";
  write_all(output, cpp);
  return 0;
}
