/*
 * Serves canned HTTP/1.1 replies on a loopback port from one background thread. The constructor
 * binds the port and starts the accept loop, which gives each connection its own coroutine; that
 * coroutine reads one request, picks the answer, records the request and replies. The test's
 * threads and the server's thread meet in State, under its mutex. A route must be set before the
 * request arrives, because the answer is picked as soon as the request has been read.
 */
#include "fake_service.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <optional>

#include "http/headers.hpp"
#include "kiv-api/centre_reply.hpp"

namespace kiv::desktop::test {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

// Coroutines share ownership of this state, so it stays valid for as long as one of them still has
// its guard to release.
struct FakeService::State {
  mutable std::mutex mutex;
  std::map<std::pair<std::string, std::string>, Canned> routes;
  std::optional<Canned> all;
  std::vector<SeenRequest> seen;
  std::size_t open = 0;
  std::size_t most_open = 0;
  std::size_t accepted = 0;

  // The query is cut off before the lookup, so "/a?b=1" finds the route "/a"; the path must then
  // match exactly. An answer set for all requests wins over the routes. A copy is returned, so the
  // caller can use it after the lock is released.
  Canned answer(const std::string& method, const std::string& target) {
    std::string path = target.substr(0, target.find('?'));
    std::lock_guard lock(mutex);
    if (all) return *all;
    auto it = routes.find({method, path});
    if (it == routes.end()) return Canned{404, R"({"error":"not found"})"};
    return it->second;
  }
};

namespace {

// Counting in the constructor and destructor covers every way out of serve, early returns
// included, as well as a coroutine destroyed while suspended.
struct OpenGuard {
  std::shared_ptr<FakeService::State> state;
  explicit OpenGuard(std::shared_ptr<FakeService::State> s) : state(std::move(s)) {
    std::lock_guard lock(state->mutex);
    ++state->accepted;
    // The connection is added to the open count before the comparison, so the peak includes it.
    state->most_open = std::max(state->most_open, ++state->open);
  }
  ~OpenGuard() {
    std::lock_guard lock(state->mutex);
    --state->open;
  }
};

std::string lower(std::string s) {
  // The cast keeps a negative char out of tolower, which is undefined for such values.
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Waits until the peer closes the connection (or the service stops).
asio::awaitable<void> until_closed(tcp::socket& socket) {
  char byte;
  error_code ec;
  // Bytes that arrive are thrown away. End of stream lands in ec instead of being thrown, and that
  // ends the loop.
  while (!ec)
    co_await socket.async_read_some(asio::buffer(&byte, 1), asio::redirect_error(asio::use_awaitable, ec));
}

asio::awaitable<void> serve(tcp::socket socket, std::shared_ptr<FakeService::State> state) {
  OpenGuard guard(state);
  error_code ec;
  std::string buffer;
  // The read may go past the blank line; head_size covers the head with its delimiter, and what
  // lies behind it stays in the buffer as the start of the body.
  auto head_size = co_await asio::async_read_until(socket, asio::dynamic_buffer(buffer), "\r\n\r\n",
                                                   asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return;
  std::string head = buffer.substr(0, head_size);
  buffer.erase(0, head_size);

  SeenRequest seen;
  auto line_end = head.find("\r\n");
  std::string request_line = head.substr(0, line_end);
  // For "GET /a?b=1 HTTP/1.1" the spaces are at 3 and 10, so the target is the 6 characters
  // between them.
  auto sp1 = request_line.find(' ');
  auto sp2 = request_line.find(' ', sp1 + 1);
  seen.method = request_line.substr(0, sp1);
  seen.target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
  std::size_t length = 0;
  // The empty line that closes the head is where end equals at.
  for (std::size_t at = line_end + 2; at < head.size();) {
    auto end = head.find("\r\n", at);
    if (end == at || end == std::string::npos) break;
    std::string field = head.substr(at, end - at);
    at = end + 2;
    auto colon = field.find(':');
    std::string name = lower(field.substr(0, colon));
    std::string value = field.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    if (name == "authorization") seen.authorization = value;
    if (name == "content-type") seen.content_type = value;
    if (name == "user-agent") seen.user_agent = value;
    if (name == "content-length") length = std::stoul(value);
  }
  // Part of the body may have come with the head: with a length of 20 and 5 bytes buffered, 15
  // more are read.
  if (buffer.size() < length) {
    co_await asio::async_read(socket, asio::dynamic_buffer(buffer),
                              asio::transfer_exactly(length - buffer.size()),
                              asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
  }
  seen.body = buffer.substr(0, length);
  Canned canned = state->answer(seen.method, seen.target);
  {
    // The request is recorded before any delay or reply, so a client that has its answer will find
    // the request in seen(), and a request left unanswered is listed as well.
    std::lock_guard lock(state->mutex);
    state->seen.push_back(std::move(seen));
  }

  if (canned.delay.count() > 0) {
    asio::steady_timer timer(socket.get_executor(), canned.delay);
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
  switch (canned.mode) {
    case Canned::Mode::silent:
      co_await until_closed(socket);
      co_return;
    case Canned::Mode::head_no_body: {
      std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n";
      co_await asio::async_write(socket, asio::buffer(reply), asio::redirect_error(asio::use_awaitable, ec));
      co_await until_closed(socket);
      co_return;
    }
    case Canned::Mode::reply:
      break;
  }
  auto reason = api::reason_phrase(static_cast<std::uint16_t>(canned.status)).value_or("Whatever");
  std::string reply = fmt::format(
      "HTTP/1.1 {} {}\r\nContent-Type: application/json\r\nContent-Length: {}\r\nConnection: close\r\n\r\n",
      canned.status, reason, canned.body.size());
  reply += canned.body;
  co_await asio::async_write(socket, asio::buffer(reply), asio::redirect_error(asio::use_awaitable, ec));
  // Closing the sending side tells the client that the reply is over. The connection still counts
  // as open until the client closes its own side.
  socket.shutdown(tcp::socket::shutdown_send, ec);
  co_await until_closed(socket);
}

asio::awaitable<void> accept_loop(tcp::acceptor acceptor, std::shared_ptr<FakeService::State> state) {
  for (;;) {
    error_code ec;
    tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    asio::co_spawn(acceptor.get_executor(), serve(std::move(socket), state), asio::detached);
  }
}

}  // namespace

FakeService::FakeService() : state_(std::make_shared<State>()) {
  // Port 0 makes the system pick a free port, which is read back from the bound acceptor.
  // Connections can queue from here on, before the thread runs.
  tcp::acceptor acceptor(io_, {asio::ip::make_address("127.0.0.1"), 0});
  port_ = acceptor.local_endpoint().port();
  // The loop is spawned before the thread starts, because run() returns at once when it has no
  // work.
  asio::co_spawn(io_, accept_loop(std::move(acceptor), state_), asio::detached);
  thread_ = std::thread([this] { io_.run(); });
}

FakeService::~FakeService() {
  // Stopping first makes run() return even with connections still waiting; join would otherwise
  // block on them.
  io_.stop();
  thread_.join();
}

void FakeService::route(const std::string& method, const std::string& path, Canned canned) {
  std::lock_guard lock(state_->mutex);
  state_->routes[{method, path}] = std::move(canned);
}

void FakeService::route(const std::string& method, const std::string& path, unsigned status,
                        std::string body) {
  Canned canned;
  canned.status = status;
  canned.body = std::move(body);
  route(method, path, std::move(canned));
}

void FakeService::answer_all(Canned canned) {
  std::lock_guard lock(state_->mutex);
  state_->all = std::move(canned);
}

std::vector<SeenRequest> FakeService::seen() const {
  std::lock_guard lock(state_->mutex);
  return state_->seen;
}

void FakeService::clear_seen() {
  std::lock_guard lock(state_->mutex);
  state_->seen.clear();
}

std::size_t FakeService::count(const std::string& method, const std::string& prefix) const {
  std::lock_guard lock(state_->mutex);
  return std::count_if(state_->seen.begin(), state_->seen.end(), [&](const SeenRequest& r) {
    // The prefix is compared with the whole target, query included, unlike the path of a route.
    return r.method == method && r.target.starts_with(prefix);
  });
}

bool FakeService::wait_for(const std::function<bool()>& done, std::chrono::milliseconds timeout) const {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // The predicate runs without the mutex held, so it may call seen() or count(), and it is tried
  // at least once even with a zero timeout.
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

std::size_t FakeService::open_connections() const {
  std::lock_guard lock(state_->mutex);
  return state_->open;
}

std::size_t FakeService::most_open_connections() const {
  std::lock_guard lock(state_->mutex);
  return state_->most_open;
}

std::size_t FakeService::connections_accepted() const {
  std::lock_guard lock(state_->mutex);
  return state_->accepted;
}

std::uint16_t closed_port() {
  asio::io_context io;
  // The acceptor closes when the function returns, which leaves the port number without a
  // listener.
  tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  return acceptor.local_endpoint().port();
}

}  // namespace kiv::desktop::test
