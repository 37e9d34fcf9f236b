// The local API of the running binary: request order, the token check, health, HEAD, the body limit
// and the status route.

#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>

#include "json/api.hpp"
#include "kiv-api/agent.hpp"
#include "kiv-api/status.hpp"
#include "kiv-home/identity.hpp"
#include "kiv-home/session.hpp"
#include "replica/agents.hpp"
#include "replica/db.hpp"
#include "replica/events.hpp"
#include "replica/outbox.hpp"
#include "service_fixture.hpp"
#include "testing/proc.hpp"

namespace kiv::service::test {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kInvalidToken = R"({"error":"invalid local service token"})";

class Api : public RunningService {
 protected:
  // Requests take their headers explicitly, so a test can send the right token, a wrong one, or
  // none at all.
  HeaderList bearer() const { return {{"Authorization", "Bearer " + token_}}; }
  HeaderList json_bearer() const {
    return {{"Authorization", "Bearer " + token_}, {"Content-Type", "application/json"}};
  }
  HttpReply get(std::string_view target, HeaderList headers) const {
    return http(port_, "GET", target, headers);
  }
  // A reply that cannot be parsed is recorded as a failure and replaced by a default status, so
  // callers can read its fields without checking first.
  api::ServiceStatus status() const {
    auto reply = get("/v1/status", bearer());
    EXPECT_EQ(reply.status, 200u) << reply.body;
    auto read = json::from_text<api::ServiceStatus>(reply.body);
    if (!read) ADD_FAILURE() << read.error().text() << ": " << reply.body;
    return read.value_or(api::ServiceStatus{});
  }
  // The sync loop's first pass runs at once and records why it could not sync; on a fresh home the
  // status changes then and no more.
  bool first_sync_recorded() const {
    return testing::eventually([&] { return status().last_error.has_value(); }, std::chrono::seconds(30));
  }
};

TEST_F(Api, RequestsMeetPathMethodTokenInputsThenHandler) {
  const auto good = bearer();
  const auto json = json_bearer();
  // A proper content type with a wrong token: when the body is broken too, the 401 shows that the
  // token is checked before the body is read.
  const HeaderList wrong_json = {{"Authorization", "Bearer wrong"}, {"Content-Type", "application/json"}};
  struct Case {
    std::string_view what;
    std::string_view method;
    std::string_view target;
    HeaderList headers;
    std::string body;
    unsigned status;
    std::string_view body_starts;
  };
  // Several rows break more than one rule, so the status tells which check comes first. DELETE on
  // the status path without a token gives 405, not 401, so the method precedes the token. Text
  // that is not JSON gives 400, while valid JSON with a number for the text gives 422. The handler
  // rows get past all these checks and fail on the state of a fresh home.
  const Case cases[] = {
      {"unknown path, no token", "GET", "/v1/unknown", {}, "", 404, ""},
      {"unknown path, token", "GET", "/v1/unknown", good, "", 404, ""},
      {"trailing slash", "GET", "/v1/status/", good, "", 404, ""},
      {"prefix only", "GET", "/v1", good, "", 404, ""},
      {"wrong method before token", "DELETE", "/v1/status", {}, "", 405, ""},
      {"GET on POST/DELETE path", "GET", "/v1/control/stop", good, "", 405, ""},
      {"token before body", "POST", "/v1/messages", wrong_json, "{not json", 401, kInvalidToken},
      {"token before query", "GET", "/v1/conversations?limit=abc", {}, "", 401, kInvalidToken},
      {"no content type", "POST", "/v1/messages", good, R"({"text":"hi"})", 415,
       "Expected request with `Content-Type: application/json`"},
      {"malformed body", "POST", "/v1/messages", json, "{not json", 400,
       "Failed to parse the request body as JSON: "},
      {"body of the wrong type", "POST", "/v1/messages", json, R"({"text":5})", 422,
       "Failed to deserialize the JSON body into the target type: "},
      {"bad query", "GET", "/v1/conversations?limit=abc", good, "", 400,
       "Failed to deserialize query string: "},
      {"handler", "POST", "/v1/messages", json, R"({"text":"hi"})", 500, R"({"error":"no identity at )"},
      {"handler with path id", "GET", "/v1/agents/tasks/t-1/events?since=3", good, "", 404,
       R"({"error":"unknown task"})"},
      {"second method of a path", "DELETE", "/v1/control/stop", good, "", 500,
       R"({"error":"not logged in; run `kiv login`"})"},
  };
  for (const auto& c : cases) {
    auto reply = http(port_, c.method, c.target, c.headers, c.body);
    EXPECT_EQ(reply.status, c.status) << c.what << ": " << reply.body;
    // An empty expectation means that the body itself must be empty. It needs its own branch,
    // because every string starts with the empty string.
    if (c.body_starts.empty()) {
      EXPECT_TRUE(reply.body.empty()) << c.what << ": " << reply.body;
    } else {
      EXPECT_TRUE(reply.body.starts_with(c.body_starts)) << c.what << ": " << reply.body;
    }
  }
  // A missing header becomes an empty string, so the searches below fail with a message. HEAD must
  // be offered beside GET, and the order of the methods is left open.
  auto allow = http(port_, "DELETE", "/v1/status").header("Allow").value_or("");
  EXPECT_NE(allow.find("GET"), std::string::npos) << allow;
  EXPECT_NE(allow.find("HEAD"), std::string::npos) << allow;
  // No token is needed here, since the wrong method is refused before the token check.
  allow = get("/v1/control/stop", {}).header("Allow").value_or("");
  EXPECT_NE(allow.find("POST"), std::string::npos) << allow;
  EXPECT_NE(allow.find("DELETE"), std::string::npos) << allow;
  EXPECT_EQ(http(port_, "POST", "/v1/messages", json, "{x").header("Content-Type"),
            "text/plain; charset=utf-8");
}

TEST_F(Api, EveryTokenCase) {
  std::string changed = token_;
  // Changes one character and keeps the length: an 'a' becomes 'b' and anything else becomes 'a',
  // so the result differs from the real token whatever it holds.
  changed[10] = changed[10] == 'a' ? 'b' : 'a';
  // The scheme must be exactly "Bearer" followed by a space, in that case; a tab in its place is
  // refused. Extra blanks around the token are accepted. A token one character too long or too
  // short fails, and bytes outside ASCII give the ordinary 401, not some other error.
  const std::pair<std::string, unsigned> cases[] = {
      {"Bearer " + token_, 200},
      {"Bearer  " + token_, 200},
      {"Bearer " + token_ + "  ", 200},
      {"Bearer " + token_ + "\t", 200},
      {"bearer " + token_, 401},
      {"BEARER " + token_, 401},
      {"Bearer\t" + token_, 401},
      {"Bearer ", 401},
      {"Bearer", 401},
      {token_, 401},
      {"Bearer " + changed, 401},
      {"Bearer " + token_ + "0", 401},
      {"Bearer " + token_.substr(0, token_.size() - 1), 401},
      {"Bearer \xc3\xa9" + token_, 401},
      {"Bearer \xc3\xa9 " + token_, 401},
  };
  for (const auto& [value, status] : cases) {
    auto reply = get("/v1/status", {{"Authorization", value}});
    EXPECT_EQ(reply.status, status) << value;
    if (status == 401) {
      EXPECT_EQ(reply.body, kInvalidToken) << value;
      EXPECT_EQ(reply.header("Content-Type"), "application/json");
    }
  }
  EXPECT_EQ(get("/v1/status", {}).status, 401u);
  // With two Authorization headers the first one decides: wrong then right is refused, right then
  // wrong is accepted.
  EXPECT_EQ(
      get("/v1/status", {{"Authorization", "Bearer wrong"}, {"Authorization", "Bearer " + token_}}).status,
      401u);
  EXPECT_EQ(
      get("/v1/status", {{"Authorization", "Bearer " + token_}, {"Authorization", "Bearer wrong"}}).status,
      200u);
}

TEST_F(Api, HealthNeedsNoTokenAndNeverChanges) {
  for (const auto& headers : {HeaderList{}, HeaderList{{"Authorization", "Bearer wrong"}}, bearer()}) {
    auto reply = get("/health", headers);
    EXPECT_EQ(reply.status, 200u);
    // The whole body is compared, version included, so a change of version or key order has to be
    // made here too.
    EXPECT_EQ(reply.body, R"({"service":"kiv-local","status":"ok","version":"0.1.0"})");
    EXPECT_EQ(reply.header("Content-Type"), "application/json");
  }
}

TEST_F(Api, HeadAnswersLikeGetWithoutABody) {
  // GET and HEAD are separate requests whose Content-Length must match. An error recorded between
  // them would lengthen the status, so the first sync pass has to be over.
  ASSERT_TRUE(first_sync_recorded());
  auto got = get("/v1/status", bearer());
  auto head = http(port_, "HEAD", "/v1/status", bearer());
  EXPECT_EQ(head.status, 200u);
  EXPECT_TRUE(head.body.empty());
  EXPECT_EQ(head.header("Content-Type"), got.header("Content-Type"));
  EXPECT_EQ(head.header("Content-Length"), got.header("Content-Length"));
  // HEAD goes through the same token check as GET, and health stays open for it as well.
  EXPECT_EQ(http(port_, "HEAD", "/v1/status").status, 401u);
  EXPECT_EQ(http(port_, "HEAD", "/health").status, 200u);
}

TEST_F(Api, BodiesOverTheLimitAreRefusedAndUnreadBodiesIgnored) {
  const std::string prefix = R"({"text":")";
  // The limit is 2 MiB, 2097152 bytes. The prefix takes 9 and the closing quote and brace take 2,
  // which leaves 2097141 letters for a body of exactly that size.
  std::string at_limit = prefix + std::string(2097152 - prefix.size() - 2, 'x') + "\"}";
  ASSERT_EQ(at_limit.size(), 2097152u);
  // A body exactly at the limit is read and parsed; the message is then refused by the handler's
  // own, much lower limit on characters.
  EXPECT_EQ(http(port_, "POST", "/v1/messages", json_bearer(), at_limit).body,
            R"({"error":"message exceeds 131072 characters"})");

