#pragma once
// What every coding agent offers. Agents are shared: one object serves many routes and tasks at once,
// and the operations take it by shared reference.

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string>

#include "kiv-agents/task_events.hpp"
#include "kiv-api/agent.hpp"
#include "kiv-core/error.hpp"

namespace kiv::agents {

// What a successful run gives the task runner.
struct AgentRunOutput {
  std::string summary;     // the last progress text
  std::string session_id;  // the agent's session id
};

class Agent {
 public:
  virtual ~Agent() = default;

  // Whether it can run here, without the login check (`authenticated` false).
  virtual boost::asio::awaitable<api::AgentInfo> info() const = 0;
  // info() with `authenticated` filled in.
  virtual boost::asio::awaitable<core::Result<api::AgentInfo>> check_auth() const = 0;
  // Runs the task until it ends, times out or cannot start; progress goes to `events`.
  virtual boost::asio::awaitable<core::Result<AgentRunOutput>> run(api::AgentTask task,
                                                                   TaskEventSender events) const = 0;
  // Stops the task's run: true when something was stopped, false when there was nothing to stop.
  virtual boost::asio::awaitable<core::Result<bool>> cancel(std::string task_id) const = 0;
};

using AgentHandle = std::shared_ptr<const Agent>;

}  // namespace kiv::agents
