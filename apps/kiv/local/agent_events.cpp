/*
 * Fans agent events out to many receivers through one bounded buffer that the channel and its
 * receivers own together. Each receiver keeps only a sequence number, so a slow one holds up
 * neither the sender nor the others. send appends, trims the oldest and wakes the waiters; recv
 * looks at the buffer, registers a timer under the same lock, sleeps and looks again.
 */
#include "local/agent_events.hpp"

#include <chrono>
#include <deque>
#include <list>
#include <mutex>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace kiv::local {

namespace asio = boost::asio;

namespace detail {

// Callers of end_seq, wake_all and take must hold the mutex.
struct ChannelCore {
  std::mutex mutex;
  std::size_t capacity = kAgentEventCapacity;
  std::deque<api::EventRecord> buffer;  // sequence numbers first_seq .. first_seq + size - 1
  std::uint64_t first_seq = 0;
  std::size_t receivers = 0;
  bool closed = false;
  std::list<std::shared_ptr<asio::steady_timer>> waiters;

  std::uint64_t end_seq() const { return first_seq + buffer.size(); }

  // Wakes every waiting receiver; each wait is cancelled on its own executor.
  void wake_all() {
    for (auto& timer : waiters) {
      asio::post(timer->get_executor(), [timer] { timer->cancel(); });
    }
    waiters.clear();
  }

  // With first_seq 3 and four events buffered, a receiver at 1 gets Lagged with 2 missed and moves
  // to 3; its next call gets buffer[0]. Closed is tested last so that buffered events are still
  // delivered after a close.
  std::optional<Received> take(std::uint64_t& next) {
    if (next < first_seq) {
      Received lag{Received::Kind::Lagged, {}, first_seq - next};
      next = first_seq;
      return lag;
    }
    if (next < end_seq()) {
      Received got{Received::Kind::Event, buffer[static_cast<std::size_t>(next - first_seq)], 0};
      ++next;
      return got;
    }
    if (closed) return Received{Received::Kind::Closed, {}, 0};
    return std::nullopt;
  }
};

}  // namespace detail

AgentEventReceiver::AgentEventReceiver(std::shared_ptr<detail::ChannelCore> core, std::uint64_t next)
    : core_(std::move(core)), next_(next) {}

// The registration moves along with the pointer, so the receiver count stays as it is; the emptied
// source must not be received from.
AgentEventReceiver::AgentEventReceiver(AgentEventReceiver&& other) noexcept
    : core_(std::move(other.core_)), next_(other.next_) {}

AgentEventReceiver& AgentEventReceiver::operator=(AgentEventReceiver&& other) noexcept {
  if (this != &other) {
    if (core_) {
      // The lock ends before core_ is replaced, since that may destroy the core and its mutex.
      std::lock_guard lock(core_->mutex);
      --core_->receivers;
    }
    core_ = std::move(other.core_);
    next_ = other.next_;
  }
  return *this;
}

AgentEventReceiver::~AgentEventReceiver() {
  if (!core_) return;
  std::lock_guard lock(core_->mutex);
  --core_->receivers;
}

std::optional<Received> AgentEventReceiver::try_recv() {
  std::lock_guard lock(core_->mutex);
  return core_->take(next_);
}

asio::awaitable<Received> AgentEventReceiver::recv() {
  auto executor = co_await asio::this_coro::executor;
  while (true) {
    auto timer = std::make_shared<asio::steady_timer>(executor);
    {
      std::lock_guard lock(core_->mutex);
      if (auto got = core_->take(next_)) co_return std::move(*got);
      core_->waiters.push_back(timer);
    }
    // A wake-up that lands before the wait has begun is caught by the next look at the buffer.
    timer->expires_after(std::chrono::milliseconds(500));
    // The error code cannot tell a wake-up from a cancelled coroutine, as both abort the wait; the
    // cancellation state below decides.
    auto [ec] = co_await timer->async_wait(asio::as_tuple(asio::use_awaitable));
    (void)ec;
    auto state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none) {
      std::lock_guard lock(core_->mutex);
      core_->waiters.remove(timer);
      throw boost::system::system_error(asio::error::operation_aborted);
    }
    std::lock_guard lock(core_->mutex);
    // Needed after a timeout, when the timer is still listed; after a wake-up the list was already
    // cleared.
    core_->waiters.remove(timer);
  }
}

AgentEventChannel::AgentEventChannel(std::size_t capacity) : core_(std::make_shared<detail::ChannelCore>()) {
  // A capacity of zero would drop every event as soon as it was sent.
  core_->capacity = capacity == 0 ? 1 : capacity;
}

std::size_t AgentEventChannel::send(api::EventRecord event) {
  std::lock_guard lock(core_->mutex);
  if (core_->closed) return 0;
  core_->buffer.push_back(std::move(event));
  // With capacity 2, a third event removes event 0 and raises first_seq to 1, keeping numbers and
  // positions in step.
  while (core_->buffer.size() > core_->capacity) {
    core_->buffer.pop_front();
    ++core_->first_seq;
  }
  core_->wake_all();
  return core_->receivers;
}

AgentEventReceiver AgentEventChannel::subscribe() {
  std::lock_guard lock(core_->mutex);
  ++core_->receivers;
  // Starting at the end skips events already buffered.
  return AgentEventReceiver(core_, core_->end_seq());
}

void AgentEventChannel::close() {
  std::lock_guard lock(core_->mutex);
  core_->closed = true;
  core_->wake_all();
}

}  // namespace kiv::local
