#include "server/routes/voice.hpp"

// g++ 12 reports the frame deallocation of some Asio coroutines as mismatched (a known false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "json/api.hpp"
#include "kiv-core/time.hpp"
#include "kiv-store/control.hpp"
#include "kiv-store/run.hpp"
#include "server/session_check.hpp"

namespace kiv::server {
namespace {

namespace asio = boost::asio;

// The audit detail: the kind and the expiry text of the reply, never the token.
json::Value grant_detail(const sync::VoiceSessionGrant& grant) {
  json::Value detail = json::Value::object();
  detail["kind"] = grant.kind == sync::VoiceSessionKind::Realtime ? "realtime" : "unconfigured";
  detail["expires_at"] = core::rfc3339_z(grant.expires_at);
  return detail;
}

}  // namespace

asio::awaitable<http::Response> grant_voice_session(CentreState state, http::Request& req) {
  auto session = co_await authenticate(state, req);
  if (!session) co_return session.error().into_response();
  auto control = co_await store::run(*state.db, [](pqxx::connection& c) { return store::read_control_state(c); });
  if (!control) co_return CentreApiError::from_store_error(control.error()).into_response();
  if (control->global_stop)
    co_return CentreApiError::make(403, "forbidden", "global stop is active; voice session denied").into_response();
  if (!state.voice) co_return CentreApiError::from_error_kind(UnconfiguredVoiceGateway{}.issue_session().error()).into_response();
  auto grant = state.voice->issue_session();
  if (!grant) co_return CentreApiError::from_error_kind(grant.error()).into_response();
  co_await write_audit_log(state, session->user_id, session->device_id, "voice_session_issued", grant_detail(*grant));
  co_return http::Response::json(json::to_text(*grant));
}

}  // namespace kiv::server
