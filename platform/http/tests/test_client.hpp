#pragma once
// Test helpers: a server on a loopback port run by its own thread, and blocking clients with timeouts.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "http/headers.hpp"
#include "http/router.hpp"
#include "http/server.hpp"

namespace kiv::http::testing {

// The body limit of a test server whose options set none.
inline constexpr std::size_t kTestBodyLimit = 2'097'152;

// Binds on 127.0.0.1 port 0 and serves until stop() or destruction.
class TestServer {
 public:
  explicit TestServer(Router router, ServerOptions options = {});
  ~TestServer();
  std::uint16_t port() const { return port_; }
  Server& server() { return *server_; }
  // Stops and waits for run() to return.
  void stop();

 private:
  std::unique_ptr<Server> server_;
  std::thread thread_;
  std::uint16_t port_ = 0;
};

struct Reply {
  unsigned status = 0;
  Headers headers;
  std::string body;
};

// One connection to 127.0.0.1:port; every read gives up after a few seconds.
class Client {
 public:
  explicit Client(std::uint16_t port);
  ~Client();

  void send(std::string_view bytes);
  // Reads one reply; a reply to HEAD is read without a body.
  Reply read_reply(bool head = false);
  Reply request(std::string_view method, std::string_view target, std::vector<Header> headers = {},
                std::string body = {}, unsigned version = 11);
  // Raw bytes until `needle` has been seen (or the connection ends); returns everything read.
  std::string read_until(std::string_view needle);
  // True when the server has closed the connection: the next read ends without data.
  bool closed_by_server();
  void close();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A WebSocket client connection to ws://127.0.0.1:port{target}.
class WsClient {
 public:
  WsClient(std::uint16_t port, std::string_view target);
  ~WsClient();
  void send(std::string_view text);
  std::string receive();
  void close();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// True when a TCP connection to the port is accepted.
bool can_connect(std::uint16_t port);

}  // namespace kiv::http::testing
