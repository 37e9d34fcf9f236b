#pragma once
// Internal: the Beast stream behind WebSocket. Included only by the library's own sources.

#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "http/websocket.hpp"

namespace kiv::http {

struct WebSocket::Impl {
  explicit Impl(boost::beast::websocket::stream<boost::beast::tcp_stream>& s)
      : ws(s), wake(s.get_executor()) {}

  boost::beast::websocket::stream<boost::beast::tcp_stream>& ws;
  bool writing = false;            // a send, ping or close is on the wire
  boost::asio::steady_timer wake;  // cancelled to wake queued senders
};

}  // namespace kiv::http
