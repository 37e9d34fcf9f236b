#pragma once
// The agent tasks whose runner has not ended, and the emergency stop's hold on them: while the stop is
// on no task is taken on, and when it comes on every task taken on is asked to stop. The runner
// writes the ending of a task the stop reached (task_runner.cpp).

#include <boost/asio/awaitable.hpp>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "kiv-agents/agent.hpp"

namespace kiv::local {

// What the runner and the stop share of one task. The stop never asks a run to end before it has
// started (the runner then leaves it out) or after it has returned.
struct TaskControl {
  std::mutex mutex;
  bool stop_requested = false;  // the emergency stop reached the task
  bool run_started = false;     // the runner has called the agent's run
  bool run_over = false;        // the run has returned
};

// The text of a stopped task's record error and of the progress event before its `cancelled`.
inline constexpr std::string_view kStopCancelled = "cancelled by the global stop";
// The refusal of a task start while the stop is on (status 409).
inline constexpr std::string_view kTasksDisabled = "global stop is active; agent tasks are disabled";

struct StopTarget {
  std::string task_id;
  ::kiv::agents::AgentHandle agent;
  std::shared_ptr<TaskControl> control;
};

class LiveTasks {
 public:
  // The task taken on, or none while the stop is on.
  std::shared_ptr<TaskControl> add(const std::string& task_id, ::kiv::agents::AgentHandle agent);
  // The task's runner has ended (or it never started).
  void remove(const std::shared_ptr<TaskControl>& control);
  // The stop on or off; turned on, every task taken on is marked and given back to be stopped.
  std::vector<StopTarget> set_stopped(bool stopped);

 private:
  std::mutex mutex_;
  bool stopped_ = false;
  std::map<const TaskControl*, StopTarget> tasks_;  // two starts of one id are two entries
};

// Stops the marked task's run as a cancel does, once its process is there, unless its run has returned.
boost::asio::awaitable<void> stop_task_run(StopTarget target);

}  // namespace kiv::local
