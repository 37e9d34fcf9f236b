// What the core calls of subsystems that are not built yet. Each definition here gives way to the
// real one when its subsystem lands: routes answer 500 {"error": "not implemented"} until then, with
// their query or body already read and refused as the real route would.

#include "local/agent_hub.hpp"
#include "local/error.hpp"
#include "local/handlers.hpp"

namespace kiv::local {

// ---- agent runner ----

Answer show_tasks(LocalState, api::ListQuery) {
  co_return not_implemented();
}
Answer start_task(LocalState, api::AgentTask) {
  co_return not_implemented();
}
Answer show_task(LocalState, std::string) {
  co_return not_implemented();
}
Answer show_task_events(LocalState, std::string, api::EventsQuery) {
  co_return not_implemented();
}
Answer stream_task_events(LocalState, std::string, api::EventsQuery) {
  co_return not_implemented();
}
Answer cancel_task(LocalState, std::string) {
  co_return not_implemented();
}
Answer show_worktrees(LocalState) {
  co_return not_implemented();
}
Answer remove_worktree(LocalState, api::WorktreeRemoveRequest) {
  co_return not_implemented();
}

}  // namespace kiv::local
