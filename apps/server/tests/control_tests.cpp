// The emergency-stop routes over real HTTP, with the stop frames reaching live WebSocket sessions.
#include "http/query.hpp"
#include "server/routes/control.hpp"
#include "testing/sync_fixture.hpp"

using namespace kiv;
using kiv::testing::Device;
using kiv::testing::run_sync;
using kiv::testing::SyncTest;
using namespace std::chrono_literals;

namespace {

// Adds to the sync fixture what these tests need: live WebSocket sessions, raw requests whose
// headers the test controls, and the exact text of a stop frame. The usual pattern is to open
// sessions with live(), make a request, then read one frame per session with next(). Frames queue
// up in order, so each expected frame has to be read before the following one can be checked.
class ControlTest : public SyncTest {
 protected:
  // A live session past its welcome frame.
  http::WsClient live(const Device& d) {
    // The token travels in the query string, so characters with a meaning there must be encoded.
    const auto url = fmt::format("ws://127.0.0.1:{}/v1/ws?token={}", port, http::percent_encode(d.token));
    auto c = run_sync(http::WsClient::connect(url, http::WsClientOptions{.connect_timeout = 5s}));
    EXPECT_TRUE(c) << c.error().message;
    // Reading the welcome here means that the first next() in a test returns the first frame after
    // it.
    EXPECT_TRUE(next(*c).starts_with(R"({"type":"welcome")"));
    return std::move(*c);
  }
  // The next text frame, or "" after the wait.
  static std::string next(http::WsClient& c, std::chrono::milliseconds wait = 5s) {
    // A timeout, a closed connection and a frame that is not text all give "", so an empty result
    // shows that no text frame came, not why.
    auto m = run_sync(c.receive_until(std::chrono::steady_clock::now() + wait));
    if (!m || m->kind != http::WsMessage::Kind::text) return "";
    return m->data;
  }
  http::ClientResponse raw(const std::string& method, const std::string& target, const Device* who,
                           std::optional<std::string> content_type, std::string body) {
    // A null who leaves out the Authorization header and an empty content_type leaves out
    // Content-Type, so a test can send exactly the incomplete request it wants refused.
    auto client = http::Client::create();
    http::ClientRequest req;
    req.method = method;
    req.url = fmt::format("http://127.0.0.1:{}{}", port, target);
    if (who) req.headers.add("Authorization", "Bearer " + who->token);
    if (content_type) req.headers.add("Content-Type", *content_type);
    req.body = std::move(body);
    auto reply = run_sync(client->fetch(std::move(req)));
    EXPECT_TRUE(reply) << reply.error().message;
    // A transport failure is recorded above; the empty response lets the test go on and fail on
    // its status instead of reading a missing value.
    return reply ? *reply : http::ClientResponse{};
  }
  static json::Value body_of(const http::ClientResponse& r) {
    // A body that does not parse becomes a JSON string carrying the text, so a failed comparison
    // shows what was received.
    auto v = json::parse_value(r.body);
    return v ? *v : json::Value("<not json: " + r.body + ">");
  }
  static std::string stop_frame(bool active, const json::Value& reason) {
    // dump() writes null as null and a string quoted and escaped. The frame is compared as text,
    // so the order of its members counts too.
    return fmt::format(R"({{"type":"stop","scope":"global","active":{},"reason":{}}})", active,
                       reason.dump());
  }
};

// The members of a control reply that are present.
std::string keys(const std::string& body) {
  std::string out;
  if (!json::parse_value(body)) return "<not json>";
  // Searches the raw text for quoted names, so a member present with the value null is still
  // listed. That is how the tests tell a reason left out from a null one. The result follows this
  // list's order, not the body's.
  for (const char* k : {"\"global_stop\"", "\"reason\"", "\"updated_at\""})
    if (body.find(k) != std::string::npos) out += std::string(k) + " ";
  return out;
}

}  // namespace

TEST(StopReason, CutAtTwoHundredCharactersNotBytes) {
  EXPECT_EQ(server::cut_stop_reason(""), "");
  EXPECT_EQ(server::cut_stop_reason(std::string(200, 'a')), std::string(200, 'a'));
  EXPECT_EQ(server::cut_stop_reason(std::string(300, 'a')), std::string(200, 'a'));
  // Each "é" takes two bytes, so 200 characters are 400 bytes; a cut by bytes would keep only 100
  // of them.
  std::string wide;
  for (int i = 0; i < 300; ++i) wide += "é";
  std::string cut;
  for (int i = 0; i < 200; ++i) cut += "é";
  EXPECT_EQ(server::cut_stop_reason(wide), cut);
  // The first emoji is character 200 and is kept with all four of its bytes; the second is
  // character 201 and is dropped.
  EXPECT_EQ(server::cut_stop_reason(std::string(199, 'a') + "🙂🙂"), std::string(199, 'a') + "🙂");
}

