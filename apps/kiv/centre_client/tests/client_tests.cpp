// The centre client against a loopback centre: the address rule, the live-channel address, what each
// request carries and how each reply becomes a record or an error text.

#include <gtest/gtest.h>

#include "centre_client/client.hpp"
#include "http/query.hpp"
#include "json/api.hpp"
#include "testing/fake_centre.hpp"

namespace kiv::centre_client {
namespace {

constexpr std::string_view kAgent = "kiv-service/0.1.0";

using testing::Canned;
using testing::FakeCentre;
using testing::run;

// Method and path pairs for the fake centre, without queries. The stop path appears twice: POST
// asks for a stop and DELETE lifts it.
const std::vector<std::pair<std::string, std::string>> kRoutes = {
    {"POST", "/v1/sync/push"},    {"GET", "/v1/sync/pull"},     {"GET", "/v1/devices"},
    {"GET", "/v1/control"},       {"POST", "/v1/control/stop"}, {"DELETE", "/v1/control/stop"},
    {"POST", "/v1/voice/session"}};

// Reading, asking for and lifting the stop are all answered with the same record, so one body
// serves the three.
constexpr std::string_view kControl =
    R"({"global_stop":true,"reason":"fire","updated_at":"2026-03-01T10:00:00Z"})";

TEST(CentreClient, AddressRule) {
  for (std::string_view good : {"http://centre:8080", "http://centre:8080/", "http://centre:8080///"}) {
    auto client = centre_client(good, kAgent);
    ASSERT_TRUE(client) << good;
    EXPECT_EQ(client->base, "http://centre:8080") << good;
  }
  EXPECT_EQ(centre_client("https://c.example/", kAgent)->base, "https://c.example");
  for (std::string_view bad :
       {"HTTP://centre", "Https://centre", "", "/", "http://", "ftp://centre", " http://c"}) {
    auto client = centre_client(bad, kAgent);
    ASSERT_FALSE(client) << bad;
    EXPECT_EQ(client.error().joined(), "server URL must start with http:// or https://") << bad;
  }
}

TEST(CentreClient, LiveChannelAddressEncodesTheToken) {
  EXPECT_EQ(http::percent_encode("AZaz09-._~"), "AZaz09-._~");
  // Encoding works byte by byte: the two UTF-8 bytes C3 A9 become "%C3%A9". A space becomes "%20"
  // and a plus "%2B", so neither can be mistaken for the other in a query.
  EXPECT_EQ(http::percent_encode("a+b/c=d e%\xC3\xA9"), "a%2Bb%2Fc%3Dd%20e%25%C3%A9");
  EXPECT_EQ(ws_url_from_base(*centre_client("http://127.0.0.1:9/", kAgent), "t+/="),
            "ws://127.0.0.1:9/v1/ws?token=t%2B%2F%3D");
  // A path in the base address stays in front of the route, and only the scheme at the start is
  // rewritten.
  EXPECT_EQ(ws_url_from_base(*centre_client("https://c.example/base", kAgent), "x"),
            "wss://c.example/base/v1/ws?token=x");
}

TEST(CentreClient, RequestsCarryTheBearerTokenAndTheirBodies) {
  FakeCentre fake(kRoutes);
  // The push and pull branches match by prefix, which the pull needs because its target arrives
  // with a query. The last return covers the control routes. The push reply holds an extra member
  // "x", which the reader must ignore.
  fake.answer([](const testing::Seen& s) {
    if (s.target.starts_with("/v1/sync/push"))
      return Canned{200, R"({"accepted":1,"duplicates":0,"next_seq":7,"x":1})"};
    if (s.target.starts_with("/v1/sync/pull")) {
      return Canned{200,
                    R"({"events":[],"next_seq":3,"has_more":false,"server_time":"2026-03-01T10:00:00Z"})"};
    }
    if (s.target == "/v1/devices") return Canned{200, R"({"devices":[]})"};
    if (s.target == "/v1/voice/session") {
      return Canned{200, R"({"token":"v","expires_at":"2026-03-01T10:00:00Z","kind":"realtime"})"};
    }
    return Canned{200, std::string(kControl)};
  });
  // The added slash has to be trimmed, or the targets checked below would begin with "//".
  auto client = *centre_client(fake.url() + "/", kAgent);

  sync::PushRequest batch;
  // The values follow the member order of NewEvent: event id, entity type, entity id, operation,
  // wall clock, counter, payload. The payload names "b" before "a" so that the sorting of its keys
  // shows in the body sent.
  sync::NewEvent e{*core::parse_uuid_text("11111111-2222-4333-8444-555555555555"),
                   "message",
                   *core::parse_uuid_text("aaaaaaaa-2222-4333-8444-555555555555"),
                   sync::EventOp::Create,
                   5,
                   1,
                   json::Value{{"b", 1}, {"a", 2}}};
  batch.events.push_back(e);
  auto pushed = run(push_events(client, "tok", batch));
  ASSERT_TRUE(pushed) << pushed.error().error.joined();
  EXPECT_EQ(pushed->accepted, 1u);
  EXPECT_EQ(pushed->next_seq, 7);
  // A negative `since` is sent as it is, without being raised to zero.
  ASSERT_TRUE(run(pull_page(client, "tok", -3, 200)));
  ASSERT_TRUE(run(list_devices(client, "tok")));
  auto state = run(control_state(client, "tok"));
  ASSERT_TRUE(state);
  EXPECT_EQ(state->reason, "fire");
  ASSERT_TRUE(run(send_stop_request(client, "tok", sync::StopScope::Global, std::nullopt)));
  ASSERT_TRUE(run(send_stop_request(client, "tok", sync::StopScope::Local, "why")));
  ASSERT_TRUE(run(clear_stop(client, "tok")));
  ASSERT_TRUE(run(request_voice_session(client, "tok")));

  auto seen = fake.seen();
  // Eight operations, one request each, recorded in the order of the calls above. This must stop
  // the test on a mismatch, since the indexes below rely on it.
  ASSERT_EQ(seen.size(), 8u);
  for (const auto& s : seen) {
    EXPECT_EQ(s.authorization, "Bearer tok") << s.target;
    EXPECT_EQ(s.user_agent, kAgent) << s.target;
  }
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].content_type, "application/json");
  // Members go out sorted by name at each level, not in declared order: "entity_id" comes before
  // "event_id", and the payload's "a" before its "b".
  EXPECT_EQ(
      seen[0].body,
      R"({"events":[{"entity_id":"aaaaaaaa-2222-4333-8444-555555555555","entity_type":"message",)"
      R"("event_id":"11111111-2222-4333-8444-555555555555","hlc_counter":1,"hlc_wall_ms":5,"op":"create",)"
      R"("payload":{"a":2,"b":1}}]})");
  EXPECT_EQ(seen[1].target, "/v1/sync/pull?since=-3&limit=200");
  EXPECT_EQ(seen[2].target, "/v1/devices");
  EXPECT_EQ(seen[3].method + " " + seen[3].target, "GET /v1/control");
  // A missing reason is written as null; the member is not left out.
  EXPECT_EQ(seen[4].body, R"({"reason":null,"scope":"global"})");
  EXPECT_EQ(seen[5].body, R"({"reason":"why","scope":"local"})");
  EXPECT_EQ(seen[6].method + " " + seen[6].target, "DELETE /v1/control/stop");
  // The DELETE has no body, hence no content type either.
  EXPECT_EQ(seen[6].content_type, "");
  EXPECT_EQ(seen[7].method + " " + seen[7].target, "POST /v1/voice/session");
}

