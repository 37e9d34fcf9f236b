// Request bodies: the order of refusals (token, content type, length), the limit, unread bodies.

#include <gtest/gtest.h>

#include <atomic>

#include "http/bearer.hpp"
#include "http/body.hpp"
#include "test_client.hpp"

namespace kiv::http {
namespace {

namespace asio = boost::asio;
using testing::Client;
using testing::TestServer;

// Compared byte for byte, both for a declared length and for a chunked body that is too long.
const std::string kTooLarge = "Failed to buffer the request body: length limit exceeded";
const std::string kNotJson = "Expected request with `Content-Type: application/json`";

// The handlers capture `this`, so the object must outlive the server that runs them; the tests
// declare it before their TestServer for that reason. The counter is atomic because handlers run
// on the server's threads while the test reads it.
struct BodyRoutes {
  std::atomic<int> handled{0};

  Router router() {
    Router r;
    // Attached to /v1/messages only; the other routes take requests without a token.
    auto token = bearer_token_layer("tok", Response::json(R"({"error":"invalid local service token"})", 401));
    r.add("POST", "/v1/messages",
          [this](Request& req) -> asio::awaitable<Response> {
            // Counted before the body is read, so a request refused for its type or length still
            // counts as handled.
            ++handled;
            auto body = co_await read_json_body(req);
            if (!body) co_return std::move(body.error());
            co_return Response::text(std::to_string(req.body.size()));
          },
          {token});
    // Echoes the body with no check of token or content type, which leaves the length as the one
    // thing that can be refused here.
    r.add("POST", "/v1/raw", [this](Request& req) -> asio::awaitable<Response> {
      ++handled;
      auto body = co_await read_body(req);
      if (!body) co_return std::move(body.error());
      co_return Response::text(req.body);
    });
    r.add("POST", "/v1/sync",
          [](Request&) -> asio::awaitable<Response> { co_return Response::text("synced"); });
    r.add("GET", "/v1/status", [](Request&) -> asio::awaitable<Response> { co_return Response::text("up"); });
    return r;
  }
};

// Each entry in `fields` must bring its own CRLF; the one added at the end is the blank line that
// closes the header.
std::string head_of(std::string_view target, std::string_view fields) {
  return "POST " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + std::string(fields) + "\r\n";
}

TEST(Body, RefusalsComeInTheirOrderBeforeAnyBodyIsSent) {
  struct Case {
    const char* name;
    std::string head;  // request header only: no body byte is ever sent
    unsigned status;
    std::string body;
  };
  // Several cases break more than one rule, and the status shows which rule is tested first.
  // 2097153 is 2 * 1024 * 1024 + 1, and the chunk size 200001 is the same number in hexadecimal,
  // so a declared length and a chunk header are held to the same bound.
  const Case cases[] = {
      {"wrong token before everything",
       head_of("/v1/messages",
               "Authorization: Bearer nope\r\nContent-Type: application/json\r\nContent-Length: 10\r\n"),
       401, R"({"error":"invalid local service token"})"},
      {"no token, huge body",
       head_of("/v1/messages", "Content-Type: application/json\r\nContent-Length: 99999999\r\n"), 401,
       R"({"error":"invalid local service token"})"},
      {"content type before length",
       head_of("/v1/messages", "Authorization: Bearer tok\r\nContent-Length: 2097153\r\n"), 415, kNotJson},
      {"other content type",
       head_of("/v1/messages",
               "Authorization: Bearer tok\r\nContent-Type: text/json\r\nContent-Length: 5\r\n"),
       415, kNotJson},
      {"length over the limit",
       head_of("/v1/messages",
               "Authorization: Bearer tok\r\nContent-Type: application/json; charset=utf-8\r\n"
               "Content-Length: 2097153\r\n"),
       413, kTooLarge},
      {"one chunk over the limit", head_of("/v1/raw", "Transfer-Encoding: chunked\r\n") + "200001\r\n", 413,
       kTooLarge},
  };
  BodyRoutes routes;
  TestServer server(routes.router());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A connection per case: the announced body never follows, so a second request on the same
    // connection could be taken for that body.
    Client client(server.port());
    client.send(c.head);
    auto r = client.read_reply();
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
    // The 401 is the JSON response given to the token layer; the other refusals come from the body
    // readers as plain text.
    if (c.status != 401) {
      EXPECT_EQ(r.headers.get("Content-Type").value_or(""), "text/plain; charset=utf-8");
    }
  }
  // Six cases less the two answered with 401. The 415 and 413 cases do enter their handler,
  // because the refusal is the error value of the read call inside it.
  EXPECT_EQ(routes.handled, 4) << "the token layer stops requests before their handler";
}

TEST(Body, ChunkedBodyOverTheLimitIsRefusedWhileReading) {
  BodyRoutes routes;
  TestServer server(routes.router());
  Client client(server.port());
  // 1 << 20 is 1048576 bytes, or 100000 in hexadecimal. No single chunk announces too much, but
  // three make 3145728, so the refusal has to come from the running total.
  std::string chunk(1 << 20, 'x');
  std::string request = head_of("/v1/raw", "Transfer-Encoding: chunked\r\n");
  for (int i = 0; i < 3; ++i) request += "100000\r\n" + chunk + "\r\n";
  // The closing zero chunk makes the request well formed, so its size is the only ground for
  // refusal.
  request += "0\r\n\r\n";
  client.send(request);
  auto r = client.read_reply();
  EXPECT_EQ(r.status, 413);
  EXPECT_EQ(r.body, kTooLarge);
  // Body bytes may still be on their way, and on a reused connection they would be read as the
  // next request.
  EXPECT_EQ(r.headers.get("Connection").value_or(""), "close");
}

TEST(Body, BodyAtTheLimitIsReadWhole) {
  BodyRoutes routes;
  TestServer server(routes.router());
  Client client(server.port());
  // The limit is inclusive. A body of nothing but spaces is not valid JSON, yet it gets 200:
  // read_json_body looks at the content type and length and leaves parsing to the handler.
  auto r = client.request("POST", "/v1/messages",
                          {{"Authorization", "Bearer tok"}, {"Content-Type", "application/json"}},
                          std::string(testing::kTestBodyLimit, ' '));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, std::to_string(testing::kTestBodyLimit));
}

