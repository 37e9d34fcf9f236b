#pragma once
// This device's key as the command line holds it: the identity read back with its signing key, the
// platform and name a new identity gets, and the texts shown for the key.

#include <filesystem>
#include <string>
#include <string_view>

#include "kiv-core/enums.hpp"
#include "kiv-core/error.hpp"
#include "kiv-home/identity.hpp"
#include "kiv-identity/signing.hpp"

namespace kiv::cli {

struct DeviceSecret {
  home::Identity identity;
  identity::SigningKey key;
};

// identity.json and the key rebuilt from its `secret`. Failures: those of load_identity, or "stored
// device secret is invalid; run `kiv init --force`" above the decoding error.
core::Result<DeviceSecret> load_device_secret(const std::filesystem::path& home);

// HOSTNAME when set and valid UTF-8, else COMPUTERNAME likewise; the value taken is returned
// untrimmed when it is not blank, else "kiv-device".
std::string default_device_name();

// The 32-byte public key in padded standard base64 (44 characters).
std::string public_key_text(const identity::SigningKey& key);

}  // namespace kiv::cli