TEST(CentreClient, RepliesBecomeTheirErrorTexts) {
  FakeCentre fake(kRoutes);
  auto client = *centre_client(fake.url(), kAgent);
  // Sets the fake's answer, sends one request and reduces the outcome to a string: "ok" for a
  // record, else the whole error chain joined.
  auto control = [&](unsigned status, std::string body) {
    fake.answer(status, std::move(body));
    auto r = run(control_state(client, "tok"));
    return r ? std::string("ok") : r.error().joined();
  };
  struct Case {
    std::string result;
    std::string expected;
  };
  const std::string html = "<html><body>bad gateway</body></html>";
  // Initialisers in braces are evaluated from left to right, so each control() call sets its
  // answer and finishes its request before the next one begins. The loop below only compares
  // strings already gathered.
  const Case cases[] = {
      {control(401,
               R"({"error":{"code":"unauthorized","message":"session is invalid, expired or revoked"}})"),
       "session is invalid, expired or revoked (unauthorized)"},
      {control(502, html), "HTTP 502 Bad Gateway: " + html},
      {control(200, ""), "unexpected response body: : EOF while parsing a value at line 1 column 0"},
      {control(200, R"({"global_stop":false,"reason":null,"updated_at":"2026-03-01T10:00:00Z","more":[1]})"),
       "ok"},
      {control(200, R"({"global_stop":false})"),
       R"(unexpected response body: {"global_stop":false}: missing field `updated_at` at line 1 column 21)"},
      // Invalid UTF-8 in the body is replaced, so the error text stays valid text.
      {control(500, "bad \xFF byte"), "HTTP 500 Internal Server Error: bad \xEF\xBF\xBD byte"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.result, c.expected);

  // Nothing listens on the closed port, so the connection itself fails and there is no reply to
  // check.
  auto down = *centre_client("http://127.0.0.1:" + std::to_string(testing::closed_port()), kAgent);
  auto r = run(list_devices(down, "secret-token"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "server unreachable");
  // The cause below the first text comes from the connection and may differ between systems, so
  // only its presence is checked.
  EXPECT_GE(r.error().chain().size(), 2u);
  EXPECT_EQ(r.error().joined().find("secret-token"), std::string::npos);
}

// Only a refusal of what the batch holds says that the same batch would be refused again.
TEST(CentreClient, APushTellsARefusalOfItsEventsFromAFailureOnTheWay) {
  FakeCentre fake(kRoutes);
  auto client = *centre_client(fake.url(), kAgent);
  struct Case {
    unsigned status;
    std::string body;
    std::string error;
    bool refused;
  };
  // Status and code have to agree: 400 with "invalid_input" and 413 with "payload_too_large" are
  // refusals, but 400 with "payload_too_large" or 500 with "invalid_input" is not. The 200 row
  // shows that a success whose body cannot be read is still a failure of the push, and not a
  // refusal.
  const Case cases[] = {
      {400,
       R"({"error":{"code":"invalid_input","message":"invalid input: hlc_wall_ms is more than a day in the future"}})",
       "invalid input: hlc_wall_ms is more than a day in the future (invalid_input)", true},
      {413,
       R"({"error":{"code":"payload_too_large","message":"payload too large: message exceeds 131072 characters"}})",
       "payload too large: message exceeds 131072 characters (payload_too_large)", true},
      // Only the centre's own body with a refusal code: a proxy's page of the same status refuses nothing.
      {400, "<html>Bad Request</html>", "HTTP 400 Bad Request: <html>Bad Request</html>", false},
      {413, "Payload Too Large", "HTTP 413 Payload Too Large: Payload Too Large", false},
      {422, "Failed to deserialize", "HTTP 422 Unprocessable Entity: Failed to deserialize", false},
      {400, R"({"error":{"code":"payload_too_large","message":"m"}})", "m (payload_too_large)", false},
      {500, R"({"error":{"code":"invalid_input","message":"m"}})", "m (invalid_input)", false},
      {401, R"({"error":{"code":"unauthorized","message":"session is invalid, expired or revoked"}})",
       "session is invalid, expired or revoked (unauthorized)", false},
      {429, "slow down", "HTTP 429 Too Many Requests: slow down", false},
      {503, "busy", "HTTP 503 Service Unavailable: busy", false},
      {200, "{}", "unexpected response body: {}: missing field `accepted` at line 1 column 2", false},
  };
  for (const auto& c : cases) {
    fake.answer(c.status, c.body);
    // An empty batch is enough, because the fake answers with the row's reply whatever was sent.
    sync::PushRequest batch;
    auto pushed = run(push_events(client, "tok", batch));
    ASSERT_FALSE(pushed) << c.status;
    // The outer error() gives the PushFailure, and its `error` member holds the text chain.
    EXPECT_EQ(pushed.error().error.joined(), c.error) << c.status;
    EXPECT_EQ(pushed.error().refused, c.refused) << c.status;
  }
  auto down = *centre_client("http://127.0.0.1:" + std::to_string(testing::closed_port()), kAgent);
  sync::PushRequest batch;
  auto unreachable = run(push_events(down, "tok", batch));
  ASSERT_FALSE(unreachable);
  EXPECT_EQ(unreachable.error().error.message(), "server unreachable");
  // With no reply there is no refusal to read, so the batch may be sent again later.
  EXPECT_FALSE(unreachable.error().refused);
}

TEST(CentreClient, RedirectToAnotherOriginDropsTheBearerToken) {
  FakeCentre target(kRoutes);
  target.answer(200, R"({"devices":[]})");
  // Same host, other port: another origin.
  http::Router router;
  router.add("GET", "/v1/devices", [&](http::Request&) -> boost::asio::awaitable<http::Response> {
    // A 307 keeps the method, so the client repeats its GET at the new address.
    http::Response r = http::Response::empty(307);
    r.headers.set("Location", target.url() + "/v1/devices");
    co_return r;
  });
  http::ServerOptions options;
  options.threads = 1;
  auto redirecting = http::Server::bind(std::move(router), options);
  ASSERT_TRUE(redirecting) << redirecting.error();
  // run() holds its thread until stop(), so the server needs a thread beside the one making the
  // request. Its handler refers to `target`, which must therefore outlive the serving.
  std::thread serving([&] { redirecting->run(); });

  auto client = *centre_client("http://127.0.0.1:" + std::to_string(redirecting->port()), kAgent);
  auto r = run(list_devices(client, "tok"));
  // Stop and join come before the next ASSERT: a failed one returns from the test, and destroying
  // a thread that is still joinable ends the whole program.
  redirecting->stop();
  serving.join();
  ASSERT_TRUE(r) << r.error().joined();
  auto seen = target.seen();
  // The single request seen proves that the redirect was followed, so the empty header below means
  // the token was dropped on the way and not that the request never came.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].authorization, "");
}

}  // namespace
}  // namespace kiv::centre_client
