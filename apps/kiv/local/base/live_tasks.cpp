/*
 * Tracks running agent tasks from add to remove and lets a stop or a cancel reach them in between.
 * set_stopped and cancel only mark a task's control and hand back its target; stop_task_run then
 * asks the agent to end the run. Where both locks are needed, the map's mutex is taken before the
 * control's, and new code must keep that order to avoid a deadlock.
 */
#include "local/base/live_tasks.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>

namespace kiv::local {

namespace {

// How often the stop looks again for a run whose process is about to start.
constexpr auto kStopRetry = std::chrono::milliseconds(20);

}  // namespace

std::shared_ptr<TaskControl> LiveTasks::add(const std::string& task_id, ::kiv::agents::AgentHandle agent) {
  std::lock_guard lock(mutex_);
  // The flag is read under the lock set_stopped writes it under, so a task is either refused here
  // or already in the map to be marked.
  if (stopped_) return nullptr;
  auto control = std::make_shared<TaskControl>();
  tasks_.emplace(control.get(), StopTarget{task_id, std::move(agent), control});
  return control;
}

void LiveTasks::remove(const std::shared_ptr<TaskControl>& control) {
  std::vector<std::shared_ptr<TaskEnded>> waiting;
  {
    std::lock_guard lock(mutex_);
    tasks_.erase(control.get());
    std::lock_guard hold(control->mutex);
    // cancel adds its ring under these same locks, so a ring is either taken here or never made,
    // because the task is no longer found.
    waiting.swap(control->waiting);
  }
  for (auto& ended : waiting) ended->try_send(boost::system::error_code{});
}

std::optional<CancelTarget> LiveTasks::cancel(const std::string& task_id,
                                              const boost::asio::any_io_executor& executor) {
  std::lock_guard lock(mutex_);
  for (const auto& [key, target] : tasks_) {
    if (target.task_id != task_id) continue;
    std::lock_guard hold(target.control->mutex);
    // The search goes on past such an entry, as a second start of the same id may still be
    // cancellable.
    if (target.control->cancel_requested || target.control->run_over) continue;
    target.control->cancel_requested = true;
    // Room for one message lets remove ring before anyone waits, and the ring is kept until it is
    // received.
    auto ended = std::make_shared<TaskEnded>(executor, 1);
    target.control->waiting.push_back(ended);
    return CancelTarget{target, std::move(ended)};
  }
  return std::nullopt;
}

std::size_t LiveTasks::count() {
  std::lock_guard lock(mutex_);
  return tasks_.size();
}

std::vector<StopTarget> LiveTasks::set_stopped(bool stopped) {
  std::lock_guard lock(mutex_);
  stopped_ = stopped;
  std::vector<StopTarget> marked;
  // Turning the stop off lets new tasks in but leaves the marks on tasks already stopped.
  if (!stopped) return marked;
  for (const auto& [id, target] : tasks_) {
    std::lock_guard hold(target.control->mutex);
    if (target.control->stop_requested || target.control->run_over) continue;
    target.control->stop_requested = true;
    marked.push_back(target);
  }
  return marked;
}

boost::asio::awaitable<void> stop_task_run(StopTarget target) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  while (true) {
    {
      std::lock_guard lock(target.control->mutex);
      // Not started: the runner sees the mark and runs nothing. Over: nothing is left to stop.
      if (!target.control->run_started || target.control->run_over) co_return;
    }
    // The control's lock is released by now, so it is not held while the coroutine is suspended.
    // An error and a false answer are both retried, until the agent confirms or the run is over.
    auto stopped = co_await target.agent->cancel(target.task_id);
    if (stopped && *stopped) co_return;
    // The run is between its start and its process being on record.
    timer.expires_after(kStopRetry);
    co_await timer.async_wait(boost::asio::use_awaitable);
  }
}

}  // namespace kiv::local
