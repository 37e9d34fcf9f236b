/*
 * Draws login challenges and session tokens from the secure random source and hashes tokens under
 * a fixed context prefix. Working buffers that held a token or its raw bytes are wiped before they
 * are released.
 */
#include "kiv-identity/token.hpp"

#include <sodium.h>

#include "kiv-core/base64.hpp"
#include "kiv-core/sha256.hpp"
#include "kiv-identity/random.hpp"

namespace kiv::identity {

core::Result<Challenge> random_challenge() {
  Challenge challenge;
  if (auto filled = fill_random(challenge); !filled) return std::unexpected(std::move(filled.error()));
  return challenge;
}

TokenHash hash_session_token(std::string_view token) {
  std::string input(session_token_context);
  input += token;
  const TokenHash hash = core::sha256(input);
  sodium_memzero(input.data(), input.size());
  return hash;
}

core::Result<SessionToken> new_session_token() {
  core::Bytes secret(32);
  if (auto filled = fill_random(secret); !filled) return std::unexpected(std::move(filled.error()));
  SessionToken token;
  token.text = core::encode_base64_unpadded(secret);
  sodium_memzero(secret.data(), secret.size());
  // The hash covers the base64 text, not the 32 raw bytes, so a presented token can be hashed
  // without decoding it.
  token.hash = hash_session_token(token.text);
  return token;
}

}  // namespace kiv::identity
