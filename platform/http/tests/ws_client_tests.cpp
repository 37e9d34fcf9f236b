// The WebSocket client against real loopback servers: echo, the closing handshake from either side,
// refusals, waiting with a deadline, pings answered in the background, TLS.

#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <mutex>

#include "client_test_support.hpp"
#include "http/websocket.hpp"
#include "http/ws_client.hpp"
#include "test_client.hpp"

namespace kiv::http {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::RefusingPort;
using testing::run;
using testing::test_pki;
using testing::TestServer;
using testing::TlsTestServer;
using Kind = WsMessage::Kind;

// Runs a WebSocket client against a server started by each test, and checks what the client
// reports when things go well and when they don't. The client side is a coroutine handed to run(),
// while the echo server handles its connections on a thread of its own. The text a test sends
// picks the server's behaviour, so one session function covers echoing, closing, dropping and
// answering late. The handshake's query and user agent cross from the server to the test through
// fields guarded by a mutex.
asio::awaitable<void> sleep_for(std::chrono::milliseconds d) {
  // The timer sits on the calling coroutine's own executor, so waiting suspends this coroutine
  // without blocking the thread, and other work there, such as answering pings, goes on.
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

// Echoes messages back; "close-me" closes with 4000 "bye", "drop" ends the session without a close
// frame, "later" answers "late" after a pause. Remembers the query of the last handshake.
struct EchoServer {
  // Guards `query` and `agent`: the route handler writes them on the server's side while the test
  // reads them from its own thread.
  std::mutex mu;
  std::string query;
  std::string agent;
  // Declared last so that it is destroyed first: the handler uses `mu` and the strings through
  // `this`, and they must outlive the serving.
  std::unique_ptr<TestServer> server;

  // The handler keeps `this`, so the object must stay where it was built. `options` is captured by
  // value because the parameter is gone by the time a request arrives.
  explicit EchoServer(WebSocketOptions options = {}) {
    Router r;
    r.add("GET", "/v1/ws", [this, options](Request& req) -> asio::awaitable<Response> {
      {
        std::lock_guard lock(mu);
        query = req.query;
        // "-" marks a request without a User-Agent header, which a test can then tell apart from
        // an empty one.
        agent = std::string(req.headers.get("User-Agent").value_or("-"));
      }
      co_return accept_websocket(req, session, options);
    });
    r.add("GET", "/refuse",
          [](Request&) -> asio::awaitable<Response> { co_return Response::text("no", 401); });
    ServerOptions so;
    so.shutdown_timeout = 100ms;
    server = std::make_unique<TestServer>(std::move(r), so);
  }

  static asio::awaitable<void> session(WebSocket& ws) {
    while (true) {
      auto m = co_await ws.receive();
      if (m.kind == WebSocketMessage::Kind::closed || m.kind == WebSocketMessage::Kind::failed) co_return;
      if (m.data == "close-me") {
        // No return here: the loop goes back to receive(), which gives `closed` once the client
        // has answered the close frame. Returning at once would drop the connection in the middle
        // of the closing handshake.
        co_await ws.close(4000, "bye");
      } else if (m.data == "drop") {
        // Returning ends the session and with it the connection, without a close frame, so the
        // client sees `ended` and not `closed`.
        co_return;
      } else if (m.data == "later") {
        co_await sleep_for(300ms);
        co_await ws.send_text("late");
      } else {
        co_await ws.send_text(m.data);
      }
    }
  }

  std::string url(std::string_view path = "/v1/ws?token=a%2Bb") const {
    return "ws://127.0.0.1:" + std::to_string(server->port()) + std::string(path);
  }
  std::string last_query() {
    std::lock_guard lock(mu);
    return query;
  }
  std::string last_agent() {
    std::lock_guard lock(mu);
    return agent;
  }
};

TEST(WsClient, EchoesMessagesAndClosesCleanly) {
  EchoServer echo;
  run([&]() -> asio::awaitable<void> {
    auto ws = co_await WsClient::connect(echo.url());
    // The ASSERT macros contain a plain `return`, which a coroutine may not use, so a failed
    // connect is recorded with ADD_FAILURE and left with co_return.
    if (!ws) {
      ADD_FAILURE() << ws.error().message;
      co_return;
    }
    EXPECT_TRUE(co_await ws->send_text(R"({"type":"hello"})"));
    auto text = co_await ws->receive();
    EXPECT_EQ(text.kind, Kind::text);
    EXPECT_EQ(text.data, R"({"type":"hello"})");

    auto closed = co_await ws->close(1000, "done");
    EXPECT_TRUE(closed) << (closed ? "" : closed.error());
    // The end of a connection is a lasting state: receive() keeps giving `closed` with the code
    // 1000 sent above, and a later send returns an error instead of throwing.
    auto end = co_await ws->receive();
    EXPECT_EQ(end.kind, Kind::closed) << end.data;
    EXPECT_EQ(end.close_code, 1000);
    EXPECT_EQ((co_await ws->receive()).kind, Kind::closed);  // and so on
    EXPECT_FALSE(co_await ws->send_text("too late"));
  });
  // The handler stored the query before accepting the handshake, so it is there once run()
  // returns. `%2B` has to arrive still encoded, not as a plus sign.
  EXPECT_EQ(echo.last_query(), "token=a%2Bb");
  EXPECT_EQ(echo.last_agent(), "-");

  WsClientOptions named;
  named.user_agent = "kiv-cli/0.1.0";
  run([&]() -> asio::awaitable<void> { EXPECT_TRUE(co_await WsClient::connect(echo.url(), named)); });
  EXPECT_EQ(echo.last_agent(), "kiv-cli/0.1.0");
}

TEST(WsClient, ReportsTheServersCloseAndADroppedConnection) {
  EchoServer echo;
  run([&]() -> asio::awaitable<void> {
    auto ws = co_await WsClient::connect(echo.url());
    if (!ws) co_return ADD_FAILURE() << ws.error().message;
    co_await ws->send_text("close-me");
    auto closed = co_await ws->receive();
    EXPECT_EQ(closed.kind, Kind::closed);
    EXPECT_EQ(closed.close_code, 4000);
    EXPECT_EQ(closed.data, "bye");

    auto dropped = co_await WsClient::connect(echo.url());
    if (!dropped) co_return ADD_FAILURE() << dropped.error().message;
    co_await dropped->send_text("drop");
    auto ended = co_await dropped->receive();
    EXPECT_EQ(ended.kind, Kind::ended) << ended.data;
    EXPECT_EQ((co_await dropped->receive()).kind, Kind::ended);
  });
}

// Messages are compared whole, so a query or header value leaking into one, here the word SECRET,
// fails the test.
TEST(WsClient, ConnectFailuresAreKindsWithoutTheQuery) {
  EchoServer echo;
  RefusingPort refusing;
  auto port = std::to_string(refusing.port());
  auto refused = run([&] { return WsClient::connect("ws://127.0.0.1:" + port + "/v1/ws?token=SECRET"); });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ClientErrorKind::connect);
  EXPECT_EQ(refused.error().message, "connection to 127.0.0.1:" + port + " failed: Connection refused");

  auto declined = run([&] { return WsClient::connect(echo.url("/refuse?token=SECRET")); });
  ASSERT_FALSE(declined);
  EXPECT_EQ(declined.error().kind, ClientErrorKind::handshake);
  EXPECT_EQ(declined.error().message, "the server refused the WebSocket handshake: 401 Unauthorized");

  // The port refuses connections, so getting `invalid_url` and not `connect` shows that the scheme
  // is checked before any connection is tried.
  auto wrong = run([&] { return WsClient::connect("http://127.0.0.1:" + port + "/v1/ws?token=SECRET"); });
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().kind, ClientErrorKind::invalid_url);
  EXPECT_EQ(wrong.error().message, "invalid URL: unsupported scheme `http`");

