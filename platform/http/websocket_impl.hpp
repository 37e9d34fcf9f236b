#pragma once
// Internal: the Beast stream behind WebSocket and the time limits of both ends. Included only by the
// library's own sources.

#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <chrono>

#include "http/websocket.hpp"

namespace kiv::http {

struct WebSocket::Impl {
  explicit Impl(boost::beast::websocket::stream<boost::beast::tcp_stream>& s)
      : ws(s), wake(s.get_executor()) {}

  boost::beast::websocket::stream<boost::beast::tcp_stream>& ws;
  bool writing = false;            // a send, ping or close is on the wire
  boost::asio::steady_timer wake;  // cancelled to wake queued senders
};

// Limits on the opening handshake and on silence (half of it without traffic sends a ping); zero is none.
inline boost::beast::websocket::stream_base::timeout websocket_timeouts(std::chrono::milliseconds handshake,
                                                                        std::chrono::seconds idle) {
  using boost::beast::websocket::stream_base;
  stream_base::timeout t;
  t.handshake_timeout = handshake > std::chrono::milliseconds::zero()
                            ? std::chrono::duration_cast<std::chrono::steady_clock::duration>(handshake)
                            : stream_base::none();
  t.idle_timeout =
      idle > std::chrono::seconds::zero() ? std::chrono::steady_clock::duration(idle) : stream_base::none();
  t.keep_alive_pings = idle > std::chrono::seconds::zero();
  return t;
}

}  // namespace kiv::http
