// Server-sent event streams and WebSocket sessions.

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <cstdio>
#include <thread>

#include "http/event_stream.hpp"
#include "http/websocket.hpp"
#include "test_client.hpp"

namespace kiv::http {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::Client;
using testing::TestServer;
using testing::WsClient;

// The predicate is tried before the clock is read, so a condition that already holds returns at
// once, and one that turns true during the last 5 ms sleep still counts. It runs on the test's
// thread while server threads change what it reads, which is why the callers poll atomics.
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = 3s) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// Three events, then the end of the stream.
Response three_events() {
  // The count is shared with the lambda because this function returns before the source is first
  // called. Each call makes a new count, so every response starts again at id 1.
  auto count = std::make_shared<int>(0);
  return event_stream([count](EventBatch& batch) -> asio::awaitable<bool> {
    // The fourth call adds nothing and returns false, which ends the stream without an extra
    // event.
    if (*count == 3) co_return false;
    ++*count;
    batch.add(ServerEvent{"agent", std::to_string(*count), R"({"id":)" + std::to_string(*count) + "}"});
    co_return true;
  });
}

TEST(EventStream, FormatsFieldsSoThatNoTextStartsAnother) {
  EXPECT_EQ(format_event({"agent", "7", R"({"a":1})"}), "event: agent\nid: 7\ndata: {\"a\":1}\n\n");
  // Empty event names and ids leave out their lines. LF, CRLF and a lone CR each count as one line
  // break, so this text gives four data lines.
  EXPECT_EQ(format_event({"", "", "a\nb\r\nc\rd"}), "data: a\ndata: b\ndata: c\ndata: d\n\n");
  // Line breaks are dropped from the name and id, which turns `x\ndata: y` into the single value
  // `xdata: y`. Empty data still gets its `data:` line.
  EXPECT_EQ(format_event({"x\ndata: y", "1\r\n", ""}), "event: xdata: y\nid: 1\ndata: \n\n");
}

TEST(EventStream, SendsEveryEventThenEnds) {
  Router r;
  r.add("GET", "/events", [](Request&) -> asio::awaitable<Response> { co_return three_events(); });
  TestServer server(std::move(r));
  const std::string expected =
      "event: agent\nid: 1\ndata: {\"id\":1}\n\n"
      "event: agent\nid: 2\ndata: {\"id\":2}\n\n"
      "event: agent\nid: 3\ndata: {\"id\":3}\n\n";
  // HTTP/1.1 marks the end of the body with chunked framing, while for 1.0 only the closing of the
  // connection can mark it, since there is no Content-Length either.
  for (unsigned version : {11u, 10u}) {
    SCOPED_TRACE(version);
    Client client(server.port());
    auto reply = client.request("GET", "/events", {}, {}, version);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.headers.get("Content-Type").value_or(""), "text/event-stream");
    EXPECT_EQ(reply.headers.get("Cache-Control").value_or(""), "no-cache");
    EXPECT_EQ(reply.headers.get("Transfer-Encoding").value_or(""), version == 11 ? "chunked" : "");
    EXPECT_FALSE(reply.headers.contains("Content-Length"));
    EXPECT_EQ(reply.body, expected);
    EXPECT_TRUE(client.closed_by_server());
  }
  Client client(server.port());
  auto head = client.request("HEAD", "/events");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.headers.get("Content-Type").value_or(""), "text/event-stream");
  EXPECT_EQ(head.body, "");
}

