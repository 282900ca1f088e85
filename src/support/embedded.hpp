#pragma once
// Data compressed into the executable at build time (cmake/Embed.cmake).
#include <cstddef>
#include <string>

namespace support {

// Inflates bytes written by lanternfold-embed. Aborts on damaged data: the bytes are part of
// the executable, so a failure here is a build fault, not a user error.
std::string embedded_inflate(const unsigned char* data, std::size_t size, std::size_t raw_size);

}  // namespace support

// Declares the symbols of one embedded file for use in a .cpp file.
#define LANTERNFOLD_DECLARE_EMBEDDED(symbol) \
  extern "C" const unsigned char symbol[];   \
  extern const std::size_t symbol##_size;    \
  extern const std::size_t symbol##_raw_size
