// The HTTP client's kept connections against a small server written by hand, which says on which
// connection each reply went and can close connections the way servers do.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client_test_support.hpp"
#include "http/client.hpp"
#include "testing/blocking_fetch.hpp"
#include "testing/event_deadline.hpp"
#include "testing/proc.hpp"

namespace kiv::http {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::run;

// How the server treats a connection after its first reply.
enum class After {
  keep,       // answers every request
  close,      // closes it at once, without a word
  drop_next,  // reads the next request and closes without answering
  say_close,  // every reply says "Connection: close", and the server closes
};

// HTTP/1.1 on 127.0.0.1 by hand, a thread per connection. Each reply's body is "c/n": the n-th reply
// on the c-th connection accepted.
class KeepingServer {
 public:
  explicit KeepingServer(After after) : after_(after) {
    listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listen_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(listen_, 16) != 0 ||
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      throw std::runtime_error("could not listen");
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { accept_all(); });
  }

  ~KeepingServer() {
    ::shutdown(listen_, SHUT_RDWR);
    acceptor_.join();
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
    }
    accepted_changed_.notify_all();
    for (auto& t : serving_) t.join();
    ::close(listen_);
  }

  std::uint16_t port() const { return port_; }
  int connections() const { return accepted_; }
  int closed_by_client() const { return closed_; }
  // The first reply of each connection waits until `n` connections have come: that many requests
  // sent at once then hold that many connections at once.
  void hold_first_replies(int n) { hold_until_ = n; }
  std::string url(const std::string& path = "/") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  void accept_all() {
    while (true) {
      int fd = ::accept(listen_, nullptr, nullptr);
      if (fd < 0) return;
      int number = ++accepted_;
      {
        std::lock_guard lock(mutex_);
        open_.push_back(fd);
        serving_.emplace_back([this, fd, number] { serve(fd, number); });
      }
      accepted_changed_.notify_all();
    }
  }

  // The next request's head and body, or false when the peer closed; `head` tells a HEAD request.
  static bool read_request(int fd, std::string& pending, bool& head_only) {
    while (pending.find("\r\n\r\n") == std::string::npos) {
      char buf[4096];
      auto n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return false;
      pending.append(buf, static_cast<std::size_t>(n));
    }
    auto end = pending.find("\r\n\r\n") + 4;
    std::size_t body = 0;
    std::string head = pending.substr(0, end);
    for (auto& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (auto at = head.find("content-length:"); at != std::string::npos)
      body = std::stoul(head.substr(at + 15));
    while (pending.size() < end + body) {
      char buf[4096];
      auto n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return false;
      pending.append(buf, static_cast<std::size_t>(n));
    }
    head_only = head.starts_with("head ");
    pending.erase(0, end + body);
    return true;
  }

  void serve(int fd, int number) {
    std::string pending;
    for (int replies = 0;;) {
      bool head_only = false;
      if (!read_request(fd, pending, head_only)) {
        ++closed_;
        break;
      }
      if (replies == 1 && after_ == After::drop_next) break;
      if (replies == 0) {
        std::unique_lock lock(mutex_);
        accepted_changed_.wait(lock, [&] { return stopping_ || accepted_ >= hold_until_; });
      }
      std::string body = std::to_string(number) + "/" + std::to_string(++replies);
      std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
      if (after_ == After::say_close) reply += "Connection: close\r\n";
      reply += "\r\n";
      if (!head_only) reply += body;
      if (::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL) < 0) break;
      if (after_ == After::close || after_ == After::say_close) break;
    }
    ::shutdown(fd, SHUT_RDWR);
    std::lock_guard lock(mutex_);
    std::erase(open_, fd);
    ::close(fd);
  }

  After after_;
  int listen_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<int> accepted_{0};
  std::atomic<int> closed_{0};  // connections the client ended
  std::atomic<int> hold_until_{0};
  std::thread acceptor_;
  std::mutex mutex_;
  std::condition_variable accepted_changed_;
  bool stopping_ = false;
  std::vector<int> open_;
  std::vector<std::thread> serving_;
};

