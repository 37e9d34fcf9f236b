#include "server/routes/router.hpp"

#include "server/routes/auth.hpp"
#include "server/routes/control.hpp"
#include "server/routes/devices.hpp"
#include "server/routes/meta.hpp"
#include "server/routes/sync.hpp"
#include "server/routes/voice.hpp"
#include "server/ws.hpp"

namespace kiv::server {

http::Router build_centre_router(CentreState state) {
  auto with_state = [&state](CentreHandler handler) -> http::Handler {
    return [state, handler](http::Request& req) { return handler(state, req); };
  };

  http::Router router;
  router.add("GET", "/health", with_state(report_health));
  router.add("GET", "/v1/meta", with_state(report_meta));
  router.add("POST", "/v1/devices/enroll", with_state(enroll_device));
  router.add("GET", "/v1/devices", with_state(list_devices));
  router.add("POST", "/v1/devices/{device_id}/revoke", with_state(revoke_device));
  router.add("POST", "/v1/auth/challenge", with_state(issue_challenge));
  router.add("POST", "/v1/auth/verify", with_state(verify_challenge));
  router.add("POST", "/v1/auth/logout", with_state(logout_session));
  router.add("POST", "/v1/sync/push", with_state(accept_push));
  router.add("GET", "/v1/sync/pull", with_state(serve_pull));
  router.add("GET", "/v1/sync/state", with_state(report_sync_state));
  router.add("GET", "/v1/control", with_state(report_control_state));
  router.add("POST", "/v1/control/stop", with_state(request_stop));
  router.add("DELETE", "/v1/control/stop", with_state(lift_global_stop));
  router.add("POST", "/v1/voice/session", with_state(grant_voice_session));
  router.add("GET", "/v1/ws", with_state(upgrade_websocket));
  router.fallback([](http::Request&) -> boost::asio::awaitable<http::Response> { co_return reject_unknown_endpoint(); });
  return router;
}

}  // namespace kiv::server
