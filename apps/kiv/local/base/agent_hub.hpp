#pragma once
// The agent hub: the installed coding agents, the tasks in flight and the broadcast channel of agent
// events. Copies share them.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "channel/broadcast.hpp"
#include "http/event_stream.hpp"
#include "kiv-agents/agent.hpp"
#include "kiv-api/agent.hpp"
#include "kiv-core/error.hpp"
#include "local/base/live_tasks.hpp"

namespace kiv::local {

// A stored event as the hub broadcasts it: the record, and its server-sent event made once for all the
// streams that send it.
struct LiveEvent {
  api::EventRecord record;
  http::FormattedEvent sse;
};

// "event: agent", "id: " and the row id, "data: " and the record as one listing item.
http::ServerEvent agent_event_sse(const api::EventRecord& record);
std::shared_ptr<const LiveEvent> live_event(api::EventRecord record);

// Every receiver sees each event sent after it subscribed; one that falls more than the capacity behind
// loses the oldest and is told how many.
using AgentEventChannel = channel::Broadcast<std::shared_ptr<const LiveEvent>>;
using AgentEventReceiver = AgentEventChannel::Subscription;
inline constexpr std::size_t kAgentEventCapacity = 512;
// A task's live event stream sends a keep-alive after this long without output. Tests shorten it
// with KIV_AGENT_STREAM_KEEPALIVE_MS.
inline constexpr std::chrono::milliseconds kStreamKeepAlive = std::chrono::seconds(15);

using AgentHandle = ::kiv::agents::AgentHandle;

struct AgentRegistry {
  mutable std::shared_mutex mutex;
  std::map<std::string, AgentHandle> agents;
  // Why the agent configuration could not be loaded last time, if it could not.
  std::optional<std::string> load_error;
};

struct AgentHub {
  std::filesystem::path home;
  std::shared_ptr<AgentRegistry> agents = std::make_shared<AgentRegistry>();
  std::shared_ptr<AgentEventChannel> events = AgentEventChannel::create(kAgentEventCapacity);
  std::chrono::milliseconds stream_keep_alive = kStreamKeepAlive;
  // Tasks in flight, for the stop and for a cancel.
  std::shared_ptr<LiveTasks> live = std::make_shared<LiveTasks>();

  // Empty registries, then the agent configuration loaded (load_agent_config). A configuration that
  // cannot be loaded leaves the registry empty, is logged and kept for the status; the rest of the
  // service does without agents. Fails only on a KIV_AGENT_STREAM_KEEPALIVE_MS that is not a number
  // (0 keeps the default).
  static core::Result<AgentHub> create(std::filesystem::path home);

  // The messages of the last failed load_agent_config, none once one succeeded.
  std::optional<std::string> configuration_error() const;

  // The registered agents, copied under the registry's read lock (so no lock is held while they
  // answer), in the order of their ids.
  std::vector<AgentHandle> registered_agents() const;
  // The number of installed agents, without asking any of them.
  std::size_t agent_count() const;
};

// Rebuilds the registry from the managed installation (<home>/agents/opencode/install.json) and gives
// the number of agents now registered (0 or 1). A failure leaves the registry as it was and is kept as
// the hub's configuration error; a success clears it.
core::Result<std::size_t> load_agent_config(AgentHub& hub);

}  // namespace kiv::local
