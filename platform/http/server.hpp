#pragma once
// HTTP/1.1 server: a pool of worker threads, each running an io_context of its own that serves its
// share of the connections, one coroutine per connection.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "http/body.hpp"
#include "http/router.hpp"

namespace boost::asio {
class io_context;
}
namespace spdlog {
class logger;
}

namespace kiv::http {

namespace detail {
class ServerImpl;
}

struct ServerOptions {
  std::string address = "127.0.0.1";  // numeric IPv4 or IPv6 address
  std::uint16_t port = 0;             // 0 picks a free port; see Server::port()
  unsigned threads = 0;               // worker threads, one runtime each; 0 means one per processor core
  // The largest request body read; a longer one is refused with 413. Set by the server's user: until
  // then no body is read at all.
  std::size_t body_limit = 0;
  std::size_t header_limit = 16 * 1024;
  // A connection waiting for its next request is closed after this long.
  std::chrono::milliseconds idle_timeout{std::chrono::seconds(60)};
  // Bound on receiving a body and on sending a reply or a chunk of a stream.
  std::chrono::milliseconds io_timeout{std::chrono::seconds(60)};
  // How long stop() lets requests in flight finish before their connections are closed.
  std::chrono::milliseconds shutdown_timeout{std::chrono::seconds(10)};
  // Query values of these names are masked in the request log.
  std::vector<std::string> masked_query_names{"token"};
  // Also log answers with a status of 500 and above at error level.
  bool log_server_errors = false;
  // Request tracing goes here at debug level; without one, to the logger named "http" when it is
  // registered, else to the default logger. Headers and bodies are never logged.
  std::shared_ptr<spdlog::logger> logger;
};

class Server {
 public:
  // Binds and listens. Fails with "could not bind {address}:{port}: {reason}" and the like, or
  // "invalid route table: {fault}" when the router holds one.
  static std::expected<Server, std::string> bind(Router router, ServerOptions options);

  Server(Server&&) noexcept;
  ~Server();

  std::uint16_t port() const;
  // "127.0.0.1:17380" or "[::1]:17380".
  std::string local_address() const;

  // The runtime of the accept loop and of the calling thread of run(); other tasks of the program may
  // be spawned on it. It serves connections too; handlers run on whichever runtime serves theirs.
  boost::asio::io_context& context();

  // Serves on the calling thread and the other worker threads until stop() has taken effect, then
  // stops the io_context (ending every other task on it) and returns. Call once.
  void run();

  // From any thread, any number of times: stops accepting, closes idle connections, ends event streams
  // and WebSocket sessions, lets requests in flight finish (within shutdown_timeout) and makes run() return.
  void stop();

 private:
  explicit Server(std::unique_ptr<detail::ServerImpl> impl);
  std::unique_ptr<detail::ServerImpl> impl_;
};

}  // namespace kiv::http
