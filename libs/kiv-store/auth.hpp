#pragma once
// The statements of enrolment, login, logout, device listing and revocation, and the audit log. Each
// function runs in the transaction it is given (store::run, store::read).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"
#include "kiv-core/time.hpp"
#include "kiv-core/uuid.hpp"
#include "kiv-store/identity.hpp"
#include "kiv-store/outcome.hpp"

namespace kiv::store {

// Appends one audit_logs row; ids absent are stored as NULL, `detail` as jsonb.
Outcome<void> insert_audit_log(pqxx::transaction_base& tx, const std::optional<core::Uuid>& user_id,
                               const std::optional<core::Uuid>& device_id, std::string_view action,
                               const json::Value& detail);

// A challenge row expiring `ttl_seconds` after the database's now().
Outcome<void> insert_challenge(pqxx::transaction_base& tx, const core::Uuid& id, const core::Uuid& device_id,
                               std::span<const std::uint8_t> challenge, std::int64_t ttl_seconds);

struct ConsumedChallenge {
  core::Uuid id;
  core::Uuid device_id;
  std::vector<std::uint8_t> challenge;
  core::UtcTime expires_at;
};

// Marks the challenge consumed if it is open and unexpired; none when no such challenge.
Outcome<std::optional<ConsumedChallenge>> consume_challenge(pqxx::transaction_base& tx, const core::Uuid& id);

struct NewSession {
  core::Uuid id;
  core::UtcTime expires_at;
};

// A session of the device under the token's hash, expiring `ttl_hours` after the database's now().
// None when the insert returned no row.
Outcome<std::optional<NewSession>> insert_session(pqxx::transaction_base& tx, const core::Uuid& device_id,
                                                  const TokenHash& hash, std::int32_t ttl_hours);

struct DeviceUpsert {
  core::Uuid user_id;
  std::string name;      // trimmed
  std::string platform;  // a platform text
  std::vector<std::uint8_t> public_key;
  std::string fingerprint;
  json::Value capabilities;
  std::optional<std::string> os_version;
  std::optional<std::string> app_version;
};

// Inserts a trusted device, or on a known key refreshes name, platform, capabilities and versions; the
// stored row. A statement returning no row is Storage "device upsert returned no row".
Outcome<DeviceRow> upsert_device(pqxx::transaction_base& tx, const DeviceUpsert& device);

// Every device of the user, oldest first.
Outcome<std::vector<DeviceRow>> list_user_devices(pqxx::transaction_base& tx, const core::Uuid& user_id);

struct RevokedDevice {
  DeviceRow device;
  std::uint64_t sessions_revoked = 0;
};

// Marks the user's device revoked (unless it already is) and revokes every session it still holds;
// run it in a transaction. None, with nothing changed, when the user has no such unrevoked device.
Outcome<std::optional<RevokedDevice>> revoke_user_device(pqxx::transaction_base& tx,
                                                         const core::Uuid& device_id,
                                                         const core::Uuid& user_id);

// insert_audit_log inside a savepoint of its own: a failure is logged as the warning "audit write
// failed" and leaves the caller's transaction as it was.
void write_audit_log(pqxx::dbtransaction& tx, const std::optional<core::Uuid>& user_id,
                     const std::optional<core::Uuid>& device_id, std::string_view action,
                     const json::Value& detail);

}  // namespace kiv::store
