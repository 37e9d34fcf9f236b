#pragma once
// The byte-exact proofs that bind a device to its Ed25519 key, shared by the signer (the command line)
// and the verifier (the centre): the context labels, the signed login message and the key fingerprint.
// Changing a label makes every enrolled fingerprint, signed login or stored token hash unusable.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "kiv-core/error.hpp"
#include "kiv-core/uuid.hpp"

namespace kiv::identity {

inline constexpr std::size_t kPublicKeyBytes = 32;
inline constexpr std::size_t kSignatureBytes = 64;
inline constexpr std::size_t kChallengeBytes = 32;
inline constexpr std::size_t kTokenHashBytes = 32;

using PublicKey = std::array<std::uint8_t, kPublicKeyBytes>;
using Signature = std::array<std::uint8_t, kSignatureBytes>;
using Challenge = std::array<std::uint8_t, kChallengeBytes>;
using TokenHash = std::array<std::uint8_t, kTokenHashBytes>;

// Hashed before a public key into its fingerprint.
inline constexpr std::string_view device_key_context = "kiv-device-key-v1|";
// Heads every message a device signs at login.
inline constexpr std::string_view device_auth_context = "kiv-device-auth-v1";
// Hashed before a session or enrolment token into its stored digest.
inline constexpr std::string_view session_token_context = "kiv-session-token-v1|";

static_assert(device_key_context.size() == 18 && device_key_context.back() == '|');
static_assert(device_auth_context.size() == 18);
static_assert(session_token_context.size() == 21);

// Layout of the signed login message: label, '|', device id (36 characters), '|', challenge bytes.
inline constexpr std::size_t kChallengeOffset = device_auth_context.size() + 1 + 36 + 1;  // 56

// The bytes a device signs at login: 56 + challenge.size() bytes, the id in hyphenated lower case.
std::string device_auth_message(const core::Uuid& device_id, std::span<const std::uint8_t> challenge);

// "sha256:" and the lower-case hex of the first 16 bytes of SHA-256(device_key_context || key); 39
// characters.
std::string compute_fingerprint(const PublicKey& key);

// A stored challenge secret as 32 bytes; any other length is Storage "challenge {} has a {} byte secret".
core::Result<Challenge> challenge_bytes(const core::Uuid& challenge_id, std::span<const std::uint8_t> stored);
// A stored device key as 32 bytes; any other length is Storage "device {} has a {} byte public key".
core::Result<PublicKey> public_key_bytes(const core::Uuid& device_id, std::span<const std::uint8_t> stored);

}  // namespace kiv::identity
