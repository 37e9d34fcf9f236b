#pragma once
// Base64 of the standard alphabet.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "kiv-core/error.hpp"

namespace kiv::core {

using Bytes = std::vector<std::uint8_t>;

std::string encode_base64(std::string_view bytes);  // padded
std::string encode_base64(const Bytes& bytes);      // padded
std::string encode_base64_unpadded(const Bytes& bytes);

// Strict: canonical "=" padding, no other characters, unused low bits of the last symbol zero.
// The reason on failure is one of "Invalid symbol {byte}, offset {i}.", "Invalid input length: {n}",
// "Invalid last symbol {byte}, offset {i}.", "Invalid padding".
std::expected<Bytes, std::string> decode_base64_strict(std::string_view text);
// Strict, but the text carries no padding at all.
std::expected<Bytes, std::string> decode_base64_unpadded(std::string_view text);

// Lenient: white space trimmed at both ends, then padded strict, else unpadded;
// fails with InvalidInput "invalid base64: {reason of the second attempt}".
Result<Bytes> decode_base64(std::string_view text);

}  // namespace kiv::core
