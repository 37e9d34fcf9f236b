#pragma once
// Rows of `users` and `devices`, their readers, and the one conversion of a device row into the
// public device summary.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"
#include "kiv-core/error.hpp"
#include "kiv-core/time.hpp"
#include "kiv-core/uuid.hpp"
#include "kiv-sync/devices.hpp"

namespace kiv::store {

// A row of `users`, read from kUserColumns in their order.
struct UserRow {
  core::Uuid id;
  std::string display_name;
  std::optional<std::string> email;
  bool is_owner = false;
  core::UtcTime created_at;
};

inline constexpr std::string_view kUserColumns = "id, display_name, email, is_owner, created_at";

// A row of `devices`, read from kDeviceColumns in their order. Platform and status stay texts.
struct DeviceRow {
  core::Uuid id;
  core::Uuid user_id;
  std::string name;
  std::string platform;
  std::vector<std::uint8_t> public_key;
  std::string fingerprint;
  std::string status;
  json::Value capabilities;
  std::optional<std::string> os_version;
  std::optional<std::string> app_version;
  std::optional<core::UtcTime> last_seen_at;
  core::UtcTime created_at;
  std::optional<core::UtcTime> revoked_at;
};

inline constexpr std::string_view kDeviceColumns =
    "id, user_id, name, platform, public_key, fingerprint, status, capabilities, os_version, app_version, "
    "last_seen_at, created_at, revoked_at";

// The public summary of a stored device: InvalidInput "unknown platform: {}" or "unknown device
// status: {}" for a text outside its set (the platform is checked first).
std::expected<sync::DeviceSummary, core::ErrorKind> device_summary_from_row(const DeviceRow& row);

}  // namespace kiv::store
