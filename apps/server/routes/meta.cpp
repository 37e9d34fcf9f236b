/*
 * Builds the metadata and health replies and the answer for unknown paths. Both handlers treat a
 * failed database read as something to report in the reply, so neither goes through
 * failure_answer.
 */
#include "server/routes/meta.hpp"

#include "json/api.hpp"
#include "kiv-store/control.hpp"
#include "kiv-store/health.hpp"
#include "kiv-store/run.hpp"
#include "kiv-sync/control.hpp"
#include "server/error.hpp"

namespace kiv::server {

Answer report_meta(CentreState state) {
  auto control = co_await store::read(*state.db, store::read_control_state);
  // A failed read only leaves the stop feature out.
  bool stop_active = control && control->global_stop;
  // Only whether a voice token is configured is passed on, never the token itself.
  auto meta =
      sync::make_meta_response(core::now_utc(), stop_active, state.config->voice_provider_token.has_value());
  co_return http::Response::json(json::to_text(meta));
}

Answer report_health(CentreState state) {
  auto probe = co_await store::read(*state.db, store::probe_database);
  auto health =
      sync::make_health_response(probe.has_value(), sync::uptime_seconds(state.started_at, core::now_utc()),
                                 state.live->receiver_count());
  // The HTTP status is derived from the finished record, so it follows what the body reports.
  co_return http::Response::json(json::to_text(health), sync::health_http_status(health));
}

http::Response reject_unknown_endpoint() {
  return CentreApiError::make(core::Kind::NotFound, "unknown endpoint").into_response();
}

}  // namespace kiv::server