TEST(EventStream, EventsAddedTogetherGoOutInOneChunk) {
  Router r;
  r.add("GET", "/events", [](Request&) -> asio::awaitable<Response> {
    auto calls = std::make_shared<int>(0);
    co_return event_stream([calls](EventBatch& batch) -> asio::awaitable<bool> {
      // The first call adds three events and returns true; the second adds none and returns false.
      if (++*calls == 1) {
        for (const char* id : {"1", "2", "3"}) batch.add("agent", id, "{}");
      }
      co_return *calls == 1;
    });
  });
  TestServer server(std::move(r));
  Client client(server.port());
  // The request is sent raw and the reply read raw because `request()` would decode the chunks and
  // hide where one ends.
  client.send("GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  const std::string three =
      "event: agent\nid: 1\ndata: {}\n\nevent: agent\nid: 2\ndata: {}\n\n"
      "event: agent\nid: 3\ndata: {}\n\n";
  // A chunk size is written in hexadecimal. Each event here is 13 + 6 + 9 + 1 = 29 bytes, so three
  // make 87 and the size line reads `57`.
  char size[32];
  std::snprintf(size, sizeof size, "%zx", three.size());
  auto seen = client.read_until("0\r\n\r\n");
  EXPECT_TRUE(seen.ends_with("\r\n\r\n" + std::string(size) + "\r\n" + three + "\r\n0\r\n\r\n")) << seen;
}

TEST(EventStream, KeepsAliveWhileSilentAndEndsWhenTheClientLeaves) {
  // Declared before the server, so it outlives the server thread that the destructor joins.
  std::atomic<int> sources_ended{0};
  Router r;
  r.add("GET", "/events", [&sources_ended](Request&) -> asio::awaitable<Response> {
    co_return event_stream(
        [&sources_ended](EventBatch&) -> asio::awaitable<bool> {
          // The destructor counts the end of the source even when the wait is cancelled and
          // `co_return` is never reached.
          struct Count {
            std::atomic<int>& n;
            ~Count() { ++n; }
          } count{sources_ended};
          asio::steady_timer never(co_await asio::this_coro::executor, 1h);
          co_await never.async_wait(asio::use_awaitable);
          co_return false;
        },
        {.keep_alive = 20ms});
  });
  TestServer server(std::move(r));
  Client client(server.port());
  client.send("GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  // A keep-alive is the comment `:` and a blank line, 3 bytes in a chunk of its own. Waiting for
  // two in a row shows that they repeat.
  auto seen = client.read_until("3\r\n:\n\n\r\n3\r\n:\n\n\r\n");
  EXPECT_NE(seen.find("HTTP/1.1 200 OK"), std::string::npos);
  EXPECT_NE(seen.find("3\r\n:\n\n\r\n3\r\n:\n\n\r\n"), std::string::npos) << seen;
  // Still zero after two keep-alives: they are sent while the same source call stays suspended.
  EXPECT_EQ(sources_ended, 0);
  client.close();
  EXPECT_TRUE(eventually([&] { return sources_ended == 1; }))
      << "the source is cancelled once the client is gone";
}

TEST(EventStream, StopEndsOpenStreams) {
  Router r;
  r.add("GET", "/events", [](Request&) -> asio::awaitable<Response> {
    co_return event_stream([](EventBatch&) -> asio::awaitable<bool> {
      asio::steady_timer never(co_await asio::this_coro::executor, 1h);
      co_await never.async_wait(asio::use_awaitable);
      co_return false;
    });
  });
  TestServer server(std::move(r));
  Client client(server.port());
  client.send("GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  // Waiting for the response head makes sure the stream is open before the server is stopped.
  EXPECT_NE(client.read_until("\r\n\r\n").find("200 OK"), std::string::npos);
  auto started = std::chrono::steady_clock::now();
  // `stop()` joins the server thread, so the time measured includes the end of the stream. The
  // source would otherwise wait for an hour.
  server.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  EXPECT_NE(client.read_until("0\r\n\r\n").find("0\r\n\r\n"), std::string::npos)
      << "the stream ends with its last chunk";
}

TEST(WebSocket, EchoesTextAndSeesTheClose) {
  std::atomic<int> closed{0};
  Router r;
  r.add("GET", "/v1/ws", [&closed](Request& req) -> asio::awaitable<Response> {
    if (auto refusal = websocket_handshake_refusal(req)) co_return std::move(*refusal);
    co_return accept_websocket(req, [&closed](WebSocket& ws) -> asio::awaitable<void> {
      // The client handles this ping inside its own read, so it never shows up as a message and
      // the first `receive()` still gives the echo.
      if (!co_await ws.ping("hi")) co_return;
      while (true) {
        auto m = co_await ws.receive();
        if (m.kind != WebSocketMessage::Kind::text) {
          if (m.kind == WebSocketMessage::Kind::closed) ++closed;
          co_return;
        }
        if (!co_await ws.send_text("echo: " + m.data)) co_return;
      }
    });
  });
  TestServer server(std::move(r));

  Client plain(server.port());
  // An ordinary GET over HTTP/1.1 passes the method and version checks and is refused for its
  // missing `Connection: upgrade`.
  auto refused = plain.request("GET", "/v1/ws");
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.headers.get("Content-Type").value_or(""), "text/plain; charset=utf-8");

  WsClient ws(server.port(), "/v1/ws?token=abc");
  ws.send("hello");
  EXPECT_EQ(ws.receive(), "echo: hello");
  ws.send(std::string(100000, 'x'));
  EXPECT_EQ(ws.receive(), "echo: " + std::string(100000, 'x'));
  ws.close();
  EXPECT_TRUE(eventually([&] { return closed == 1; }));

  // A session still open when the server stops is ended.
  WsClient lingering(server.port(), "/v1/ws");
  lingering.send("still here");
  EXPECT_EQ(lingering.receive(), "echo: still here");
  auto started = std::chrono::steady_clock::now();
  // The client does not read while this call blocks, so the session has to end within the limit
  // without its help.
  server.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
}

}  // namespace
}  // namespace kiv::http
