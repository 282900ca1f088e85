/*
 * Checks a minisign signature of update data with libsodium, refusing with a text for each way the
 * key or signature is malformed. `verify_signature` starts libsodium through a replaceable start
 * function, then parses the public key, whether given as a key line, a key file or the base64 of a
 * key file. It then takes the signature file (or its base64), matches the algorithm tag and key
 * id, and verifies the Ed25519 signature over the data or its BLAKE2b-512 digest. Last it checks
 * the global signature over the signature bytes joined with the trusted comment. The test scope
 * swaps the start function atomically and puts the previous one back when destroyed.
 */
#include "app_updates_signature.hpp"

#include <fmt/format.h>
#include <sodium.h>

#include <array>
#include <atomic>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "support/unicode.hpp"

namespace app_updates {

namespace {

// Key files and signature files both open with a line that begins with this text; the line is free
// text and is never verified.
constexpr std::string_view kUntrustedCommentPrefix = "untrusted comment:";
constexpr std::string_view kNotBase64Message = "The update signature is not valid base64";

// The start function is read on every check, so a test scope can swap it at any time; the
// function-local static is set up on first use.
std::atomic<int (*)()>& library_start() {
  static std::atomic<int (*)()> start{&sodium_init};
  return start;
}

// sodium_init() answers -1 when libsodium cannot start, 0 when it starts and 1 when it had
// started before; it locks by itself, so every check may call it and a failed start is retried.
bool signature_library_started() {
  return library_start().load()() >= 0;
}

std::unexpected<UpdateError> refuse(std::string description) {
  return std::unexpected(UpdateError{UpdateErrorKind::Signature, std::move(description)});
}

constexpr std::size_t kKeyIdBytes = 8;

std::optional<std::string> decode_base64(std::string_view text) {
  // Base64 never decodes to more bytes than its text, so a buffer the size of the input is always
  // enough; it is cut to the decoded length below. With no ignored characters and no end pointer,
  // the whole text must be base64.
  std::string out(text.size(), '\0');
  std::size_t length = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

// The lines of a key or signature file, without CR before LF and without blank lines at the end.
std::vector<std::string_view> text_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (true) {
    // On the last line `find` gives npos and `substr` takes the rest. Example: "a\r\nb\n\n" gives
    // "a", "b" and "", and the trailing blank line is dropped.
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  while (!lines.empty() && support::is_blank(lines.back())) lines.pop_back();
  return lines;
}

struct PublicKey {
  std::array<unsigned char, kKeyIdBytes> id{};
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> key{};
};

// Prints the id from its last byte to its first, two upper-case hex digits per byte: bytes 01 02 …
// 08 print as "0807060504030201".
std::string hex_key_id(const unsigned char* id) {
  std::string out;
  for (std::size_t i = kKeyIdBytes; i-- > 0;) out += fmt::format("{:02X}", id[i]);
  return out;
}

// `depth` allows a decoded key file to be unwrapped only at the top level, so base64 nested inside
// base64 is not followed. The key line itself is decoded at any depth.
std::expected<PublicKey, UpdateError> parse_public_key(std::string_view text, int depth = 0) {
  text = support::trim(text);
  if (text.starts_with(kUntrustedCommentPrefix)) {
    const auto lines = text_lines(text);
    if (lines.size() < 2) return refuse("The updater public key file holds no key line");
    return parse_public_key(lines[1], depth + 1);
  }
  const auto bytes = decode_base64(text);
  if (!bytes) return refuse("The updater public key is not valid base64");
  if (depth == 0 && bytes->starts_with(kUntrustedCommentPrefix)) {
    if (!support::is_valid_utf8(*bytes)) return refuse("The updater public key is not valid text");
    return parse_public_key(*bytes, depth + 1);
  }
  // Key layout: the two-byte tag "Ed", the eight-byte key id, then the Ed25519 public key.
  if (bytes->size() != 2 + kKeyIdBytes + crypto_sign_PUBLICKEYBYTES || !bytes->starts_with("Ed")) {
    return refuse("The updater public key is not an Ed25519 minisign key");
  }
  PublicKey key;
  std::memcpy(key.id.data(), bytes->data() + 2, kKeyIdBytes);
  std::memcpy(key.key.data(), bytes->data() + 2 + kKeyIdBytes, crypto_sign_PUBLICKEYBYTES);
  return key;
}

bool ed25519_verify(std::string_view signature, std::string_view message, const PublicKey& key) {
  return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.data()),
                                     reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                                     key.key.data()) == 0;
}

}  // namespace

