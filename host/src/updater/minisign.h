// Verification of minisign signatures (public key and signature files as the
// minisign tool writes them), with libsodium.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace falavia::updater {

inline constexpr const char* kInvalidMinisign = "Invalid encoding in minisign data";
inline constexpr const char* kKeyIdMismatch =
    "The signature was created with a different key than the one provided";
inline constexpr const char* kVerificationFailed = "The signature verification failed";

// `pubkey_base64`: Base64 of a public key file's text; `signature_base64`:
// Base64 of a .minisig file's text. Both "Ed" (data signed directly) and "ED"
// (its BLAKE2b-512 hash signed) are accepted; the trusted comment is checked
// too, and answered when everything verifies.
Result<std::string> verify_minisign(std::string_view data, std::string_view signature_base64,
                             std::string_view pubkey_base64);

// Standard Base64 (with padding), surrounding white space ignored.
Result<std::string> decode_base64(std::string_view text);
std::string encode_base64(std::string_view bytes);

}  // namespace falavia::updater
