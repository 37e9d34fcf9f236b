#include "server/routes/router.hpp"

#include "http/inputs.hpp"
#include "server/routes/auth.hpp"
#include "server/routes/control.hpp"
#include "server/routes/devices.hpp"
#include "server/routes/meta.hpp"
#include "server/routes/sync.hpp"
#include "server/routes/voice.hpp"
#include "server/session_check.hpp"
#include "server/ws.hpp"

namespace kiv::server {

namespace {

// Adapters from a handler's signature to the router's: each reads the route's inputs in the centre's
// order (the body or the query with the framework's refusal, then the bearer session) and runs the
// handler on its own copy of the state. The coroutines take everything by value so that nothing refers
// to the adapter once it has returned.

template <class... In>
using HandlerFn = Answer (*)(CentreState, In...);

Answer with_session(CentreState state, http::Request& req, HandlerFn<Session> fn) {
  auto session = co_await authenticate(state, req);
  if (!session) co_return session.error().into_response();
  co_return co_await fn(std::move(state), std::move(*session));
}

template <class B>
Answer with_body(CentreState state, http::Request& req, HandlerFn<B> fn) {
  auto body = co_await http::read_json_record<B>(req);
  if (!body) co_return std::move(body.error());
  co_return co_await fn(std::move(state), std::move(*body));
}

template <class B>
Answer with_body_session(CentreState state, http::Request& req, HandlerFn<Session, B> fn) {
  auto body = co_await http::read_json_record<B>(req);
  if (!body) co_return std::move(body.error());
  auto session = co_await authenticate(state, req);
  if (!session) co_return session.error().into_response();
  co_return co_await fn(std::move(state), std::move(*session), std::move(*body));
}

// The push and the pull: the token's hash, looked up with their store call.
template <class B>
Answer with_body_bearer(CentreState state, http::Request& req, HandlerFn<Bearer, B> fn) {
  auto body = co_await http::read_json_record<B>(req);
  if (!body) co_return std::move(body.error());
  auto hash = bearer_token_hash(req);
  if (!hash) co_return missing_bearer().into_response();
  Bearer bearer{*hash};
  co_return co_await fn(std::move(state), bearer, std::move(*body));
}

template <class Q>
Answer with_query_bearer(CentreState state, http::Request& req, HandlerFn<Bearer, Q> fn) {
  auto query = http::read_query_record<Q>(req);
  if (!query) co_return std::move(query.error());
  auto hash = bearer_token_hash(req);
  if (!hash) co_return missing_bearer().into_response();
  Bearer bearer{*hash};
  co_return co_await fn(std::move(state), bearer, std::move(*query));
}

Answer with_session_id(CentreState state, http::Request& req, HandlerFn<Session, std::string> fn) {
  std::string id(req.param("device_id"));
  auto session = co_await authenticate(state, req);
  if (!session) co_return session.error().into_response();
  co_return co_await fn(std::move(state), std::move(*session), std::move(id));
}

Answer with_body_headers(CentreState state, http::Request& req,
                         HandlerFn<sync::EnrollDeviceRequest, http::Headers> fn) {
  auto body = co_await http::read_json_record<sync::EnrollDeviceRequest>(req);
  if (!body) co_return std::move(body.error());
  co_return co_await fn(std::move(state), std::move(*body), req.headers);
}

http::Handler plain(const CentreState& state, HandlerFn<> fn) {
  return [state, fn](http::Request&) { return fn(state); };
}
http::Handler session(const CentreState& state, HandlerFn<Session> fn) {
  return [state, fn](http::Request& req) { return with_session(state, req, fn); };
}
template <class B>
http::Handler body(const CentreState& state, HandlerFn<B> fn) {
  return [state, fn](http::Request& req) { return with_body<B>(state, req, fn); };
}
template <class B>
http::Handler body_session(const CentreState& state, HandlerFn<Session, B> fn) {
  return [state, fn](http::Request& req) { return with_body_session<B>(state, req, fn); };
}
template <class B>
http::Handler body_bearer(const CentreState& state, HandlerFn<Bearer, B> fn) {
  return [state, fn](http::Request& req) { return with_body_bearer<B>(state, req, fn); };
}
template <class Q>
http::Handler query_bearer(const CentreState& state, HandlerFn<Bearer, Q> fn) {
  return [state, fn](http::Request& req) { return with_query_bearer<Q>(state, req, fn); };
}
http::Handler session_id(const CentreState& state, HandlerFn<Session, std::string> fn) {
  return [state, fn](http::Request& req) { return with_session_id(state, req, fn); };
}
http::Handler body_headers(const CentreState& state, HandlerFn<sync::EnrollDeviceRequest, http::Headers> fn) {
  return [state, fn](http::Request& req) { return with_body_headers(state, req, fn); };
}

}  // namespace

http::Router build_centre_router(CentreState state) {
  const auto& s = state;
  http::Router router;
  router.add("GET", "/health", plain(s, report_health));
  router.add("GET", "/v1/meta", plain(s, report_meta));
  router.add("POST", "/v1/devices/enroll", body_headers(s, enroll_device));
  router.add("GET", "/v1/devices", session(s, list_devices));
  router.add("POST", "/v1/devices/{device_id}/revoke", session_id(s, revoke_device));
  router.add("POST", "/v1/auth/challenge", body(s, issue_challenge));
  router.add("POST", "/v1/auth/verify", body(s, verify_challenge));
  router.add("POST", "/v1/auth/logout", session(s, logout_session));
  router.add("POST", "/v1/sync/push", body_bearer(s, accept_push));
  router.add("GET", "/v1/sync/pull", query_bearer(s, serve_pull));
  router.add("GET", "/v1/sync/state", session(s, report_sync_state));
  router.add("GET", "/v1/control", session(s, report_control_state));
  router.add("POST", "/v1/control/stop", body_session(s, request_stop));
  router.add("DELETE", "/v1/control/stop", session(s, lift_global_stop));
  router.add("POST", "/v1/voice/session", session(s, grant_voice_session));
  router.add("GET", "/v1/ws", [s](http::Request& req) { return upgrade_websocket(s, req); });
  router.fallback(
      [](http::Request&) -> boost::asio::awaitable<http::Response> { co_return reject_unknown_endpoint(); });
  return router;
}

}  // namespace kiv::server
