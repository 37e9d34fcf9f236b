// The live channel over real WebSocket connections: welcome, fan-out by owner, lag, refusals, health.
#include <signal.h>

#include <pqxx/pqxx>

#include "http/query.hpp"
#include "testing/event_deadline.hpp"
#include "testing/proc.hpp"
#include "testing/sync_fixture.hpp"

using namespace kiv;
using kiv::testing::Device;
using kiv::testing::run_sync;
using kiv::testing::SyncTest;
using namespace std::chrono_literals;
namespace asio = boost::asio;

namespace {

class LiveTest : public SyncTest {
 protected:
  std::string ws_url(const Device& d) {
    return fmt::format("ws://127.0.0.1:{}/v1/ws?token={}", port, http::percent_encode(d.token));
  }
  http::WsClient connect(const Device& d) {
    auto c = run_sync(http::WsClient::connect(ws_url(d), http::WsClientOptions{.connect_timeout = 5s}));
    EXPECT_TRUE(c) << c.error().message;
    return std::move(*c);
  }
  // The next text frame, or "" after 5 s.
  static std::string next(http::WsClient& c, std::chrono::milliseconds wait = 5s) {
    auto m = run_sync(c.receive_until(std::chrono::steady_clock::now() + wait));
    if (!m) return "";
    if (m->kind != http::WsMessage::Kind::text) return "<" + std::to_string(static_cast<int>(m->kind)) + ">";
    return m->data;
  }
  static std::string type_of(const std::string& frame) {
    auto v = json::parse_value(frame);
    return v && v->is_object() && v->contains("type") ? (*v)["type"].get<std::string>() : "";
  }
  static void send(http::WsClient& c, std::string text) {
    ASSERT_TRUE(run_sync(c.send_text(std::move(text))));
  }
  std::size_t ws_connections() {
    auto health = json::parse_value(call("GET", "/health", nullptr).body);
    return health && health->contains("ws_connections") ? (*health)["ws_connections"].get<std::size_t>()
                                                        : 999;
  }
  bool wait_connections(std::size_t n) {
    return kiv::testing::eventually([&] { return ws_connections() == n; }, kiv::testing::kEventDeadline);
  }
};

// A centre whose first push waits after its commit until the test lets it go on.
class HeldPushTest : public LiveTest {
 protected:
  void configure_state(server::CentreState& s) override { s.push_committed = hold.hook(); }
  static std::int64_t seq_of(const std::string& frame) {
    auto read = json::from_text<sync::ServerFrame>(frame);
    if (!read) return -1;
    auto* events = std::get_if<sync::ServerEvents>(&*read);
    return events && events->events.size() == 1 ? events->events[0].seq : -1;
  }
  // `held` pushes over its session and stays in that turn, reading nothing more, until released.
  void hold_in_a_push(http::WsClient& held) {
    send(held, R"({"type":"push","events":[)" + task_event().dump() + "]}");
    ASSERT_TRUE(hold.wait_held());
  }
  // Waits for the watcher's stop frame, past the events before it.
  static std::string stop_seen(http::WsClient& watcher) {
    for (int i = 0; i < 10; ++i) {
      auto frame = next(watcher);
      if (frame.empty() || type_of(frame) == "stop") return frame;
    }
    return "";
  }
  // More updates than the channel keeps, all another owner's: what came before them is gone for a session
  // that does not read.
  void overflow_the_channel() {
    auto user = core::parse_uuid_text(other).value();
    for (std::size_t i = 0; i < server::kLiveChannelCapacity + 10; ++i)
      state->live->send(server::LiveUpdate{user, server::LiveStop{}});
  }
  kiv::testing::PushHold hold;
};

// Lets a held push go however the test ends, so the centre can stop.
struct ReleaseAtEnd {
  kiv::testing::PushHold& hold;
  ~ReleaseAtEnd() { hold.release(); }
};

// A centre whose pushes fail with an exception once committed.
class ThrowingPushTest : public LiveTest {
 protected:
  void configure_state(server::CentreState& s) override {
    s.push_committed = []() -> asio::awaitable<void> {
      throw std::runtime_error("the push's follow-up failed");
      co_return;
    };
  }
};

// A centre whose listener asks its server after 200 ms of quiet and waits a second for an answer.
class QuickHeartbeatTest : public LiveTest {
 protected:
  pg::ListenerOptions listener_options() override {
    pg::ListenerOptions options;
    options.heartbeat_interval = 200ms;
    options.answer_timeout = 1s;
    options.first_retry = 10ms;
    return options;
  }
};

// Pauses a backend (SIGSTOP) until dropped: it keeps its socket open and answers nothing.
struct PausedBackend {
  int pid;
  explicit PausedBackend(int p) : pid(p) { ::kill(pid, SIGSTOP); }
  ~PausedBackend() { ::kill(pid, SIGCONT); }
};

const std::string kLagged =
    R"({"type":"error","code":"lagged","message":"1 updates were dropped; pull from your cursor"})";

}  // namespace

