#pragma once
// Login challenges and bearer session tokens. The centre keeps only a token's hash; the token text is
// handed to the device once and must never be logged or put into an error message.

#include <string>
#include <string_view>

#include "kiv-core/error.hpp"
#include "kiv-identity/proof.hpp"

namespace kiv::identity {

struct SessionToken {
  std::string text;  // 43 characters of unpadded standard base64 over 32 random bytes
  TokenHash hash;    // hash_session_token(text), the value stored in device_sessions.token_hash
};

// 32 bytes from the secure random source (written padded, 44 characters, by the challenge route).
// Internal "csprng unavailable: {}" when the source fails.
core::Result<Challenge> random_challenge();

// SHA-256 over session_token_context immediately followed by the token's bytes as given (no trimming).
TokenHash hash_session_token(std::string_view token);

// A fresh token and its hash; Internal "csprng unavailable: {}" when the source fails.
core::Result<SessionToken> new_session_token();

}  // namespace kiv::identity