std::expected<void, UpdateError> verify_signature(std::string_view data, std::string_view signature,
                                                  std::string_view public_key) {
  // Nothing is parsed or verified until libsodium has started.
  if (!signature_library_started()) {
    return std::unexpected(UpdateError{UpdateErrorKind::Other, "Unable to initialise the signature library"});
  }
  const auto key = parse_public_key(public_key);
  if (!key) return std::unexpected(key.error());

  std::string text;
  // Text that is not UTF-8 is left untrimmed and goes straight to base64 decoding.
  const std::string_view trimmed = support::is_valid_utf8(signature) ? support::trim(signature) : signature;
  if (trimmed.starts_with(kUntrustedCommentPrefix)) {
    text = std::string(trimmed);
  } else {
    const auto decoded = decode_base64(trimmed);
    if (!decoded) return refuse(std::string(kNotBase64Message));
    if (!support::is_valid_utf8(*decoded)) return refuse("The update signature is not valid text");
    text = *decoded;
  }
  const auto lines = text_lines(text);
  auto malformed = [] { return refuse("The update signature is not a minisign signature"); };
  if (lines.size() < 2 || !lines[0].starts_with(kUntrustedCommentPrefix)) return malformed();
  const auto raw = decode_base64(support::trim(lines[1]));
  if (!raw) return refuse(std::string(kNotBase64Message));
  // Signature layout: a two-byte tag, the eight-byte key id, then the Ed25519 signature; any other
  // length is refused.
  if (raw->size() != 2 + kKeyIdBytes + crypto_sign_BYTES) return malformed();
  const std::string_view algorithm(raw->data(), 2);
  // With "Ed" the signature covers the data itself; with "ED" it covers the digest computed below.
  if (algorithm != "Ed" && algorithm != "ED") return malformed();
  const auto* key_id = reinterpret_cast<const unsigned char*>(raw->data() + 2);
  // The key id is compared before any signature check, so a package signed with another key is
  // reported with both ids.
  if (std::memcmp(key_id, key->id.data(), kKeyIdBytes) != 0) {
    return refuse(fmt::format("The update was signed with another key (key id {}, expected {})", hex_key_id(key_id),
                              hex_key_id(key->id.data())));
  }
  const std::string_view signature_bytes(raw->data() + 2 + kKeyIdBytes, crypto_sign_BYTES);

  bool valid = false;
  if (algorithm == "ED") {
    // Pre-hashed: the signature covers the BLAKE2b-512 digest of the package.
    std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
    // The largest output size and no key give unkeyed BLAKE2b-512.
    crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                       nullptr, 0);
    valid = ed25519_verify(signature_bytes,
                           std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()), *key);
  } else {
    valid = ed25519_verify(signature_bytes, data, *key);
  }
  if (!valid) return refuse("The update package signature does not verify");

  // The trusted comment (and its global signature over the signature and the comment) is part of
  // every signature minisign writes; one without it is not accepted.
  constexpr std::string_view kTrusted = "trusted comment: ";
  // Trailing blank lines were dropped already, so exactly four lines must remain: the untrusted
  // comment, the signature, the trusted comment and the global signature.
  if (lines.size() < 4 || !lines[2].starts_with(kTrusted)) return refuse("The update signature has no trusted comment");
  if (lines.size() > 4) return malformed();
  const std::string_view comment = lines[2].substr(kTrusted.size());
  const auto global = decode_base64(support::trim(lines[3]));
  if (!global) return refuse(std::string(kNotBase64Message));
  if (global->size() != crypto_sign_BYTES) return malformed();
  // The global signature covers the raw signature bytes followed by the comment text without its
  // prefix.
  std::string signed_comment(signature_bytes);
  signed_comment.append(comment);
  if (!ed25519_verify(*global, signed_comment, *key)) {
    return refuse("The trusted comment of the update signature does not verify");
  }
  return {};
}

// `exchange` returns the function in force, and the destructor restores it, so nested scopes
// unwind in reverse order.
ScopedSignatureLibraryStartForTesting::ScopedSignatureLibraryStartForTesting(int (*start)())
    : previous_(library_start().exchange(start)) {}

ScopedSignatureLibraryStartForTesting::~ScopedSignatureLibraryStartForTesting() {
  library_start().store(previous_);
}

}  // namespace app_updates