TEST_F(LiveTest, WelcomeThenEventsAndStopsReachEverySessionOfTheOwnerOnly) {
  auto a = connect(laptop);
  auto b = connect(phone);
  auto c = connect(stranger);
  for (auto* client : std::vector<http::WsClient*>{&a, &b, &c}) {
    auto welcome = json::from_text<sync::ServerFrame>(next(*client));
    ASSERT_TRUE(welcome);
    ASSERT_TRUE(std::holds_alternative<sync::ServerWelcome>(*welcome));
  }
  EXPECT_TRUE(wait_connections(3));

  // A push over the channel: the ack comes before the pusher's own event.
  send(a, R"({"type":"push","events":[)" + task_event().dump() + "]}");
  auto ack = next(a);
  EXPECT_TRUE(ack.starts_with(R"({"type":"ack","accepted":1,"duplicates":0,"next_seq":)")) << ack;
  EXPECT_EQ(type_of(next(a)), "events");
  auto forwarded = json::from_text<sync::ServerFrame>(next(b));
  ASSERT_TRUE(forwarded);
  auto* events = std::get_if<sync::ServerEvents>(&*forwarded);
  ASSERT_TRUE(events);
  ASSERT_EQ(events->events.size(), 1u);
  EXPECT_EQ(events->next_seq, events->events[0].seq);
  EXPECT_EQ(events->events[0].device_id.to_string(), laptop.id);
  // Audited as a push over HTTP is.
  EXPECT_EQ(
      scalar("SELECT detail->>'accepted' || ' ' || device_id FROM audit_logs WHERE action = 'sync.push'"),
      "1 " + laptop.id);

  // An HTTP push reaches the channel too.
  call("POST", "/v1/sync/push", &phone, "{\"events\":[" + task_event().dump() + "]}");
  EXPECT_EQ(type_of(next(a)), "events");
  EXPECT_EQ(type_of(next(b)), "events");

  state->live->send(server::LiveUpdate{core::parse_uuid_text(owner).value(),
                                       server::LiveStop{sync::StopScope::Global, true, std::nullopt}});
  EXPECT_EQ(next(a), R"({"type":"stop","scope":"global","active":true,"reason":null})");
  EXPECT_EQ(next(b), R"({"type":"stop","scope":"global","active":true,"reason":null})");
  // Nothing of it for the other owner's session.
  EXPECT_EQ(next(c, 300ms), "");

  // Frames answered without touching the session: ping, bad frame, repeated hello.
  send(b, R"({"type":"ping","ts_ms":42})");
  EXPECT_TRUE(next(b).starts_with(R"({"type":"pong","ts_ms":42,"server_time":")"));
  send(b, R"({"type":"pull"})");
  EXPECT_TRUE(
      next(b).starts_with(R"({"type":"error","code":"bad_frame","message":"could not parse frame: )"));
  send(b, R"({"type":"hello","protocol_version":1,"device_id":")" + phone.id + "\"}");
  send(b, R"({"type":"pull","since":-5,"limit":0})");
  auto page = next(b);
  EXPECT_TRUE(page.starts_with(R"({"type":"events","events":[{)")) << page;

  // A hello of another protocol ends the session; health follows.
  send(c, R"({"type":"hello","protocol_version":2,"device_id":")" + stranger.id + "\"}");
  EXPECT_EQ(
      next(c),
      R"({"type":"error","code":"protocol_mismatch","message":"this server speaks protocol 1, client sent 2"})");
  EXPECT_TRUE(wait_connections(2));
}

