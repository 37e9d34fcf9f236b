// The real kiv-service against a small centre of the test's own: a message written through the local
// API reaches the centre's push route at once, and with the centre down it stays queued.

#include "content_fixture.hpp"
#include "testing/event_deadline.hpp"
#include "testing/fake_centre.hpp"
#include "testing/proc.hpp"

namespace kiv::service::test {
namespace {

using testing::Canned;
using testing::FakeCentre;

// Percent-encoding changes the plus and the slash, so this token reads differently raw and
// encoded. The log test below relies on that: it searches for the raw text and for encoded pieces
// of it.
constexpr std::string_view kCentreToken = "centre+token/with=odd~chars";

class CentrePush : public Content {
 protected:
  // The expiry is set an hour ahead so that the session counts as current for the whole test. The
  // service is already running when this is called, so the pushes that follow also show that it
  // picks up a session saved after its start.
  void log_in(const std::string& server) {
    auto expires = core::now_utc();
    expires.seconds += 3600;
    ASSERT_TRUE(
        home::save_session(home_, home::Session{server, std::string(kCentreToken), expires, std::nullopt}));
  }
};

TEST_F(CentrePush, AMessageReachesTheCentreAtOnceOrStaysQueued) {
  FakeCentre fake({{"POST", "/v1/sync/push"}, {"GET", "/v1/sync/pull"}});
  // A pull gets an empty page, so nothing comes back to be applied and the outbox changes through
  // pushes alone.
  fake.answer([](const testing::Seen& seen) {
    if (seen.method == "GET") {
      return Canned{200,
                    R"({"events":[],"next_seq":0,"has_more":false,"server_time":"2026-03-01T10:00:00Z"})"};
    }
    auto body = json::parse_value(seen.body);
    // A body that does not parse or has no events counts as 0. One event gives accepted 1 and
    // next_seq 1.
    auto n = body && body->contains("events") ? (*body)["events"].size() : 0;
    return Canned{200, R"({"accepted":)" + std::to_string(n) + R"(,"duplicates":0,"next_seq":)" +
                           std::to_string(n) + "}"};
  });
  // The trailing slash is deliberate: the target checked below must be /v1/sync/push, without a
  // doubled slash.
  log_in(fake.url() + "/");

  auto sent = post("/v1/messages", R"({"text":"hello centre"})");
  ASSERT_EQ(sent.status, 200u) << sent.body;
  EXPECT_EQ(sent.json["pushed"], 1) << sent.body;
  EXPECT_EQ(sent.json["queued"], false);
  EXPECT_TRUE(sent.json["error"].is_null()) << sent.body;
  EXPECT_TRUE(outbox().empty());

  const auto event_id = sent.json["event_id"].get<std::string>();
  std::optional<testing::Seen> push;
  // The centre may have seen pulls as well, so the push is picked out by the event id in its body
  // rather than by its position.
  for (const auto& s : fake.seen()) {
    if (s.method == "POST" && s.body.find(event_id) != std::string::npos) push = s;
  }
  ASSERT_TRUE(push) << "the centre never saw event " << event_id;
  EXPECT_EQ(push->target, "/v1/sync/push");
  EXPECT_EQ(push->authorization, "Bearer " + std::string(kCentreToken));
  EXPECT_EQ(push->content_type, "application/json");
  auto body = json::parse_value(push->body);
  ASSERT_TRUE(body);
  // This has to stop the test on failure, because the next line indexes the first event.
  ASSERT_EQ((*body)["events"].size(), 1u);
  const auto& event = (*body)["events"][0];
  EXPECT_EQ(event["entity_type"], "message");
  EXPECT_EQ(event["op"], "append");
  EXPECT_EQ(event["payload"]["content"], "hello centre");
  EXPECT_EQ(event["payload"]["conversation_id"], sent.json["conversation_id"]);

  // The centre goes away: the write succeeds, the event waits in the outbox.
  fake.stop();
  auto queued = post("/v1/messages", R"({"text":"while the centre is down"})");
  ASSERT_EQ(queued.status, 200u) << queued.body;
  EXPECT_EQ(queued.json["pushed"], 0);
  EXPECT_EQ(queued.json["queued"], true);
  EXPECT_TRUE(queued.json["error"].get<std::string>().starts_with("server unreachable: ")) << queued.body;
  // The first event left the outbox when it was pushed, so the one entry here must be the second
  // message.
  auto waiting = outbox();
  ASSERT_EQ(waiting.size(), 1u);
  EXPECT_EQ(waiting[0].event_id.to_string(), queued.json["event_id"].get<std::string>());

  EXPECT_EQ(service_->out().find(kCentreToken), std::string::npos);
  EXPECT_EQ(service_->err().find(kCentreToken), std::string::npos);
}

// With every log target at debug, the sync loop's and the watch's failures are logged; the session
// token, raw or percent-encoded, is in none of those lines.
TEST(CentreLogs, DebugLinesNeverCarryTheSessionToken) {
  // This test starts its own process instead of using the fixture, because the log level has to be
  // in the environment before the service starts.
  TempDir tmp;
  const auto home = tmp.path() / "home";
  FakeCentre fake(std::vector<std::pair<std::string, std::string>>{{"GET", "/v1/sync/pull"}});
  // The code and message of this answer come back in the log line checked below, in the form
  // "message (code)".
  fake.answer(401, R"({"error":{"code":"unauthorized","message":"session is invalid, expired or revoked"}})");
  home::Identity identity;
  identity.secret = "c2VjcmV0";
  identity.name = "test";
  identity.platform = "linux";
  identity.device_id = core::new_id();
  identity.created_at = core::now_utc();
  ASSERT_TRUE(home::save_identity(home, identity));
  auto expires = core::now_utc();
  // With an expiry in the future the refusal comes from the centre's 401 and not from a local
  // expiry check.
  expires.seconds += 3600;
  ASSERT_TRUE(
      home::save_session(home, home::Session{fake.url(), std::string(kCentreToken), expires, std::nullopt}));

  auto env = service_env(home);
  env.push_back("KIV_LOG=debug");
  // Port 0 lets the system choose a free port, which wait_for_port then reports.
  ServiceProcess service({"--bind", "127.0.0.1:0", "--sync-interval-secs", "0"}, env, tmp.path());
  ASSERT_NE(service.wait_for_port(), 0) << service.err();
  auto logged = [&] { return service.out() + service.err(); };
  // Both failures must be logged before the signal is sent; stopping earlier could end the process
  // before one of them has happened.
  EXPECT_TRUE(testing::eventually(
      [&] {
        const auto text = logged();
        return text.find("watch disconnected; retrying") != std::string::npos &&
               text.find("local sync skipped") != std::string::npos;
      },
      testing::kEventDeadline));
  service.signal(SIGINT);
  EXPECT_EQ(service.wait(), 0);
  // The text is read again after the exit, so the search for the token also covers lines written
  // during shutdown.
  const auto text = logged();
  EXPECT_NE(text.find("local sync skipped error=session is invalid, expired or revoked (unauthorized)"),
            std::string::npos)
      << text;
  // The match ends before the port, which differs from run to run.
  EXPECT_NE(text.find("watch disconnected; retrying error=could not connect to ws://127.0.0.1:"),
            std::string::npos)
      << text;
  // Without a request to the centre, a missing token in the log would prove little.
  EXPECT_NE(fake.seen().size(), 0u);
  // The encoded token is searched for by the pieces around its plus and slash, so the result does
  // not depend on how the other signs are encoded.
  for (std::string_view secret :
       {kCentreToken, std::string_view("centre%2Btoken"), std::string_view("token%2Fwith")}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in:\n" << text;
  }
}

}  // namespace
}  // namespace kiv::service::test
