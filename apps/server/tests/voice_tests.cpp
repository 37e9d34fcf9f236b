// Voice session grants: the gateways on their own, and the route over a real database.
#include "server/routes/voice.hpp"
#include "server/session_check.hpp"
#include "server/voice_gateway.hpp"
#include "testing/http_request.hpp"
#include "testing/sync_fixture.hpp"

using namespace kiv;
using kiv::testing::Device;
using kiv::testing::run_sync;
using kiv::testing::SyncTest;
using namespace std::chrono_literals;

namespace {

// Checks voice session grants at two levels: issue_voice_session called directly on gateway
// values, and grant_voice_session run against the fixture's database. The VoiceTest cases put a
// gateway of their own into a copy of the centre's state, so one fixture serves configured, blank
// and unconfigured gateways in turn. They then compare the response with the audit_logs rows,
// since only an issued session may leave one. The last case goes through the HTTP route with the
// fixture's own gateway.
constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

// One count for both parts, so that times compare and take a lifetime directly: 2 s and 5 ns give
// 2000000005.
std::int64_t nanos(const core::UtcTime& t) {
  return t.seconds * kNanosPerSecond + t.nanos;
}

class VoiceTest : public SyncTest {
 protected:
  // The handler with the given gateway in place of the configured one.
  http::Response grant(std::shared_ptr<const server::VoiceGateway> gateway, const Device& who) {
    // The gateway changes in this copy only, so requests through call() still meet the fixture's
    // own. The copy lives until both run_sync calls below are done.
    auto copy = *state;
    copy.voice = std::move(gateway);
    auto req = kiv::testing::make_request("POST", "/v1/voice/session");
    req.headers.add("Authorization", "Bearer " + who.token);
    // The token is really checked against the database; a failure here returns as a response too,
    // so a caller sees it as an unexpected status.
    auto session = run_sync(server::authenticate(copy, req));
    if (!session) return session.error().into_response();
    return run_sync(server::grant_voice_session(copy, *session));
  }
  std::string audits() {
    return scalar("SELECT count(*) FROM audit_logs WHERE action = 'voice_session_issued'");
  }
};

}  // namespace

TEST(VoiceGateway, ProviderChecksCredentialThenLifetime) {
  struct Case {
    std::string credential;
    std::int64_t lifetime;
    core::Kind kind;
    std::string message;
  };
  // The no-break space is two bytes in UTF-8, so a blank test that looks at ASCII alone would let
  // the second row through.
  const std::vector<Case> refused = {
      {"", 300, core::Kind::Unavailable, "voice gateway holds an empty credential"},
      {" \t\n\u00a0", 300, core::Kind::Unavailable, "voice gateway holds an empty credential"},
      {"  ", 0, core::Kind::Unavailable, "voice gateway holds an empty credential"},  // blank comes first
      {"pk", 0, core::Kind::InvalidInput, "voice session lifetime must be 1-3600 seconds"},
      {"pk", 3601, core::Kind::InvalidInput, "voice session lifetime must be 1-3600 seconds"},
      {"pk", -5, core::Kind::InvalidInput, "voice session lifetime must be 1-3600 seconds"},
  };
  for (const auto& c : refused) {
    auto out = server::issue_voice_session({c.credential, c.lifetime, sync::VoiceSessionKind::Realtime});
    ASSERT_FALSE(out) << c.message;
    EXPECT_EQ(out.error().kind, c.kind);
    EXPECT_EQ(out.error().message, c.message);
    // A refusal must not quote the credential, which is "pk" in the last three rows.
    EXPECT_EQ(out.error().message.find("pk"), std::string::npos);
  }
  // 1 and 3600 are the inclusive limits, the neighbours of the refused 0 and 3601.
  for (std::int64_t lifetime : {1, 300, 3600}) {
    // The clock is read on both sides of the call, so the expiry must lie between before +
    // lifetime and after + lifetime. An expiry cut to whole seconds would usually fall below the
    // lower bound.
    auto before = core::now_utc();
    auto out = server::issue_voice_session({" pk-1 ", lifetime, sync::VoiceSessionKind::Realtime});
    auto after = core::now_utc();
    ASSERT_TRUE(out);
    // Blanks count only when deciding whether the credential is empty; the token keeps them.
    EXPECT_EQ(out->token, " pk-1 ");
    EXPECT_EQ(out->kind, sync::VoiceSessionKind::Realtime);
    EXPECT_GE(nanos(out->expires_at), nanos(before) + lifetime * kNanosPerSecond);
    EXPECT_LE(nanos(out->expires_at), nanos(after) + lifetime * kNanosPerSecond);
  }
  auto none = server::issue_voice_session({});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind, core::Kind::Unavailable);
  EXPECT_EQ(none.error().message, "voice provider is not configured");
}

