#pragma once
// Reading the base64 texts of public keys and signatures: core::decode_base64 (padded or unpadded, white
// space around the text ignored), then the length each must have.

#include <string_view>

#include "kiv-core/base64.hpp"
#include "kiv-core/error.hpp"
#include "kiv-identity/proof.hpp"

namespace kiv::identity {

// core::decode_base64, then exactly 32 bytes, else InvalidInput "public key must be 32 bytes".
// Whether the bytes are a curve point is left to verify_challenge_signature.
core::Result<PublicKey> decode_public_key(std::string_view text);

// core::decode_base64, then exactly 64 bytes, else InvalidInput "signature must be 64 bytes".
core::Result<Signature> decode_signature(std::string_view text);

}  // namespace kiv::identity
