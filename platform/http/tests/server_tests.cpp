// Connections and lifetime: keep-alive, HTTP/1.0, failures, binding and the graceful stop.

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "http/body.hpp"
#include "test_client.hpp"
#include "testing/event_deadline.hpp"
#include "testing/proc.hpp"

namespace kiv::http {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::can_connect;
using testing::Client;
using testing::TestServer;

Handler reply(std::string text) {
  return [text](Request&) -> asio::awaitable<Response> { co_return Response::text(text); };
}

// Answers after `delay`, raising `entered` first.
Handler slow(std::atomic<bool>& entered, std::chrono::milliseconds delay) {
  // The flag is held by reference, so a test must declare it before the server that runs this
  // handler.
  return [&entered, delay](Request&) -> asio::awaitable<Response> {
    // Raised before the wait, so a test that sees it knows the request is in flight and
    // unanswered.
    entered = true;
    // The timer suspends only this coroutine on its own executor; the thread stays free for other
    // connections and for the stop.
    asio::steady_timer timer(co_await asio::this_coro::executor, delay);
    co_await timer.async_wait(asio::use_awaitable);
    co_return Response::text("slow done");
  };
}

void wait_for(const std::atomic<bool>& flag) {
  ASSERT_TRUE(kiv::testing::eventually([&] { return flag.load(); }, kiv::testing::kEventDeadline));
}

TEST(Connections, KeepAliveFollowsTheProtocolVersion) {
  Router r;
  r.add("GET", "/a", reply("a"));
  r.add("GET", "/b", reply("b"));
  TestServer server(std::move(r));
  {
    Client client(server.port());
    auto first = client.request("GET", "/a");
    auto second = client.request("GET", "/b");
    EXPECT_EQ(first.body, "a");
    EXPECT_EQ(second.body, "b");
    EXPECT_FALSE(second.headers.contains("Connection"));
    // HTTP/1.1 keeps the connection open without saying so, as the second reply showed. A request
    // for close is confirmed in the reply and then carried out.
    auto last = client.request("GET", "/a", {{"Connection", "close"}});
    EXPECT_EQ(last.headers.get("Connection").value_or(""), "close");
    EXPECT_TRUE(client.closed_by_server());
  }
  {
    Client client(server.port());
    // The 10 stands for HTTP/1.0, where the connection closes after the reply unless the client
    // asks to keep it.
    auto reply10 = client.request("GET", "/a", {}, {}, 10);
    EXPECT_EQ(reply10.body, "a");
    EXPECT_TRUE(client.closed_by_server());
  }
  {
    Client client(server.port());
    // Under HTTP/1.0 staying open must be agreed, so the server repeats keep-alive in its reply,
    // and the next request goes over the same connection.
    auto first = client.request("GET", "/a", {{"Connection", "keep-alive"}}, {}, 10);
    EXPECT_EQ(first.headers.get("Connection").value_or(""), "keep-alive");
    EXPECT_EQ(client.request("GET", "/b", {{"Connection", "keep-alive"}}, {}, 10).body, "b");
  }
}

TEST(Connections, FailuresAreAnsweredInPlainText) {
  Router r;
  r.add("GET", "/throws", [](Request&) -> asio::awaitable<Response> {
    throw std::runtime_error("boom");
    // Never reached, but the co_return makes this lambda a coroutine. Without it the exception
    // would leave the call itself instead of the awaited result.
    co_return Response::empty(200);
  });
  r.add("GET", "/ok", reply("ok"));
  TestServer server(std::move(r));

  Client client(server.port());
  auto failed = client.request("GET", "/throws");
  EXPECT_EQ(failed.status, 500);
  // The exception's own text, "boom", stays out of the reply.
  EXPECT_EQ(failed.body, "internal server error");
  EXPECT_EQ(client.request("GET", "/ok").body, "ok") << "a failed handler does not end the connection";

  Client garbage(server.port());
  garbage.send("NOT A REQUEST\r\n\r\n");
  EXPECT_EQ(garbage.read_reply().status, 400);
  // After bytes that do not parse there is no known start for a next request, so the connection
  // ends.
  EXPECT_TRUE(garbage.closed_by_server());

  Client huge(server.port());
  huge.send("GET /ok HTTP/1.1\r\nX-Big: " + std::string(20000, 'a') + "\r\n\r\n");
  EXPECT_EQ(huge.read_reply().status, 431);
}

TEST(Lifetime, BindReportsTheReason) {
  Router r;
  r.add("GET", "/", reply("x"));
  TestServer first(r);
  EXPECT_NE(first.port(), 0);
  EXPECT_EQ(first.server().local_address(), "127.0.0.1:" + std::to_string(first.port()));

  // The first server is still alive and holds the port, which makes this bind fail.
  auto taken = Server::bind(r, {.address = "127.0.0.1", .port = first.port()});
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error(),
            "could not bind 127.0.0.1:" + std::to_string(first.port()) + ": Address already in use");

