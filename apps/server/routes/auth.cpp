/*
 * Answers the login routes: a device asks for a challenge, sends back its signature over it, and
 * receives a session token that logout later revokes. Each handler is a coroutine that does its
 * database work through store::run and turns the result into a response. Failures noticed early,
 * such as random bytes that could not be drawn, are held back until the device has been checked,
 * so the order of the checks decides which error the client sees.
 */
#include "server/routes/auth.hpp"

#include <algorithm>
#include <climits>
#include <optional>
#include <span>
#include <string>

#include "json/api.hpp"
#include "kiv-core/base64.hpp"
#include "kiv-identity/codec.hpp"
#include "kiv-identity/proof.hpp"
#include "kiv-identity/token.hpp"
#include "kiv-identity/verify.hpp"
#include "kiv-store/login.hpp"
#include "kiv-store/run.hpp"
#include "server/error.hpp"

namespace kiv::server {

namespace {

// The device's status must parse and be trusted.
std::optional<CentreApiError> untrusted_refusal(const store::DeviceRow& device) {
  auto status = core::parse_device_status(device.status);
  // A stored status that does not parse is answered by its own error kind, not as an untrusted
  // device.
  if (!status) return CentreApiError::from_error_kind(status.error());
  if (*status != core::DeviceStatus::Trusted)
    return CentreApiError::make(core::Kind::Forbidden, "device is not trusted");
  return std::nullopt;
}

// The checks of a login after the device was read, in their order: status, key, signature, challenge,
// Ed25519, fingerprint.
std::optional<CentreApiError> login_refusal(const store::DeviceRow& device,
                                            const store::ConsumedChallenge& challenge,
                                            std::string_view signature_text) {
  // The first failing check gives the answer, so reordering these changes what a client is told.
  if (auto refused = untrusted_refusal(device)) return refused;
  auto key = identity::public_key_bytes(device.id, device.public_key);
  if (!key) return CentreApiError::from_error(key.error());
  auto signature = identity::decode_signature(signature_text);
  if (!signature) return CentreApiError::from_error(signature.error());
  auto secret = identity::challenge_bytes(challenge.id, challenge.challenge);
  if (!secret) return CentreApiError::from_error(secret.error());
  if (auto verified = identity::verify_challenge_signature(*key, device.id, *secret, *signature); !verified)
    return CentreApiError::from_error(verified.error());
  // The fingerprint is recomputed from the stored key, so a row whose two columns disagree opens
  // no session. As a storage error it is logged, and the client reads only "internal error".
  if (identity::compute_fingerprint(*key) != device.fingerprint)
    return CentreApiError::from_error_kind(
        core::ErrorKind::storage("device fingerprint does not match its public key"));
  return std::nullopt;
}

// Session lifetimes beyond the 32-bit range are clamped to it.
std::int32_t session_hours(std::int64_t hours) {
  // The default of 720 passes unchanged; 3000000000 would become 2147483647 instead of wrapping to
  // a negative number.
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(hours, INT32_MIN, INT32_MAX));
}

json::Value session_detail(const store::DeviceRow& device) {
  return json::Value{{"device_name", device.name}, {"platform", device.platform}};
}

// The answer of a verification that did not open a session, and of one that did.
http::Response login_answer(const store::LoginOutcome& outcome, const std::optional<CentreApiError>& refusal,
                            std::string token) {
  using O = store::LoginOutcome;
  // One message covers all three cases, so the client is not told which applied.
  if (std::holds_alternative<O::ChallengeUnknown>(outcome.value))
    return CentreApiError::make(core::Kind::Unauthorized, "challenge is unknown, expired or already used")
        .into_response();
  if (std::holds_alternative<O::DeviceGone>(outcome.value))
    return CentreApiError::make(core::Kind::Unauthorized, "device no longer exists").into_response();
  // The refusal is dereferenced without a test: the check in verify_challenge sets it whenever it
  // returns false, and Refused must come from nowhere else.
  if (std::holds_alternative<O::Refused>(outcome.value)) return refusal->into_response();
  if (const auto* failed = std::get_if<O::Failed>(&outcome.value)) return failure_answer(failed->error);
  if (std::holds_alternative<O::UserGone>(outcome.value))
    return CentreApiError::make(core::Kind::Unauthorized, "user no longer exists").into_response();
  // Opened is the one outcome left here. An alternative added to the variant needs its own branch
  // above, or std::get throws.
  const auto& opened = std::get<O::Opened>(outcome.value);
  auto summary = store::device_summary_from_row(opened.device);
  if (!summary) return failure_answer(summary.error());
  sync::SessionResponse reply{.session_token = std::move(token),
                              .expires_at = opened.session.expires_at,
                              .device = std::move(*summary),
                              .user = sync::UserSummary{opened.user.id, opened.user.display_name}};
  return http::Response::json(json::to_text(reply));
}

}  // namespace

