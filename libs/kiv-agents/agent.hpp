#pragma once
// What every coding agent offers. Agents are shared: one object serves many routes and tasks at once,
// and the operations take it by shared reference.

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "kiv-agents/task_events.hpp"
#include "kiv-api/agent.hpp"
#include "kiv-core/error.hpp"
#include "process/group_mark.hpp"

namespace kiv::agents {

// What a run has started, put on record while it runs so that the service's next start can end it
// should the service die first.
struct StartedRun {
  std::optional<process::GroupMark> group;  // the process group of OpenCode or of the docker client
  std::optional<std::string> container;     // Docker runs: the container's name
};
// Called once, right after the start; it must not wait.
using RecordRun = std::function<void(const StartedRun&)>;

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
  // Runs the task until it ends, times out or cannot start; progress goes to `events`, what it started
  // to `record` (when given).
  virtual boost::asio::awaitable<core::Result<AgentRunOutput>> run(api::AgentTask task,
                                                                   TaskEventSender events,
                                                                   RecordRun record) const = 0;
  // Stops the task's run: true when something was stopped, false when there was nothing to stop.
  virtual boost::asio::awaitable<core::Result<bool>> cancel(std::string task_id) const = 0;
};

using AgentHandle = std::shared_ptr<const Agent>;

}  // namespace kiv::agents