TEST(Body, ExpectContinueIsAnsweredWhenTheBodyIsRead) {
  BodyRoutes routes;
  TestServer server(routes.router());
  Client client(server.port());
  // Only the header goes out at first. The interim reply must arrive while the handler waits in
  // read_body; if it came only after the body, both sides would wait for each other.
  client.send(head_of("/v1/raw", "Expect: 100-continue\r\nContent-Length: 5\r\n"));
  EXPECT_EQ(client.read_until("\r\n\r\n"), "HTTP/1.1 100 Continue\r\n\r\n");
  client.send("hello");
  auto r = client.read_reply();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "hello");
}

TEST(Body, RoutesThatReadNoBodyIgnoreIt) {
  BodyRoutes routes;
  TestServer server(routes.router());
  {
    // A small unread body is taken off the connection, which carries on.
    Client client(server.port());
    // The second request uses the same client on purpose: had the 1000 bytes stayed in the
    // connection, they would be parsed in front of "GET".
    auto r = client.request("POST", "/v1/sync", {}, std::string(1000, 'b'));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "synced");
    EXPECT_EQ(client.request("GET", "/v1/status").body, "up");
  }
  {
    // One over the limit is still ignored; the connection then ends.
    Client client(server.port());
    // 3145728 bytes, yet the status is 200 and not 413, since the limit is enforced by reading and
    // this handler never reads.
    auto r = client.request("POST", "/v1/sync", {}, std::string(3 * 1024 * 1024, 'b'));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "synced");
    EXPECT_EQ(r.headers.get("Connection").value_or(""), "close");
  }
}

TEST(Body, JsonContentTypes) {
  struct Case {
    const char* value;
    bool json;
  };
  // The type must be "application" and the subtype either "json" or a non-empty name ending in
  // "+json", in any letter case. Parameters after ";" and blanks around the type are ignored. So
  // "application/+json" fails for its empty name, and "application/json+x" because the suffix is
  // not last.
  const Case cases[] = {
      {"application/json", true},
      {"application/json; charset=utf-8", true},
      {"Application/JSON", true},
      {" application/json ;charset=utf-8", true},
      {"application/vnd.kiv+json", true},
      {"application/problem+JSON; q=1", true},
      {"", false},
      {"application", false},
      {"text/json", false},
      {"application/jsonx", false},
      {"application/json+x", false},
      {"application/+json", false},
      {"application/x json", false},
      {"text/plain+json", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_json_content_type(c.value), c.json) << c.value;
}

}  // namespace
}  // namespace kiv::http