  // One trailing space keeps the JSON valid, so the single extra byte is what brings the 413.
  auto over = http(port_, "POST", "/v1/messages", json_bearer(), at_limit + " ");
  EXPECT_EQ(over.status, 413u);
  EXPECT_TRUE(over.body.starts_with("Failed to buffer the request body")) << over.body;

  // This route does not read its body, so 3 MiB does not trip the limit. The reply is the
  // handler's own error about the missing login, not 413.
  auto ignored = http(port_, "POST", "/v1/sync", bearer(), std::string(3 * 1024 * 1024, 'z'));
  EXPECT_EQ(ignored.status, 500u);
  EXPECT_EQ(ignored.body, R"({"error":"not logged in; run `kiv login`"})");
}

TEST_F(Api, TheTokenIsFixedAtStart) {
  {
    // The temporary stream closes at the end of the statement, so the new token is on disk before
    // the next request. The running service must still accept the old token and refuse the new
    // one.
    std::ofstream(home_ / "service-token", std::ios::trunc) << "a-new-token";
  }
  EXPECT_EQ(get("/v1/status", bearer()).status, 200u);
  EXPECT_EQ(get("/v1/status", {{"Authorization", "Bearer a-new-token"}}).status, 401u);
}

TEST_F(Api, StatusOfAFreshHome) {
  auto s = status();
  EXPECT_EQ(s.home, home_.string());
  EXPECT_FALSE(s.device_name || s.device_id || s.server || s.last_sync);
  EXPECT_FALSE(s.session_active || s.stop_active);
  // One zero sum stands for four zero counts.
  EXPECT_EQ(s.events + s.queued + s.agents + s.active_tasks, 0u);
  EXPECT_EQ(s.cursor, 0);
  EXPECT_TRUE(fs::exists(home_ / "kiv.sqlite"));
  auto body = get("/v1/status", bearer()).body;
  EXPECT_TRUE(body.starts_with(R"({"home":)")) << body;
  // Unset fields are written as null and not left out, and they keep this order.
  EXPECT_NE(body.find(R"("device_name":null,"device_id":null,"session_active":false,"server":null)"),
            std::string::npos)
      << body;

  // The error is awaited and not read at once, because the sync loop records it on its own time
  // after the start.
  ASSERT_TRUE(first_sync_recorded());
  EXPECT_EQ(status().last_error, "not logged in; run `kiv login`");
}

