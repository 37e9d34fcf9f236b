#include "server/routes/auth.hpp"

// g++ 12 reports the frame deallocation of some Asio coroutines as mismatched (a known false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <algorithm>
#include <climits>
#include <string>

#include "http/body.hpp"
#include "json/api.hpp"
#include "json/body.hpp"
#include "kiv-core/base64.hpp"
#include "kiv-identity/codec.hpp"
#include "kiv-identity/proof.hpp"
#include "kiv-identity/token.hpp"
#include "kiv-identity/verify.hpp"
#include "kiv-store/auth.hpp"
#include "kiv-store/run.hpp"
#include "server/routes/devices.hpp"
#include "server/session_check.hpp"

namespace kiv::server {

namespace asio = boost::asio;

namespace {

CentreApiError from_error(const core::Error& e) {
  if (e.kind()) return CentreApiError::from_error_kind(*e.kind());
  return CentreApiError::from_error_kind(core::ErrorKind::internal(e.joined()));
}

struct DrawnChallenge {
  std::string bytes;  // the 32 raw bytes
};

core::Result<DrawnChallenge> draw_challenge() {
  auto drawn = identity::random_challenge();
  if (!drawn) return std::unexpected(drawn.error());
  return DrawnChallenge{std::string(drawn->begin(), drawn->end())};
}

// The reply's expiry: now plus the lifetime in whole seconds.
core::UtcTime after_seconds(core::UtcTime t, std::int64_t seconds) {
  t.seconds += seconds;
  return t;
}

// The signature and key checks of a login, in their order: key, signature, challenge, Ed25519, fingerprint.
std::expected<void, CentreApiError> check_login_proof(const store::DeviceRow& device,
                                                      const store::ConsumedChallenge& challenge,
                                                      std::string_view signature_text) {
  auto key = identity::public_key_bytes(device.id, device.public_key);
  if (!key) return std::unexpected(from_error(key.error()));
  auto signature = identity::decode_signature(signature_text);
  if (!signature) return std::unexpected(from_error(signature.error()));
  auto secret = identity::challenge_bytes(challenge.id, challenge.challenge);
  if (!secret) return std::unexpected(from_error(secret.error()));
  if (auto verified = identity::verify_challenge_signature(*key, device.id, *secret, *signature); !verified)
    return std::unexpected(from_error(verified.error()));
  if (identity::compute_fingerprint(*key) != device.fingerprint)
    return std::unexpected(
        CentreApiError::from_error_kind(core::ErrorKind::storage("device fingerprint does not match its public key")));
  return {};
}

struct IssuedToken {
  std::string text;
  store::TokenHash hash{};
};

core::Result<IssuedToken> issue_token() {
  auto token = identity::new_session_token();
  if (!token) return std::unexpected(token.error());
  IssuedToken out{std::move(token->text), {}};
  std::copy(token->hash.begin(), token->hash.end(), out.hash.begin());
  return out;
}

// Session lifetimes beyond the 32-bit range are clamped to it.
std::int32_t session_hours(std::int64_t hours) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(hours, INT32_MIN, INT32_MAX));
}

json::Value session_detail(const store::DeviceRow& device) {
  return json::Value{{"device_name", device.name}, {"platform", device.platform}};
}

json::Value empty_detail() { return json::Value::object(); }

CentreApiError untrusted() { return CentreApiError::make(403, "forbidden", "device is not trusted"); }

// The device's status must parse and be trusted.
std::expected<void, CentreApiError> require_trusted(const store::DeviceRow& device) {
  auto status = core::parse_device_status(device.status);
  if (!status) return std::unexpected(CentreApiError::from_error_kind(status.error()));
  if (*status != core::DeviceStatus::Trusted) return std::unexpected(untrusted());
  return {};
}

}  // namespace

