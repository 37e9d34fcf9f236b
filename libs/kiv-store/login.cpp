/*
 * Issues login challenges, trades a consumed one for a session, and ends sessions, all inside the
 * caller's transaction. complete_login consumes the challenge first and hands the rest to
 * open_session, whose two savepoints decide how much survives a failure: the first protects the
 * consumption, the second the session row as well. Expected endings and most late database
 * failures come back as LoginOutcome values, while an Outcome error means the login as a whole did
 * not happen.
 */
#include "kiv-store/login.hpp"

#include <fmt/format.h>

#include <pqxx/pqxx>

#include "kiv-store/columns.hpp"
#include "kiv-store/live_notice.hpp"
#include "kiv-store/pg_values.hpp"
#include "kiv-store/savepoint.hpp"

namespace kiv::store {

namespace {

// last_seen_at = now() for the device; the row count is not checked.
Outcome<void> mark_device_seen(pqxx::transaction_base& tx, const core::Uuid& device_id) {
  return catch_database_errors([&]() -> Outcome<void> {
    tx.exec_params("UPDATE devices SET last_seen_at = now() WHERE id = $1", uuid_param(device_id));
    return {};
  });
}

// The user unless soft-deleted.
Outcome<std::optional<UserRow>> find_live_user(pqxx::transaction_base& tx, const core::Uuid& id) {
  return catch_database_errors([&]() -> Outcome<std::optional<UserRow>> {
    static const std::string sql =
        fmt::format("SELECT {} FROM users WHERE id = $1 AND deleted_at IS NULL", kUserColumns);
    auto rows = tx.exec_params(sql, uuid_param(id));
    // A soft-deleted user and a missing one look the same to the caller.
    if (rows.empty()) return std::nullopt;
    return read_row<UserRow>(rows[0]);
  });
}

// revoked_at = now() on the session unless already revoked.
Outcome<void> revoke_session(pqxx::transaction_base& tx, const core::Uuid& session_id) {
  return catch_database_errors([&]() -> Outcome<void> {
    // The revoked_at condition keeps the time of the first revocation; a repeated logout changes
    // no row and still succeeds.
    tx.exec_params("UPDATE device_sessions SET revoked_at = now() WHERE id = $1 AND revoked_at IS NULL",
                   uuid_param(session_id));
    return {};
  });
}

// Leaves the device at most kMaxOpenChallenges - 1 open challenges, the newest.
Outcome<void> make_room_for_challenge(pqxx::dbtransaction& tx, const core::Uuid& device_id) {
  return catch_database_errors([&]() -> Outcome<void> {
    // Taken before the delete so that issuers for one device go one at a time. Without it, two
    // that each saw seven open challenges would delete none and leave nine.
    lock_entity(tx, lock_space::kDeviceChallenges, device_id.to_string());
    // OFFSET skips the newest seven by expiry and the rest are deleted: with eight open, one goes
    // and the coming insert makes eight again; with seven or fewer, none goes. The id breaks ties
    // between equal expiry times.
    tx.exec_params(
        "DELETE FROM auth_challenges WHERE id IN (SELECT id FROM auth_challenges WHERE device_id = $1 AND "
        "consumed_at IS NULL AND expires_at > now() ORDER BY expires_at DESC, id DESC OFFSET $2)",
        uuid_param(device_id), static_cast<std::int64_t>(kMaxOpenChallenges - 1));
    return {};
  });
}

}  // namespace

Outcome<IssuedChallenge> issue_login_challenge(pqxx::dbtransaction& tx, const core::Uuid& device_id,
                                               const core::Uuid& challenge_id,
                                               std::optional<std::span<const std::uint8_t>> challenge,
                                               std::int64_t ttl_seconds) {
  auto device = find_device(tx, device_id);
  if (!device) return std::unexpected(std::move(device.error()));
  IssuedChallenge out{std::move(*device), false};
  // The device goes back with stored still false, so the caller can tell an unknown device from
  // one that got no challenge.
  if (!out.device || out.device->status != "trusted" || !challenge) return out;
  if (auto room = make_room_for_challenge(tx, device_id); !room)
    return std::unexpected(std::move(room.error()));
  if (auto stored = insert_challenge(tx, challenge_id, device_id, *challenge, ttl_seconds); !stored)
    return std::unexpected(std::move(stored.error()));
  out.stored = true;
  return out;
}

namespace {

// Everything after the consumption; a failure rolls back to the savepoint that `kept` marks.
LoginOutcome open_session(pqxx::dbtransaction& tx, const ConsumedChallenge& challenge,
                          const LoginProofCheck& check, const SessionGrant& grant,
                          const std::function<json::Value(const DeviceRow&)>& audit_detail) {
  // Returning without release undoes what follows this point, but not the consumption, which came
  // before it.
  Savepoint consumed(tx, "login_consumed");
  auto found = find_device(tx, challenge.device_id);
  if (!found) return {LoginOutcome::Failed{std::move(found.error())}};
  if (!*found) {
    consumed.release();
    return {LoginOutcome::DeviceGone{}};
  }
  auto device = std::move(**found);
  // The check runs on a challenge already spent, so a refused proof cannot be tried again with the
  // same one.
  if (!check(device, challenge)) {
    consumed.release();
    return {LoginOutcome::Refused{}};
  }
  auto session = insert_session(tx, device.id, grant.token_hash, grant.ttl_hours);
  if (!session) return {LoginOutcome::Failed{std::move(session.error())}};
  // A missing row is reported as a database failure, since there is no session to hand out.
  if (!*session)
    return {LoginOutcome::Failed{
        StoreError::from_database(pg::Error{"the device session insert returned no row", {}, {}})}};
  consumed.release();

  // The session row stays whatever follows.
  Savepoint opened(tx, "login_opened");
  // A failure from here undoes at most the last-seen update, so Failed can be returned with the
  // session row in place.
  if (auto seen = mark_device_seen(tx, device.id); !seen)
    return {LoginOutcome::Failed{std::move(seen.error())}};
  auto user = find_live_user(tx, device.user_id);
  if (!user) return {LoginOutcome::Failed{std::move(user.error())}};
  opened.release();
  // Tested after the release, so the last-seen time stays even when the user is gone; no audit row
  // is written in that case.
  if (!*user) return {LoginOutcome::UserGone{}};
  write_audit_log(tx, (*user)->id, device.id, "session.created", audit_detail(device));
  return {LoginOutcome::Opened{std::move(**session), std::move(device), std::move(**user)}};
}

}  // namespace

Outcome<LoginOutcome> complete_login(pqxx::dbtransaction& tx, const core::Uuid& challenge_id,
                                     const LoginProofCheck& check, const SessionGrant& grant,
                                     const std::function<json::Value(const DeviceRow&)>& audit_detail) {
  auto consumed = consume_challenge(tx, challenge_id);
  if (!consumed) return std::unexpected(std::move(consumed.error()));
  if (!*consumed) return LoginOutcome{LoginOutcome::ChallengeUnknown{}};
  // A savepoint statement that fails throws: the connection is gone and nothing of this login is kept.
  return catch_database_errors([&]() -> Outcome<LoginOutcome> {
    auto out = open_session(tx, **consumed, check, grant, audit_detail);
    // A deadlock runs the whole login again, the consumption included.
    if (auto* failed = std::get_if<LoginOutcome::Failed>(&out.value);
        failed && failed->error.is_transaction_rollback())
      return std::unexpected(std::move(failed->error));
    // Any other Failed travels as a value rather than as this Outcome's error, which is how the
    // spent challenge is kept.
    return out;
  });
}

Outcome<void> log_out(pqxx::dbtransaction& tx, const AuthSession& session) {
  // On failure neither the audit row nor the notice is written.
  if (auto revoked = revoke_session(tx, session.session_id); !revoked) return revoked;
  write_audit_log(tx, session.user_id, session.device_id, "session.revoked", json::Value::object());
  // Only the session id is set, so the notice means this one session; a device id would stand for
  // all sessions of the device.
  RevokedNotice notice{session.user_id, std::nullopt, session.session_id};
  return notify_live(tx, notice);
}

}  // namespace kiv::store
