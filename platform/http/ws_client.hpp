#pragma once
// WebSocket client over plain TCP ("ws://") or TLS ("wss://"): text and binary messages, pings
// answered by itself, the closing handshake.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "http/client.hpp"

namespace kiv::http {

struct WsClientOptions {
  TlsOptions tls;
  std::string user_agent;  // User-Agent of the opening handshake; none when empty
  Headers headers;         // more fields for the opening handshake
  // Limit on resolving, connecting, the TLS handshake and the opening handshake together. Zero: none.
  std::chrono::milliseconds connect_timeout{0};
  // Zero: no idle limit. Otherwise a ping goes out after half of it without traffic and the
  // connection is dropped when nothing has arrived for the whole of it.
  std::chrono::seconds idle_timeout{0};
  // How long close() waits for the peer's answer.
  std::chrono::seconds close_timeout{5};
  std::size_t max_message = 64u * 1024 * 1024;  // a larger incoming message fails the connection
};

struct WsMessage {
  enum class Kind {
    text,
    binary,
    closed,  // the peer sent a close frame: `close_code` and its reason in `data`
    ended,   // the connection ended without a close frame
    failed,  // receiving failed; `data` says why
  };
  Kind kind = Kind::ended;
  std::string data;
  std::uint16_t close_code = 0;
};

// One connection. Messages are read in the background as they arrive (so pings are answered while
// the owner is busy) and queued, a few at a time, until received. One receive may run at a time;
// sends may be called from any coroutine and go out one after another. Dropping the client drops the
// connection without a closing handshake; drop it before the io_context it was connected on.
class WsClient {
 public:
  // Connects to a "ws://" or "wss://" URL; the query travels in the opening handshake. Error messages
  // name the host and port, never the URL's query. Pass the options as a named variable: g++ 12
  // miscompiles a braced temporary (`WsClientOptions{...}`) inside a co_await expression.
  static boost::asio::awaitable<std::expected<WsClient, ClientError>> connect(std::string url,
                                                                              WsClientOptions options);
  static boost::asio::awaitable<std::expected<WsClient, ClientError>> connect(std::string url);

  WsClient(WsClient&&) noexcept;
  ~WsClient();

  // The next message. After `closed`, `ended` or `failed`, every call gives that message again.
  boost::asio::awaitable<WsMessage> receive();
  // As receive(), or nothing when no message has come by `deadline`; no message is lost by that.
  boost::asio::awaitable<std::optional<WsMessage>> receive_until(
      std::chrono::steady_clock::time_point deadline);

  boost::asio::awaitable<std::expected<void, std::string>> send_text(std::string text);
  // Sends a close frame and waits for the peer's answer (within close_timeout); receive() then
  // gives `closed`.
  boost::asio::awaitable<std::expected<void, std::string>> close(std::uint16_t code = 1000,
                                                                 std::string reason = {});

  struct Impl;

 private:
  explicit WsClient(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<Impl> impl_;
};

}  // namespace kiv::http
