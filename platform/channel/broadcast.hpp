#pragma once
// A bounded broadcast channel: every subscriber receives every item sent after it subscribed. The
// channel keeps the last `capacity` items, and, when it weighs them, no more of them than its byte
// budget (the newest is kept whatever it weighs); a subscriber that falls further behind loses the
// oldest and is told how many. An item sent while nobody is subscribed, or after the close, is dropped.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <variant>
#include <vector>

namespace kiv::channel {

template <class T>
class Broadcast : public std::enable_shared_from_this<Broadcast<T>> {
 public:
  struct Lagged {
    std::uint64_t missed = 0;
  };
  struct Empty {};   // nothing new yet
  struct Closed {};  // the channel is closed and everything sent has been received
  using Received = std::variant<T, Lagged, Empty, Closed>;

  // Dropping a subscription unsubscribes.
  class Subscription {
   public:
    Subscription(Subscription&& other) noexcept = default;  // leaves `other` without a channel
    Subscription& operator=(Subscription&& other) noexcept {
      if (this != &other) {
        if (channel_) channel_->unsubscribe(id_);
        channel_ = std::move(other.channel_);
        next_ = other.next_;
        id_ = other.id_;
      }
      return *this;
    }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription() {
      if (channel_) channel_->unsubscribe(id_);
    }

    // Called by every send and by the close after this one (on the sender's thread, without the
    // channel's lock held); it must only hand a wake-up to the receiver's own thread.
    void set_waker(std::function<void()> waker) { channel_->set_waker(id_, std::move(waker)); }

    // The next item, the number of items lost since the last receive, the close, or nothing new yet.
    Received try_receive() { return channel_->receive_from(next_); }

    // Everything try_receive would give one call at a time, up to `max` items, taken at once: the items
    // are appended to `out`, after the number of those lost first (counted in `missed`). `closed` is
    // set once the close follows the last of them.
    struct Taken {
      std::uint64_t missed = 0;
      bool closed = false;
    };
    Taken try_receive_all(std::vector<T>& out, std::size_t max) {
      return channel_->take_from(next_, out, max);
    }

    // Waits until try_receive has something other than Empty, and takes nothing; cancellable like any
    // other wait of the calling coroutine. It takes over the waker, and leaves none behind.
    boost::asio::awaitable<void> ready() {
      using Signal = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;
      auto executor = co_await boost::asio::this_coro::executor;
      // Only the wait owns the signal: it is bound to the waiting coroutine's executor and must end
      // with the wait, before that executor's context can go. The waker holds it weakly.
      auto signal = std::make_shared<Signal>(executor, 1);
      struct ClearWaker {
        Subscription& sub;
        ~ClearWaker() { sub.channel_->clear_waker(sub.id_); }
      } clear{*this};
      // Set before looking, so a send between the look and the wait still leaves its signal behind.
      set_waker([weak = std::weak_ptr<Signal>(signal)] {
        if (auto s = weak.lock()) s->try_send(boost::system::error_code{});
      });
      while (!channel_->has_news(next_)) {
        auto [ec] = co_await signal->async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
        // The signal's own cancellation code is reported as every other cancelled wait's.
        if (ec) throw boost::system::system_error(boost::asio::error::operation_aborted);
      }
    }

    // Waits until try_receive has something other than Empty, and gives it. It takes over the waker.
    boost::asio::awaitable<Received> receive() {
      co_await ready();
      co_return try_receive();
    }

   private:
    friend class Broadcast;
    Subscription(std::shared_ptr<Broadcast> channel, std::uint64_t next, std::uint64_t id)
        : channel_(std::move(channel)), next_(next), id_(id) {}
    std::shared_ptr<Broadcast> channel_;
    std::uint64_t next_;
    std::uint64_t id_;
  };

  static std::shared_ptr<Broadcast> create(std::size_t capacity) {
    return std::shared_ptr<Broadcast>(new Broadcast(capacity, SIZE_MAX, nullptr));
  }
  // The same, keeping items whose weights (`weigh`, in bytes) add up to at most `max_bytes`.
  static std::shared_ptr<Broadcast> create(std::size_t capacity, std::size_t max_bytes,
                                           std::function<std::size_t(const T&)> weigh) {
    return std::shared_ptr<Broadcast>(new Broadcast(capacity, max_bytes, std::move(weigh)));
  }

  Subscription subscribe() {
    std::lock_guard lock(mutex_);
    ++receivers_;
    return Subscription(this->shared_from_this(), next_seq_, next_id_++);
  }