asio::awaitable<http::Response> issue_challenge(CentreState state, http::Request& req) {
  if (auto read = co_await http::read_json_body(req); !read) co_return std::move(read.error());
  auto body = json::from_text<sync::ChallengeRequest>(req.body);
  if (!body) co_return http::refusal_response(json::body_refusal(body.error()));

  auto device_id = body->device_id;
  auto device = co_await store::run(*state.db, [&](pqxx::connection& c) { return store::find_device(c, device_id); });
  if (!device) co_return CentreApiError::from_store_error(device.error()).into_response();
  if (!*device) co_return CentreApiError::make(404, "not_found", "unknown device").into_response();
  if (auto trusted = require_trusted(**device); !trusted) co_return trusted.error().into_response();

  auto drawn = draw_challenge();
  if (!drawn) co_return from_error(drawn.error()).into_response();
  auto challenge_id = core::new_id();
  auto ttl = state.config->challenge_ttl_seconds;
  auto bytes = std::vector<std::uint8_t>(drawn->bytes.begin(), drawn->bytes.end());
  auto stored = co_await store::run(*state.db, [&](pqxx::connection& c) {
    return store::insert_challenge(c, challenge_id, device_id, bytes, ttl);
  });
  if (!stored) co_return CentreApiError::from_store_error(stored.error()).into_response();

  sync::ChallengeResponse reply{.challenge_id = challenge_id,
                                .challenge = core::encode_base64(std::string_view(drawn->bytes)),
                                .expires_at = after_seconds(core::now_utc(), ttl)};
  co_return http::Response::json(json::to_text(reply));
}

asio::awaitable<http::Response> verify_challenge(CentreState state, http::Request& req) {
  if (auto read = co_await http::read_json_body(req); !read) co_return std::move(read.error());
  auto body = json::from_text<sync::VerifyRequest>(req.body);
  if (!body) co_return http::refusal_response(json::body_refusal(body.error()));

  // From here on the challenge is used up, whatever follows.
  auto challenge_id = body->challenge_id;
  auto consumed = co_await store::run(*state.db,
                                      [&](pqxx::connection& c) { return store::consume_challenge(c, challenge_id); });
  if (!consumed) co_return CentreApiError::from_store_error(consumed.error()).into_response();
  if (!*consumed)
    co_return CentreApiError::make(401, "unauthorized", "challenge is unknown, expired or already used").into_response();
  auto challenge = std::move(**consumed);

  auto device_id = challenge.device_id;
  auto found = co_await store::run(*state.db, [&](pqxx::connection& c) { return store::find_device(c, device_id); });
  if (!found) co_return CentreApiError::from_store_error(found.error()).into_response();
  if (!*found) co_return CentreApiError::make(401, "unauthorized", "device no longer exists").into_response();
  auto device = std::move(**found);
  if (auto trusted = require_trusted(device); !trusted) co_return trusted.error().into_response();
  if (auto proof = check_login_proof(device, challenge, body->signature); !proof)
    co_return proof.error().into_response();

  auto token = issue_token();
  if (!token) co_return from_error(token.error()).into_response();
  auto hours = session_hours(state.config->session_ttl_hours);
  auto hash = token->hash;
  auto session = co_await store::run(
      *state.db, [&](pqxx::connection& c) { return store::insert_session(c, device_id, hash, hours); });
  if (!session) co_return CentreApiError::from_store_error(session.error()).into_response();
  if (!*session) co_return CentreApiError::make(500, "internal_error", "storage failure").into_response();

  auto seen = co_await store::run(*state.db, [&](pqxx::connection& c) { return store::mark_device_seen(c, device_id); });
  if (!seen) co_return CentreApiError::from_store_error(seen.error()).into_response();

  auto user_id = device.user_id;
  auto owner = co_await store::run(*state.db, [&](pqxx::connection& c) { return store::find_live_user(c, user_id); });
  if (!owner) co_return CentreApiError::from_store_error(owner.error()).into_response();
  if (!*owner) co_return CentreApiError::make(401, "unauthorized", "user no longer exists").into_response();

  co_await write_audit_log(state, (*owner)->id, device.id, "session.created", session_detail(device));

  auto summary = device_summary_from_row(device);
  if (!summary) co_return CentreApiError::from_error_kind(summary.error()).into_response();
  sync::SessionResponse reply{.session_token = std::move(token->text),
                              .expires_at = (*session)->expires_at,
                              .device = std::move(*summary),
                              .user = sync::UserSummary{(*owner)->id, (*owner)->display_name}};
  co_return http::Response::json(json::to_text(reply));
}

asio::awaitable<http::Response> logout_session(CentreState state, http::Request& req) {
  auto session = co_await authenticate(state, req);
  if (!session) co_return session.error().into_response();
  auto session_id = session->session_id;
  auto revoked = co_await store::run(*state.db, [&](pqxx::connection& c) { return store::revoke_session(c, session_id); });
  if (!revoked) co_return CentreApiError::from_store_error(revoked.error()).into_response();
  co_await write_audit_log(state, session->user_id, session->device_id, "session.revoked", empty_detail());
  co_return http::Response::json(json::to_text(sync::LogoutResponse{}));
}

}  // namespace kiv::server
