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

Answer with(CentreState state, http::Request&, HandlerFn<> fn) {
  return fn(std::move(state));
}

Answer with(CentreState state, http::Request& req, HandlerFn<Session> fn) {
  auto session = co_await authenticate(state, req);
  if (!session) co_return session.error().into_response();
  co_return co_await fn(std::move(state), std::move(*session));
}

template <class B>
Answer with(CentreState state, http::Request& req, HandlerFn<B> fn) {
  auto body = co_await http::read_json_record<B>(req);
  if (!body) co_return std::move(body.error());
  co_return co_await fn(std::move(state), std::move(*body));
}

template <class B>
Answer with(CentreState state, http::Request& req, HandlerFn<Session, B> fn) {
  auto body = co_await http::read_json_record<B>(req);
  if (!body) co_return std::move(body.error());
  auto session = co_await authenticate(state, req);
  if (!session) co_return session.error().into_response();
  co_return co_await fn(std::move(state), std::move(*session), std::move(*body));
}

// The pull's record is its query, any other route's its JSON body.
template <class B>
boost::asio::awaitable<std::expected<B, http::Response>> read_input(http::Request& req) {
  if constexpr (std::is_same_v<B, sync::PullQuery>) {
    co_return http::read_query_record<B>(req);
  } else {
    co_return co_await http::read_json_record<B>(req);
  }
}

// The push and the pull: the body or the query, then the token's hash, looked up with their store call.
template <class B>
Answer with(CentreState state, http::Request& req, HandlerFn<Bearer, B> fn) {
  auto input = co_await read_input<B>(req);
  if (!input) co_return std::move(input.error());
  auto hash = bearer_token_hash(req);
  if (!hash) co_return missing_bearer().into_response();
  Bearer bearer{*hash};
  co_return co_await fn(std::move(state), bearer, std::move(*input));
}

Answer with(CentreState state, http::Request& req, HandlerFn<Session, std::string> fn) {
  std::string id(req.param("device_id"));
  auto session = co_await authenticate(state, req);
  if (!session) co_return session.error().into_response();
  co_return co_await fn(std::move(state), std::move(*session), std::move(id));
}

Answer with(CentreState state, http::Request& req, HandlerFn<sync::EnrollDeviceRequest, http::Headers> fn) {
  auto body = co_await http::read_json_record<sync::EnrollDeviceRequest>(req);
  if (!body) co_return std::move(body.error());
  co_return co_await fn(std::move(state), std::move(*body), req.headers);
}

// The route of a handler: the adapter its signature picks, on a copy of the state.
template <class... In>
http::Handler route(const CentreState& state, HandlerFn<In...> fn) {
  return [state, fn](http::Request& req) { return with(state, req, fn); };
}

}  // namespace

http::Router build_centre_router(CentreState state) {
  const auto& s = state;
  http::Router router;
  router.add("GET", "/health", route(s, report_health));
  router.add("GET", "/v1/meta", route(s, report_meta));
  router.add("POST", "/v1/devices/enroll", route(s, enroll_device));
  router.add("GET", "/v1/devices", route(s, list_devices));
  router.add("POST", "/v1/devices/{device_id}/revoke", route(s, revoke_device));
  router.add("POST", "/v1/auth/challenge", route(s, issue_challenge));
  router.add("POST", "/v1/auth/verify", route(s, verify_challenge));
  router.add("POST", "/v1/auth/logout", route(s, logout_session));
  router.add("POST", "/v1/sync/push", route(s, accept_push));
  router.add("GET", "/v1/sync/pull", route(s, serve_pull));
  router.add("GET", "/v1/sync/state", route(s, report_sync_state));
  router.add("GET", "/v1/control", route(s, report_control_state));
  router.add("POST", "/v1/control/stop", route(s, request_stop));
  router.add("DELETE", "/v1/control/stop", route(s, lift_global_stop));
  router.add("POST", "/v1/voice/session", route(s, grant_voice_session));
  router.add("GET", "/v1/ws", [s](http::Request& req) { return upgrade_websocket(s, req); });
  router.fallback(
      [](http::Request&) -> boost::asio::awaitable<http::Response> { co_return reject_unknown_endpoint(); });
  return router;
}

}  // namespace kiv::server
