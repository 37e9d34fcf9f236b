#include "kiv-store/auth.hpp"

#include <fmt/format.h>

#include <pqxx/pqxx>

#include "kiv-store/columns.hpp"
#include "kiv-store/rows.hpp"
#include "kiv-store/savepoint.hpp"
#include "log/log.hpp"

namespace kiv::store {

namespace {

std::optional<std::string> optional_uuid(const std::optional<core::Uuid>& id) {
  if (!id) return std::nullopt;
  return id->to_string();
}

}  // namespace

Outcome<void> insert_audit_log(pqxx::transaction_base& tx, const std::optional<core::Uuid>& user_id,
                               const std::optional<core::Uuid>& device_id, std::string_view action,
                               const json::Value& detail) {
  try {
    tx.exec_params(
        "INSERT INTO audit_logs (user_id, device_id, action, detail) VALUES ($1, $2, $3, $4::jsonb)",
        optional_uuid(user_id), optional_uuid(device_id), std::string(action), detail.dump());
    return {};
  } catch (...) {
    return std::unexpected(current_database_error());
  }
}

Outcome<void> insert_challenge(pqxx::transaction_base& tx, const core::Uuid& id, const core::Uuid& device_id,
                               std::span<const std::uint8_t> challenge, std::int64_t ttl_seconds) {
  try {
    tx.exec_params(
        "INSERT INTO auth_challenges (id, device_id, challenge, expires_at) "
        "VALUES ($1, $2, $3, now() + make_interval(secs => $4))",
        uuid_param(id), uuid_param(device_id), bytes_param(challenge), static_cast<double>(ttl_seconds));
    return {};
  } catch (...) {
    return std::unexpected(current_database_error());
  }
}

Outcome<std::optional<ConsumedChallenge>> consume_challenge(pqxx::transaction_base& tx,
                                                            const core::Uuid& id) {
  try {
    auto rows = tx.exec_params(
        "UPDATE auth_challenges SET consumed_at = now() "
        "WHERE id = $1 AND consumed_at IS NULL AND expires_at > now() "
        "RETURNING id, device_id, challenge, expires_at",
        uuid_param(id));
    if (rows.empty()) return std::nullopt;
    const auto& r = rows[0];
    return ConsumedChallenge{read_uuid(r[0]), read_uuid(r[1]), read_bytes(r[2]), read_time(r[3])};
  } catch (...) {
    return std::unexpected(current_database_error());
  }
}

Outcome<std::optional<NewSession>> insert_session(pqxx::transaction_base& tx, const core::Uuid& device_id,
                                                  const TokenHash& hash, std::int32_t ttl_hours) {
  try {
    auto rows = tx.exec_params(
        "INSERT INTO device_sessions (id, device_id, token_hash, expires_at) "
        "VALUES ($1, $2, $3, now() + make_interval(hours => $4)) RETURNING id, expires_at",
        uuid_param(core::new_id()), uuid_param(device_id), bytes_param(hash), ttl_hours);
    if (rows.empty()) return std::nullopt;
    return NewSession{read_uuid(rows[0][0]), read_time(rows[0][1])};
  } catch (...) {
    return std::unexpected(current_database_error());
  }
}

Outcome<void> mark_device_seen(pqxx::transaction_base& tx, const core::Uuid& device_id) {
  try {
    tx.exec_params("UPDATE devices SET last_seen_at = now() WHERE id = $1", uuid_param(device_id));
    return {};
  } catch (...) {
    return std::unexpected(current_database_error());
  }
}

Outcome<std::optional<UserRow>> find_live_user(pqxx::transaction_base& tx, const core::Uuid& id) {
  try {
    static const std::string sql =
        fmt::format("SELECT {} FROM users WHERE id = $1 AND deleted_at IS NULL", kUserColumns);
    auto rows = tx.exec_params(sql, uuid_param(id));
    if (rows.empty()) return std::nullopt;
    return user_row_from(rows[0]);
  } catch (...) {
    return std::unexpected(current_database_error());
  }
}

Outcome<void> revoke_session(pqxx::transaction_base& tx, const core::Uuid& session_id) {
  try {
    tx.exec_params("UPDATE device_sessions SET revoked_at = now() WHERE id = $1 AND revoked_at IS NULL",
                   uuid_param(session_id));
    return {};
  } catch (...) {
    return std::unexpected(current_database_error());
  }
}

Outcome<DeviceRow> upsert_device(pqxx::transaction_base& tx, const DeviceUpsert& d) {
  static const std::string sql = fmt::format(
      "INSERT INTO devices (id, user_id, name, platform, public_key, fingerprint, status, capabilities, "
      "os_version, app_version) VALUES ($1, $2, $3, $4, $5, $6, 'trusted', $7::jsonb, $8, $9) "
      "ON CONFLICT (public_key) DO UPDATE SET name = EXCLUDED.name, platform = EXCLUDED.platform, "
      "capabilities = EXCLUDED.capabilities, os_version = EXCLUDED.os_version, app_version = "
      "EXCLUDED.app_version "
      "RETURNING {}",
      kDeviceColumns);
  try {
    auto rows = tx.exec_params(sql, uuid_param(core::new_id()), uuid_param(d.user_id), d.name, d.platform,
                               bytes_param(d.public_key), d.fingerprint, d.capabilities.dump(), d.os_version,
                               d.app_version);
    if (rows.empty())
      return std::unexpected(Failure(core::ErrorKind::storage("device upsert returned no row")));
    return device_row_from(rows[0]);
  } catch (...) {
    return std::unexpected(current_database_error());
  }
}

Outcome<std::vector<DeviceRow>> list_user_devices(pqxx::transaction_base& tx, const core::Uuid& user_id) {
  static const std::string sql =
      fmt::format("SELECT {} FROM devices WHERE user_id = $1 ORDER BY created_at ASC", kDeviceColumns);
  try {
    auto rows = tx.exec_params(sql, uuid_param(user_id));
    std::vector<DeviceRow> out;
    out.reserve(rows.size());
    for (const auto& r : rows) out.push_back(device_row_from(r));
    return out;
  } catch (...) {
    return std::unexpected(current_database_error());
  }
}

Outcome<std::optional<RevokedDevice>> revoke_user_device(pqxx::transaction_base& tx,
                                                         const core::Uuid& device_id,
                                                         const core::Uuid& user_id) {
  static const std::string sql = fmt::format(
      "UPDATE devices SET status = 'revoked', revoked_at = COALESCE(revoked_at, now()) "
      "WHERE id = $1 AND user_id = $2 AND status <> 'revoked' RETURNING {}",
      kDeviceColumns);
  try {
    auto rows = tx.exec_params(sql, uuid_param(device_id), uuid_param(user_id));
    if (rows.empty()) return std::nullopt;
    RevokedDevice out{device_row_from(rows[0]), 0};
    auto ended = tx.exec_params(
        "UPDATE device_sessions SET revoked_at = now() WHERE device_id = $1 AND revoked_at IS NULL",
        uuid_param(device_id));
    out.sessions_revoked = static_cast<std::uint64_t>(ended.affected_rows());
    return out;
  } catch (...) {
    return std::unexpected(current_database_error());
  }
}

void write_audit_log(pqxx::dbtransaction& tx, const std::optional<core::Uuid>& user_id,
                     const std::optional<core::Uuid>& device_id, std::string_view action,
                     const json::Value& detail) {
  Outcome<void> written;
  try {
    Savepoint audit(tx, "audit_log");
    written = insert_audit_log(tx, user_id, device_id, action, detail);
    if (written) audit.release();
  } catch (...) {
    written = std::unexpected(current_database_error());
  }
  if (!written)
    log::get("kiv-server")->warn("audit write failed error={} action={}", written.error().text(), action);
}

}  // namespace kiv::store
