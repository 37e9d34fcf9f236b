/*
 * Builds the body of a stop request and the meta and health answers purely from what the caller
 * passes in, the current time and the probe's result included. The result of uptime_seconds fits
 * make_health_response, whose record health_http_status then maps to a status code.
 */
#include "kiv-sync/control.hpp"

namespace kiv::sync {

std::string write_stop_body(const ControlStopRequest& request) {
  return json::to_text(json::to_value(request));
}

MetaResponse make_meta_response(core::UtcTime now, bool global_stop_active, bool voice_configured) {
  MetaResponse meta;
  meta.name = std::string(kCentreName);
  meta.protocol_version = kProtocolVersion;
  meta.server_time = now;
  meta.features = {"device_enrollment", "device_keys", "sync_log", "websocket", "emergency_stop"};
  if (global_stop_active) meta.features.emplace_back("global_stop_active");
  if (voice_configured) meta.features.emplace_back("voice_session_grants");
  return meta;
}

HealthResponse make_health_response(bool database_ok, std::uint64_t uptime_seconds,
                                    std::uint64_t ws_connections) {
  return HealthResponse{.database = database_ok,
                        .status = database_ok ? "ok" : "degraded",
                        .uptime_seconds = uptime_seconds,
                        .version = std::string(kCentreVersion),
                        .ws_connections = ws_connections};
}

std::uint16_t health_http_status(const HealthResponse& health) {
  // Decided by the probe's flag, not by the status string.
  return health.database ? 200 : 503;
}

std::uint64_t uptime_seconds(core::UtcTime started, core::UtcTime now) {
  if (now <= started) return 0;
  std::int64_t seconds = now.seconds - started.seconds;
  // Borrows a second when the nanoseconds run backwards: from 10 s 900,000,000 ns to 12 s
  // 100,000,000 ns is 1.2 s, so 2 becomes 1.
  if (now.nanos < started.nanos) --seconds;
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

}  // namespace kiv::sync
