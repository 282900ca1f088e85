#pragma once
// Minisign key pairs made by tests, and the signature files minisign would write with them.
#include <sodium.h>

#include <array>
#include <string>
#include <string_view>

namespace testing_support {

// Standard base64 with padding, as minisign writes it.
std::string base64(std::string_view bytes);

// A minisign key pair made for one test.
struct SigningKey {
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_key{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret_key{};
  std::string key_id;

  explicit SigningKey(char id_byte);

  // The key line of a minisign public key file.
  std::string public_line() const;

  std::string sign_raw(std::string_view message) const;

  // The text of a minisign signature file, with its trusted comment and global signature; the
  // pre-hashed form ("ED", minisign's default) signs the BLAKE2b-512 digest of the data.
  std::string signature_file(std::string_view data, const std::string& trusted = "timestamp:0\tfile:app",
                             bool prehashed = false) const;
};

}  // namespace testing_support
