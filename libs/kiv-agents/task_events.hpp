#pragma once
// The channel of one task's events, from its run (and its output reader) to the task's event
// writer: unbounded, so sending never waits; many senders, one receiver; it closes when the last
// sender is gone.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <utility>

#include "kiv-api/agent.hpp"

namespace kiv::agents {

namespace detail {
struct TaskEventCore;
}

// Copies are further senders of the same channel.
class TaskEventSender {
 public:
  TaskEventSender() = default;
  TaskEventSender(const TaskEventSender& other);
  TaskEventSender& operator=(const TaskEventSender& other);
  TaskEventSender(TaskEventSender&& other) noexcept = default;
  TaskEventSender& operator=(TaskEventSender&& other) noexcept;
  ~TaskEventSender();

  // Queues the event; false (the event dropped) when the receiver is gone.
  bool send(api::AgentEvent event) const;

 private:
  friend std::pair<TaskEventSender, class TaskEventReceiver> make_task_events(
      const boost::asio::any_io_executor& executor);
  explicit TaskEventSender(std::shared_ptr<detail::TaskEventCore> core);
  void drop();

  std::shared_ptr<detail::TaskEventCore> core_;
};

class TaskEventReceiver {
 public:
  TaskEventReceiver(TaskEventReceiver&& other) noexcept = default;
  TaskEventReceiver& operator=(TaskEventReceiver&& other) noexcept;
  TaskEventReceiver(const TaskEventReceiver&) = delete;
  TaskEventReceiver& operator=(const TaskEventReceiver&) = delete;
  ~TaskEventReceiver();

  // The next event; none once every sender is gone and everything sent has been taken.
  boost::asio::awaitable<std::optional<api::AgentEvent>> recv();
  // The next event if one is waiting.
  std::optional<api::AgentEvent> try_recv();

 private:
  friend std::pair<TaskEventSender, TaskEventReceiver> make_task_events(
      const boost::asio::any_io_executor& executor);
  explicit TaskEventReceiver(std::shared_ptr<detail::TaskEventCore> core);
  void drop();

  std::shared_ptr<detail::TaskEventCore> core_;
};

// A new channel whose receiver waits on `executor`.
std::pair<TaskEventSender, TaskEventReceiver> make_task_events(const boost::asio::any_io_executor& executor);

}  // namespace kiv::agents
