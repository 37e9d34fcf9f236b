// GET /v1/control, POST and DELETE /v1/control/stop: the emergency stop relayed to the centre.

#include "kiv-api/status.hpp"
#include "local/routes/handlers.hpp"
#include "local/sync/global_stop.hpp"

namespace kiv::local {

Answer show_control(LocalState state) {
  co_return respond(co_await read_global_stop(std::move(state)));
}

Answer request_stop(LocalState state, api::StopRequest body) {
  if (body.scope == api::kGlobalScope) {
    co_return respond(co_await engage_global_stop(std::move(state), std::move(body.reason)));
  }
  if (body.scope == api::kLocalScope) {
    co_return respond(co_await relay_local_stop(std::move(state), std::move(body.reason)));
  }
  // Compared exactly: nothing is read or sent for any other scope.
  co_return LocalApiError::bad_request("unknown stop scope: " + body.scope).into_response();
}

Answer lift_stop(LocalState state) {
  co_return respond(co_await clear_global_stop(std::move(state)));
}

}  // namespace kiv::local
