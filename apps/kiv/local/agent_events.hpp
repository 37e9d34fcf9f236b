#pragma once
// The broadcast channel of agent events: every receiver sees each event sent after it was made; one
// that falls more than the capacity behind loses the oldest and is told how many.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "kiv-api/agent.hpp"

namespace kiv::local {

namespace detail {
struct ChannelCore;
}

inline constexpr std::size_t kAgentEventCapacity = 512;

struct Received {
  enum class Kind : std::uint8_t {
    Event,   // `event` holds the next event
    Lagged,  // `missed` events were dropped before the next one this receiver can get
    Closed,  // the channel is closed and everything sent has been received
  };
  Kind kind = Kind::Event;
  api::EventRecord event;
  std::uint64_t missed = 0;
};

// Move-only; dropping it stops the channel from counting it.
class AgentEventReceiver {
 public:
  AgentEventReceiver(AgentEventReceiver&& other) noexcept;
  AgentEventReceiver& operator=(AgentEventReceiver&& other) noexcept;
  AgentEventReceiver(const AgentEventReceiver&) = delete;
  AgentEventReceiver& operator=(const AgentEventReceiver&) = delete;
  ~AgentEventReceiver();

  // Nothing waiting gives none.
  std::optional<Received> try_recv();
  // Waits for the next event; cancellable like any other wait of the calling coroutine.
  boost::asio::awaitable<Received> recv();

 private:
  friend class AgentEventChannel;
  AgentEventReceiver(std::shared_ptr<detail::ChannelCore> core, std::uint64_t next);

  std::shared_ptr<detail::ChannelCore> core_;
  std::uint64_t next_ = 0;  // sequence number of the next event to take
};

class AgentEventChannel {
 public:
  explicit AgentEventChannel(std::size_t capacity = kAgentEventCapacity);

  // Keeps the event for the current receivers (at most `capacity` events); gives how many there are.
  std::size_t send(api::EventRecord event);
  AgentEventReceiver subscribe();
  // Receivers get what is left, then Closed.
  void close();

 private:
  std::shared_ptr<detail::ChannelCore> core_;
};

}  // namespace kiv::local
