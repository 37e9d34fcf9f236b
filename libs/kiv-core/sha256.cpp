/*
 * Computes SHA-256 through libsodium, over one contiguous text or over pieces fed to a heap-held
 * state, and turns digests into hex.
 */
#include "kiv-core/sha256.hpp"

#include <sodium.h>

namespace kiv::core {

std::array<std::uint8_t, 32> sha256(std::string_view bytes) {
  // Ties the array size to the library's, so a mismatch fails the build instead of overrunning
  // `digest`.
  static_assert(crypto_hash_sha256_BYTES == 32);
  std::array<std::uint8_t, 32> digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  return digest;
}

std::string sha256_hex(std::string_view bytes) {
  const auto digest = sha256(bytes);
  return to_hex(digest.data(), digest.size());
}

std::string to_hex(const std::uint8_t* data, std::size_t size) {
  // sodium_bin2hex writes two digits per byte and a NUL: 32 bytes need 65 characters, of which 64
  // stay.
  std::string out(size * 2 + 1, '\0');
  sodium_bin2hex(out.data(), out.size(), data, size);
  out.pop_back();  // the terminating NUL
  return out;
}

Sha256Stream::Sha256Stream() : state_(new crypto_hash_sha256_state) {
  crypto_hash_sha256_init(state_.get());
}
Sha256Stream::~Sha256Stream() = default;

void Sha256Stream::Free::operator()(crypto_hash_sha256_state* state) const {
  // Deleting needs the complete type, which the header only declares.
  delete state;
}

void Sha256Stream::update(std::string_view piece) {
  crypto_hash_sha256_update(state_.get(), reinterpret_cast<const unsigned char*>(piece.data()), piece.size());
}

std::string Sha256Stream::finish_hex() {
  std::array<std::uint8_t, 32> digest{};
  // Finalizing uses up the state, so no piece may follow.
  crypto_hash_sha256_final(state_.get(), digest.data());
  return to_hex(digest.data(), digest.size());
}

}  // namespace kiv::core
