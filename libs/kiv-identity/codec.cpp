/*
 * Reads a key or signature from base64 text into an array of fixed size. Both decoders go through
 * one template, which reports a base64 fault before a wrong length.
 */
#include "kiv-identity/codec.hpp"

#include <algorithm>

namespace kiv::identity {

namespace {

template <std::size_t N>
core::Result<std::array<std::uint8_t, N>> decode_exact(std::string_view text, std::string_view what) {
  auto bytes = core::decode_base64(text);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  if (bytes->size() != N) {
    return core::fail(core::ErrorKind::invalid_input(fmt::format("{} must be {} bytes", what, N)));
  }
  // Starts uninitialised; the length check above ensures the copy fills all N bytes.
  std::array<std::uint8_t, N> out;
  std::ranges::copy(*bytes, out.begin());
  return out;
}

}  // namespace

core::Result<PublicKey> decode_public_key(std::string_view text) {
  return decode_exact<kPublicKeyBytes>(text, "public key");
}

core::Result<Signature> decode_signature(std::string_view text) {
  return decode_exact<kSignatureBytes>(text, "signature");
}

}  // namespace kiv::identity