TEST_F(LiveTest, RevokedSessionEndsAtItsNextPull) {
  auto a = connect(laptop);
  ASSERT_EQ(type_of(next(a)), "welcome");
  exec("UPDATE device_sessions SET revoked_at = now() WHERE device_id = '" + laptop.id + "'");
  // The session's own first check, just after the welcome, may see the revocation before the pull
  // does; then the session is already over and the send may fail. Either way the client is told.
  (void)run_sync(a.send_text(R"({"type":"pull","since":0})"));
  EXPECT_EQ(next(a), R"({"type":"error","code":"session_revoked","message":"session is no longer valid"})");
  auto end = run_sync(a.receive_until(std::chrono::steady_clock::now() + 5s));
  ASSERT_TRUE(end);
  EXPECT_EQ(end->kind, http::WsMessage::Kind::closed);
  EXPECT_TRUE(wait_connections(0));
}

TEST_F(LiveTest, RevocationAndLogoutEndTheirLiveSessionsAtOnce) {
  auto a = connect(laptop);
  auto b = connect(phone);
  ASSERT_EQ(type_of(next(a)), "welcome");
  ASSERT_EQ(type_of(next(b)), "welcome");
  const std::string refusal =
      R"({"type":"error","code":"session_revoked","message":"session is no longer valid"})";
  auto closes_within_a_second = [](http::WsClient& c) {
    auto end = run_sync(c.receive_until(std::chrono::steady_clock::now() + 1s));
    return end && end->kind == http::WsMessage::Kind::closed;
  };
  ASSERT_EQ(call("POST", "/v1/devices/" + laptop.id + "/revoke", &phone).status, 200u);
  EXPECT_EQ(next(a, 1s), refusal);
  EXPECT_TRUE(closes_within_a_second(a));
  // The phone's session heard nothing of the laptop's revocation; its own logout ends it.
  ASSERT_EQ(call("POST", "/v1/auth/logout", &phone).status, 200u);
  EXPECT_EQ(next(b, 1s), refusal);
  EXPECT_TRUE(closes_within_a_second(b));
  EXPECT_TRUE(wait_connections(0));
}

TEST_F(LiveTest, SessionsAreToldToCatchUpWhenTheListenerIsBack) {
  auto a = connect(laptop);
  ASSERT_EQ(type_of(next(a)), "welcome");
  // What the listener cannot hear of: a logged event and a stop stored without their notices.
  exec(fmt::format(
      "INSERT INTO sync_events (event_id, user_id, device_id, entity_type, entity_id, op, payload, "
      "hlc_wall_ms, hlc_counter) VALUES ('{}', '{}', '{}', 'task', '{}', 'create', '{{}}', 1, 0)",
      core::new_id().to_string(), owner, phone.id, core::new_id().to_string()));
  exec("UPDATE control_state SET global_stop = true, global_stop_reason = 'while away' WHERE id = 1");
  EXPECT_EQ(scalar(fmt::format("SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity WHERE "
                               "datname = current_database() AND application_name = '{}'",
                               server::kLiveListenerName)),
            "1");
  // The stop state as it is now, then the notice to pull.
  EXPECT_EQ(next(a), R"({"type":"stop","scope":"global","active":true,"reason":"while away"})");
  EXPECT_EQ(next(a), kLagged);
  // Listening again: pushes reach the session.
  call("POST", "/v1/sync/push", &phone, batch({task_event()}));
  EXPECT_EQ(type_of(next(a)), "events");
}

