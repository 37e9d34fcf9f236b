#pragma once
// A device's login and logout, each one unit of work: issuing a challenge to a trusted device,
// consuming it to open a session, and ending a session. Run them with store::run.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <variant>

#include "json/value.hpp"
#include "kiv-store/auth.hpp"
#include "kiv-store/identity.hpp"
#include "pg/pqxx_fwd.hpp"

namespace kiv::store {

// Open (unused, unexpired) challenges a device may hold at once: a new one beyond them replaces the
// oldest, so asking without end fills no table.
inline constexpr std::size_t kMaxOpenChallenges = 8;

struct IssuedChallenge {
  std::optional<DeviceRow> device;  // none: no such device
  bool stored = false;              // the challenge row was written (only for a trusted device)
};

// Looks the device up and, when its status is "trusted" and there is a challenge, stores it expiring
// `ttl_seconds` after the database's now(), in place of the device's oldest open one when it holds
// kMaxOpenChallenges already (issuers of one device queue on a lock for this). Expired ones are left to
// the housekeeping.
Outcome<IssuedChallenge> issue_login_challenge(pqxx::dbtransaction& tx, const core::Uuid& device_id,
                                               const core::Uuid& challenge_id,
                                               std::optional<std::span<const std::uint8_t>> challenge,
                                               std::int64_t ttl_seconds);

// What a verification came to. The challenge stays consumed in every case but ChallengeUnknown.
struct LoginOutcome {
  struct ChallengeUnknown {};  // unknown, expired or already used
  struct DeviceGone {};
  struct Refused {};   // the proof check said no
  struct UserGone {};  // the session row was written
  struct Failed {      // a database failure after the challenge was consumed
    Failure error;
  };
  struct Opened {
    NewSession session;
    DeviceRow device;  // as read before the last-seen update
    UserRow user;
  };
  std::variant<ChallengeUnknown, DeviceGone, Refused, UserGone, Failed, Opened> value;
};

// The checks between reading the device and opening its session (status, signature, fingerprint);
// true lets the login go on.
using LoginProofCheck = std::function<bool(const DeviceRow& device, const ConsumedChallenge& challenge)>;

struct SessionGrant {
  TokenHash token_hash{};
  std::int32_t ttl_hours = 0;
};

// Consumes the challenge, reads its device, runs the check, then stores the session, marks the device
// seen, reads its owner and writes the audit row "session.created" with `audit_detail(device)`. A
// database failure after the consumption ends the login with what came before it kept.
Outcome<LoginOutcome> complete_login(pqxx::dbtransaction& tx, const core::Uuid& challenge_id,
                                     const LoginProofCheck& check, const SessionGrant& grant,
                                     const std::function<json::Value(const DeviceRow&)>& audit_detail);

// Logout: revokes the session unless already revoked, writes the audit row "session.revoked" and sends
// the notice that ends its live sessions.
Outcome<void> log_out(pqxx::dbtransaction& tx, const AuthSession& session);

}  // namespace kiv::store
