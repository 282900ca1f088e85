/*
 * Produces minisign key lines and signature files with libsodium. Each SigningKey generates a
 * fresh Ed25519 pair. signature_file signs the data, or its BLAKE2b digest, and then signs that
 * signature followed by the trusted comment to form the global signature.
 */
#include "support/signing_key.hpp"

#include <gtest/gtest.h>

namespace testing_support {

std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

// The key id is eight copies of id_byte, so 'A' gives "AAAAAAAA".
SigningKey::SigningKey(char id_byte) : key_id(8, id_byte) {
  // sodium_init returns 1 when libsodium is already initialized, so only a negative result counts
  // as a failure.
  EXPECT_GE(sodium_init(), 0);
  crypto_sign_keypair(public_key.data(), secret_key.data());
}

std::string SigningKey::public_line() const {
  // This is 42 bytes before encoding: the two-byte algorithm tag, the eight-byte id and the
  // 32-byte public key.
  return base64("Ed" + key_id + std::string(reinterpret_cast<const char*>(public_key.data()), public_key.size()));
}

std::string SigningKey::sign_raw(std::string_view message) const {
  std::string signature(crypto_sign_BYTES, '\0');
  crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size(), secret_key.data());
  return signature;
}

std::string SigningKey::signature_file(std::string_view data, const std::string& trusted, bool prehashed) const {
  std::string digest(crypto_generichash_BYTES_MAX, '\0');
  crypto_generichash(reinterpret_cast<unsigned char*>(digest.data()), digest.size(),
                     reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr, 0);
  const std::string signature = sign_raw(prehashed ? std::string_view(digest) : data);
  return "untrusted comment: signature from lanternfold test key\n" +
         base64(std::string(prehashed ? "ED" : "Ed") + key_id + signature) + "\ntrusted comment: " + trusted + "\n" +
         base64(sign_raw(signature + trusted)) + "\n";
}

}  // namespace testing_support
