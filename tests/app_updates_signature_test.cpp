/*
 * Tests app_updates::verify_signature with keys made by testing_support::SigningKey. It covers
 * which key and signature forms are accepted, that a signature lacking its trusted comment or
 * global signature is refused with kind Signature, and how a failing signature library start is
 * reported.
 */
#include "app_updates_signature.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/signing_key.hpp"

namespace {

using testing_support::base64;
using testing_support::SigningKey;

TEST(AppUpdateSignature, KeyFormsAccepted) {
  const SigningKey key('\x33');
  const std::string data = "payload";
  const std::string signature = key.signature_file(data);
  const std::string key_file = "untrusted comment: minisign public key\n" + key.public_line() + "\n";
  // Three key forms (the bare public line, a key file with its untrusted comment line, and base64
  // of that file) each meet the signature as text and as base64, so six pairs must verify.
  for (const auto& form : {key.public_line(), key_file, base64(key_file)}) {
    EXPECT_TRUE(app_updates::verify_signature(data, signature, form)) << form;
    EXPECT_TRUE(app_updates::verify_signature(data, base64(signature), form)) << form;
  }
  // The trusted comment is required: without it (or without its global signature) nothing verifies.
  const std::string without_comment = signature.substr(0, signature.find("\ntrusted comment: ") + 1);
  // Searching from size() - 2 skips the trailing newline, so the cut falls before the last line
  // and drops only the global signature, keeping the trusted comment.
  const std::string without_global = signature.substr(0, signature.rfind('\n', signature.size() - 2) + 1);
  for (const auto& stripped : {without_comment, without_global}) {
    for (const auto& form : {stripped, base64(stripped)}) {
      const auto refused = app_updates::verify_signature(data, form, key.public_line());
      ASSERT_FALSE(refused) << form;
      EXPECT_EQ(refused.error().description, "The update signature has no trusted comment");
      EXPECT_EQ(refused.error().kind, app_updates::UpdateErrorKind::Signature);
    }
  }
  // A prehashed signature verifies too, and fails once a single letter of the data changes.
  const std::string prehashed = key.signature_file(data, "t", true);
  EXPECT_TRUE(app_updates::verify_signature(data, prehashed, key.public_line()));
  EXPECT_FALSE(app_updates::verify_signature("payloaD", prehashed, key.public_line()));
  // A key that cannot be parsed is refused with kind Signature.
  const auto bad_key = app_updates::verify_signature(data, signature, "!!!");
  ASSERT_FALSE(bad_key);
  EXPECT_EQ(bad_key.error().kind, app_updates::UpdateErrorKind::Signature);
}

// libsodium's start answers -1 on failure and 0 or 1 (already started) otherwise; only a failed
// start refuses, and with its own kind, so the command reports its own failure code.
TEST(AppUpdateSignature, SignatureLibraryThatCannotStart) {
  const SigningKey key('\x44');
  const std::string data = "payload";
  const std::string signature = key.signature_file(data);
  struct Case {
    int (*start)();
    bool verifies;
  };
  // Unary + turns each capture-less lambda into the plain function pointer that Case holds.
  for (const Case& c :
       {Case{+[] { return 0; }, true}, Case{+[] { return 1; }, true}, Case{+[] { return -1; }, false}}) {
    const app_updates::ScopedSignatureLibraryStartForTesting start(c.start);
    const auto verified = app_updates::verify_signature(data, signature, key.public_line());
    // On failure the stream prints c.start()'s return value, which tells the cases apart.
    EXPECT_EQ(verified.has_value(), c.verifies) << c.start();
    if (!verified) {
      EXPECT_EQ(verified.error().kind, app_updates::UpdateErrorKind::Other);
      EXPECT_EQ(verified.error().description, "Unable to initialise the signature library");
    }
  }
  // With the scoped override gone, verification succeeds again.
  EXPECT_TRUE(app_updates::verify_signature(data, signature, key.public_line()));
}

}  // namespace
