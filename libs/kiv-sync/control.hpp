#pragma once
// The records of the centre's control, voice, meta and health routes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/api.hpp"
#include "kiv-core/json_types.hpp"
#include "kiv-core/version.hpp"
#include "kiv-sync/protocol.hpp"

namespace kiv::sync {

enum class StopScope : std::uint8_t { Local, Global };

constexpr auto describe(json::tag<StopScope>) {
  return json::enumeration<StopScope>({{StopScope::Local, "local"}, {StopScope::Global, "global"}});
}

struct ControlStopRequest {
  StopScope scope = StopScope::Global;
  std::optional<std::string> reason;
};

constexpr auto describe(json::tag<ControlStopRequest>) {
  using R = ControlStopRequest;
  return json::record<R>("ControlStopRequest", json::required("scope", &R::scope),
                         json::defaulted("reason", &R::reason));
}

// The body a device sends: keys in ascending order ("reason" before "scope"), reason null when none.
std::string write_stop_body(const ControlStopRequest& request);

struct ControlStateResponse {
  bool global_stop = false;
  std::optional<std::string> reason;  // left out when none
  core::UtcTime updated_at;
};

constexpr auto describe(json::tag<ControlStateResponse>) {
  using R = ControlStateResponse;
  return json::record<R>("ControlStateResponse", json::required("global_stop", &R::global_stop),
                         json::defaulted("reason", &R::reason).omit_none(),
                         json::required("updated_at", &R::updated_at));
}

enum class VoiceSessionKind : std::uint8_t { Unconfigured, Realtime };

constexpr auto describe(json::tag<VoiceSessionKind>) {
  return json::enumeration<VoiceSessionKind>(
      {{VoiceSessionKind::Unconfigured, "unconfigured"}, {VoiceSessionKind::Realtime, "realtime"}});
}

// `token` is a credential: keep it out of logs and error texts.
struct VoiceSessionGrant {
  std::string token;
  core::UtcTime expires_at;
  VoiceSessionKind kind = VoiceSessionKind::Realtime;
};

constexpr auto describe(json::tag<VoiceSessionGrant>) {
  using R = VoiceSessionGrant;
  return json::record<R>("VoiceSessionGrant", json::required("token", &R::token),
                         json::required("expires_at", &R::expires_at), json::required("kind", &R::kind));
}

inline constexpr std::string_view kCentreName = "kiv-centre";
inline constexpr std::string_view kCentreVersion = core::kVersion;

struct MetaResponse {
  std::string name;
  std::uint32_t protocol_version = kProtocolVersion;
  core::UtcTime server_time;
  std::vector<std::string> features;
};

constexpr auto describe(json::tag<MetaResponse>) {
  using R = MetaResponse;
  return json::record<R>("MetaResponse", json::required("name", &R::name),
                         json::required("protocol_version", &R::protocol_version),
                         json::required("server_time", &R::server_time),
                         json::required("features", &R::features));
}

// The five base features, then "global_stop_active" when the stop is engaged (false when the control
// state could not be read), then "voice_session_grants" when a voice provider is configured.
MetaResponse make_meta_response(core::UtcTime now, bool global_stop_active, bool voice_configured);

// Members in ascending name order, which is also their declared order.
struct HealthResponse {
  bool database = false;
  std::string status;
  std::uint64_t uptime_seconds = 0;
  std::string version;
  std::uint64_t ws_connections = 0;
};

constexpr auto describe(json::tag<HealthResponse>) {
  using R = HealthResponse;
  return json::record<R>(
      "HealthResponse", json::required("database", &R::database), json::required("status", &R::status),
      json::required("uptime_seconds", &R::uptime_seconds), json::required("version", &R::version),
      json::required("ws_connections", &R::ws_connections));
}

// status "ok" when the database probe succeeded, else "degraded"; version "0.1.0".
HealthResponse make_health_response(bool database_ok, std::uint64_t uptime_seconds,
                                    std::uint64_t ws_connections);
// 200 when the probe succeeded, 503 when it failed.
std::uint16_t health_http_status(const HealthResponse& health);
// Whole seconds from started to now, fraction dropped; 0 when the clock went backwards.
std::uint64_t uptime_seconds(core::UtcTime started, core::UtcTime now);

}  // namespace kiv::sync