Client keeping_client(std::size_t keep, std::chrono::milliseconds idle = 10s) {
  ClientOptions options;
  options.keep_alive = keep;
  options.keep_alive_idle = idle;
  auto client = Client::create(std::move(options));
  if (!client) throw std::runtime_error(client.error());
  return std::move(*client);
}

ClientRequest request(std::string method, std::string url) {
  ClientRequest r;
  r.method = std::move(method);
  r.url = std::move(url);
  return r;
}

asio::awaitable<void> pause(std::chrono::milliseconds d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

// Waits on the io_context until `done` holds (true) or five seconds have passed (false).
template <class Done>
asio::awaitable<bool> until(Done done) {
  for (int i = 0; i < 1000 && !done(); ++i) co_await pause(5ms);
  co_return done();
}

// The bodies of the requests sent one after another, or the error texts of those that failed.
asio::awaitable<std::vector<std::string>> send_each(Client client, std::vector<ClientRequest> requests,
                                                    std::chrono::milliseconds between = 0ms) {
  std::vector<std::string> out;
  for (auto& r : requests) {
    auto reply = co_await client.fetch(r);
    out.push_back(reply ? reply->body : "error: " + reply.error().message);
    if (between > 0ms) co_await pause(between);
  }
  co_return out;
}

TEST(HttpClientKeptConnections, LaterRequestsGoOnTheKeptConnection) {
  KeepingServer server(After::keep);
  std::vector<ClientRequest> requests{request("GET", server.url("/a")), request("POST", server.url("/b")),
                                      request("GET", server.url("/c?x=1")), request("HEAD", server.url())};
  auto kept = run([&] { return send_each(keeping_client(2), requests); });
  EXPECT_EQ(kept, (std::vector<std::string>{"1/1", "1/2", "1/3", ""}));
  // HEAD's reply has no body; the next request still finds the connection in order.
  auto after_head = run([&] {
    return send_each(keeping_client(2), {request("HEAD", server.url()), request("GET", server.url())});
  });
  EXPECT_EQ(after_head, (std::vector<std::string>{"", "2/2"}));

  // Without keeping, each request has a connection of its own.
  auto fresh = run([&] {
    return send_each(keeping_client(0), {request("GET", server.url()), request("GET", server.url())});
  });
  EXPECT_EQ(fresh, (std::vector<std::string>{"3/1", "4/1"}));

  // The kept connection belongs to its io_context: another one opens its own.
  auto client = keeping_client(2);
  EXPECT_EQ(run([&] { return send_each(client, {request("GET", server.url())}); })[0], "5/1");
  EXPECT_EQ(run([&] { return send_each(client, {request("GET", server.url())}); })[0], "6/1");
  EXPECT_EQ(kiv::testing::fetch_blocking(client, request("GET", server.url()))->body, "7/1");
  EXPECT_EQ(server.connections(), 7);
}

TEST(HttpClientKeptConnections, ConnectionsTheServerEndsAreNotUsed) {
  {
    // Closed after each reply: the client sees it closed and opens a new one, for a POST too.
    KeepingServer server(After::close);
    auto got = run([&] {
      return send_each(
          keeping_client(2),
          {request("GET", server.url()), request("POST", server.url()), request("GET", server.url())}, 50ms);
    });
    EXPECT_EQ(got, (std::vector<std::string>{"1/1", "2/1", "3/1"}));
  }
  {
    // "Connection: close" replies are not kept.
    KeepingServer server(After::say_close);
    auto got = run([&] {
      return send_each(keeping_client(2), {request("GET", server.url()), request("GET", server.url())});
    });
    EXPECT_EQ(got, (std::vector<std::string>{"1/1", "2/1"}));
  }
  {
    // Closed as the next request arrives: a GET goes again on a new connection; a POST is not sent
    // twice, its failure is the caller's.
    KeepingServer server(After::drop_next);
    auto got = run([&] {
      return send_each(keeping_client(2), {request("GET", server.url()), request("GET", server.url()),
                                           request("POST", server.url())});
    });
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], "1/1");
    EXPECT_EQ(got[1], "2/1");
    EXPECT_TRUE(got[2].starts_with("error: could not read the reply from 127.0.0.1:")) << got[2];
    EXPECT_EQ(server.connections(), 2);
  }
}