  auto invalid = Server::bind(r, {.address = "localhost:80"});
  ASSERT_FALSE(invalid);
  // Only the start is compared, so the wording after the quoted address may vary.
  EXPECT_EQ(invalid.error().rfind("invalid bind address \"localhost:80\"", 0), 0u) << invalid.error();
}

TEST(Lifetime, StopLetsRequestsInFlightFinishAndClosesIdleConnections) {
  std::atomic<bool> entered{false};
  Router r;
  r.add("GET", "/slow", slow(entered, 300ms));
  r.add("GET", "/fast", reply("fast"));
  TestServer server(std::move(r));

  // One finished request leaves this connection open and idle, the state that the stop has to
  // close by itself.
  Client idle(server.port());
  EXPECT_EQ(idle.request("GET", "/fast").body, "fast");
  Client busy(server.port());
  busy.send("GET /slow HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  // Without this wait the stop could begin before the request reached its handler, and nothing
  // would be in flight.
  wait_for(entered);

  // stop() blocks until the open requests are done, so it runs on its own thread while this one
  // reads the reply.
  std::thread stopper([&] { server.stop(); });
  auto r2 = busy.read_reply();
  stopper.join();
  EXPECT_EQ(r2.status, 200);
  EXPECT_EQ(r2.body, "slow done");
  // The client did not ask for close; the server announces it because it is stopping.
  EXPECT_EQ(r2.headers.get("Connection").value_or(""), "close");
  EXPECT_TRUE(busy.closed_by_server());
  EXPECT_TRUE(idle.closed_by_server());
  EXPECT_FALSE(can_connect(server.port()));
}

TEST(Lifetime, StopIsBoundedWhenARequestHangs) {
  std::atomic<bool> entered{false};
  Router r;
  r.add("GET", "/hang", slow(entered, 1h));
  // The handler would wait an hour, so only this 100 ms limit can end the stop.
  TestServer server(std::move(r), {.shutdown_timeout = 100ms});
  Client client(server.port());
  client.send("GET /hang HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  wait_for(entered);
  auto started = std::chrono::steady_clock::now();
  server.stop();
  // Far above the 100 ms limit to allow for a slow machine, yet far below the handler's hour.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
  EXPECT_TRUE(client.closed_by_server());
}

TEST(Logging, TracesRequestsWithoutSecrets) {
  std::ostringstream out;
  auto logger =
      std::make_shared<spdlog::logger>("http-test", std::make_shared<spdlog::sinks::ostream_sink_mt>(out));
  // The per-request lines are below the default info level and would be dropped without this.
  logger->set_level(spdlog::level::trace);
  Router r;
  r.add("GET", "/v1/ws", reply("x"));
  r.add("POST", "/v1/echo", [](Request& req) -> asio::awaitable<Response> {
    // The body has to be read for the check to mean something: the secret in it must have passed
    // through the server.
    auto body = co_await read_body(req);
    co_return Response::text(body ? "read" : "not read");
  });
  r.add("GET", "/fail", [](Request&) -> asio::awaitable<Response> { co_return Response::text("down", 503); });
  {
    TestServer server(std::move(r), {.log_server_errors = true, .logger = logger});
    Client client(server.port());
    // The secrets travel by different ways: a query value, a header, a body and, further down, the
    // query of a failing request, which is logged by its own line.
    client.request("GET", "/v1/ws?token=SECRET-1&x=2", {{"Authorization", "Bearer SECRET-2"}});
    EXPECT_EQ(client.request("POST", "/v1/echo", {}, "SECRET-3").body, "read");
    EXPECT_EQ(client.request("GET", "/fail?token=SECRET-4").status, 503);
  }
  // Read only after the block above has destroyed the server, so no connection is still writing to
  // the stream.
  auto log = out.str();
  // Only the token's value is masked; x=2 stays readable.
  EXPECT_NE(log.find("request started method=GET uri=/v1/ws?token=***&x=2 version=HTTP/1.1"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("request finished status=200"), std::string::npos) << log;
  EXPECT_NE(log.find("[error] request failed method=GET uri=/fail?token=*** status=503"), std::string::npos)
      << log;
  // The four secrets share this prefix, so one search covers them all.
  EXPECT_EQ(log.find("SECRET"), std::string::npos) << log;
}

}  // namespace
}  // namespace kiv::http