  WsClientOptions bad_header;
  // A line break inside a value would end the header line early, so the value must be rejected;
  // the error names the header but not its value.
  bad_header.headers.add("X-Token", "SECRET\n");
  auto rejected = run([&] { return WsClient::connect(echo.url(), bad_header); });
  ASSERT_FALSE(rejected);
  EXPECT_EQ(rejected.error().message, "invalid value for header `X-Token`");
}

TEST(WsClient, WaitingWithADeadlineLosesNoMessage) {
  EchoServer echo;
  run([&]() -> asio::awaitable<void> {
    auto ws = co_await WsClient::connect(echo.url());
    if (!ws) co_return ADD_FAILURE() << ws.error().message;
    auto started = std::chrono::steady_clock::now();
    auto nothing = co_await ws->receive_until(started + 100ms);
    EXPECT_FALSE(nothing);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 100ms);

    co_await ws->send_text("later");
    // The server answers after 300 ms, so this 20 ms wait runs out first and the next one gets the
    // message roughly 280 ms later. The expired wait must leave the read underneath intact, or
    // "late" would be lost.
    EXPECT_FALSE(co_await ws->receive_until(std::chrono::steady_clock::now() + 20ms));
    auto late = co_await ws->receive_until(std::chrono::steady_clock::now() + 5s);
    EXPECT_TRUE(late && late->kind == Kind::text && late->data == "late");
  });
}

