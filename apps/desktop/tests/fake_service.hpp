#pragma once
// A local service of the tests' own on a loopback port: each route answers as the test says (also
// never, or with a head and no body), every request is kept in order, and the open connections are
// counted.

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testing/event_deadline.hpp"

namespace kiv::desktop::test {

struct SeenRequest {
  std::string method;
  std::string target;  // path and query
  std::string authorization;
  std::string content_type;
  std::string user_agent;
  std::string body;
};

struct Canned {
  enum class Mode {
    reply,         // status and body, then the connection closes
    silent,        // the request is read and never answered; the connection stays open
    head_no_body,  // a 200 head announcing a body that never comes
  };
  unsigned status = 200;
  std::string body;
  Mode mode = Mode::reply;
  std::chrono::milliseconds delay{0};  // before the reply
};

class FakeService {
 public:
  FakeService();
  ~FakeService();
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  std::uint16_t port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // The answer to `method` on `path` (the target without its query). Unknown routes answer 404.
  void route(const std::string& method, const std::string& path, Canned canned);
  void route(const std::string& method, const std::string& path, unsigned status, std::string body);
  // Every route answers this way.
  void answer_all(Canned canned);

  std::vector<SeenRequest> seen() const;
  void clear_seen();
  // Requests whose target begins with `prefix`.
  std::size_t count(const std::string& method, const std::string& prefix) const;
  // Waits until `done` holds (checked every 5 ms).
  bool wait_for(const std::function<bool()>& done,
                std::chrono::milliseconds timeout = kiv::testing::kEventDeadline) const;

  std::size_t open_connections() const;
  std::size_t most_open_connections() const;
  std::size_t connections_accepted() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
  std::uint16_t port_ = 0;
  boost::asio::io_context io_;
  std::thread thread_;
};

// A port on which nothing listens.
std::uint16_t closed_port();

}  // namespace kiv::desktop::test