// The parameters are taken by value because the coroutine's frame must own them across the
// co_await.
Answer issue_challenge(CentreState state, sync::ChallengeRequest body) {
  // The challenge is drawn first; its failure is answered only after the device's checks.
  auto drawn = identity::random_challenge();
  const auto challenge_id = core::new_id();
  const auto ttl = state.config->challenge_ttl_seconds;
  std::vector<std::uint8_t> bytes;
  // A view into bytes, which must therefore stay alive and unresized until the database work is
  // done. It stays empty when the draw failed, and the store is still asked, so that an unknown or
  // untrusted device is reported ahead of that failure.
  std::optional<std::span<const std::uint8_t>> challenge;
  if (drawn) {
    bytes.assign(drawn->begin(), drawn->end());
    challenge = bytes;
  }
  const auto device_id = body.device_id;
  auto issued = co_await store::run(*state.db, [&](pqxx::dbtransaction& tx) {
    return store::issue_login_challenge(tx, device_id, challenge_id, challenge, ttl);
  });
  if (!issued) co_return failure_answer(issued.error());
  if (!issued->device) co_return CentreApiError::make(core::Kind::NotFound, "unknown device").into_response();
  if (auto refused = untrusted_refusal(*issued->device)) co_return refused->into_response();
  if (!drawn) co_return CentreApiError::from_error(drawn.error()).into_response();

  // The reply's expiry: now plus the lifetime in whole seconds.
  auto expires_at = core::now_utc();
  expires_at.seconds += ttl;
  sync::ChallengeResponse reply{.challenge_id = challenge_id,
                                .challenge = core::encode_base64(std::string_view(
                                    reinterpret_cast<const char*>(bytes.data()), bytes.size())),
                                .expires_at = expires_at};
  co_return http::Response::json(json::to_text(reply));
}

// Opens a session when the signed challenge holds. The token is made before the database work and
// only its hash goes into the grant; the text leaves in the reply of an opened session and is
// dropped for every other outcome.
Answer verify_challenge(CentreState state, sync::VerifyRequest body) {
  auto token = identity::new_session_token();
  store::SessionGrant grant{{}, session_hours(state.config->session_ttl_hours)};
  if (token) grant.token_hash = token->hash;
  const bool can_open = token.has_value();
  std::optional<CentreApiError> refusal;
  // The checks run inside the login's unit of work, after the challenge is used up.
  store::LoginProofCheck check = [&](const store::DeviceRow& device,
                                     const store::ConsumedChallenge& challenge) {
    // The check can only return yes or no to the store, so the reason travels out through this
    // captured variable. It is assigned afresh on each call.
    refusal = login_refusal(device, challenge, body.signature);
    // A failed token draw is reported only once the proof itself holds. The grant has no hash in
    // that case, so the check must not pass.
    if (!refusal && !can_open) refusal = CentreApiError::from_error(token.error());
    return !refusal;
  };
  const auto challenge_id = body.challenge_id;
  // The lambda captures locals by reference; they live in the coroutine's frame, which stays in
  // place while the co_await is suspended.
  auto outcome = co_await store::run(*state.db, [&](pqxx::dbtransaction& tx) {
    return store::complete_login(tx, challenge_id, check, grant, session_detail);
  });
  if (!outcome) co_return failure_answer(outcome.error());
  // The refusal goes along because the Refused outcome is answered from it.
  co_return login_answer(*outcome, refusal, token ? std::move(token->text) : std::string());
}

// Revokes the session the request came with; success is answered with an empty LogoutResponse, and
// a failure goes through the shared answer helper.
Answer logout_session(CentreState state, Session session) {
  auto revoked =
      co_await store::run(*state.db, [&](pqxx::dbtransaction& tx) { return store::log_out(tx, session); });
  co_return answer(std::move(revoked), [] { return sync::LogoutResponse{}; });
}

}  // namespace kiv::server
