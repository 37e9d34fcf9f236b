#pragma once
// The status, sync and stop records of the local API, and the body of its error replies.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/api.hpp"
#include "kiv-core/json_types.hpp"

namespace kiv::api {

// The latest time the centre's log was found to end below this device's cursor: the log was pulled again
// from the start, and the rows the replica held kept aside.
struct LogRestart {
  core::UtcTime seen_at;
  std::optional<std::string> server;  // the centre then
  std::int64_t cursor = 0;            // this device's cursor then
  std::int64_t high_water = 0;        // where the centre's log ended
  std::uint64_t earlier_events = 0;   // rows of earlier logs kept aside, over every such time
};

constexpr auto describe(json::tag<LogRestart>) {
  using R = LogRestart;
  return json::record<R>("LogRestart", json::required("seen_at", &R::seen_at),
                         json::optional("server", &R::server), json::required("cursor", &R::cursor),
                         json::required("high_water", &R::high_water),
                         json::required("earlier_events", &R::earlier_events));
}

struct ServiceStatus {
  std::string home;
  std::optional<std::string> device_name;
  std::optional<core::Uuid> device_id;
  bool session_active = false;
  std::optional<std::string> server;
  std::uint64_t events = 0;
  std::uint64_t queued = 0;
  std::int64_t cursor = 0;
  bool stop_active = false;
  std::optional<core::UtcTime> last_sync;
  std::optional<std::string> last_error;
  std::uint64_t agents = 0;
  std::uint64_t active_tasks = 0;
  std::optional<std::string> agent_error;  // why the agents could not be loaded; left out when they could
  // Queued events the centre refused for good, kept and offered again; the reason of the latest.
  std::uint64_t set_aside = 0;
  std::optional<std::string> set_aside_reason;
  std::optional<LogRestart> log_restart;  // left out until it first happens
  // Events of the centre's log the replica could not apply, kept and passed; left out while none.
  std::optional<std::uint64_t> not_applied;
  std::optional<std::string> not_applied_reason;  // of the latest
};

constexpr auto describe(json::tag<ServiceStatus>) {
  using S = ServiceStatus;
  return json::record<S>(
      "ServiceStatus", json::required("home", &S::home), json::optional("device_name", &S::device_name),
      json::optional("device_id", &S::device_id), json::required("session_active", &S::session_active),
      json::optional("server", &S::server), json::required("events", &S::events),
      json::required("queued", &S::queued), json::required("cursor", &S::cursor),
      json::required("stop_active", &S::stop_active), json::optional("last_sync", &S::last_sync),
      json::optional("last_error", &S::last_error), json::required("agents", &S::agents),
      json::required("active_tasks", &S::active_tasks),
      json::defaulted("agent_error", &S::agent_error).omit_none(),
      json::defaulted("set_aside", &S::set_aside), json::defaulted("set_aside_reason", &S::set_aside_reason),
      json::defaulted("log_restart", &S::log_restart).omit_none(),
      json::defaulted("not_applied", &S::not_applied).omit_none(),
      json::defaulted("not_applied_reason", &S::not_applied_reason).omit_none());
}

struct SyncNowResponse {
  std::uint64_t pushed = 0;
  std::uint64_t pulled = 0;
  std::int64_t cursor = 0;
  std::optional<std::string> error;
};

constexpr auto describe(json::tag<SyncNowResponse>) {
  using R = SyncNowResponse;
  return json::record<R>("SyncNowResponse", json::required("pushed", &R::pushed),
                         json::required("pulled", &R::pulled), json::required("cursor", &R::cursor),
                         json::optional("error", &R::error));
}

// The scope is required and compared exactly ("global" or "local"); an absent or null reason means none.
struct StopRequest {
  std::string scope;
  std::optional<std::string> reason;
};

constexpr auto describe(json::tag<StopRequest>) {
  using R = StopRequest;
  return json::record<R>("StopRequest", json::required("scope", &R::scope),
                         json::defaulted("reason", &R::reason).omit_none());
}

inline constexpr std::string_view kGlobalScope = "global";
inline constexpr std::string_view kLocalScope = "local";

// The body of every error reply of the local API: {"error": message}.
struct LocalErrorBody {
  std::string error;
};

constexpr auto describe(json::tag<LocalErrorBody>) {
  return json::record<LocalErrorBody>("LocalErrorBody", json::required("error", &LocalErrorBody::error));
}

}  // namespace kiv::api
