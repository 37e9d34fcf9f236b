#pragma once
// The centre's check of a login signature.

#include <cstdint>
#include <span>

#include "kiv-core/error.hpp"
#include "kiv-core/uuid.hpp"
#include "kiv-identity/proof.hpp"

namespace kiv::identity {

// Strict Ed25519 verification of `signature` over device_auth_message(device_id, challenge).
// Checks in this order, the first failure ends the call:
// - a challenge not of 32 bytes: InvalidInput "challenge must be 32 bytes", before the key is looked at;
// - a key that is no curve point: InvalidInput
//   "invalid public key: signature error: Cannot decompress Edwards point";
// - a signature that does not verify (non-canonical S, R or key of small order, failing equation):
//   Unauthorized "challenge signature did not verify".
core::Status verify_challenge_signature(const PublicKey& key, const core::Uuid& device_id,
                                        std::span<const std::uint8_t> challenge, const Signature& signature);

// Whether 32 bytes decode to a point of the curve (of any order).
bool is_curve_point(const PublicKey& key);

}  // namespace kiv::identity
