/*
 * Runs a real HTTP server on a thread of its own, between the constructor and stop(). Each plain
 * request is read in full, recorded, and then answered by the function set at that moment. The
 * test's thread and the server's handlers share the records and the answer function under one
 * mutex.
 */
#pragma once
// A centre of the test's own on a loopback port: each route answers as the test says and every
// request is kept, so that tests see exactly what the service sent.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "http/body.hpp"
#include "http/router.hpp"
#include "http/server.hpp"
#include "http/websocket.hpp"
#include "kiv-sync/protocol.hpp"
#include "testing/run.hpp"

namespace kiv::testing {

struct Seen {
  std::string method;
  std::string target;
  std::string authorization;
  std::string content_type;
  std::string user_agent;
  std::string body;
  http::Headers headers;  // every field as received
};

struct Canned {
  unsigned status = 200;
  std::string body;
};

class FakeCentre {
 public:
  using Answer = std::function<Canned(const Seen&)>;

  // Routes are fixed before the server starts; `live` (when set) serves "/v1/ws".
  explicit FakeCentre(std::vector<std::pair<std::string, std::string>> routes,
                      http::WebSocketSession live = nullptr) {
    http::Router router;
    for (auto& [method, path] : routes) {
      // The handlers keep `this`, so the object must stay in place; its mutex member already rules
      // out copying and moving.
      router.add(method, path, [this](http::Request& req) -> boost::asio::awaitable<http::Response> {
        (void)co_await http::read_body(req);
        Seen seen{req.method,
                  req.target,
                  std::string(req.headers.get("authorization").value_or("")),
                  std::string(req.headers.get("content-type").value_or("")),
                  std::string(req.headers.get("user-agent").value_or("")),
                  req.body,
                  req.headers};
        // The function is copied under the lock and called outside it, so an answer may itself
        // call seen() or answer() without deadlock.
        Answer answer;
        {
          std::lock_guard lock(mutex_);
          seen_.push_back(seen);
          answer = answer_;
        }
        // Until a test sets an answer, routes give 404 with an empty body.
        Canned canned = answer ? answer(seen) : Canned{404, ""};
        http::Response reply = http::Response::json(std::move(canned.body), canned.status);
        co_return reply;
      });
    }
    if (live) {
      router.add("GET", "/v1/ws", [this, live](http::Request& req) -> boost::asio::awaitable<http::Response> {
        {
          std::lock_guard lock(mutex_);
          // Only the method and target are kept for an upgrade; the other fields stay empty even
          // when the client sent them.
          seen_.push_back(Seen{req.method, req.target, "", "", "", ""});
        }
        co_return http::accept_websocket(req, live);
      });
    }
    http::ServerOptions options;
    options.threads = 2;
    options.body_limit = sync::kMaxBodyBytes;
    options.shutdown_timeout = std::chrono::milliseconds(200);
    auto bound = http::Server::bind(std::move(router), options);
    // A failed bind throws before the thread exists, so nothing is left to join.
    if (!bound) throw std::runtime_error(bound.error());
    server_.emplace(std::move(*bound));
    thread_ = std::thread([this] { server_->run(); });
  }
  ~FakeCentre() { stop(); }

  void stop() {
    // Makes a second call harmless, such as the destructor's after a test's own stop().
    if (!server_) return;
    server_->stop();
    // The thread runs inside the server, so it must be joined before the server is destroyed.
    thread_.join();
    server_.reset();
  }

  // Must not be called after stop(), when the optional is empty; the same holds for url().
  std::uint16_t port() const { return server_->port(); }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(server_->port()); }

  void answer(Answer a) {
    std::lock_guard lock(mutex_);
    answer_ = std::move(a);
  }
  void answer(unsigned status, std::string body) {
    // Takes no lock here: the other overload does, and the mutex is not recursive.
    answer([status, body](const Seen&) { return Canned{status, body}; });
  }
  std::vector<Seen> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  mutable std::mutex mutex_;
  Answer answer_;
  std::vector<Seen> seen_;
  std::optional<http::Server> server_;
  std::thread thread_;
};

// A port on which nothing listens (bound, then closed).
inline std::uint16_t closed_port() {
  boost::asio::io_context io;
  // Port 0 lets the system choose a free one.
  boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return acceptor.local_endpoint().port();
}

}  // namespace kiv::testing
