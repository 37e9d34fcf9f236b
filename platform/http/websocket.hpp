#pragma once
// WebSocket upgrade of a request and the server side of the connection.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "http/request.hpp"
#include "http/response.hpp"

namespace kiv::http {

struct WebSocketOptions {
  std::size_t max_message = 64u * 1024 * 1024;  // larger incoming messages fail the receive
  std::size_t write_buffer = 128u * 1024;       // outgoing messages are sent in frames of this size
  // Zero: no idle limit. Otherwise a ping goes out after half of it without traffic and the connection
  // is dropped when nothing has arrived for the whole of it.
  std::chrono::seconds idle_timeout{0};
};

struct WebSocketMessage {
  enum class Kind {
    text,
    binary,
    closed,  // the peer closed the connection; `data` holds its close reason
    failed,  // receiving failed; `data` says why
  };
  Kind kind = Kind::closed;
  std::string data;
};

// An accepted WebSocket. Pings from the peer are answered by the connection itself.
// Use it only from the connection's executor (the executor the session starts on, which
// `co_await asio::this_coro::executor` gives); one receive may run at a time, and sends are queued.
class WebSocket {
 public:
  struct Impl;
  explicit WebSocket(Impl& impl) : impl_(&impl) {}
  WebSocket(const WebSocket&) = delete;
  WebSocket& operator=(const WebSocket&) = delete;

  boost::asio::awaitable<WebSocketMessage> receive();
  boost::asio::awaitable<std::expected<void, std::string>> send_text(std::string text);
  boost::asio::awaitable<std::expected<void, std::string>> send_binary(std::string data);
  // A ping frame; the payload may hold at most 125 bytes.
  boost::asio::awaitable<std::expected<void, std::string>> ping(std::string payload = {});
  // Sends a close frame; receive() then gives `closed` once the peer answers.
  boost::asio::awaitable<std::expected<void, std::string>> close(std::uint16_t code = 1000,
                                                                 std::string reason = {});

 private:
  Impl* impl_;
};

// Runs for the life of the connection; the connection is dropped when it returns.
using WebSocketSession = std::function<boost::asio::awaitable<void>(WebSocket&)>;

struct WebSocketUpgrade {
  WebSocketSession session;
  WebSocketOptions options;
};

// Nothing when `req` is a valid WebSocket handshake (GET over HTTP/1.1, "Connection: upgrade",
// "Upgrade: websocket", "Sec-WebSocket-Version: 13", a Sec-WebSocket-Key); otherwise the plain-text
// refusal to answer with (405 for another method, 426 for another version, else 400).
std::optional<Response> websocket_handshake_refusal(const Request& req);

// The answer that accepts the handshake (101, no subprotocol) and then runs `session` on the
// connection; the refusal above when `req` is not a valid handshake.
Response accept_websocket(const Request& req, WebSocketSession session, WebSocketOptions options = {});

}  // namespace kiv::http