TEST(HttpClientKeptConnections, RequestsAtOnceTakeConnectionsOfTheirOwn) {
  KeepingServer server(After::keep);
  auto client = keeping_client(2);
  auto bodies = run([&]() -> asio::awaitable<std::vector<std::string>> {
    // Two rounds of three requests at once: three connections, two of them kept for the second round.
    std::vector<std::string> out;
    for (int round = 0; round < 2; ++round) {
      auto ex = co_await asio::this_coro::executor;
      std::atomic<int> left{3};
      asio::steady_timer done(ex, asio::steady_timer::time_point::max());
      std::vector<std::string> got(3);
      for (int k = 0; k < 3; ++k) {
        asio::co_spawn(
            ex,
            [&, k]() -> asio::awaitable<void> {
              auto reply = co_await client.fetch(request("GET", server.url()));
              got[k] = reply ? reply->body : "error";
              if (--left == 0) done.cancel();
            },
            asio::detached);
      }
      boost::system::error_code ec;
      co_await done.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      std::sort(got.begin(), got.end());
      out.insert(out.end(), got.begin(), got.end());
    }
    co_return out;
  });
  ASSERT_EQ(bodies.size(), 6u);
  EXPECT_EQ(std::vector<std::string>(bodies.begin(), bodies.begin() + 3),
            (std::vector<std::string>{"1/1", "2/1", "3/1"}));
  // The second round: the two kept connections and one new one.
  std::vector<std::string> second(bodies.begin() + 3, bodies.end());
  EXPECT_EQ(
      std::count_if(second.begin(), second.end(), [](const std::string& b) { return b.ends_with("/2"); }), 2);
  EXPECT_EQ(std::count(second.begin(), second.end(), "4/1"), 1);
  EXPECT_EQ(server.connections(), 4);
}

// The bodies of `n` requests to `url` sent at once, sorted. The requests and their count run on one
// strand, so the last one's end cannot come before the wait for it, on an io_context of many threads.
asio::awaitable<std::vector<std::string>> sent_at_once_on_strand(Client client, std::string url, int n) {
  auto ex = co_await asio::this_coro::executor;
  int left = n;
  asio::steady_timer done(ex, asio::steady_timer::time_point::max());
  std::vector<std::string> got(static_cast<std::size_t>(n));
  for (int k = 0; k < n; ++k) {
    asio::co_spawn(
        ex,
        [&, k]() -> asio::awaitable<void> {
          auto reply = co_await client.fetch(request("GET", url));
          got[static_cast<std::size_t>(k)] = reply ? reply->body : "error";
          if (--left == 0) done.cancel();
        },
        asio::detached);
  }
  boost::system::error_code ec;
  co_await done.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  std::sort(got.begin(), got.end());
  co_return got;
}

asio::awaitable<std::vector<std::string>> send_at_once(Client client, std::string url, int n) {
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  co_return co_await asio::co_spawn(strand, sent_at_once_on_strand(std::move(client), std::move(url), n),
                                    asio::use_awaitable);
}

