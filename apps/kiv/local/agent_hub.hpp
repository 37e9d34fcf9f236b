#pragma once
// The agent hub: the installed coding agents, the agent runner's task registry and the broadcast
// channel of agent events. Copies share all three.

#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "channel/broadcast.hpp"
#include "kiv-api/agent.hpp"
#include "kiv-core/error.hpp"

namespace kiv::local {

// Every receiver sees each event sent after it subscribed; one that falls more than the capacity behind
// loses the oldest and is told how many.
using AgentEventChannel = channel::Broadcast<api::EventRecord>;
using AgentEventReceiver = AgentEventChannel::Subscription;
inline constexpr std::size_t kAgentEventCapacity = 512;

// One installed coding agent.
class Agent {
 public:
  virtual ~Agent() = default;
  // Its description; this may ask the system (a runtime probe, the credential check).
  virtual api::AgentInfo info() const = 0;
};

struct AgentRegistry {
  mutable std::shared_mutex mutex;
  std::map<std::string, std::shared_ptr<Agent>> agents;
};

// The agent runner's record of one task; defined by the runner.
struct TaskEntry;

struct TaskRegistry {
  mutable std::shared_mutex mutex;
  std::map<std::string, std::shared_ptr<TaskEntry>> tasks;
};

struct AgentHub {
  std::filesystem::path home;
  std::shared_ptr<AgentRegistry> agents = std::make_shared<AgentRegistry>();
  std::shared_ptr<TaskRegistry> tasks = std::make_shared<TaskRegistry>();
  std::shared_ptr<AgentEventChannel> events = AgentEventChannel::create(kAgentEventCapacity);

  // Empty registries, then the agent configuration loaded (load_agent_config); its failure fails this.
  static core::Result<AgentHub> create(std::filesystem::path home);

  // Every installed agent's description, asked under the registry's read lock; no defined order.
  std::vector<api::AgentInfo> list_agents() const;
  // The number of installed agents, without asking any of them.
  std::size_t agent_count() const;
  // A receiver of every event sent from now on.
  AgentEventReceiver subscribe() const;
};

// Fills the registry with the installed agents and gives their number. Provided by the agent runner.
core::Result<std::size_t> load_agent_config(AgentHub& hub);

}  // namespace kiv::local
