#pragma once
// The broadcast channel of live updates: every subscriber receives every item sent after it
// subscribed; the channel keeps the last `capacity` items, and a subscriber that falls further behind
// loses the oldest and is told how many. An item sent while nobody is subscribed is dropped.
// The number of subscribers is the number of open live sessions (the centre holds none of its own).

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>
#include <vector>
#include <string>

#include "kiv-core/uuid.hpp"
#include "kiv-sync/control.hpp"
#include "kiv-sync/event.hpp"

namespace kiv::server {

// An event just accepted into the log, as a pull would return it.
struct LiveEvent {
  sync::SyncEvent event;
};

// A stop signal stored or lifted.
struct LiveStop {
  sync::StopScope scope = sync::StopScope::Global;
  bool active = false;
  std::optional<std::string> reason;
};

using LiveUpdateBody = std::variant<LiveEvent, LiveStop>;

// One live update: the owner whose live sessions forward it, and what it carries.
struct LiveUpdate {
  core::Uuid user_id;
  LiveUpdateBody body = LiveStop{};
};

template <class T>
class Broadcast : public std::enable_shared_from_this<Broadcast<T>> {
 public:
  struct Lagged {
    std::uint64_t missed = 0;
  };
  struct Empty {};
  using Received = std::variant<T, Lagged, Empty>;

  // Dropping a subscription unsubscribes.
  class Subscription {
   public:
    Subscription(Subscription&& other) noexcept
        : channel_(std::move(other.channel_)), next_(other.next_), id_(other.id_) {}
    Subscription& operator=(Subscription&&) = delete;
    Subscription(const Subscription&) = delete;
    ~Subscription() {
      if (channel_) channel_->unsubscribe(id_);
    }

    // Called by every send after this one (on the sender's thread, without the channel's lock held);
    // it must only hand a wake-up to the receiver's own thread.
    void set_waker(std::function<void()> waker) { channel_->set_waker(id_, std::move(waker)); }

    // The next item, the number of items lost since the last receive, or nothing new yet.
    Received try_receive() { return channel_->receive_from(next_); }

   private:
    friend class Broadcast;
    Subscription(std::shared_ptr<Broadcast> channel, std::uint64_t next, std::uint64_t id)
        : channel_(std::move(channel)), next_(next), id_(id) {}
    std::shared_ptr<Broadcast> channel_;
    std::uint64_t next_;
    std::uint64_t id_;
  };

  static std::shared_ptr<Broadcast> create(std::size_t capacity) {
    return std::shared_ptr<Broadcast>(new Broadcast(capacity));
  }

  Subscription subscribe() {
    std::lock_guard lock(mutex_);
    ++receivers_;
    return Subscription(this->shared_from_this(), next_seq_, next_id_++);
  }

  // Gives the number of subscribers that will see the item; with none it is dropped.
  std::size_t send(T item) {
    std::vector<std::shared_ptr<std::function<void()>>> wake;
    std::size_t seen = 0;
    {
      std::lock_guard lock(mutex_);
      if (receivers_ == 0) return 0;
      items_.emplace_back(next_seq_++, std::move(item));
      if (items_.size() > capacity_) items_.pop_front();
      seen = receivers_;
      wake.reserve(wakers_.size());
      for (const auto& w : wakers_) wake.push_back(w.second);
    }
    for (const auto& w : wake) (*w)();
    return seen;
  }

  std::size_t receiver_count() const {
    std::lock_guard lock(mutex_);
    return receivers_;
  }

  std::size_t capacity() const { return capacity_; }

 private:
  explicit Broadcast(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

  void unsubscribe(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    --receivers_;
    std::erase_if(wakers_, [&](const auto& w) { return w.first == id; });
  }

  void set_waker(std::uint64_t id, std::function<void()> waker) {
    std::lock_guard lock(mutex_);
    std::erase_if(wakers_, [&](const auto& w) { return w.first == id; });
    wakers_.emplace_back(id, std::make_shared<std::function<void()>>(std::move(waker)));
  }

  Received receive_from(std::uint64_t& next) {
    std::lock_guard lock(mutex_);
    if (next >= next_seq_) return Empty{};
    std::uint64_t oldest = items_.empty() ? next_seq_ : items_.front().first;
    if (next < oldest) {
      Lagged lag{oldest - next};
      next = oldest;
      return lag;
    }
    T item = items_[next - oldest].second;
    ++next;
    return item;
  }

  mutable std::mutex mutex_;
  std::size_t capacity_;
  std::deque<std::pair<std::uint64_t, T>> items_;
  std::uint64_t next_seq_ = 0;
  std::uint64_t next_id_ = 0;
  std::size_t receivers_ = 0;
  std::vector<std::pair<std::uint64_t, std::shared_ptr<std::function<void()>>>> wakers_;
};

using LiveChannel = Broadcast<LiveUpdate>;

inline constexpr std::size_t kLiveChannelCapacity = 512;

}  // namespace kiv::server