  // Gives the number of subscribers that will see the item; with none, or after the close, it is dropped.
  std::size_t send(T item) {
    std::vector<T> one;
    one.push_back(std::move(item));
    return send_all(std::move(one));
  }

  // Sends the items in order as send does one at a time, but wakes each subscriber once for all of them.
  std::size_t send_all(std::vector<T> items) {
    std::vector<std::shared_ptr<std::function<void()>>> wake;
    std::size_t seen = 0;
    {
      std::lock_guard lock(mutex_);
      if (receivers_ == 0 || closed_ || items.empty()) return 0;
      for (auto& item : items) {
        const std::size_t bytes = weigh_ ? weigh_(item) : 0;
        items_.push_back(Held{next_seq_++, bytes, std::move(item)});
        held_bytes_ += bytes;
        while (items_.size() > capacity_ || (held_bytes_ > max_bytes_ && items_.size() > 1)) {
          held_bytes_ -= items_.front().bytes;
          items_.pop_front();
        }
      }
      seen = receivers_;
      wake = wakers_to_call();
    }
    for (const auto& w : wake) (*w)();
    return seen;
  }

  // Subscribers receive what is left, then Closed.
  void close() {
    std::vector<std::shared_ptr<std::function<void()>>> wake;
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      wake = wakers_to_call();
    }
    for (const auto& w : wake) (*w)();
  }

  std::size_t receiver_count() const {
    std::lock_guard lock(mutex_);
    return receivers_;
  }

 private:
  struct Held {
    std::uint64_t seq;
    std::size_t bytes;
    T item;
  };

  Broadcast(std::size_t capacity, std::size_t max_bytes, std::function<std::size_t(const T&)> weigh)
      : capacity_(capacity == 0 ? 1 : capacity), max_bytes_(max_bytes), weigh_(std::move(weigh)) {}

  std::vector<std::shared_ptr<std::function<void()>>> wakers_to_call() const {
    std::vector<std::shared_ptr<std::function<void()>>> out;
    out.reserve(wakers_.size());
    for (const auto& w : wakers_) out.push_back(w.second);
    return out;
  }

  void unsubscribe(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    --receivers_;
    std::erase_if(wakers_, [&](const auto& w) { return w.first == id; });
  }

  void clear_waker(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    std::erase_if(wakers_, [&](const auto& w) { return w.first == id; });
  }

  void set_waker(std::uint64_t id, std::function<void()> waker) {
    std::lock_guard lock(mutex_);
    std::erase_if(wakers_, [&](const auto& w) { return w.first == id; });
    wakers_.emplace_back(id, std::make_shared<std::function<void()>>(std::move(waker)));
  }

  Received receive_from(std::uint64_t& next) {
    std::lock_guard lock(mutex_);
    std::uint64_t oldest = items_.empty() ? next_seq_ : items_.front().seq;
    if (next < oldest) {
      Lagged lag{oldest - next};
      next = oldest;
      return lag;
    }
    if (next < next_seq_) {
      T item = items_[next - oldest].item;
      ++next;
      return item;
    }
    if (closed_) return Closed{};
    return Empty{};
  }

  Subscription::Taken take_from(std::uint64_t& next, std::vector<T>& out, std::size_t max) {
    typename Subscription::Taken taken;
    std::lock_guard lock(mutex_);
    std::uint64_t oldest = items_.empty() ? next_seq_ : items_.front().seq;
    if (next < oldest) {
      taken.missed = oldest - next;
      next = oldest;
    }
    for (std::size_t n = 0; n < max && next < next_seq_; ++n, ++next)
      out.push_back(items_[next - oldest].item);
    taken.closed = closed_ && next == next_seq_;
    return taken;
  }

  bool has_news(std::uint64_t next) const {
    std::lock_guard lock(mutex_);
    return next < next_seq_ || closed_;
  }

  mutable std::mutex mutex_;
  std::size_t capacity_;
  std::size_t max_bytes_;
  std::function<std::size_t(const T&)> weigh_;
  std::deque<Held> items_;
  std::size_t held_bytes_ = 0;
  std::uint64_t next_seq_ = 0;
  std::uint64_t next_id_ = 0;
  std::size_t receivers_ = 0;
  bool closed_ = false;
  std::vector<std::pair<std::uint64_t, std::shared_ptr<std::function<void()>>>> wakers_;
};

}  // namespace kiv::channel