TEST_F(LiveTest, ASessionEndingWithFramesStillUnreadCloses) {
  auto a = connect(laptop);
  ASSERT_EQ(type_of(next(a)), "welcome");
  // The pull's session check waits on the lock while the frames behind it arrive, so that frames are
  // still unread when the session ends at the hello.
  pqxx::connection holder(url);
  pqxx::work lock(holder);
  lock.exec("LOCK TABLE device_sessions IN ACCESS EXCLUSIVE MODE");
  send(a, R"({"type":"pull","since":0})");
  send(a, R"({"type":"hello","protocol_version":2,"device_id":")" + laptop.id + "\"}");
  for (int i = 0; i < 3; ++i) send(a, R"({"type":"ping","ts_ms":1})");
  lock.commit();
  EXPECT_EQ(type_of(next(a)), "events");
  EXPECT_EQ(
      next(a),
      R"({"type":"error","code":"protocol_mismatch","message":"this server speaks protocol 1, client sent 2"})");
  auto end = run_sync(a.receive_until(std::chrono::steady_clock::now() + 5s));
  ASSERT_TRUE(end);
  EXPECT_EQ(end->kind, http::WsMessage::Kind::closed);
  EXPECT_TRUE(wait_connections(0));
}

TEST_F(LiveTest, ASlowReaderIsToldItLagged) {
  auto a = connect(laptop);
  ASSERT_EQ(type_of(next(a)), "welcome");
  // Keep the session busy with a frame in flight while the channel overflows.
  auto user = core::parse_uuid_text(owner).value();
  for (int i = 0; i < 2000; ++i) state->live->send(server::LiveUpdate{user, server::LiveStop{}});
  bool lagged = false;
  for (int i = 0; i < 2100 && !lagged; ++i) {
    auto frame = next(a, 2s);
    if (frame.empty()) break;
    lagged = frame.starts_with(R"({"type":"error","code":"lagged","message":")") &&
             frame.ends_with(R"( updates were dropped; pull from your cursor"})");
  }
  EXPECT_TRUE(lagged);
}

// An applied frame moves the device's cursor and is answered with the high-water mark; a cursor that
// cannot be saved is answered with an error frame, and the session goes on.
TEST_F(LiveTest, AnAppliedCursorThatCannotBeSavedIsAnErrorFrame) {
  // Written without a notice, so that no events frame comes between the answers.
  for (int i = 0; i < 2; ++i)
    exec(
        "INSERT INTO sync_events (event_id, user_id, device_id, entity_type, entity_id, op, hlc_wall_ms, "
        "hlc_counter) VALUES (gen_random_uuid(), '" +
        owner + "', '" + phone.id + "', 'task', gen_random_uuid(), 'create', 1, 0)");
  const auto mark = scalar("SELECT max(seq) FROM sync_events");
  auto a = connect(laptop);
  ASSERT_EQ(type_of(next(a)), "welcome");
  const auto first = scalar("SELECT min(seq) FROM sync_events");
  send(a, R"({"type":"applied","seq":)" + first + "}");
  EXPECT_EQ(next(a), R"({"type":"ack","accepted":0,"duplicates":0,"next_seq":)" + mark + "}");
  EXPECT_EQ(scalar("SELECT last_seq FROM sync_cursors WHERE device_id = '" + laptop.id + "'"), first);

  exec("ALTER TABLE sync_cursors RENAME TO sync_cursors_away");
  send(a, R"({"type":"applied","seq":)" + mark + "}");
  EXPECT_EQ(
      next(a),
      R"({"type":"error","code":"applied_failed","message":"internal error: the cursor could not be saved"})");
  send(a, R"({"type":"ping","ts_ms":1})");
  EXPECT_EQ(type_of(next(a)), "pong");
  exec("ALTER TABLE sync_cursors_away RENAME TO sync_cursors");
  EXPECT_EQ(scalar("SELECT last_seq FROM sync_cursors WHERE device_id = '" + laptop.id + "'"), first);
}