// What is kept is shared by the clients of the same settings, closed once idle past the limit or
// beyond the count per origin, and closed when the last client of those settings goes.
TEST(HttpClientKeptConnections, KeptByOriginClosedWhenIdleOrBeyondTheCountOrWithTheClient) {
  struct Case {
    std::string what;
    std::function<asio::awaitable<std::string>(KeepingServer&, KeepingServer&)> act;
    std::string expected;
  };
  auto body = [](const std::expected<ClientResponse, ClientError>& r) {
    return r ? r->body : "error: " + r.error().message;
  };
  const std::vector<Case> cases{
      {"a new client of the same settings takes the connection another one kept",
       [&](KeepingServer& a, KeepingServer&) -> asio::awaitable<std::string> {
         auto first = keeping_client(2);
         auto one = body(co_await first.fetch(request("GET", a.url())));
         auto second = keeping_client(2);
         auto two = body(co_await second.fetch(request("GET", a.url())));
         co_return one + " " + two + " accepted " + std::to_string(a.connections());
       },
       "1/1 1/2 accepted 1"},
      {"an idle connection is closed at the limit, while the io_context runs",
       [&](KeepingServer& a, KeepingServer&) -> asio::awaitable<std::string> {
         auto client = keeping_client(2, 50ms);
         auto one = body(co_await client.fetch(request("GET", a.url())));
         bool closed = co_await until([&] { return a.closed_by_client() == 1; });
         auto two = body(co_await client.fetch(request("GET", a.url())));
         co_return one + " closed " + (closed ? "yes " : "no ") + two;
       },
       "1/1 closed yes 2/1"},
      {"at most the count per origin is kept, and another origin's take none of its places",
       [&](KeepingServer& a, KeepingServer& b) -> asio::awaitable<std::string> {
         auto client = keeping_client(2);
         a.hold_first_replies(3);
         b.hold_first_replies(2);
         auto at_a = co_await send_at_once(client, a.url(), 3);
         bool third_closed = co_await until([&] { return a.closed_by_client() == 1; });
         auto at_b = co_await send_at_once(client, b.url(), 2);
         auto again = co_await send_at_once(client, a.url(), 2);
         std::string out = third_closed ? "third closed;" : "third open;";
         // On a kept connection, whichever (the two may not overlap).
         for (const auto& s : again) out += s.ends_with("/1") ? " new" : " kept";
         co_return out + " accepted " + std::to_string(a.connections()) + "+" +
             std::to_string(b.connections());
       },
       "third closed; kept kept accepted 3+2"},
      {"each io_context keeps its own, within the count",
       [&](KeepingServer& a, KeepingServer&) -> asio::awaitable<std::string> {
         auto client = keeping_client(1);
         auto one = body(co_await client.fetch(request("GET", a.url())));
         std::string two;
         // Another io_context's connection is its own, closed when that io_context ends.
         std::thread([&] {
           two = run([&] { return send_each(client, {request("GET", a.url())}); })[0];
         }).join();
         bool closed = co_await until([&] { return a.closed_by_client() == 1; });
         auto three = body(co_await client.fetch(request("GET", a.url())));
         co_return one + " " + two + (closed ? " other closed " : " other open ") + three;
       },
       "1/1 2/1 other closed 1/2"},
      {"the connections go with the last client of their settings",
       [&](KeepingServer& a, KeepingServer&) -> asio::awaitable<std::string> {
         std::string one;
         {
           auto client = keeping_client(2);
           one = body(co_await client.fetch(request("GET", a.url())));
         }
         bool closed = co_await until([&] { return a.closed_by_client() == 1; });
         co_return one + (closed ? " closed" : " open");
       },
       "1/1 closed"},
  };
  for (unsigned threads : {1u, 3u}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what + ", threads " + std::to_string(threads));
      KeepingServer a(After::keep);
      KeepingServer b(After::keep);
      EXPECT_EQ(run([&] { return c.act(a, b); }, threads), c.expected);
    }
  }
}

// A kept connection holds no work on its io_context: the loop ends when its tasks do.
TEST(HttpClientKeptConnections, AKeptConnectionDoesNotKeepTheLoopRunning) {
  KeepingServer server(After::keep);
  auto client = keeping_client(2, std::chrono::hours(1));
  EXPECT_EQ(run([&] { return send_each(client, {request("GET", server.url())}); })[0], "1/1");
  // The io_context's end closed it.
  EXPECT_TRUE(
      kiv::testing::eventually([&] { return server.closed_by_client() != 0; }, kiv::testing::kEventDeadline));
  EXPECT_EQ(server.closed_by_client(), 1);
}

}  // namespace
}  // namespace kiv::http
