/*
 * Verifies minisign signatures with libsodium. The key and signature arrive as Base64 of their
 * files' text; each is decoded and split into lines, and its second line is decoded into a
 * fixed-size binary record of algorithm tag, key id and key or signature. verify_minisign requires
 * the two key ids to match, checks the signature over the data (or over its BLAKE2b digest for the
 * "ED" tag), then checks the global signature over the signature bytes followed by the trusted
 * comment. Only after both pass does it answer the comment. ensure_sodium initialises libsodium
 * lazily before any Base64 or signing call.
 */
#include "updater/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "base/utf8.h"

namespace falavia::updater {
namespace {

constexpr std::size_t kKeyIdBytes = 8;
// The decoded key line: a two-byte algorithm tag, the key id, then the raw Ed25519 key, so 2 + 8 +
// 32 bytes.
constexpr std::size_t kPublicKeyFileBytes = 2 + kKeyIdBytes + crypto_sign_PUBLICKEYBYTES;  // 42
// The decoded signature line has the same layout with a 64-byte signature: 2 + 8 + 64.
constexpr std::size_t kSignatureFileBytes = 2 + kKeyIdBytes + crypto_sign_BYTES;          // 74
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

struct PublicKey {
  std::array<unsigned char, kKeyIdBytes> key_id{};
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> key{};
};

struct Signature {
  // Set for the "ED" tag: the 64-byte BLAKE2b digest of the data was signed, not the data itself.
  bool prehashed = false;
  std::array<unsigned char, kKeyIdBytes> key_id{};
  std::array<unsigned char, crypto_sign_BYTES> signature{};
  std::string trusted_comment;
  // Covers the signature bytes followed by the trusted comment, so the comment cannot be altered
  // without failing verification.
  std::array<unsigned char, crypto_sign_BYTES> global_signature{};
};

std::string_view trim(std::string_view s) {
  const char* ws = " \t\r\n";
  auto b = s.find_first_not_of(ws);
  // Empty or all-white-space input gives an empty view rather than a bad substring.
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

// Lines split at "\n"; a carriage return before the line feed is dropped.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto nl = text.find('\n');
    auto line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

// Rejects both bad Base64 and a wrong decoded length, so the fixed-count copies that follow never
// read past the buffer.
std::optional<std::string> decode_exact(std::string_view text, std::size_t size) {
  auto bytes = decode_base64(text);
  if (!bytes || bytes->size() != size) return std::nullopt;
  return std::move(*bytes);
}

std::optional<PublicKey> parse_public_key(std::string_view text) {
  auto lines = split_lines(text);
  if (lines.size() < 2) return std::nullopt;
  auto bin = decode_exact(lines[1], kPublicKeyFileBytes);
  if (!bin) return std::nullopt;
  std::string_view alg(bin->data(), 2);
  // A key accepts either tag, since the same key checks both kinds of signature.
  if (alg != "Ed" && alg != "ED") return std::nullopt;
  PublicKey pk;
  std::copy_n(bin->data() + 2, kKeyIdBytes, pk.key_id.begin());
  std::copy_n(bin->data() + 2 + kKeyIdBytes, pk.key.size(), pk.key.begin());
  return pk;
}

std::optional<Signature> parse_signature(std::string_view text) {
  auto lines = split_lines(text);
  // Expected lines: untrusted comment, signature record, "trusted comment: ..." and the global
  // signature.
  if (lines.size() < 4) return std::nullopt;
  auto bin = decode_exact(lines[1], kSignatureFileBytes);
  if (!bin) return std::nullopt;
  Signature sig;
  std::string_view alg(bin->data(), 2);
  if (alg == "ED") {
    sig.prehashed = true;
  } else if (alg != "Ed") {
    return std::nullopt;
  }
  std::copy_n(bin->data() + 2, kKeyIdBytes, sig.key_id.begin());
  std::copy_n(bin->data() + 2 + kKeyIdBytes, sig.signature.size(), sig.signature.begin());
  if (!lines[2].starts_with(kTrustedPrefix)) return std::nullopt;
  sig.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  auto global = decode_exact(lines[3], crypto_sign_BYTES);
  if (!global) return std::nullopt;
  std::copy_n(global->data(), sig.global_signature.size(), sig.global_signature.begin());
  return sig;
}

bool ensure_sodium() {
  // A function-local static, so sodium_init runs only once and its outcome, failure included, is
  // reused by every later call.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

}  // namespace

Result<std::string> decode_base64(std::string_view text) {
  if (!ensure_sodium()) return fail("libsodium could not be initialised");
  text = trim(text);
  // Every 4 Base64 characters yield at most 3 bytes; the extra 3 are slack, e.g. 8 characters get
  // an 9-byte buffer for at most 6 bytes.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t len = 0;
  const char* end = nullptr;
  // Decoding must consume the whole trimmed text; stopping early at a stray character counts as
  // invalid.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                        nullptr, &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return fail(kInvalidMinisign);
  }
  out.resize(len);
  return out;
}

std::string encode_base64(std::string_view in) {
  ensure_sodium();
  std::string out(sodium_base64_ENCODED_LEN(in.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes(in), in.size(), sodium_base64_VARIANT_ORIGINAL);
  // sodium_base64_ENCODED_LEN includes room for the NUL that sodium_bin2base64 writes.
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

Result<std::string> verify_minisign(std::string_view data, std::string_view signature_base64,
                             std::string_view pubkey_base64) {
  if (!ensure_sodium()) return fail("libsodium could not be initialised");

  auto key_text = decode_base64(pubkey_base64);
  if (!key_text || !is_valid_utf8(*key_text)) return fail(kInvalidMinisign);
  auto key = parse_public_key(*key_text);
  if (!key) return fail(kInvalidMinisign);

  auto sig_text = decode_base64(signature_base64);
  if (!sig_text) return fail(kInvalidMinisign);
  if (!is_valid_utf8(*sig_text)) {
    return fail(
        "The signature is not decodable as UTF-8 text; it must be the contents of the package's "
        "signature file (.minisig), given as a string");
  }
  auto sig = parse_signature(*sig_text);
  if (!sig) return fail(kInvalidMinisign);

  // Checked before any signature work so a wrong key gets its own message rather than a plain
  // verification failure.
  if (sig->key_id != key->key_id) return fail(kKeyIdMismatch);

  std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
  std::string_view signed_bytes = data;
  // The digest is the full crypto_generichash_BYTES_MAX (64 bytes) length, matching how prehashed
  // signatures are made.
  if (sig->prehashed) {
    crypto_generichash(digest.data(), digest.size(), bytes(data), data.size(), nullptr, 0);
    signed_bytes = std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size());
  }
  if (crypto_sign_verify_detached(sig->signature.data(), bytes(signed_bytes), signed_bytes.size(),
                                  key->key.data()) != 0) {
    return fail(kVerificationFailed);
  }

  std::string global(reinterpret_cast<const char*>(sig->signature.data()), sig->signature.size());
  global += sig->trusted_comment;
  if (crypto_sign_verify_detached(sig->global_signature.data(), bytes(global), global.size(),
                                  key->key.data()) != 0) {
    return fail(kVerificationFailed);
  }
  return std::move(sig->trusted_comment);
}

}  // namespace falavia::updater
