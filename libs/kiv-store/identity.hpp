#pragma once
// Identities in the centre's tables: the single owner account, device rows and the live session that
// a bearer token's hash stands for. Each function runs its statements on the connection it is given
// (one statement at a time, no transaction of its own); run them through the pool's executor.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"
#include "kiv-core/time.hpp"
#include "kiv-core/uuid.hpp"
#include "kiv-store/error.hpp"
#include "pg/pqxx_fwd.hpp"

namespace kiv::store {

using TokenHash = std::array<std::uint8_t, 32>;

// A row of `users`.
struct UserRow {
  core::Uuid id;
  std::string display_name;
  std::optional<std::string> email;
  bool is_owner = false;
  core::UtcTime created_at;
};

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

// The authenticated caller of a request: a live session of a trusted device of a user not deleted.
struct AuthSession {
  core::Uuid session_id;
  core::UtcTime session_expires_at;
  core::Uuid device_id;
  std::string device_status;    // always "trusted" here
  std::string device_platform;  // as stored
  std::string device_name;
  core::Uuid user_id;
  std::string user_display_name;
  TokenHash token_hash{};  // the digest the session was found by
};

// The session whose token hashes to `hash`: not revoked, expiring strictly after the database's now(),
// its device trusted and its user not soft-deleted; none otherwise. Reads only (no last-use update).
StoreResult<std::optional<AuthSession>> find_session_by_token_hash(pqxx::connection& conn, const TokenHash& hash);

// The device with that id, whatever its status; none when there is no such row.
StoreResult<std::optional<DeviceRow>> find_device(pqxx::connection& conn, const core::Uuid& id);

// Runs `sql`, a devices query selecting kDeviceColumns with the device id as $1, and reads at most one row.
StoreResult<std::optional<DeviceRow>> fetch_device_row(pqxx::connection& conn, std::string_view sql,
                                                       const core::Uuid& id);

// The owner row, created with `display_name` (as given) and a fresh id when there is none. An existing
// owner keeps its stored name, also when soft-deleted. Two callers racing both get the winner's row;
// Storage "owner row could not be created" when no owner can be read even after a refused insert.
StoreResult<UserRow> ensure_owner_user(pqxx::connection& conn, std::string_view display_name);

}  // namespace kiv::store