TEST(WsClient, AnswersPingsWhileTheOwnerIsBusy) {
  // The server pings after 0.5 s of quiet and drops the connection after 1 s without an answer.
  WebSocketOptions strict;
  strict.idle_timeout = 1s;
  EchoServer echo(strict);
  run([&]() -> asio::awaitable<void> {
    auto ws = co_await WsClient::connect(echo.url());
    if (!ws) co_return ADD_FAILURE() << ws.error().message;
    // More than two idle limits of 1 s pass with no receive() running. Were pings answered only
    // inside receive(), the server would have dropped the connection before the send below.
    co_await sleep_for(2200ms);
    EXPECT_TRUE(co_await ws->send_text("still here"));
    auto m = co_await ws->receive();
    EXPECT_EQ(m.kind, Kind::text) << m.data;
    EXPECT_EQ(m.data, "still here");
  });
}

TEST(WsClient, SendsAndReceivesFromSeveralThreadsAtOnce) {
  using namespace asio::experimental::awaitable_operators;
  EchoServer echo;
  constexpr int kCount = 200;
  auto received = run(
      [&]() -> asio::awaitable<std::vector<std::string>> {
        auto ws = co_await WsClient::connect(echo.url());
        if (!ws) {
          ADD_FAILURE() << ws.error().message;
          co_return std::vector<std::string>{};
        }
        // Both lambdas are named locals because their coroutines reach the captures through the
        // closure object, which has to live until both have finished.
        auto sender = [&]() -> asio::awaitable<void> {
          for (int i = 0; i < kCount; ++i) co_await ws->send_text(std::to_string(i));
        };
        auto receiver = [&]() -> asio::awaitable<std::vector<std::string>> {
          std::vector<std::string> got;
          while (got.size() < kCount) {
            auto m = co_await ws->receive();
            // Anything but text means the connection is over; leaving the loop gives a short
            // result that the size check reports, instead of looping forever.
            if (m.kind != Kind::text) break;
            got.push_back(m.data);
          }
          co_return got;
        };
        // `&&` runs both coroutines at once and waits for both; the sender yields void, so the
        // result is just the receiver's vector.
        co_return co_await (receiver() && sender());
      },
      4);
  // Checked first, and fatally, so that the loop below can't index past the end of a short result.
  ASSERT_EQ(received.size(), static_cast<std::size_t>(kCount));
  for (int i = 0; i < kCount; ++i) EXPECT_EQ(received[i], std::to_string(i));
}

TEST(WsClient, SecureConnectionsCheckTheCertificate) {
  const auto& pki = test_pki();
  TlsTestServer server(pki.server_cert, pki.server_key);
  auto url = "wss://127.0.0.1:" + std::to_string(server.port()) + "/v1/ws?token=x";
  WsClientOptions trusting;
  // Only the test CA is trusted here, so success depends on that root and not on what the machine
  // has installed.
  trusting.tls.system_roots = false;
  trusting.tls.extra_roots = {pki.ca_cert};
  run([&]() -> asio::awaitable<void> {
    auto ws = co_await WsClient::connect(url, trusting);
    if (!ws) co_return ADD_FAILURE() << ws.error().message;
    co_await ws->send_text("over tls");
    auto m = co_await ws->receive();
    EXPECT_EQ(m.kind, Kind::text);
    EXPECT_EQ(m.data, "over tls");
  });
  // Same server, but default options that lack the test CA. The connection that worked above shows
  // that the refusal comes from the certificate check and not from a broken server.
  auto refused = run([&] { return WsClient::connect(url); });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ClientErrorKind::tls);
  EXPECT_NE(refused.error().message.find("certificate verify failed"), std::string::npos)
      << refused.error().message;
}

}  // namespace
}  // namespace kiv::http
