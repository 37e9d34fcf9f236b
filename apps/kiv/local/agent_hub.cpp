/*
 * Creates the hub, failing if its configuration does not load, and gives access to its shared
 * registry and event channel.
 */
#include "local/agent_hub.hpp"

#include <mutex>

namespace kiv::local {

core::Result<AgentHub> AgentHub::create(std::filesystem::path home) {
  AgentHub hub;
  hub.home = std::move(home);
  if (auto loaded = load_agent_config(hub); !loaded) return core::fail(std::move(loaded.error()));
  return hub;
}

// Copies the handles in id order, so callers can query agents after the lock is released.
std::vector<AgentHandle> AgentHub::registered_agents() const {
  std::shared_lock lock(agents->mutex);
  std::vector<AgentHandle> out;
  out.reserve(agents->agents.size());
  for (const auto& [id, agent] : agents->agents) out.push_back(agent);
  return out;
}

std::size_t AgentHub::agent_count() const {
  std::shared_lock lock(agents->mutex);
  return agents->agents.size();
}

AgentEventReceiver AgentHub::subscribe() const {
  return events->subscribe();
}

}  // namespace kiv::local
