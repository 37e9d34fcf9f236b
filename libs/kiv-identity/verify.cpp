#include "kiv-identity/verify.hpp"

#include <sodium.h>

#include <string>

#include "kiv-identity/random.hpp"

namespace kiv::identity {

bool is_curve_point(const PublicKey& key) {
  ensure_sodium();
  // Fast path for every key a device makes: canonical, in the prime-order subgroup.
  if (crypto_core_ed25519_is_valid_point(key.data()) == 1) return true;
  // The check above also refuses small-order and mixed-order points, which are points nonetheless
  // (their signatures fail verification instead); point addition only asks that both operands decode.
  std::uint8_t sum[crypto_core_ed25519_BYTES];
  return crypto_core_ed25519_add(sum, key.data(), key.data()) == 0;
}

core::Status verify_challenge_signature(const PublicKey& key, const core::Uuid& device_id,
                                        std::span<const std::uint8_t> challenge, const Signature& signature) {
  if (challenge.size() != kChallengeBytes) {
    return core::fail(
        core::ErrorKind::invalid_input(fmt::format("challenge must be {} bytes", kChallengeBytes)));
  }
  if (!is_curve_point(key)) {
    return core::fail(core::ErrorKind::invalid_input(
        "invalid public key: signature error: Cannot decompress Edwards point"));
  }
  const std::string message = device_auth_message(device_id, challenge);
  // libsodium's verification is the strict form: canonical S, R and key not of small order,
  // and the cofactorless equation.
  if (crypto_sign_verify_detached(signature.data(), reinterpret_cast<const unsigned char*>(message.data()),
                                  message.size(), key.data()) != 0) {
    return core::fail(core::ErrorKind::unauthorized("challenge signature did not verify"));
  }
  return {};
}

}  // namespace kiv::identity
