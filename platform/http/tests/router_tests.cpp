// Routing over real HTTP, the route table's faults, layers and the bearer-token check.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "http/bearer.hpp"
#include "http/query.hpp"
#include "http/router.hpp"
#include "test_client.hpp"
#include "testing/http_request.hpp"

namespace kiv::http {
namespace {

namespace asio = boost::asio;
using testing::Client;
using testing::TestServer;

Handler reply(std::string text) {
  // The text lives in the closure and not in the coroutine's own frame, so the handler must stay
  // alive until its awaitable has finished.
  return [text](Request&) -> asio::awaitable<Response> { co_return Response::text(text); };
}

Handler echo_param() {
  return [](Request& req) -> asio::awaitable<Response> {
    // Sends the parameter back as the router stored it, which lets a test see how the path segment
    // was decoded.
    co_return Response::text(std::string(req.param("id")));
  };
}

Router sample_router() {
  Router r;
  r.add("GET", "/v1/status", reply("status"));
  r.add("POST", "/v1/control/stop", reply("stop"));
  r.add("DELETE", "/v1/control/stop", reply("lift"));
  r.add("GET", "/v1/files/{id}/versions", echo_param());
  // Added after the {id} route, which also matches this path, yet it must win: a literal segment
  // goes before a parameter, whatever was added first.
  r.add("GET", "/v1/files/latest/versions", reply("literal"));
  // Returns the query as it arrived, without the question mark and without decoding.
  r.add("GET", "/v1/query",
        [](Request& req) -> asio::awaitable<Response> { co_return Response::text(req.query); });
  r.add("GET", "/", reply("root"));
  return r;
}

// Runs a handler chain outside any server.
Response handle(const Router& router, Request req) {
  // The coroutine runs only while io.run() is turning, so run() has to come before f.get(), which
  // would otherwise wait forever. req is this function's own copy and outlives the run. An
  // exception from the chain is rethrown by get().
  asio::io_context io;
  auto f = asio::co_spawn(io, router.handle(req), asio::use_future);
  io.run();
  return f.get();
}

TEST(Routing, MatchesPathsExactlyAndMethodsStrictly) {
  struct Case {
    const char* method;
    const char* target;
    unsigned status;
    const char* body;
    const char* allow;  // expected Allow header, or null for none
  };
  // A path must match in full: a trailing slash, another letter case or an empty segment gives
  // 404. Segments are split before they are decoded, so a%20b%2Fc stays one segment and yields "a
  // b/c". A known path with a wrong method gives 405, with Allow listing its methods in the order
  // they were added and HEAD next to GET.
  const Case cases[] = {
      {"GET", "/v1/status", 200, "status", nullptr},
      {"GET", "/v1/status/", 404, "", nullptr},
      {"GET", "/v1/statuses", 404, "", nullptr},
      {"GET", "/v1", 404, "", nullptr},
      {"GET", "/v1/unknown", 404, "", nullptr},
      {"GET", "/V1/STATUS", 404, "", nullptr},
      {"GET", "/", 200, "root", nullptr},
      {"DELETE", "/v1/status", 405, "", "GET,HEAD"},
      {"POST", "/v1/status", 405, "", "GET,HEAD"},
      {"GET", "/v1/control/stop", 405, "", "POST,DELETE"},
      {"POST", "/v1/control/stop", 200, "stop", nullptr},
      {"DELETE", "/v1/control/stop", 200, "lift", nullptr},
      {"GET", "/v1/files/a%20b%2Fc/versions", 200, "a b/c", nullptr},
      {"GET", "/v1/files/latest/versions", 200, "literal", nullptr},
      {"GET", "/v1/files//versions", 404, "", nullptr},
      {"GET", "/v1/files/x/y/versions", 404, "", nullptr},
      {"GET", "/v1/query?limit=5&since=-1", 200, "limit=5&since=-1", nullptr},
      {"GET", "/v1/status?x=1", 200, "status", nullptr},
  };
  TestServer server(sample_router());
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    Client client(server.port());
    auto r = client.request(c.method, c.target);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
    if (c.allow) {
      EXPECT_EQ(r.headers.get("Allow").value_or(""), c.allow);
    } else {
      EXPECT_FALSE(r.headers.contains("Allow"));
    }
    // An explicit zero length tells the client that the empty reply is complete, so it need not
    // wait for the connection to close.
    if (c.status == 404 || c.status == 405) {
      EXPECT_EQ(r.headers.get("Content-Length").value_or(""), "0");
    }
  }
}

TEST(Routing, HeadIsServedByGetWithoutBody) {
  TestServer server(sample_router());
  Client client(server.port());
  auto head = client.request("HEAD", "/v1/status");
  EXPECT_EQ(head.status, 200);
  // The length is that of the body GET would send, the six bytes of "status", though none of them
  // follow.
  EXPECT_EQ(head.headers.get("Content-Length").value_or(""), "6");
  EXPECT_EQ(head.headers.get("Content-Type").value_or(""), "text/plain; charset=utf-8");
  EXPECT_EQ(head.body, "");
  // The connection carries on: nothing of a body was sent after the header.
  auto get = client.request("GET", "/v1/status");
  EXPECT_EQ(get.body, "status");
  // This path has only POST and DELETE, and HEAD is served only where there is a GET.
  EXPECT_EQ(client.request("HEAD", "/v1/control/stop").status, 405);
}

TEST(Routing, FallbackAnswersUnknownPathsButNotWrongMethods) {
  auto r = sample_router();
  r.fallback([](Request&) -> asio::awaitable<Response> {
    co_return Response::json(R"({"error":{"code":"not_found","message":"unknown endpoint"}})", 404);
  });
  TestServer server(std::move(r));
  Client client(server.port());
  auto unknown = client.request("POST", "/health/x");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.headers.get("Content-Type").value_or(""), "application/json");
  EXPECT_EQ(unknown.body, R"({"error":{"code":"not_found","message":"unknown endpoint"}})");
  // The path is known, so the fallback stays out of it and the plain 405 with its empty body is
  // kept.
  auto wrong = client.request("PUT", "/v1/status");
  EXPECT_EQ(wrong.status, 405);
  EXPECT_EQ(wrong.body, "");
}

