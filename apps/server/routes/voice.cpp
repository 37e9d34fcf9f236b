/*
 * Grants a voice session within one store run, handing it the gateway's issue step and
 * grant_detail as callbacks, then sorts the result into failure, refusal or grant.
 */
#include "server/routes/voice.hpp"

#include "json/api.hpp"
#include "kiv-core/time.hpp"
#include "kiv-store/control.hpp"
#include "kiv-store/run.hpp"
#include "server/error.hpp"

namespace kiv::server {
namespace {

// The audit detail: the kind and the expiry text of the reply, never the token.
json::Value grant_detail(const sync::VoiceSessionGrant& grant) {
  json::Value detail = json::Value::object();
  detail["kind"] = grant.kind == sync::VoiceSessionKind::Realtime ? "realtime" : "unconfigured";
  detail["expires_at"] = core::rfc3339_z(grant.expires_at);
  return detail;
}

}  // namespace

Answer grant_voice_session(CentreState state, Session session) {
  auto gateway = state.voice ? state.voice : std::make_shared<const VoiceGateway>();
  // Refers to the local gateway pointer, so it must not be kept beyond this coroutine.
  std::function<store::VoiceIssue()> issue = [&gateway] { return issue_voice_session(*gateway); };
  auto granted = co_await store::run(*state.db, [&](pqxx::dbtransaction& tx) {
    return store::grant_voice_session(tx, session, issue, grant_detail);
  });
  if (!granted) co_return failure_answer(granted.error());
  // The outcome has two layers: the outer one carries a store failure, an empty inner one means
  // the stop is on. Both must be ruled out before **granted is read.
  if (!*granted)
    co_return CentreApiError::make(core::Kind::Forbidden, "global stop is active; voice session denied")
        .into_response();
  co_return http::Response::json(json::to_text(**granted));
}

}  // namespace kiv::server
