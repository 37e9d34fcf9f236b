/*
 * Runs the SQL for challenges, sessions, devices and audit rows on a transaction that the caller
 * owns; nothing here commits. The statement functions wrap their work in catch_database_errors, so
 * an exception from libpqxx or from a column reader comes back as the Outcome's error. Expiry is
 * set and tested with the database's now(), never this process's clock. A lookup or update that
 * matches no row gives none, which callers must tell apart from an error.
 */
#include "kiv-store/auth.hpp"

#include <fmt/format.h>

#include <pqxx/pqxx>

#include "kiv-store/columns.hpp"
#include "kiv-store/pg_values.hpp"
#include "kiv-store/rows.hpp"
#include "kiv-store/savepoint.hpp"
#include "log/log.hpp"

namespace kiv::store {

Outcome<void> insert_audit_log(pqxx::transaction_base& tx, const std::optional<core::Uuid>& user_id,
                               const std::optional<core::Uuid>& device_id, std::string_view action,
                               const json::Value& detail) {
  // The exception becomes a value, but PostgreSQL still holds the transaction as aborted after a
  // failed statement. A caller that must carry on needs the savepoint of write_audit_log.
  return catch_database_errors([&]() -> Outcome<void> {
    tx.exec_params(
        "INSERT INTO audit_logs (user_id, device_id, action, detail) VALUES ($1, $2, $3, $4::jsonb)",
        optional_uuid_param(user_id), optional_uuid_param(device_id), std::string(action), detail.dump());
    return {};
  });
}

Outcome<void> insert_challenge(pqxx::transaction_base& tx, const core::Uuid& id, const core::Uuid& device_id,
                               std::span<const std::uint8_t> challenge, std::int64_t ttl_seconds) {
  return catch_database_errors([&]() -> Outcome<void> {
    // make_interval takes its seconds as double precision, hence the cast; the hours in
    // insert_session are an integer and need none.
    tx.exec_params(
        "INSERT INTO auth_challenges (id, device_id, challenge, expires_at) "
        "VALUES ($1, $2, $3, now() + make_interval(secs => $4))",
        uuid_param(id), uuid_param(device_id), bytes_param(challenge), static_cast<double>(ttl_seconds));
    return {};
  });
}

Outcome<std::optional<ConsumedChallenge>> consume_challenge(pqxx::transaction_base& tx,
                                                            const core::Uuid& id) {
  return catch_database_errors([&]() -> Outcome<std::optional<ConsumedChallenge>> {
    // Test and mark are one statement, so a challenge is consumed at most once: a concurrent
    // second UPDATE waits for the row and then no longer matches. The expiry is exclusive: with a
    // lifetime of 60 seconds from 12:00:00, a transaction whose now() is 12:01:00 gets none.
    auto rows = tx.exec_params(
        "UPDATE auth_challenges SET consumed_at = now() "
        "WHERE id = $1 AND consumed_at IS NULL AND expires_at > now() "
        "RETURNING id, device_id, challenge, expires_at",
        uuid_param(id));
    if (rows.empty()) return std::nullopt;
    // Columns are read by position, so the RETURNING list must keep the member order of
    // ConsumedChallenge.
    return read_row<ConsumedChallenge>(rows[0]);
  });
}

Outcome<std::optional<NewSession>> insert_session(pqxx::transaction_base& tx, const core::Uuid& device_id,
                                                  const TokenHash& hash, std::int32_t ttl_hours) {
  return catch_database_errors([&]() -> Outcome<std::optional<NewSession>> {
    auto rows = tx.exec_params(
        "INSERT INTO device_sessions (id, device_id, token_hash, expires_at) "
        "VALUES ($1, $2, $3, now() + make_interval(hours => $4)) RETURNING id, expires_at",
        uuid_param(core::new_id()), uuid_param(device_id), bytes_param(hash), ttl_hours);
    if (rows.empty()) return std::nullopt;
    return NewSession{read_uuid(rows[0][0]), read_time(rows[0][1])};
  });
}

Outcome<DeviceRow> upsert_device(pqxx::transaction_base& tx, const DeviceUpsert& d) {
  // On a known public key the new id is dropped, and the stored id, user_id, fingerprint and
  // status stay, so a revoked device remains revoked. The versions are overwritten even by NULL
  // when the caller gives none.
  static const std::string sql = fmt::format(
      "INSERT INTO devices (id, user_id, name, platform, public_key, fingerprint, status, capabilities, "
      "os_version, app_version) VALUES ($1, $2, $3, $4, $5, $6, 'trusted', $7::jsonb, $8, $9) "
      "ON CONFLICT (public_key) DO UPDATE SET name = EXCLUDED.name, platform = EXCLUDED.platform, "
      "capabilities = EXCLUDED.capabilities, os_version = EXCLUDED.os_version, app_version = "
      "EXCLUDED.app_version "
      "RETURNING {}",
      kDeviceColumns);
  return catch_database_errors([&]() -> Outcome<DeviceRow> {
    auto rows = tx.exec_params(sql, uuid_param(core::new_id()), uuid_param(d.user_id), d.name, d.platform,
                               bytes_param(d.public_key), d.fingerprint, d.capabilities.dump(), d.os_version,
                               d.app_version);
    // Insert and DO UPDATE both return their row, so an empty result is an error here and not a
    // none.
    if (rows.empty())
      return std::unexpected(Failure(core::ErrorKind::storage("device upsert returned no row")));
    return read_row<DeviceRow>(rows[0]);
  });
}

Outcome<std::vector<DeviceRow>> list_user_devices(pqxx::transaction_base& tx, const core::Uuid& user_id) {
  static const std::string sql =
      fmt::format("SELECT {} FROM devices WHERE user_id = $1 ORDER BY created_at ASC", kDeviceColumns);
  return catch_database_errors([&]() -> Outcome<std::vector<DeviceRow>> {
    // A user without devices gives an empty vector, not an error.
    auto rows = tx.exec_params(sql, uuid_param(user_id));
    std::vector<DeviceRow> out;
    out.reserve(rows.size());
    for (const auto& r : rows) out.push_back(read_row<DeviceRow>(r));
    return out;
  });
}

Outcome<std::optional<RevokedDevice>> revoke_user_device(pqxx::transaction_base& tx,
                                                         const core::Uuid& device_id,
                                                         const core::Uuid& user_id) {
  static const std::string sql = fmt::format(
      "UPDATE devices SET status = 'revoked', revoked_at = COALESCE(revoked_at, now()) "
      "WHERE id = $1 AND user_id = $2 AND status <> 'revoked' RETURNING {}",
      kDeviceColumns);
  return catch_database_errors([&]() -> Outcome<std::optional<RevokedDevice>> {
    // The user_id condition is the ownership check; another user's device looks the same as an
    // unknown or already revoked one.
    auto rows = tx.exec_params(sql, uuid_param(device_id), uuid_param(user_id));
    if (rows.empty()) return std::nullopt;
    RevokedDevice out{read_row<DeviceRow>(rows[0]), 0};
    // Filtering by device alone is enough because the update above has proved the owner. Sessions
    // revoked earlier keep their time and are not counted: of three sessions with one already
    // revoked, the count is 2. Expiry is not looked at, so expired sessions count too.
    auto ended = tx.exec_params(
        "UPDATE device_sessions SET revoked_at = now() WHERE device_id = $1 AND revoked_at IS NULL",
        uuid_param(device_id));
    out.sessions_revoked = static_cast<std::uint64_t>(ended.affected_rows());
    return out;
  });
}

void write_audit_log(pqxx::dbtransaction& tx, const std::optional<core::Uuid>& user_id,
                     const std::optional<core::Uuid>& device_id, std::string_view action,
                     const json::Value& detail) {
  // Without the savepoint a failed insert would abort the caller's whole transaction. The caller
  // gets no sign of the failure beyond the log line.
  auto written =
      in_savepoint(tx, "audit_log", [&] { return insert_audit_log(tx, user_id, device_id, action, detail); });
  if (!written)
    log::get("kiv-server")->warn("audit write failed error={} action={}", written.error().text(), action);
}

}  // namespace kiv::store
