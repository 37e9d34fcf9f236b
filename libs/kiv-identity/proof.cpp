/*
 * Builds the bytes that are signed and hashed, and turns stored byte strings into fixed-size
 * arrays. Signer and verifier must get identical bytes, so the order and separators here are part
 * of the format.
 */
#include "kiv-identity/proof.hpp"

#include <algorithm>

#include "kiv-core/sha256.hpp"

namespace kiv::identity {

std::string device_auth_message(const core::Uuid& device_id, std::span<const std::uint8_t> challenge) {
  std::string message;
  // 18 for the label, 1 for the bar, 36 for the id and 1 more bar make 56; a 32-byte challenge
  // gives 88.
  message.reserve(kChallengeOffset + challenge.size());
  message += device_auth_context;
  message += '|';
  message += device_id.to_string();
  message += '|';
  // Appended with its length because raw challenge bytes may include zeros, which would end a C
  // string early.
  message.append(reinterpret_cast<const char*>(challenge.data()), challenge.size());
  return message;
}

std::string compute_fingerprint(const PublicKey& key) {
  std::string input(device_key_context);
  input.append(reinterpret_cast<const char*>(key.data()), key.size());
  const auto digest = core::sha256(input);
  // Only the first 16 of the 32 digest bytes are used, giving 32 hex digits.
  return "sha256:" + core::to_hex(digest.data(), 16);
}

core::Result<Challenge> challenge_bytes(const core::Uuid& challenge_id,
                                        std::span<const std::uint8_t> stored) {
  if (stored.size() != kChallengeBytes) {
    // The message names the id and the length but not the stored bytes, which are secret.
    return core::fail(core::ErrorKind::storage(
        fmt::format("challenge {} has a {} byte secret", challenge_id.to_string(), stored.size())));
  }
  Challenge out;
  std::ranges::copy(stored, out.begin());
  return out;
}

core::Result<PublicKey> public_key_bytes(const core::Uuid& device_id, std::span<const std::uint8_t> stored) {
  // Guards the copy below; a 31-byte value is reported, not padded.
  if (stored.size() != kPublicKeyBytes) {
    return core::fail(core::ErrorKind::storage(
        fmt::format("device {} has a {} byte public key", device_id.to_string(), stored.size())));
  }
  PublicKey out;
  std::ranges::copy(stored, out.begin());
  return out;
}

}  // namespace kiv::identity
