/*
 * Reads identity rows and creates the owner on first use, turning what the database throws into an
 * Outcome error. The two session lookups share session_of and differ in statement name and locking
 * clause; finding no row gives an empty optional, not an error. ensure_owner_user reads, tries an
 * insert and reads again, so racing callers need no lock of their own.
 */
#include "kiv-store/identity.hpp"

#include <fmt/format.h>

#include <pqxx/pqxx>

#include "kiv-store/columns.hpp"
#include "kiv-store/pg_values.hpp"

namespace kiv::store {

namespace {

// Lets database exceptions through, so it has to be called inside catch_database_errors, as
// ensure_owner_user does.
std::optional<UserRow> read_owner(pqxx::transaction_base& tx) {
  static const std::string sql =
      fmt::format("SELECT {} FROM users WHERE is_owner = true LIMIT 1", kUserColumns);
  auto rows = tx.exec(sql);
  if (rows.empty()) return std::nullopt;
  return read_row<UserRow>(rows[0]);
}

// The session of a token hash by a statement whose first eight columns are those of kSessionQuery.
Outcome<std::optional<AuthSession>> session_of(pqxx::transaction_base& tx, const std::string& name,
                                               const std::string& sql, const TokenHash& hash) {
  return catch_database_errors([&]() -> Outcome<std::optional<AuthSession>> {
    auto rows = exec_prepared_statement(tx, name, sql, bytes_param(hash));
    if (rows.empty()) return std::nullopt;
    // Columns are read by position: a change to the select list of kSessionQuery must be matched
    // here. The hash is not selected but copied from the argument.
    const auto& r = rows[0];
    return AuthSession{read_uuid(r[0]), read_time(r[1]), read_uuid(r[2]),
                       read_text(r[3]), read_text(r[4]), read_text(r[5]),
                       read_uuid(r[6]), read_text(r[7]), hash};
  });
}

}  // namespace

Outcome<std::optional<AuthSession>> find_session_by_token_hash(pqxx::transaction_base& tx,
                                                               const TokenHash& hash) {
  static const std::string sql = fmt::format("{} LIMIT 1", kSessionQuery);
  return session_of(tx, "kiv_find_session", sql, hash);
}

Outcome<std::optional<AuthSession>> hold_session_by_token_hash(pqxx::dbtransaction& tx,
                                                               const TokenHash& hash) {
  // OF s limits the lock to the session row; the joined device and user rows are not held.
  static const std::string sql = fmt::format("{} LIMIT 1 FOR SHARE OF s", kSessionQuery);
  return session_of(tx, "kiv_hold_session", sql, hash);
}

Outcome<std::optional<DeviceRow>> find_device(pqxx::transaction_base& tx, const core::Uuid& id) {
  static const std::string sql = fmt::format("SELECT {} FROM devices WHERE id = $1", kDeviceColumns);
  return catch_database_errors([&]() -> Outcome<std::optional<DeviceRow>> {
    auto rows = tx.exec_params(sql, uuid_param(id));
    if (rows.empty()) return std::nullopt;
    return read_row<DeviceRow>(rows[0]);
  });
}

Outcome<UserRow> ensure_owner_user(pqxx::transaction_base& tx, std::string_view display_name) {
  static const std::string insert = fmt::format(
      "INSERT INTO users (id, display_name, is_owner) VALUES ($1, $2, true) ON CONFLICT DO NOTHING RETURNING "
      "{}",
      kUserColumns);
  return catch_database_errors([&]() -> Outcome<UserRow> {
    if (auto owner = read_owner(tx)) return std::move(*owner);
    auto rows = tx.exec_params(insert, uuid_param(core::new_id()), std::string(display_name));
    // No row back means ON CONFLICT DO NOTHING skipped the insert. Under READ COMMITTED the next
    // read has a fresh snapshot and can see the row that won.
    if (!rows.empty()) return read_row<UserRow>(rows[0]);
    // Another owner row appeared since the first read.
    if (auto owner = read_owner(tx)) return std::move(*owner);
    return std::unexpected(Failure(core::ErrorKind::storage("owner row could not be created")));
  });
}

}  // namespace kiv::store
