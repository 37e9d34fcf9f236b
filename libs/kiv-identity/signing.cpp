/*
 * Builds a device's Ed25519 key and signs login challenges with it. Both factory functions end in
 * the SigningKey constructor, which expands a 32-byte seed into the 64-byte array that the other
 * functions read. Seed copies are wiped once used, and the key's own bytes on move and
 * destruction.
 */
#include "kiv-identity/signing.hpp"

#include <sodium.h>

#include <algorithm>

#include "kiv-core/base64.hpp"
#include "kiv-identity/random.hpp"

namespace kiv::identity {

// libsodium writes through raw pointers, so arrays of any other size could be overrun; a mismatch
// stops the build.
static_assert(crypto_sign_SEEDBYTES == kSeedBytes);
static_assert(crypto_sign_SECRETKEYBYTES == 64);
static_assert(crypto_sign_PUBLICKEYBYTES == kPublicKeyBytes);
static_assert(crypto_sign_BYTES == kSignatureBytes);

SigningKey::SigningKey(const Seed& seed) {
  ensure_sodium();
  PublicKey pk;
  // Hashes the seed and wipes the intermediate hash itself.
  crypto_sign_seed_keypair(pk.data(), secret_.data(), seed.data());
}

// Moving an array copies it, so the source is zeroed to leave one holder of the secret.
SigningKey::SigningKey(SigningKey&& other) noexcept : secret_(other.secret_) {
  sodium_memzero(other.secret_.data(), other.secret_.size());
}

SigningKey::~SigningKey() {
  sodium_memzero(secret_.data(), secret_.size());
}

core::Result<SigningKey> generate_signing_key() {
  Seed seed;
  if (auto filled = fill_random(seed); !filled) return std::unexpected(std::move(filled.error()));
  SigningKey key(seed);
  sodium_memzero(seed.data(), seed.size());
  return key;
}

core::Result<SigningKey> signing_key_from_secret(std::string_view text) {
  auto bytes = core::decode_base64(text);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  if (bytes->size() != kSeedBytes) {
    const std::size_t got = bytes->size();
    // Text of the wrong length may still hold most of a real secret, so it is wiped too.
    sodium_memzero(bytes->data(), bytes->size());
    return core::fail(core::ErrorKind::invalid_input(
        fmt::format("device secret must be {} bytes, got {}", kSeedBytes, got)));
  }
  Seed seed;
  std::ranges::copy(*bytes, seed.begin());
  sodium_memzero(bytes->data(), bytes->size());
  SigningKey key(seed);
  sodium_memzero(seed.data(), seed.size());
  return key;
}

PublicKey public_key(const SigningKey& key) {
  PublicKey pk;
  // Bytes 32 to 63 already hold the public key; nothing is derived again.
  std::copy_n(key.secret_key().begin() + kSeedBytes, pk.size(), pk.begin());
  return pk;
}

std::string secret_text(const SigningKey& key) {
  // Only the seed half is written, since the public half follows from it.
  return core::encode_base64(
      std::string_view(reinterpret_cast<const char*>(key.secret_key().data()), kSeedBytes));
}

Signature sign_challenge(const SigningKey& key, const core::Uuid& device_id,
                         std::span<const std::uint8_t> challenge) {
  const std::string message = device_auth_message(device_id, challenge);
  Signature signature;
  crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size(), key.secret_key().data());
  return signature;
}

}  // namespace kiv::identity
