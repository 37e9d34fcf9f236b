#include "kiv-store/identity.hpp"

#include <fmt/format.h>

#include "kiv-store/columns.hpp"
#include "kiv-store/rows.hpp"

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

constexpr std::string_view kOwnerQuery =
    "SELECT id, display_name, email, is_owner, created_at FROM users WHERE is_owner = true LIMIT 1";

constexpr std::string_view kOwnerInsert =
    "INSERT INTO users (id, display_name, is_owner) VALUES ($1, $2, true) ON CONFLICT DO NOTHING "
    "RETURNING id, display_name, email, is_owner, created_at";

}  // namespace

UserRow user_row_from(const pqxx::row& r) {
  return UserRow{read_uuid(r[0]), read_text(r[1]), read_optional_text(r[2]), r[3].as<bool>(), read_time(r[4])};
}

DeviceRow device_row_from(const pqxx::row& r) {
  return DeviceRow{read_uuid(r[0]),           read_uuid(r[1]),           read_text(r[2]),
                   read_text(r[3]),           read_bytes(r[4]),          read_text(r[5]),
                   read_text(r[6]),           read_json(r[7]),           read_optional_text(r[8]),
                   read_optional_text(r[9]),  read_optional_time(r[10]), read_time(r[11]),
                   read_optional_time(r[12])};
}

namespace {

std::optional<UserRow> read_owner(pqxx::connection& conn) {
  pqxx::nontransaction tx(conn);
  auto rows = tx.exec(std::string(kOwnerQuery));
  if (rows.empty()) return std::nullopt;
  return user_row_from(rows[0]);
}

}  // namespace

StoreResult<std::optional<AuthSession>> find_session_by_token_hash(pqxx::connection& conn, const TokenHash& hash) {
  try {
    pqxx::nontransaction tx(conn);
    auto rows = tx.exec_params(std::string(kSessionQuery), bytes_param(hash));
    if (rows.empty()) return std::nullopt;
    const auto& r = rows[0];
    return AuthSession{read_uuid(r[0]), read_time(r[1]), read_uuid(r[2]), read_text(r[3]), read_text(r[4]),
                       read_text(r[5]), read_uuid(r[6]), read_text(r[7]), hash};
  } catch (...) {
    return std::unexpected(current_database_error());
  }
}

StoreResult<std::optional<DeviceRow>> fetch_device_row(pqxx::connection& conn, std::string_view sql,
                                                       const core::Uuid& id) {
  try {
    pqxx::nontransaction tx(conn);
    auto rows = tx.exec_params(std::string(sql), uuid_param(id));
    if (rows.empty()) return std::nullopt;
    return device_row_from(rows[0]);
  } catch (...) {
    return std::unexpected(current_database_error());
  }
}

StoreResult<std::optional<DeviceRow>> find_device(pqxx::connection& conn, const core::Uuid& id) {
  static const std::string sql = fmt::format("SELECT {} FROM devices WHERE id = $1", kDeviceColumns);
  return fetch_device_row(conn, sql, id);
}

StoreResult<UserRow> ensure_owner_user(pqxx::connection& conn, std::string_view display_name) {
  try {
    if (auto owner = read_owner(conn)) return std::move(*owner);
    {
      pqxx::nontransaction tx(conn);
      auto rows = tx.exec_params(std::string(kOwnerInsert), uuid_param(core::new_id()), std::string(display_name));
      if (!rows.empty()) return user_row_from(rows[0]);
    }
    // Another owner row appeared since the first read.
    if (auto owner = read_owner(conn)) return std::move(*owner);
    return std::unexpected(StoreError::from_kind(core::ErrorKind::storage("owner row could not be created")));
  } catch (...) {
    return std::unexpected(current_database_error());
  }
}

}  // namespace kiv::store
