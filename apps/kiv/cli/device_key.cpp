/*
 * Turns the stored identity into a usable signing key, and supplies the default device name and
 * the text form of the public key.
 */
#include "cli/device_key.hpp"

#include "kiv-core/base64.hpp"
#include "kiv-core/env.hpp"
#include "kiv-core/text.hpp"

namespace kiv::cli {

core::Result<DeviceSecret> load_device_secret(const std::filesystem::path& home) {
  auto identity = home::load_identity(home);
  if (!identity) return core::fail(std::move(identity.error()));
  // The key is derived while the identity is still in place; both are moved out together in the
  // return below.
  auto key = identity::signing_key_from_secret(identity->secret);
  if (!key)
    return core::fail(
        std::move(key.error()).context("stored device secret is invalid; run `kiv init --force`"));
  return DeviceSecret{std::move(*identity), std::move(*key)};
}

std::string default_device_name() {
  auto name = core::env_value("HOSTNAME");
  if (!name) name = core::env_value("COMPUTERNAME");
  if (name && !core::is_blank(*name)) return std::move(*name);
  return "kiv-device";
}

std::string public_key_text(const identity::SigningKey& key) {
  const auto bytes = identity::public_key(key);
  // The view borrows `bytes`, which lives until the encoded copy has been returned.
  return core::encode_base64(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace kiv::cli
