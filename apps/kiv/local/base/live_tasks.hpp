#pragma once
// The agent tasks whose runner has not ended, and what may stop them: the emergency stop, which while
// it is on takes on no task and when it comes on asks every task taken on to stop, and a cancel of one
// task. Either is marked on the task before its run is stopped, and the runner, which alone writes a
// task's ending (task_runner.cpp), reads the mark when the run has returned: a cancel that came before
// that ends the task cancelled, however the run ended.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kiv-agents/agent.hpp"

namespace kiv::local {

// Rung once the runner of a task has ended.
using TaskEnded = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;

// What the runner, the stop and a cancel share of one task. Neither asks a run to end before it has
// started (the runner then leaves it out) or after it has returned.
struct TaskControl {
  std::mutex mutex;
  bool stop_requested = false;                      // the emergency stop reached the task
  bool cancel_requested = false;                    // a cancel reached the task
  bool run_started = false;                         // the runner has called the agent's run
  bool run_over = false;                            // the run has returned
  std::vector<std::shared_ptr<TaskEnded>> waiting;  // cancels waiting for the runner's end
};

// The text of a stopped task's record error and of the progress event before its `cancelled`.
inline constexpr std::string_view kStopCancelled = "cancelled by the global stop";
// The record error of a cancelled task.
inline constexpr std::string_view kUserCancelled = "cancelled by user";
// The refusal of a task start while the stop is on (status 409).
inline constexpr std::string_view kTasksDisabled = "global stop is active; agent tasks are disabled";

struct StopTarget {
  std::string task_id;
  ::kiv::agents::AgentHandle agent;
  std::shared_ptr<TaskControl> control;
};

// A task marked cancelled, and the ring of its runner's end.
struct CancelTarget {
  StopTarget target;
  std::shared_ptr<TaskEnded> ended;
};

class LiveTasks {
 public:
  // The task taken on, or none while the stop is on.
  std::shared_ptr<TaskControl> add(const std::string& task_id, ::kiv::agents::AgentHandle agent);
  // The task's runner has ended (or it never started): whoever waits for that is rung.
  void remove(const std::shared_ptr<TaskControl>& control);
  // The stop on or off; turned on, every task taken on is marked and given back to be stopped.
  std::vector<StopTarget> set_stopped(bool stopped);
  // Marks the task of that id cancelled, unless none was taken on, its run has returned or it was
  // cancelled already; the ring (waiting on `executor`) sounds when its runner ends.
  std::optional<CancelTarget> cancel(const std::string& task_id,
                                     const boost::asio::any_io_executor& executor);
  // How many tasks are taken on.
  std::size_t count();

 private:
  std::mutex mutex_;
  bool stopped_ = false;
  std::map<const TaskControl*, StopTarget> tasks_;  // two starts of one id are two entries
};

// Stops the marked task's run as a cancel does, once its process is there, unless its run has returned.
boost::asio::awaitable<void> stop_task_run(StopTarget target);

}  // namespace kiv::local
