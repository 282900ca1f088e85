/*
 * Inflates zlib data built into the executable into a string of its recorded size, aborting with
 * the zlib status when inflation fails.
 */
#include "support/embedded.hpp"

#include <zlib.h>

#include <cstdio>
#include <cstdlib>

namespace support {

std::string embedded_inflate(const unsigned char* data, std::size_t size, std::size_t raw_size) {
  std::string out(raw_size, '\0');
  uLongf out_size = raw_size;
  const int rc = uncompress(reinterpret_cast<Bytef*>(out.data()), &out_size, data, size);
  // A stream that inflates to fewer bytes than recorded counts as damaged too.
  if (rc != Z_OK || out_size != raw_size) {
    std::fprintf(stderr, "embedded data is damaged (zlib status %d)\n", rc);
    std::abort();
  }
  return out;
}

}  // namespace support