TEST_F(VoiceTest, StatusAndMessageOfEveryRefusal) {
  auto provider = [](std::string credential, std::int64_t lifetime) {
    return std::make_shared<const server::VoiceGateway>(
        server::VoiceGateway{std::move(credential), lifetime, sync::VoiceSessionKind::Realtime});
  };
  struct Case {
    std::shared_ptr<const server::VoiceGateway> gateway;
    unsigned status;
    std::string body;
  };
  // An unavailable gateway is hidden from the client behind "internal error", while a bad lifetime
  // is spelled out in the 400.
  const std::vector<Case> cases = {
      {std::make_shared<const server::VoiceGateway>(), 503,
       R"({"error":{"code":"unavailable","message":"internal error"}})"},
      {provider("   ", 300), 503, R"({"error":{"code":"unavailable","message":"internal error"}})"},
      {provider("pk", 0), 400,
       R"({"error":{"code":"invalid_input","message":"invalid input: voice session lifetime must be 1-3600 seconds"}})"},
  };
  for (const auto& c : cases) {
    auto r = grant(c.gateway, laptop);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
  }
  EXPECT_EQ(audits(), "0");

  // With the stop active the gateway is not asked, configured or not.
  exec("UPDATE control_state SET global_stop = true");
  // The unconfigured gateway would give 503 if it were asked first, so 403 for both shows the
  // order.
  for (auto gateway : {std::make_shared<const server::VoiceGateway>(),
                       std::shared_ptr<const server::VoiceGateway>(provider("pk", 300))}) {
    auto r = grant(gateway, laptop);
    EXPECT_EQ(r.status, 403u);
    EXPECT_EQ(r.body,
              R"({"error":{"code":"forbidden","message":"global stop is active; voice session denied"}})");
  }
  // Without its row the stop state cannot be read. That must refuse the grant, not pass for "no
  // stop", even with a working gateway.
  exec("DELETE FROM control_state");
  auto broken = grant(provider("pk", 300), laptop);
  EXPECT_EQ(broken.status, 500u);
  EXPECT_EQ(broken.body, R"({"error":{"code":"internal_error","message":"storage failure"}})");
  EXPECT_EQ(audits(), "0");
}

TEST_F(VoiceTest, GrantIsAuditedWithoutItsToken) {
  auto gateway = std::make_shared<const server::VoiceGateway>(
      server::VoiceGateway{" secret-pk ", 300, sync::VoiceSessionKind::Realtime});
  std::vector<std::string> expiries;
  for (int i = 0; i < 2; ++i) {
    // Two devices, so that each audit row can be matched to its own caller.
    auto r = grant(gateway, i == 0 ? laptop : phone);
    ASSERT_EQ(r.status, 200u) << r.body;
    EXPECT_TRUE(r.body.starts_with(R"({"token":" secret-pk ","expires_at":")")) << r.body;
    EXPECT_TRUE(r.body.ends_with(R"(","kind":"realtime"})")) << r.body;
    auto grant = json::from_text<sync::VoiceSessionGrant>(r.body);
    ASSERT_TRUE(grant);
    expiries.push_back(json::to_value(*grant)["expires_at"].get<std::string>());
    // Keeps the two expiries apart even in millisecond text; otherwise swapped rows could go
    // unnoticed.
    std::this_thread::sleep_for(2ms);
  }
  EXPECT_NE(expiries[0], expiries[1]);
  EXPECT_EQ(audits(), "2");
  // There is no filter on action, so an audit row of any other kind would also break the match.
  EXPECT_EQ(scalar("SELECT string_agg(detail->>'kind' || ' ' || (detail->>'expires_at') || ' ' || device_id, "
                   "';' ORDER "
                   "BY id) FROM audit_logs"),
            "realtime " + expiries[0] + " " + laptop.id + ";realtime " + expiries[1] + " " + phone.id);
  EXPECT_EQ(scalar("SELECT count(*) FROM audit_logs WHERE detail::text LIKE '%secret-pk%'"), "0");
  // Pins the exact key set of the first row, so a field added to the detail fails here.
  EXPECT_EQ(scalar("SELECT string_agg(k, ',' ORDER BY k) FROM audit_logs, jsonb_object_keys(detail) k "
                   "WHERE audit_logs.id = (SELECT min(id) FROM audit_logs)"),
            "expires_at,kind");
}

TEST_F(VoiceTest, RouteOverHttpWithTheUnconfiguredGateway) {
  // The fixture's centre has no provider token; the body is never read.
  for (const char* body : {"", R"({"anything":true})"}) {
    auto r = call("POST", "/v1/voice/session", &laptop, body);
    EXPECT_EQ(r.status, 503u);
    EXPECT_EQ(r.body, R"({"error":{"code":"unavailable","message":"internal error"}})");
  }
  // The 401 comes before the gateway's 503, so a caller without a token does not learn whether
  // voice is configured.
  auto anonymous = call("POST", "/v1/voice/session", nullptr);
  EXPECT_EQ(anonymous.status, 401u);
  EXPECT_EQ(anonymous.body,
            R"({"error":{"code":"unauthorized","message":"missing or malformed bearer token"}})");
  EXPECT_EQ(audits(), "0");
}