TEST_F(ControlTest, GlobalStopIsStoredSentToLiveSessionsAuditedAndLifted) {
  // The laptop and the phone belong to the same owner and must both hear of each change. The
  // stranger belongs to another and is checked for silence at the end.
  auto a = live(laptop);
  auto b = live(phone);
  auto c = live(stranger);

  auto fresh = call("GET", "/v1/control", &laptop);
  EXPECT_EQ(fresh.status, 200u);
  EXPECT_EQ(body_of(fresh)["global_stop"], false);
  EXPECT_EQ(keys(fresh.body), "\"global_stop\" \"updated_at\" ");

  // 300 two-byte characters go in and 200 must come out, the same in the reply, the frames and the
  // audit log.
  std::string reason;
  for (int i = 0; i < 300; ++i) reason += "ü";
  std::string stored;
  for (int i = 0; i < 200; ++i) stored += "ü";
  auto set =
      call("POST", "/v1/control/stop", &laptop, json::Value{{"scope", "global"}, {"reason", reason}}.dump());
  ASSERT_EQ(set.status, 200u) << set.body;
  EXPECT_EQ(set.headers.get("Content-Type").value_or(""), "application/json");
  auto reply = body_of(set);
  EXPECT_EQ(reply["global_stop"], true);
  EXPECT_EQ(reply["reason"], stored);
  EXPECT_TRUE(set.body.starts_with(R"({"global_stop":true,"reason":")")) << set.body;
  EXPECT_EQ(next(a), stop_frame(true, stored));
  EXPECT_EQ(next(b), stop_frame(true, stored));
  EXPECT_EQ(scalar("SELECT detail->>'reason' FROM audit_logs WHERE action = 'control.global_stop'"), stored);
  EXPECT_EQ(scalar("SELECT device_id FROM audit_logs WHERE action = 'control.global_stop'"), laptop.id);

  auto read = call("GET", "/v1/control", &phone);
  // The other device reads the same state, including updated_at, so the reply to the stop was what
  // had been stored.
  EXPECT_EQ(body_of(read), reply);

  // Set again from the other device with no reason: the member is left out, the audit holds null.
  auto again = call("POST", "/v1/control/stop", &phone, R"({"scope":"global"})");
  ASSERT_EQ(again.status, 200u);
  EXPECT_EQ(keys(again.body), "\"global_stop\" \"updated_at\" ");
  // Setting a stop that is already on still writes a new time.
  EXPECT_NE(body_of(again)["updated_at"], reply["updated_at"]);
  EXPECT_EQ(next(a), stop_frame(true, nullptr));
  EXPECT_EQ(next(b), stop_frame(true, nullptr));
  EXPECT_EQ(scalar("SELECT count(*) FROM audit_logs WHERE action = 'control.global_stop'"), "2");
  // jsonb_typeof gives the text "null" only when the member exists and holds a JSON null. Were it
  // missing, the result would be an SQL NULL and so would the whole joined text. The newest row is
  // taken because the first stop left one as well.
  EXPECT_EQ(scalar("SELECT jsonb_typeof(detail->'reason') || '@' || device_id FROM audit_logs WHERE action = "
                   "'control.global_stop' ORDER BY id DESC LIMIT 1"),
            "null@" + phone.id);

  // An empty reason is a reason.
  auto empty = call("POST", "/v1/control/stop", &phone, R"({"scope":"global","reason":""})");
  EXPECT_EQ(body_of(empty)["reason"], "");
  EXPECT_EQ(next(a), stop_frame(true, ""));
  EXPECT_EQ(next(b), stop_frame(true, ""));

  for (int round = 0; round < 2; ++round) {  // lifting twice still writes, sends and audits
    auto lifted = call("DELETE", "/v1/control/stop", &phone);
    ASSERT_EQ(lifted.status, 200u);
    EXPECT_EQ(body_of(lifted)["global_stop"], false);
    EXPECT_EQ(keys(lifted.body), "\"global_stop\" \"updated_at\" ");
    EXPECT_EQ(next(a), stop_frame(false, nullptr));
    EXPECT_EQ(next(b), stop_frame(false, nullptr));
  }
  // Two rows for the two rounds, with an empty object as the detail: lifting records no reason.
  EXPECT_EQ(scalar("SELECT count(*) || ':' || min(detail::text) FROM audit_logs WHERE action = "
                   "'control.global_stop_cleared'"),
            "2:{}");
  EXPECT_EQ(scalar("SELECT global_stop_reason IS NULL FROM control_state"), "t");
  // The other owner's session saw none of it.
  EXPECT_EQ(next(c, 300ms), "");
}

TEST_F(ControlTest, LocalStopIsOnlyAcknowledged) {
  auto a = live(phone);
  ASSERT_EQ(call("POST", "/v1/control/stop", &laptop, R"({"scope":"global","reason":"kept"})").status, 200u);
  EXPECT_EQ(next(a), stop_frame(true, "kept"));
  // A snapshot of the stored global stop, compared again after the local one to show that nothing
  // was written.
  auto stored = body_of(call("GET", "/v1/control", &laptop));

  // Taken before the request, so a reply carrying the earlier stored time would fail the
  // comparison below.
  auto before = core::now_utc();
  auto local = call("POST", "/v1/control/stop", &laptop, R"({"reason":"mine","scope":"local","extra":1})");
  ASSERT_EQ(local.status, 200u) << local.body;
  auto reply = body_of(local);
  EXPECT_EQ(reply["global_stop"], true);
  // The answer carries a fixed text, not the "mine" that was sent. The unknown member "extra" is
  // ignored.
  EXPECT_EQ(reply["reason"], "local stop requested");
  auto at = core::parse_rfc3339(reply["updated_at"].get<std::string>());
  ASSERT_TRUE(at);
  EXPECT_GE(*at, before);
  EXPECT_EQ(body_of(call("GET", "/v1/control", &laptop)), stored);
  // Also accepted in array form.
  EXPECT_EQ(call("POST", "/v1/control/stop", &laptop, R"(["local", null])").status, 200u);
  // The one row is from the global stop at the start; neither local stop was audited.
  EXPECT_EQ(scalar("SELECT count(*) FROM audit_logs WHERE action LIKE 'control.%'"), "1");
  // No frame came of the local stops: the next one is the lift's.
  ASSERT_EQ(call("DELETE", "/v1/control/stop", &laptop).status, 200u);
  // Frames arrive in order, so one sent for a local stop would be read here in place of the
  // lift's.
  EXPECT_EQ(next(a), stop_frame(false, nullptr));
}

TEST_F(ControlTest, RefusalsOfBodyAndCaller) {
  struct Case {
    std::optional<std::string> content_type;
    std::string body;
    unsigned status;
  };
  // Body refusals come before the caller is looked at: none of these carries a token.
  const std::vector<Case> cases = {
      {std::nullopt, R"({"scope":"global"})", 415},
      {"text/plain", R"({"scope":"global"})", 415},
      {"application/json", R"({"scope":)", 400},
      {"application/json", R"({"reason":"x"})", 422},
      {"application/json", R"({"scope":"everywhere"})", 422},
      {"application/json", R"({"scope":"global","scope":"local"})", 422},
      {"application/json", R"({"scope":"global","reason":5})", 422},
  };
  // A missing or wrong content type gives 415, broken JSON 400, and JSON that parses but does not
  // fit 422: scope missing, unknown or given twice, or a reason that is not a string.
  for (const auto& c : cases) {
    auto r = raw("POST", "/v1/control/stop", nullptr, c.content_type, c.body);
    EXPECT_EQ(r.status, c.status) << c.body;
  }
  // The same request with a proper body gets past those checks and is stopped for want of a token.
  auto no_token = raw("POST", "/v1/control/stop", nullptr, "application/json", R"({"scope":"global"})");
  EXPECT_EQ(no_token.status, 401u);
  EXPECT_EQ(no_token.body,
            R"({"error":{"code":"unauthorized","message":"missing or malformed bearer token"}})");
  // The device and owner are real and only the token matches no session, so the refusal comes from
  // the session lookup.
  Device forged{laptop.id, owner, "not-a-session"};
  for (const char* method : {"GET", "DELETE"}) {
    auto r = raw(method, method == std::string("GET") ? "/v1/control" : "/v1/control/stop", &forged,
                 std::nullopt, "");
    EXPECT_EQ(r.status, 401u);
    EXPECT_EQ(r.body,
              R"({"error":{"code":"unauthorized","message":"session is invalid, expired or revoked"}})");
  }
  // None of the refused requests changed the state or left an audit row.
  EXPECT_EQ(scalar("SELECT global_stop FROM control_state"), "f");
  EXPECT_EQ(scalar("SELECT count(*) FROM audit_logs"), "0");

  // With no live session to send to, setting and lifting succeed all the same.
  EXPECT_EQ(call("POST", "/v1/control/stop", &laptop, R"({"scope":"global"})").status, 200u);
  EXPECT_EQ(call("DELETE", "/v1/control/stop", &laptop).status, 200u);
}

TEST_F(ControlTest, MissingControlRowAnswersStorageFailureAndSendsNothing) {
  auto a = live(phone);
  // The session is opened first, so it is listening when the requests fail.
  exec("DELETE FROM control_state");
  const std::string failure = R"({"error":{"code":"internal_error","message":"storage failure"}})";
  std::vector<http::ClientResponse> replies = {
      call("GET", "/v1/control", &laptop),
      call("POST", "/v1/control/stop", &laptop, R"({"scope":"local"})"),
      call("POST", "/v1/control/stop", &laptop, R"({"scope":"global"})"),
      call("DELETE", "/v1/control/stop", &laptop),
  };
  // Even the local stop fails, so it too depends on the stored row, although it changes nothing
  // there.
  for (const auto& r : replies) {
    EXPECT_EQ(r.status, 500u);
    EXPECT_EQ(r.body, failure);
  }
  EXPECT_EQ(next(a, 300ms), "");
  // The failed stop and lift leave no audit row behind, and the control row is not created anew.
  EXPECT_EQ(scalar("SELECT count(*) FROM audit_logs"), "0");
  EXPECT_EQ(scalar("SELECT count(*) FROM control_state"), "0");
}
