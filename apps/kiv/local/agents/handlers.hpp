#pragma once
// The handlers of the agent routes, shaped as every handler of the local API (routes/handlers.hpp).

#include <string>

#include "kiv-api/agent.hpp"
#include "kiv-api/conversation.hpp"
#include "local/base/error.hpp"
#include "local/base/state.hpp"

namespace kiv::local {

// Coding agents, their tasks and worktrees.
Answer show_agents(LocalState state);
Answer reload_agents(LocalState state);
Answer show_tasks(LocalState state, api::ListQuery query);
Answer start_task(LocalState state, api::AgentTask body);
Answer show_task(LocalState state, std::string id);
Answer show_task_events(LocalState state, std::string id, api::EventsQuery query);
Answer stream_task_events(LocalState state, std::string id, api::EventsQuery query);
Answer cancel_task(LocalState state, std::string id);
Answer show_worktrees(LocalState state);
Answer remove_worktree(LocalState state, api::WorktreeRemoveRequest body);

}  // namespace kiv::local
