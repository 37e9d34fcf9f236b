#include "kiv-store/identity.hpp"

#include <fmt/format.h>

#include <pqxx/pqxx>

#include "kiv-store/columns.hpp"

namespace kiv::store {

namespace {

constexpr std::string_view kSessionQuery =
    "SELECT s.id AS session_id, s.expires_at AS session_expires_at, d.id AS device_id, "
    "d.status AS device_status, d.platform AS device_platform, d.name AS device_name, "
    "u.id AS user_id, u.display_name AS user_display_name "
    "FROM device_sessions s "
    "JOIN devices d ON d.id = s.device_id "
    "JOIN users u ON u.id = d.user_id "
    "WHERE s.token_hash = $1 AND s.revoked_at IS NULL AND s.expires_at > now() "
    "AND d.status = 'trusted' AND u.deleted_at IS NULL "
    "LIMIT 1";

const std::string& owner_query() {
  static const std::string sql =
      fmt::format("SELECT {} FROM users WHERE is_owner = true LIMIT 1", kUserColumns);
  return sql;
}

const std::string& owner_insert() {
  static const std::string sql = fmt::format(
      "INSERT INTO users (id, display_name, is_owner) VALUES ($1, $2, true) ON CONFLICT DO NOTHING RETURNING "
      "{}",
      kUserColumns);
  return sql;
}

std::optional<UserRow> read_owner(pqxx::transaction_base& tx) {
  auto rows = tx.exec(owner_query());
  if (rows.empty()) return std::nullopt;
  return user_row_from(rows[0]);
}

}  // namespace

StoreResult<std::optional<AuthSession>> find_session_by_token_hash(pqxx::transaction_base& tx,
                                                                   const TokenHash& hash) {
  try {
    auto rows = tx.exec_params(std::string(kSessionQuery), bytes_param(hash));
    if (rows.empty()) return std::nullopt;
    const auto& r = rows[0];
    return AuthSession{read_uuid(r[0]), read_time(r[1]), read_uuid(r[2]),
                       read_text(r[3]), read_text(r[4]), read_text(r[5]),
                       read_uuid(r[6]), read_text(r[7]), hash};
  } catch (...) {
    return std::unexpected(current_database_error());
  }
}

StoreResult<std::optional<DeviceRow>> find_device(pqxx::transaction_base& tx, const core::Uuid& id) {
  static const std::string sql = fmt::format("SELECT {} FROM devices WHERE id = $1", kDeviceColumns);
  try {
    auto rows = tx.exec_params(sql, uuid_param(id));
    if (rows.empty()) return std::nullopt;
    return device_row_from(rows[0]);
  } catch (...) {
    return std::unexpected(current_database_error());
  }
}

StoreResult<UserRow> ensure_owner_user(pqxx::transaction_base& tx, std::string_view display_name) {
  try {
    if (auto owner = read_owner(tx)) return std::move(*owner);
    auto rows = tx.exec_params(owner_insert(), uuid_param(core::new_id()), std::string(display_name));
    if (!rows.empty()) return user_row_from(rows[0]);
    // Another owner row appeared since the first read.
    if (auto owner = read_owner(tx)) return std::move(*owner);
    return std::unexpected(StoreError::from_kind(core::ErrorKind::storage("owner row could not be created")));
  } catch (...) {
    return std::unexpected(current_database_error());
  }
}

}  // namespace kiv::store
