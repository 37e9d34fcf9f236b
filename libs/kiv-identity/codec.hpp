#pragma once
// Reading the base64 texts of keys, signatures and device secrets: padded or unpadded standard base64,
// white space around the text ignored.

#include <string_view>

#include "kiv-core/base64.hpp"
#include "kiv-core/error.hpp"
#include "kiv-identity/proof.hpp"

namespace kiv::identity {

// Trims Unicode white space at both ends, then decodes canonical padded base64, else unpadded base64.
// Fails with InvalidInput "invalid base64: {}" holding the unpadded attempt's fault, one of
// "Invalid symbol {byte}, offset {i}.", "Invalid input length: {n}", "Invalid last symbol {byte}, offset
// {i}.", "Invalid padding".
core::Result<core::Bytes> decode_base64(std::string_view text);

// decode_base64, then exactly 32 bytes, else InvalidInput "public key must be 32 bytes".
// Whether the bytes are a curve point is left to verify_challenge_signature.
core::Result<PublicKey> decode_public_key(std::string_view text);

// decode_base64, then exactly 64 bytes, else InvalidInput "signature must be 64 bytes".
core::Result<Signature> decode_signature(std::string_view text);

}  // namespace kiv::identity
