#pragma once
// Signatures of update packages: minisign's Ed25519 signatures (legacy and pre-hashed forms, the
// trusted comment required and verified) checked with libsodium. Internal to the updater
// (src/app_updates*.cpp); the only updater code that includes libsodium.
#include <expected>
#include <string_view>

#include "app_updates.hpp"

namespace app_updates {

// Verifies a minisign signature (the signature file text, or its base64) of `data` against a
// minisign public key (the key line, the key file, or its base64). Every refusal is of the kind
// `UpdateErrorKind::Signature`, except a libsodium that cannot start (`UpdateErrorKind::Other`,
// so the command answers with its own failure code): nothing is verified without it.
[[nodiscard]] std::expected<void, UpdateError> verify_signature(std::string_view data, std::string_view signature,
                                                                std::string_view public_key);

// Replaces libsodium's start-up (`sodium_init`) for the life of the object (tests only: the real
// one cannot be made to fail).
class ScopedSignatureLibraryStartForTesting {
 public:
  explicit ScopedSignatureLibraryStartForTesting(int (*start)());
  ~ScopedSignatureLibraryStartForTesting();
  ScopedSignatureLibraryStartForTesting(const ScopedSignatureLibraryStartForTesting&) = delete;
  ScopedSignatureLibraryStartForTesting& operator=(const ScopedSignatureLibraryStartForTesting&) = delete;

 private:
  int (*previous_)();
};

}  // namespace app_updates