// Far fewer frames than the channel counts, but more bytes than it keeps: a session that cannot keep up
// is told it lagged.
TEST_F(LiveTest, ASlowReaderPastTheChannelsByteBudgetIsToldItLagged) {
  auto a = connect(laptop);
  ASSERT_EQ(type_of(next(a)), "welcome");
  auto user = core::parse_uuid_text(owner).value();
  auto frame = std::make_shared<const std::string>(std::string(512 * 1024, 'x'));
  const std::size_t frames = server::kLiveChannelBytes / frame->size() + 16;
  ASSERT_LT(frames, server::kLiveChannelCapacity);
  for (std::size_t i = 0; i < frames; ++i)
    state->live->send(server::LiveUpdate{user, server::LiveEvent{static_cast<std::int64_t>(i + 1), frame}});
  bool lagged = false;
  for (std::size_t i = 0; i <= frames && !lagged; ++i) {
    auto got = next(a, 2s);
    if (got.empty()) break;
    lagged = got.starts_with(R"({"type":"error","code":"lagged","message":")");
  }
  EXPECT_TRUE(lagged);
}

// One push whose events are read back in several reads, each within its byte budget: every event of it
// reaches a watching session, in order.
TEST_F(LiveTest, APushReadBackInSeveralReadsReachesASessionWhole) {
  auto watcher = connect(phone);
  auto pusher = connect(laptop);
  ASSERT_EQ(type_of(next(watcher)), "welcome");
  ASSERT_EQ(type_of(next(pusher)), "welcome");
  std::vector<json::Value> events;
  for (int i = 0; i < 25; ++i) {
    auto e = task_event();
    e["payload"] = {{"text", std::string(200'000, 'x')}};
    events.push_back(std::move(e));
  }
  ASSERT_GT(events.size() * 200'000, state->sync_engine.max_page_bytes);
  send(pusher, json::Value{{"type", "push"}, {"events", events}}.dump());
  ASSERT_EQ(type_of(next(pusher)), "ack");
  std::vector<std::string> seen;
  for (std::size_t i = 0; i < events.size(); ++i) {
    auto frame = json::from_text<sync::ServerFrame>(next(watcher));
    ASSERT_TRUE(frame) << i;
    auto* got = std::get_if<sync::ServerEvents>(&*frame);
    ASSERT_TRUE(got && got->events.size() == 1) << i;
    seen.push_back(got->events[0].event_id.to_string());
  }
  for (std::size_t i = 0; i < events.size(); ++i) EXPECT_EQ(seen[i], events[i]["event_id"]) << i;
}

TEST_F(LiveTest, UpgradeRefusalsInOrder) {
  // Repeated token: 400 before the handshake is looked at.
  auto twice = call("GET", "/v1/ws?token=a&token=b", nullptr);
  EXPECT_EQ(twice.status, 400u);
  // No handshake, even with a valid token: the framework's refusal.
  auto plain = call("GET", "/v1/ws?token=" + http::percent_encode(laptop.token), nullptr);
  EXPECT_GE(plain.status, 400u);
  EXPECT_NE(plain.status, 401u);

  auto refused = [&](std::string query, http::Headers headers) {
    http::WsClientOptions options{.connect_timeout = 5s};
    options.headers = std::move(headers);
    auto c =
        run_sync(http::WsClient::connect(fmt::format("ws://127.0.0.1:{}/v1/ws{}", port, query), options));
    return !c.has_value();
  };
  http::Headers bearer;
  bearer.add("Authorization", "Bearer " + laptop.token);
  EXPECT_TRUE(refused("", {}));
  EXPECT_TRUE(refused("?token=", bearer));             // the query token wins, even empty
  EXPECT_TRUE(refused("?token=" + laptop.token, {}));  // an unencoded "+" arrives as a blank
  EXPECT_FALSE(refused("", bearer));                   // the header alone is enough
  EXPECT_FALSE(refused("?x=1&token=" + http::percent_encode(laptop.token), {}));
}

TEST_F(LiveTest, DatabaseFailuresAreNeverTakenForARevokedSessionOrAnEmptyState) {
  // Without a readable stop state there is no welcome: the session is refused, not told "no stop".
  exec("DELETE FROM control_state");
  auto refused = connect(laptop);
  auto first = next(refused);
  EXPECT_NE(type_of(first), "welcome") << first;
  EXPECT_TRUE(wait_connections(0));
  exec("INSERT INTO control_state (id, global_stop, global_stop_reason) VALUES (1, true, 'drill')");
  auto a = connect(laptop);
  auto welcome = next(a);
  EXPECT_EQ(type_of(welcome), "welcome");
  EXPECT_NE(welcome.find(R"("stop_active":true,"stop_reason":"drill"})"), std::string::npos) << welcome;

  // A session check that cannot be made is an internal error; the session goes on.
  exec("ALTER TABLE device_sessions RENAME TO device_sessions_away");
  send(a, R"({"type":"pull","since":0})");
  EXPECT_EQ(
      next(a),
      R"({"type":"error","code":"pull_failed","message":"internal error: the session could not be checked"})");
  send(a, R"({"type":"push","events":[]})");
  EXPECT_EQ(
      next(a),
      R"({"type":"error","code":"push_failed","message":"internal error: the session could not be checked"})");
  exec("ALTER TABLE device_sessions_away RENAME TO device_sessions");
  send(a, R"({"type":"pull","since":0})");
  EXPECT_EQ(type_of(next(a)), "events");
}

TEST_F(HeldPushTest, APushHeldAfterItsCommitIsNotOvertakenByALaterOne) {
  auto watcher = connect(phone);
  ASSERT_EQ(type_of(next(watcher)), "welcome");
  std::thread first([&] { call("POST", "/v1/sync/push", &laptop, batch({task_event()})); });
  kiv::testing::JoinReleased join{first, hold};
  ASSERT_TRUE(hold.wait_held());
  auto second = call("POST", "/v1/sync/push", &laptop, batch({task_event()}));
  ASSERT_EQ(second.status, 200u) << second.body;

  // The first frame the session gets is the held push's, whose seq is the lower.
  auto one = seq_of(next(watcher));
  hold.release();
  auto two = seq_of(next(watcher));
  ASSERT_GT(one, 0);
  ASSERT_GT(two, 0);
  EXPECT_LT(one, two);
}

TEST_F(HeldPushTest, ASessionThatFellBehindGetsTheStopStateBeforeItsLaggedNotice) {
  auto watcher = connect(phone);
  auto held = connect(laptop);
  ASSERT_EQ(type_of(next(watcher)), "welcome");
  ASSERT_EQ(type_of(next(held)), "welcome");
  hold_in_a_push(held);
  ReleaseAtEnd release{hold};
  ASSERT_EQ(call("POST", "/v1/control/stop", &phone, R"({"scope":"global","reason":"drill"})").status, 200u);
  const std::string stop = R"({"type":"stop","scope":"global","active":true,"reason":"drill"})";
  ASSERT_EQ(stop_seen(watcher), stop);
  overflow_the_channel();
  hold.release();

  EXPECT_EQ(type_of(next(held)), "ack");
  EXPECT_EQ(next(held), stop);
  auto lagged = next(held);
  EXPECT_TRUE(lagged.starts_with(R"({"type":"error","code":"lagged")")) << lagged;
}

TEST_F(HeldPushTest, ASessionRevokedWhileItFellBehindIsRefusedOnceItReadsAgain) {
  auto watcher = connect(phone);
  auto held = connect(laptop);
  ASSERT_EQ(type_of(next(watcher)), "welcome");
  ASSERT_EQ(type_of(next(held)), "welcome");
  hold_in_a_push(held);
  ReleaseAtEnd release{hold};
  ASSERT_EQ(call("POST", "/v1/devices/" + laptop.id + "/revoke", &phone).status, 200u);
  // The stop's notice comes after the revocation's: once the watcher has it, both are in the channel.
  ASSERT_EQ(call("POST", "/v1/control/stop", &phone, R"({"scope":"global"})").status, 200u);
  ASSERT_FALSE(stop_seen(watcher).empty());
  overflow_the_channel();
  hold.release();

  EXPECT_EQ(type_of(next(held)), "ack");
  EXPECT_EQ(next(held),
            R"({"type":"error","code":"session_revoked","message":"session is no longer valid"})");
  auto end = run_sync(held.receive_until(std::chrono::steady_clock::now() + 5s));
  ASSERT_TRUE(end);
  EXPECT_EQ(end->kind, http::WsMessage::Kind::closed);
}

TEST_F(QuickHeartbeatTest, SessionsCatchUpAfterTheListenersServerStoppedAnswering) {
  auto a = connect(laptop);
  ASSERT_EQ(type_of(next(a)), "welcome");
  auto pid = std::stoi(scalar(fmt::format(
      "SELECT pid FROM pg_stat_activity WHERE datname = current_database() AND application_name = '{}'",
      server::kLiveListenerName)));
  {
    PausedBackend paused(pid);
    // Its notice goes to the paused backend only.
    call("POST", "/v1/sync/push", &phone, batch({task_event()}));
    EXPECT_EQ(next(a), R"({"type":"stop","scope":"global","active":false,"reason":null})");
    EXPECT_EQ(next(a), kLagged);
  }
  call("POST", "/v1/sync/push", &phone, batch({task_event()}));
  EXPECT_EQ(type_of(next(a)), "events");
}

TEST_F(LiveTest, NoticesThatCannotBeTrustedAreCheckedAgainstTheDatabase) {
  auto a = connect(laptop);
  ASSERT_EQ(type_of(next(a)), "welcome");
  const std::string no_stop = R"({"type":"stop","scope":"global","active":false,"reason":null})";
  // A notice that does not read counts as lost: the session is told the stop state and to pull.
  exec("SELECT pg_notify('kiv_live', 'not a notice')");
  EXPECT_EQ(next(a), no_stop);
  EXPECT_EQ(next(a), kLagged);
  // Only the database lifts a stop: a notice that says otherwise is sent on as the stored stop.
  ASSERT_EQ(call("POST", "/v1/control/stop", &phone, R"({"scope":"global","reason":"drill"})").status, 200u);
  const std::string stop = R"({"type":"stop","scope":"global","active":true,"reason":"drill"})";
  EXPECT_EQ(next(a), stop);
  exec(fmt::format(R"(SELECT pg_notify('kiv_live', '{{"kind":"stop","user_id":"{}","active":false}}'))",
                   owner));
  EXPECT_EQ(next(a), stop);
  // A range of seqs is read only as far as the log goes.
  call("POST", "/v1/sync/push", &phone, batch({task_event()}));
  ASSERT_EQ(type_of(next(a)), "events");
  exec(fmt::format(
      R"(SELECT pg_notify('kiv_live', '{{"kind":"events","user_id":"{}","first_seq":-9223372036854775808,)"
      R"("last_seq":9223372036854775807}}'))",
      owner));
  // A revocation notice is looked at again too: this session is still valid and goes on.
  exec(fmt::format(R"(SELECT pg_notify('kiv_live', '{{"kind":"revoked","user_id":"{}","device_id":"{}"}}'))",
                   owner, laptop.id));
  call("POST", "/v1/sync/push", &phone, batch({task_event()}));
  auto frame = json::from_text<sync::ServerFrame>(next(a));
  ASSERT_TRUE(frame);
  auto* events = std::get_if<sync::ServerEvents>(&*frame);
  ASSERT_TRUE(events);
  EXPECT_EQ(events->next_seq, std::stoll(scalar("SELECT max(seq) FROM sync_events")));
}

TEST_F(ThrowingPushTest, ASessionThatFailsUnexpectedlyStillEndsItsReaderAndClosesProperly) {
  auto a = connect(laptop);
  ASSERT_EQ(type_of(next(a)), "welcome");
  send(a, R"({"type":"push","events":[)" + task_event().dump() + "]}");
  // Frames still arriving while the session ends are let go with its reader.
  for (int i = 0; i < 3; ++i) send(a, R"({"type":"ping","ts_ms":1})");
  auto end = run_sync(a.receive_until(std::chrono::steady_clock::now() + 5s));
  ASSERT_TRUE(end);
  EXPECT_EQ(end->kind, http::WsMessage::Kind::closed);
  EXPECT_TRUE(wait_connections(0));
  // The centre serves on.
  auto b = connect(laptop);
  EXPECT_EQ(type_of(next(b)), "welcome");
}
