// The agent configuration and the routes that list and reload the agents.

#include <mutex>

#include "kiv-agents/managed_install.hpp"
#include "kiv-agents/opencode_agent.hpp"
#include "kiv-agents/settings.hpp"
#include "kiv-home/identity.hpp"
#include "local/base/agent_hub.hpp"
#include "local/base/error.hpp"
#include "local/routes/handlers.hpp"

namespace kiv::local {

namespace {

core::Result<std::map<std::string, AgentHandle>> configured_agents(const AgentHub& hub) {
  std::map<std::string, AgentHandle> loaded;
  // A device without an identity, or not enrolled yet, reports "local".
  std::string device_id(api::kLocalDeviceId);
  if (auto identity = home::load_identity(hub.home); identity && identity->device_id) {
    device_id = identity->device_id->to_string();
  }
  auto install = agents::load_managed_install(agents::managed_agent_dir(hub.home));
  if (!install) return core::fail(std::move(install.error()));
  if (*install) {
    auto runtime = agents::load_agent_runtime((*install)->root);
    loaded.emplace(
        std::string(api::kOpenCodeAgent),
        std::make_shared<agents::OpenCodeAgent>(std::move(**install), std::move(device_id), runtime));
  }
  return loaded;
}

}  // namespace

core::Result<std::size_t> load_agent_config(AgentHub& hub) {
  auto loaded = configured_agents(hub);
  {
    std::lock_guard lock(hub.load_error->mutex);
    hub.load_error->text = loaded ? std::nullopt : std::optional<std::string>(loaded.error().joined());
  }
  if (!loaded) return core::fail(std::move(loaded.error()));
  const std::size_t count = loaded->size();
  std::unique_lock lock(hub.agents->mutex);
  hub.agents->agents = std::move(*loaded);
  return count;
}

// Availability and login of every agent, asked afresh, one after the other.
Answer show_agents(LocalState state) {
  std::vector<api::AgentInfo> listed;
  for (const auto& agent : state.agents.registered_agents()) {
    auto info = co_await agent->check_auth();
    if (!info) co_return LocalApiError::from_error(info.error()).into_response();
    listed.push_back(std::move(*info));
  }
  co_return json_reply(listed);
}

Answer reload_agents(LocalState state) {
  co_return respond(load_agent_config(state.agents));
}

}  // namespace kiv::local
