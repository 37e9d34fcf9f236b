// The HTTP server layer fed raw bytes. The layer serves only sockets, so a real server runs on a
// loopback port with routes of every kind the programs use (JSON bodies, queries, path parameters, a
// bearer token, a raw body, an event stream, a WebSocket); each input goes out on a fresh connection
// whose sending side is then shut. The server must answer in HTTP/1.x, close the connection, and log
// no failure: none of the routes fails, so a logged warning or error is a fault of the layer.

#include <spdlog/logger.h>

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "fuzz/check.hpp"
#include "fuzz/loopback.hpp"
#include "http/bearer.hpp"
#include "http/body.hpp"
#include "http/event_stream.hpp"
#include "http/inputs.hpp"
#include "http/router.hpp"
#include "http/server.hpp"
#include "http/websocket.hpp"
#include "kiv-api/conversation.hpp"
#include "kiv-api/file.hpp"
#include "kiv-core/uuid.hpp"

namespace {

using namespace kiv;
namespace asio = boost::asio;

// Answers each message with its size in bytes, "hello" with "5", until the peer closes, a receive
// fails or a send does.
asio::awaitable<void> count_messages(http::WebSocket& ws) {
  while (true) {
    auto message = co_await ws.receive();
    if (message.kind == http::WebSocketMessage::Kind::closed ||
        message.kind == http::WebSocketMessage::Kind::failed) {
      co_return;
    }
    if (!co_await ws.send_text(std::to_string(message.data.size()))) co_return;
  }
}

http::Router routes() {
  using http::Request;
  using http::Response;
  http::Router r;
  r.add("GET", "/health", [](Request&) -> asio::awaitable<Response> { co_return Response::text("ok"); });
  r.add("GET", "/v1/conversations", [](Request& req) -> asio::awaitable<Response> {
    // On failure the error is itself the finished refusal, so the handler moves it out as its
    // response; the body readers below work the same way.
    auto q = http::read_query_record<api::ListQuery>(req);
    if (!q) co_return std::move(q.error());
    co_return Response::json(json::to_text(*q));
  });
  auto token = http::bearer_token_layer("fuzz-token", Response::json(R"({"error":"invalid token"})", 401));
  r.add("POST", "/v1/messages",
        [](Request& req) -> asio::awaitable<Response> {
          auto body = co_await http::read_json_record<api::SendMessageRequest>(req);
          if (!body) co_return std::move(body.error());
          co_return Response::json(std::to_string(body->text.size()), 201);
        },
        {token});
  r.add("GET", "/v1/files/{id}/content", [](Request& req) -> asio::awaitable<Response> {
    // The id is tested before the query is read, so a malformed id gives 404 whatever the query
    // holds.
    if (!core::parse_uuid_text(req.param("id"))) co_return Response::json(R"({"error":"not found"})", 404);
    auto q = http::read_query_record<api::FileContentQuery>(req);
    if (!q) co_return std::move(q.error());
    co_return Response::json(json::to_text(*q));
  });
  r.add("POST", "/v1/files/{id}/archive", [](Request& req) -> asio::awaitable<Response> {
    auto body = co_await http::read_json_record<api::FileArchiveRequest>(req);
    if (!body) co_return std::move(body.error());
    co_return Response::empty(204);
  });
  r.add("PUT", "/v1/raw", [](Request& req) -> asio::awaitable<Response> {
    // The body has to be awaited before req.body is used; the result is looked at only for a
    // refusal, and the size comes from the request.
    if (auto read = co_await http::read_body(req); !read) co_return std::move(read.error());
    co_return Response::text(std::to_string(req.body.size()));
  });
  r.add("GET", "/v1/events", [](Request&) -> asio::awaitable<Response> {
    // The counter is shared with the stream's callback, which runs after this handler has
    // returned, when a plain local would be gone. The first two calls add a tick numbered 1 and 2;
    // the third returns false and ends the stream.
    auto count = std::make_shared<int>(0);
    co_return http::event_stream([count](http::EventBatch& batch) -> asio::awaitable<bool> {
      if (*count == 2) co_return false;
      ++*count;
      batch.add("tick", std::to_string(*count), "one\ntwo");
      co_return true;
    });
  });
  r.add("GET", "/v1/ws", [](Request& req) -> asio::awaitable<Response> {
    http::WebSocketOptions options;
    options.max_message = 4096;
    co_return http::accept_websocket(req, count_messages, options);
  });
  return r;
}

// State shared by the server thread, the fuzz target and the exit handler. The sink is owned
// jointly with the logger, so the target can read the fault count that the server's log entries
// raise.
struct Harness {
  std::shared_ptr<fuzz::FaultSink> sink = std::make_shared<fuzz::FaultSink>();
  std::unique_ptr<http::Server> server;
  std::thread thread;
  std::uint16_t port = 0;
};

Harness* harness = nullptr;

// The join waits for run() to return, so the stop has to come first.
void stop_server() {
  harness->server->stop();
  harness->thread.join();
}

void start_server() {
  harness = new Harness;  // lives until the process ends
  http::ServerOptions options;
  options.threads = 1;
  // Low limits let inputs of a few kilobytes reach the paths for oversized bodies and headers.
  options.body_limit = 8192;
  options.header_limit = 4096;
  options.idle_timeout = std::chrono::seconds(2);
  options.io_timeout = std::chrono::seconds(2);
  options.shutdown_timeout = std::chrono::seconds(1);
  options.logger = std::make_shared<spdlog::logger>("fuzz-http", harness->sink);
  // Entries below warning are dropped before they reach the sink, so ordinary log lines do not
  // count as faults.
  options.logger->set_level(spdlog::level::warn);
  auto bound = http::Server::bind(routes(), options);
  if (!bound) fuzz::fail("could not start the server", bound.error());
  // The port is read before the next line moves the server out of bound.
  harness->port = bound->port();
  harness->server = std::make_unique<http::Server>(std::move(*bound));
  // The thread reads the server through the global pointer, so both harness and its server must be
  // set before it starts.
  harness->thread = std::thread([] { harness->server->run(); });
  // Registered last because stop_server needs a running server and a joinable thread; a failed
  // bind aborts earlier, and an abort runs no exit handlers.
  std::atexit(stop_server);
}

}  // namespace

// libFuzzer calls this once before the first input, so one server serves the whole run.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  start_server();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view request = fuzz::as_text(data, size);
  // The count runs on across inputs, so only its change during this exchange is charged to this
  // input.
  const int faults_before = harness->sink->faults.load();
  const std::string reply = fuzz::exchange(harness->port, request);
  // No reply at all is accepted, as an empty input has no request to answer. The details print at
  // most 200 bytes of the reply.
  fuzz::check(reply.empty() || reply.starts_with("HTTP/1.1 ") || reply.starts_with("HTTP/1.0 "),
              "a reply that is not HTTP/1.x", request, reply.substr(0, 200));
  fuzz::check(harness->sink->faults.load() == faults_before, "the server logged a failure", request);
  return 0;
}
