#pragma once
// The device's Ed25519 signing key (pure Ed25519, RFC 8032) and the signing of login challenges.
// The key lives in memory as its 32-byte seed followed by the derived public key, and is wiped when
// released. The seed is written to identity.json as `secret`, padded base64 (44 characters).

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "kiv-core/error.hpp"
#include "kiv-core/uuid.hpp"
#include "kiv-identity/proof.hpp"

namespace kiv::identity {

inline constexpr std::size_t kSeedBytes = 32;
using Seed = std::array<std::uint8_t, kSeedBytes>;

class SigningKey {
 public:
  explicit SigningKey(const Seed& seed);
  SigningKey(const SigningKey&) = delete;
  SigningKey& operator=(const SigningKey&) = delete;
  SigningKey(SigningKey&& other) noexcept;
  ~SigningKey();

  // seed || public key, the form libsodium signs with.
  const std::array<std::uint8_t, 64>& secret_key() const { return secret_; }

 private:
  std::array<std::uint8_t, 64> secret_{};
};

// A key from a fresh random seed; Internal "csprng unavailable: {}" when no random bytes can be had.
core::Result<SigningKey> generate_signing_key();

// A key from the `secret` text of identity.json: the InvalidInput error of core::decode_base64 unchanged, or
// InvalidInput "device secret must be 32 bytes, got {n}".
core::Result<SigningKey> signing_key_from_secret(std::string_view text);

PublicKey public_key(const SigningKey& key);
// The seed as padded standard base64, the `secret` member of identity.json.
std::string secret_text(const SigningKey& key);

// The Ed25519 signature over device_auth_message(device_id, challenge). Deterministic; cannot fail.
Signature sign_challenge(const SigningKey& key, const core::Uuid& device_id,
                         std::span<const std::uint8_t> challenge);

}  // namespace kiv::identity