TEST_F(Api, StatusOfAPopulatedHome) {
  auto device = core::new_id();
  home::Identity id{"c2VjcmV0",
                    "Desk",
                    "linux",
                    device,
                    "SHA256:x",
                    "https://a.example",
                    *core::parse_rfc3339("2026-01-01T00:00:00Z")};
  ASSERT_TRUE(home::save_identity(home_, id));
  // The session ended a minute ago. It must count as inactive, yet its server is still reported,
  // and in preference to the different address in the identity.
  auto past = core::now_utc();
  past.seconds -= 60;
  ASSERT_TRUE(home::save_session(home_, home::Session{"https://centre.example", "tok", past, "Owner"}));
  {
    // The test writes to the same database file that the running service uses. Its own handle is
    // closed at the end of this block, before the status is asked for.
    auto db = replica::open_local_db(replica::db_path(home_)).value();
    // These three are local events still to be sent. They count as queued and not as events.
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(replica::queue_event(
          db,
          sync::NewEvent{core::new_id(), "message", core::new_id(), sync::EventOp::Create, 10 + i, 0, {}}));
    }
    std::vector<sync::SyncEvent> remote;
    // Two events from the centre, numbered 1 and 2, with the cursor saved at the last of them. The
    // status must report 2 events and not 5, so the queued ones are kept apart.
    for (std::int64_t seq = 1; seq <= 2; ++seq) {
      remote.push_back(sync::SyncEvent{core::new_id(), seq, core::new_id(), "task", core::new_id(),
                                       sync::EventOp::Signal, 5, 0, json::Value::object(), core::now_utc()});
    }
    ASSERT_TRUE(replica::apply_remote_events(db, remote));
    ASSERT_TRUE(replica::save_cursor(db, 2));
    int n = 0;
    // Queued and running tasks are active and the completed one is not, so three saved tasks give
    // a count of 2.
    for (auto st :
         {api::AgentTaskStatus::Queued, api::AgentTaskStatus::Running, api::AgentTaskStatus::Completed}) {
      api::AgentTaskState t;
      t.task_id = "task-" + std::to_string(n++);
      t.agent_id = "opencode";
      t.status = st;
      t.created_at = t.updated_at = core::now_utc();
      ASSERT_TRUE(replica::save_agent_task(db, t));
    }
  }
  auto s = status();
  EXPECT_EQ(s.device_name, "Desk");
  EXPECT_EQ(s.device_id, device);
  EXPECT_FALSE(s.session_active);
  EXPECT_EQ(s.server, "https://centre.example");
  EXPECT_EQ(s.queued, 3u);
  EXPECT_EQ(s.events, 2u);
  EXPECT_EQ(s.cursor, 2);
  EXPECT_EQ(s.active_tasks, 2u);

  // The token is a number where a string belongs, so reading the session fails. The status route
  // must then answer 500 and name the file, not report a home without a session.
  std::ofstream(home_ / "session.json", std::ios::trunc) << R"({"server":"s","token":42})";
  auto broken = get("/v1/status", bearer());
  EXPECT_EQ(broken.status, 500u);
  EXPECT_TRUE(broken.body.starts_with(R"({"error":")" + (home_ / "session.json").string() +
                                      " is not valid session JSON: "))
      << broken.body;
  // The value stands in the token's field, so the error may say what is wrong with the file but
  // must not quote it.
  EXPECT_EQ(broken.body.find("42"), std::string::npos) << broken.body;
}

}  // namespace
}  // namespace kiv::service::test
