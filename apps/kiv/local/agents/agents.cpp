// The routes that list and reload the agents.

#include "local/agents/handlers.hpp"
#include "local/base/agent_hub.hpp"
#include "local/base/error.hpp"

namespace kiv::local {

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
