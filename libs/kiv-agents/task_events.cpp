#include "kiv-agents/task_events.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <deque>
#include <mutex>

namespace kiv::agents {

namespace asio = boost::asio;

namespace detail {

// The queue lives under the mutex; a one-slot channel rings the receiver awake, and a ring that
// finds the slot full is not needed (the receiver has yet to look). Senders waiting for room are rung
// the same way through `room`, at every take while one waits; a woken sender looks again.
struct TaskEventCore {
  TaskEventCore(const asio::any_io_executor& executor, std::size_t capacity)
      : capacity(capacity), doorbell(executor, 1), room(executor, 1) {}

  using Bell = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

  const std::size_t capacity;
  mutable std::mutex mutex;
  std::deque<api::AgentEvent> queue;
  bool senders_gone = false;
  std::size_t waiting = 0;  // senders waiting for room
  bool receiver_alive = true;
  Bell doorbell;
  Bell room;

  void ring() { doorbell.try_send(boost::system::error_code{}); }

  void senders_left() {
    {
      std::lock_guard lock(mutex);
      senders_gone = true;
    }
    ring();
  }

  void receiver_left() {
    {
      std::lock_guard lock(mutex);
      receiver_alive = false;
      queue.clear();
    }
    // Waiting senders wake to find the receiver gone.
    room.close();
  }

  // Takes the first event under the lock, ringing a waiting sender.
  std::optional<api::AgentEvent> take_locked() {
    if (queue.empty()) return std::nullopt;
    auto event = std::move(queue.front());
    queue.pop_front();
    if (waiting > 0) room.try_send(boost::system::error_code{});
    return event;
  }
};

}  // namespace detail

TaskEventSender::TaskEventSender(const std::shared_ptr<detail::TaskEventCore>& core)
    : core_(core.get(), [keep = core](detail::TaskEventCore* c) { c->senders_left(); }) {}

bool TaskEventSender::send(api::AgentEvent event) const {
  if (!core_) return false;
  {
    std::lock_guard lock(core_->mutex);
    if (!core_->receiver_alive) return false;
    core_->queue.push_back(std::move(event));
  }
  core_->ring();
  return true;
}

asio::awaitable<bool> TaskEventSender::send_when_room(api::AgentEvent event) const {
  if (!core_) co_return false;
  while (true) {
    {
      std::lock_guard lock(core_->mutex);
      if (!core_->receiver_alive) co_return false;
      if (core_->queue.size() < core_->capacity) {
        core_->queue.push_back(std::move(event));
        break;
      }
      ++core_->waiting;
    }
    auto [ec] = co_await core_->room.async_receive(asio::as_tuple(asio::use_awaitable));
    {
      std::lock_guard lock(core_->mutex);
      --core_->waiting;
    }
    if (ec == asio::error::operation_aborted) throw boost::system::system_error(ec);
  }
  core_->ring();
  co_return true;
}

TaskEventReceiver::TaskEventReceiver(const std::shared_ptr<detail::TaskEventCore>& core)
    : core_(core.get(), [keep = core](detail::TaskEventCore* c) { c->receiver_left(); }) {}

std::optional<api::AgentEvent> TaskEventReceiver::try_recv() {
  std::lock_guard lock(core_->mutex);
  return core_->take_locked();
}

std::size_t TaskEventReceiver::queued() const {
  std::lock_guard lock(core_->mutex);
  return core_->queue.size();
}

asio::awaitable<std::optional<api::AgentEvent>> TaskEventReceiver::recv() {
  while (true) {
    {
      std::lock_guard lock(core_->mutex);
      if (auto event = core_->take_locked()) co_return event;
      if (core_->senders_gone) co_return std::nullopt;
    }
    // A ring sent after the look above is waiting in the slot, so it is never missed.
    auto [ec] = co_await core_->doorbell.async_receive(asio::as_tuple(asio::use_awaitable));
    if (ec == asio::error::operation_aborted) throw boost::system::system_error(ec);
  }
}

std::pair<TaskEventSender, TaskEventReceiver> make_task_events(const asio::any_io_executor& executor,
                                                               std::size_t capacity) {
  auto core = std::make_shared<detail::TaskEventCore>(executor, capacity);
  return {TaskEventSender(core), TaskEventReceiver(core)};
}

}  // namespace kiv::agents
