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
// finds the slot full is not needed (the receiver has yet to look).
struct TaskEventCore {
  explicit TaskEventCore(const asio::any_io_executor& executor) : doorbell(executor, 1) {}

  std::mutex mutex;
  std::deque<api::AgentEvent> queue;
  std::size_t senders = 0;
  bool receiver_alive = true;
  asio::experimental::concurrent_channel<void(boost::system::error_code)> doorbell;

  void ring() { doorbell.try_send(boost::system::error_code{}); }
};

}  // namespace detail

TaskEventSender::TaskEventSender(std::shared_ptr<detail::TaskEventCore> core) : core_(std::move(core)) {
  std::lock_guard lock(core_->mutex);
  ++core_->senders;
}

TaskEventSender::TaskEventSender(const TaskEventSender& other) : core_(other.core_) {
  if (!core_) return;
  std::lock_guard lock(core_->mutex);
  ++core_->senders;
}

TaskEventSender& TaskEventSender::operator=(const TaskEventSender& other) {
  if (this != &other) *this = TaskEventSender(other);
  return *this;
}

TaskEventSender& TaskEventSender::operator=(TaskEventSender&& other) noexcept {
  if (this != &other) {
    drop();
    core_ = std::move(other.core_);
  }
  return *this;
}

TaskEventSender::~TaskEventSender() {
  drop();
}

void TaskEventSender::drop() {
  if (!core_) return;
  bool last = false;
  {
    std::lock_guard lock(core_->mutex);
    last = --core_->senders == 0;
  }
  if (last) core_->ring();
  core_.reset();
}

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

TaskEventReceiver::TaskEventReceiver(std::shared_ptr<detail::TaskEventCore> core) : core_(std::move(core)) {}

TaskEventReceiver& TaskEventReceiver::operator=(TaskEventReceiver&& other) noexcept {
  if (this != &other) {
    drop();
    core_ = std::move(other.core_);
  }
  return *this;
}

TaskEventReceiver::~TaskEventReceiver() {
  drop();
}

void TaskEventReceiver::drop() {
  if (!core_) return;
  std::lock_guard lock(core_->mutex);
  core_->receiver_alive = false;
  core_->queue.clear();
  core_.reset();
}

std::optional<api::AgentEvent> TaskEventReceiver::try_recv() {
  std::lock_guard lock(core_->mutex);
  if (core_->queue.empty()) return std::nullopt;
  auto event = std::move(core_->queue.front());
  core_->queue.pop_front();
  return event;
}

asio::awaitable<std::optional<api::AgentEvent>> TaskEventReceiver::recv() {
  while (true) {
    {
      std::lock_guard lock(core_->mutex);
      if (!core_->queue.empty()) {
        auto event = std::move(core_->queue.front());
        core_->queue.pop_front();
        co_return event;
      }
      if (core_->senders == 0) co_return std::nullopt;
    }
    // A ring sent after the look above is waiting in the slot, so it is never missed.
    auto [ec] = co_await core_->doorbell.async_receive(asio::as_tuple(asio::use_awaitable));
    if (ec == asio::error::operation_aborted) throw boost::system::system_error(ec);
  }
}

std::pair<TaskEventSender, TaskEventReceiver> make_task_events(const asio::any_io_executor& executor) {
  auto core = std::make_shared<detail::TaskEventCore>(executor);
  return {TaskEventSender(core), TaskEventReceiver(core)};
}

}  // namespace kiv::agents
