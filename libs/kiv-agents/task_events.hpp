#pragma once
// The channel of one task's events, from its run (and its output reader) to the task's event
// writer: many senders, one receiver; it closes when the last sender is gone. It holds a bounded number
// of events for senders that wait for room (send_when_room: the output reader, so a writer that falls
// behind holds up the agent's pipe rather than the service's memory); a plain send never waits and
// goes in past the bound, for the runner's few events of its own.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstddef>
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

  // Queues the event; false (the event dropped) when the receiver is gone.
  bool send(api::AgentEvent event) const;
  // Queues the event once fewer than the capacity are waiting; false (the event dropped) when the
  // receiver is gone, also while waiting.
  boost::asio::awaitable<bool> send_when_room(api::AgentEvent event) const;

 private:
  friend std::pair<TaskEventSender, class TaskEventReceiver> make_task_events(
      const boost::asio::any_io_executor& executor, std::size_t capacity);
  explicit TaskEventSender(const std::shared_ptr<detail::TaskEventCore>& core);

  // Shared by every copy; the last one gone tells the receiver.
  std::shared_ptr<detail::TaskEventCore> core_;
};

class TaskEventReceiver {
 public:
  TaskEventReceiver(TaskEventReceiver&& other) noexcept = default;
  TaskEventReceiver& operator=(TaskEventReceiver&& other) noexcept = default;
  TaskEventReceiver(const TaskEventReceiver&) = delete;
  TaskEventReceiver& operator=(const TaskEventReceiver&) = delete;

  // The next event; none once every sender is gone and everything sent has been taken.
  boost::asio::awaitable<std::optional<api::AgentEvent>> recv();
  // The next event if one is waiting.
  std::optional<api::AgentEvent> try_recv();
  // How many events wait to be taken.
  std::size_t queued() const;

 private:
  friend std::pair<TaskEventSender, TaskEventReceiver> make_task_events(
      const boost::asio::any_io_executor& executor, std::size_t capacity);
  explicit TaskEventReceiver(const std::shared_ptr<detail::TaskEventCore>& core);

  // Its own hold on the channel; letting go of it closes the channel to senders.
  std::shared_ptr<detail::TaskEventCore> core_;
};

inline constexpr std::size_t kTaskEventCapacity = 512;

// A new channel whose receiver waits on `executor`, holding up to `capacity` events for senders that
// wait for room.
std::pair<TaskEventSender, TaskEventReceiver> make_task_events(const boost::asio::any_io_executor& executor,
                                                               std::size_t capacity = kTaskEventCapacity);

}  // namespace kiv::agents
