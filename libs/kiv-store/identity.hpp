#pragma once
// Identities in the centre's tables: the single owner account, device rows and the live session that
// a bearer token's hash stands for. Each function runs its statements in the transaction it is given.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kiv-core/time.hpp"
#include "kiv-core/uuid.hpp"
#include "kiv-store/outcome.hpp"
#include "kiv-store/rows.hpp"
#include "pg/pqxx_fwd.hpp"

namespace kiv::store {

using TokenHash = std::array<std::uint8_t, 32>;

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

// The live session of a token hash ($1): the eight columns of AuthSession in its order.
inline constexpr std::string_view kSessionQuery =
    "SELECT s.id AS session_id, s.expires_at AS session_expires_at, d.id AS device_id, "
    "d.status AS device_status, d.platform AS device_platform, d.name AS device_name, "
    "u.id AS user_id, u.display_name AS user_display_name "
    "FROM device_sessions s "
    "JOIN devices d ON d.id = s.device_id "
    "JOIN users u ON u.id = d.user_id "
    "WHERE s.token_hash = $1 AND s.revoked_at IS NULL AND s.expires_at > now() "
    "AND d.status = 'trusted' AND u.deleted_at IS NULL";

// The session whose token hashes to `hash`: not revoked, expiring strictly after the database's now(),
// its device trusted and its user not soft-deleted; none otherwise. Reads only (no last-use update).
Outcome<std::optional<AuthSession>> find_session_by_token_hash(pqxx::transaction_base& tx,
                                                               const TokenHash& hash);

// find_session_by_token_hash with the session row held (FOR SHARE) to the transaction's end: every way a
// session ends (a logout, its device's revocation) updates that row, so it waits for this transaction,
// and a session ended by a transaction not yet committed is looked at again once it has.
Outcome<std::optional<AuthSession>> hold_session_by_token_hash(pqxx::dbtransaction& tx,
                                                               const TokenHash& hash);

// The device with that id, whatever its status; none when there is no such row.
Outcome<std::optional<DeviceRow>> find_device(pqxx::transaction_base& tx, const core::Uuid& id);

// The owner row, created with `display_name` (as given) and a fresh id when there is none. An existing
// owner keeps its stored name, also when soft-deleted. Two callers racing both get the winner's row;
// Storage "owner row could not be created" when no owner can be read even after a refused insert.
Outcome<UserRow> ensure_owner_user(pqxx::transaction_base& tx, std::string_view display_name);

}  // namespace kiv::store
