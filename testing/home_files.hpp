#pragma once
// The saved device files a test writes into a home directory.

#include <filesystem>
#include <optional>

#include "kiv-core/error.hpp"
#include "kiv-core/time.hpp"
#include "kiv-core/uuid.hpp"
#include "kiv-home/identity.hpp"

namespace kiv::testing {

// identity.json of a Linux device named "test", enrolled as `device` when one is given.
inline core::Status save_test_identity(const std::filesystem::path& home, std::optional<core::Uuid> device) {
  home::Identity identity;
  identity.secret = "c2VjcmV0";
  identity.name = "test";
  identity.platform = "linux";
  identity.device_id = device;
  identity.created_at = core::now_utc();
  return home::save_identity(home, identity);
}

}  // namespace kiv::testing