TEST(Routing, RouteTableFaultsAreKeptAndRefusedAtBind) {
  struct Case {
    const char* method;
    const char* pattern;
    const char* fault;
  };
  // The last row differs from an existing route only in its parameter's name. Both patterns match
  // the same paths, so it is a conflict even though the texts are not equal.
  const Case cases[] = {
      {"GET", "v1/status", "must begin with \"/\""},
      {"GET", "/v1/{id", "invalid parameter"},
      {"GET", "/v1/{}", "invalid parameter"},
      {"GET", "/v1/a{id}", "invalid segment"},
      {"get", "/v1/status", "invalid method"},
      {"GET", "/v1/status", "duplicate route GET /v1/status"},
      {"GET", "/v1/files/{name}/versions", "conflicts with \"/v1/files/{id}/versions\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    // A fresh table for each row, free of faults at first, so the error seen below comes from the
    // one add under test.
    auto r = sample_router();
    ASSERT_FALSE(r.error());
    r.add(c.method, c.pattern, reply("x"));
    ASSERT_TRUE(r.error());
    EXPECT_NE(r.error()->find(c.fault), std::string::npos) << *r.error();
    // add() does not throw or return the fault; the router carries it, and bind turns it into an
    // error before any server exists.
    auto bound = Server::bind(std::move(r), {});
    ASSERT_FALSE(bound);
    EXPECT_EQ(bound.error().rfind("invalid route table: ", 0), 0u);
  }
}

TEST(Layers, RunInOrderAndMayAnswerInstead) {
  // The layers hold a reference to this vector, so it is declared before the router and outlives
  // them.
  std::vector<std::string> trace;
  auto mark = [&trace](std::string name, bool refuse) -> Layer {
    return [&trace, name, refuse](Request& req, const Handler& next) -> asio::awaitable<Response> {
      trace.push_back(name);
      // Answering without calling next ends the chain here: later layers and the handler do not
      // run.
      if (refuse) co_return Response::text("refused by " + name, 401);
      // Code above this line runs on the way in and code below it on the way out. Layers a and b
      // therefore enter as a, b but add their headers as b, a.
      auto res = co_await next(req);
      res.headers.add("X-Seen-By", name);
      co_return res;
    };
  };
  Router r;
  r.add("GET", "/open", reply("ok"), {mark("a", false), mark("b", false)});
  r.add("GET", "/shut", reply("ok"), {mark("a", false), mark("b", true), mark("c", false)});

  auto open = handle(r, kiv::testing::make_request("GET", "/open"));
  EXPECT_EQ(open.body, "ok");
  std::vector<std::string> seen_by;
  // Both layers add a field of the same name, so all fields are walked to see each value and its
  // order.
  for (const auto& f : open.headers.fields)
    if (f.name == "X-Seen-By") seen_by.push_back(f.value);
  EXPECT_EQ(seen_by, (std::vector<std::string>{"b", "a"}));
  auto shut = handle(r, kiv::testing::make_request("GET", "/shut"));
  EXPECT_EQ(shut.status, 401);
  EXPECT_EQ(shut.body, "refused by b");
  // The first a, b come from /open and the second from /shut, where b refused and c was never
  // reached.
  EXPECT_EQ(trace, (std::vector<std::string>{"a", "b", "a", "b"}));
  // Path and method are matched before any layer runs.
  trace.clear();
  EXPECT_EQ(handle(r, kiv::testing::make_request("POST", "/shut")).status, 405);
  EXPECT_EQ(handle(r, kiv::testing::make_request("GET", "/nowhere")).status, 404);
  EXPECT_TRUE(trace.empty());
}

TEST(BearerToken, AcceptsOnlyTheExactScheme) {
  const std::string token = "s3cr3t-token";
  struct Case {
    std::vector<std::string> authorization;  // Authorization fields in order
    bool passes;
  };
  // The scheme is case-sensitive and must be followed by a space; more spaces, and blanks after
  // the token, are tolerated. The token must match in full, so one byte more, less or different
  // fails. With several Authorization fields only the first counts, as the last two rows show by
  // swapping the order.
  const Case cases[] = {
      {{"Bearer s3cr3t-token"}, true},
      {{"Bearer   s3cr3t-token"}, true},
      {{"Bearer s3cr3t-token \t "}, true},
      {{}, false},
      {{"bearer s3cr3t-token"}, false},
      {{"BEARER s3cr3t-token"}, false},
      {{"Bearer\ts3cr3t-token"}, false},
      {{"Bearer "}, false},
      {{"Bearer"}, false},
      {{"s3cr3t-token"}, false},
      {{"Bearer s3cr3t-tokeN"}, false},
      {{"Bearer s3cr3t-token1"}, false},
      {{"Bearer s3cr3t-toke"}, false},
      {{"Bearer \xc3\xa9 s3cr3t-token"}, false},
      {{"Bearer s3cr3t-token\x7f"}, false},
      {{"Bearer wrong", "Bearer s3cr3t-token"}, false},
      {{"Bearer s3cr3t-token", "Bearer wrong"}, true},
  };
  for (const auto& c : cases) {
    auto req = kiv::testing::make_request("GET", "/v1/status");
    for (const auto& a : c.authorization) req.headers.add("Authorization", a);
    EXPECT_EQ(bearer_token_matches(req, token), c.passes)
        << (c.authorization.empty() ? "" : c.authorization[0]);
  }
  auto req = kiv::testing::make_request("GET", "/");
  // The credential is empty as well, so a plain comparison would find the two equal and let the
  // request in.
  req.headers.add("Authorization", "Bearer ");
  EXPECT_FALSE(bearer_token_matches(req, "")) << "an empty expected token admits nobody";
}

TEST(BearerToken, LayerRefusesWithTheGivenReply) {
  Router r;
  // The layer gets its refusal ready-made, so each route can choose the format its clients expect.
  r.add("GET", "/v1/status", reply("fine"),
        {bearer_token_layer("tok", Response::json(R"({"error":"invalid local service token"})", 401))});
  auto refused = handle(r, kiv::testing::make_request("GET", "/v1/status"));
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(refused.body, R"({"error":"invalid local service token"})");
  EXPECT_EQ(refused.headers.get("Content-Type").value_or(""), "application/json");
  auto req = kiv::testing::make_request("GET", "/v1/status");
  req.headers.add("Authorization", "Bearer tok");
  EXPECT_EQ(handle(r, std::move(req)).body, "fine");
}

TEST(Query, ParsesFormEncodingAndMasksSecrets) {
  // The empty piece between the two ampersands gives no pair, hence five. A plus becomes a space,
  // while %2B stays a literal plus, so the value is "+25". A name without an equals sign gets an
  // empty value, an invalid escape such as %zz is kept as it stands, and an empty name is allowed.
  auto pairs = parse_query("limit=%2B25&name=a+b%20c&flag&&x=%zz&=v");
  ASSERT_EQ(pairs.size(), 5u);
  EXPECT_EQ(pairs[0].name, "limit");
  EXPECT_EQ(pairs[0].value, "+25");
  EXPECT_EQ(pairs[1].value, "a b c");
  EXPECT_EQ(pairs[2].name, "flag");
  EXPECT_EQ(pairs[2].value, "");
  EXPECT_EQ(pairs[3].value, "%zz");
  EXPECT_EQ(pairs[4].name, "");
  EXPECT_EQ(pairs[4].value, "v");

  // Works on the whole request target and replaces only the value, up to the next ampersand. The
  // bare token at the end has no value to hide and is left alone.
  EXPECT_EQ(mask_query_values("/v1/ws?token=abc%2B&x=1&token", {"token"}), "/v1/ws?token=***&x=1&token");
  EXPECT_EQ(mask_query_values("/v1/ws?a=1", {"token"}), "/v1/ws?a=1");
  EXPECT_EQ(mask_query_values("/v1/ws", {"token"}), "/v1/ws");
}

}  // namespace
}  // namespace kiv::http
