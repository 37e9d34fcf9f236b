// The service's sync, device list and live watch against a real centre served in-process over a
// PostgreSQL database of the test's own.

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <mutex>
#include <thread>

#include "helpers.hpp"
#include "kiv-home/identity.hpp"
#include "kiv-home/session.hpp"
#include "local/routes/handlers.hpp"
#include "local/sync/stop_state.hpp"
#include "local/sync/sync.hpp"
#include "local/sync/watch.hpp"
#include "replica/events.hpp"
#include "replica/outbox.hpp"
#include "testing/event_deadline.hpp"
#include "testing/run_until.hpp"
#include "testing/sync_fixture.hpp"

namespace kiv::local {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using local::test::must;

class CentreSync : public testing::SyncTest {
 protected:
  void SetUp() override {
    SyncTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    home_ = tmp_.path() / "home";
    state_ = must(LocalState::create(home_, centre_client::network_centres("kiv-service-test/1")));
    log_in(laptop);
    home::Identity identity;
    identity.secret = "AAAA";
    identity.name = "laptop";
    identity.platform = "linux";
    identity.device_id = *core::parse_uuid_text(laptop.id);
    identity.created_at = core::now_utc();
    must(home::save_identity(home_, identity));
  }
  void log_in(const testing::Device& who, std::string server = {}) {
    auto when = core::now_utc();
    when.seconds += 3600;
    if (server.empty()) server = "http://127.0.0.1:" + std::to_string(port) + "/";
    must(home::save_session(home_, home::Session{server, who.token, when, std::nullopt}));
  }
  sqlite::Connection db() { return must(replica::open_local_db(replica::db_path(home_))); }
  std::int64_t cursor() {
    auto c = db();
    return must(replica::load_cursor(c));
  }
  std::vector<api::StoredEvent> replicated() {
    auto c = db();
    return must(replica::list_events(c, 1000));
  }
  bool has_event(const std::string& id) {
    for (const auto& e : replicated()) {
      if (e.event_id.to_string() == id) return true;
    }
    return false;
  }
  std::int64_t centre_next_seq() {
    return std::stoll(scalar("SELECT COALESCE(max(seq), 0) FROM sync_events"));
  }
  std::string phone_pushes(const std::string& text) {
    auto id = core::new_id().to_string();
    auto reply =
        call("POST", "/v1/sync/push", &phone, batch({message_event(id, core::new_id().to_string(), text)}));
    EXPECT_EQ(reply.status, 200u) << reply.body;
    return id;
  }
  static std::uint16_t closed_port() {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    return acceptor.local_endpoint().port();
  }
  std::size_t live_sessions() {
    auto health = json::parse_value(call("GET", "/health", nullptr).body);
    return health && health->contains("ws_connections") ? (*health)["ws_connections"].get<std::size_t>() : 0;
  }
  template <class F>
  bool eventually(F done) {
    const auto until = std::chrono::steady_clock::now() + kiv::testing::kEventDeadline;
    while (!done()) {
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(50ms);
    }
    return true;
  }

  testing::TempDir tmp_;
  fs::path home_;
  LocalState state_;
};

TEST_F(CentreSync, SyncNowExchangesBothWaysAndTheRouteReportsIt) {
  // A message written here is pushed at once by the write route.
  api::SendMessageRequest message;
  message.text = "hello from the laptop";
  auto written = local::test::run(send_message(state_, message));
  ASSERT_EQ(written.status, 200u) << written.body;
  EXPECT_NE(written.body.find(R"("pushed":1)"), std::string::npos) << written.body;
  EXPECT_EQ(scalar("SELECT count(*) FROM sync_events WHERE device_id = '" + laptop.id + "'"), "1");

  auto from_phone = phone_pushes("hello from the phone");
  auto reply = local::test::run(sync_with_centre(state_));
  ASSERT_EQ(reply.status, 200u) << reply.body;
  const auto seq = centre_next_seq();
  EXPECT_EQ(reply.body, R"({"pushed":0,"pulled":2,"cursor":)" + std::to_string(seq) + R"(,"error":null})");
  EXPECT_EQ(cursor(), seq);
  EXPECT_TRUE(has_event(from_phone));
  EXPECT_TRUE(state_.snapshot().last_sync);

  // Caught up: nothing more either way.
  auto again = must(local::test::run(sync_now(state_)));
  EXPECT_EQ(again.pushed, 0u);
  EXPECT_EQ(again.pulled, 0u);
  EXPECT_EQ(again.cursor, seq);

  // A session the centre no longer knows: the push fails against the centre, the pull fails the call.
  exec("DELETE FROM device_sessions WHERE device_id = '" + laptop.id + "'");
  {
    auto c = db();
    must(replica::queue_event(c, sync::NewEvent{core::new_id(), "task", core::new_id(), sync::EventOp::Create,
                                                1, 0, json::Value::object()}));
  }
  auto refused = local::test::run(sync_with_centre(state_));
  EXPECT_EQ(refused.status, 500u);
  EXPECT_EQ(refused.body, R"x({"error":"session is invalid, expired or revoked (unauthorized)"})x");
  auto c = db();
  EXPECT_EQ(must(replica::count_outbox(c)), 1);
}

TEST_F(CentreSync, AStopEngagedWhileNoLiveSessionRanArrivesWithTheNextSync) {
  ASSERT_EQ(call("POST", "/v1/control/stop", &phone, R"({"scope":"global","reason":"drill"})").status, 200u);
  must(local::test::run(sync_now(state_)));
  EXPECT_TRUE(state_.snapshot().stop_active);
  EXPECT_EQ(state_.snapshot().stop_reason, "drill");
  auto kept = [&] {
    auto c = db();
    return must(load_kept_stop(c));
  };
  ASSERT_TRUE(kept());
  EXPECT_TRUE(kept()->active);

  ASSERT_EQ(call("DELETE", "/v1/control/stop", &phone).status, 200u);
  must(local::test::run(sync_now(state_)));
  EXPECT_FALSE(state_.snapshot().stop_active);
  EXPECT_FALSE(kept()->active);
}

// The centre is restored from a copy of its database taken before this device's last events: finding its
// log started again, the device offers its own events once more, and the centre takes those it lacks.
TEST_F(CentreSync, ACentreRestoredFromAnOlderCopyGetsBackThisDevicesLaterEvents) {
  phone_pushes("the phone's, before the copy");
  std::vector<std::string> mine;
  {
    auto c = db();
    for (int i = 0; i < 3; ++i) {
      sync::NewEvent e{core::new_id(),       "task", core::new_id(), sync::EventOp::Create, 1, 0,
                       json::Value::object()};
      mine.push_back(e.event_id.to_string());
      must(replica::queue_event(c, e));
    }
  }
  ASSERT_EQ(must(local::test::run(sync_now(state_))).pushed, 3u);
  exec("DELETE FROM sync_events WHERE event_id IN ('" + mine[1] + "', '" + mine[2] + "')");

  must(local::test::run(sync_now(state_)));
  EXPECT_EQ(scalar("SELECT count(*) FROM sync_events"), "2");
  auto offered = must(local::test::run(sync_now(state_)));
  EXPECT_EQ(offered.pushed, 2u);
  for (const auto& id : mine)
    EXPECT_EQ(scalar("SELECT count(*) FROM sync_events WHERE event_id = '" + id + "' AND device_id = '" +
                     laptop.id + "'"),
              "1")
        << id;
  EXPECT_EQ(scalar("SELECT count(*) FROM sync_events"), "4");
  auto c = db();
  EXPECT_EQ(must(replica::count_outbox(c)), 0);
  EXPECT_EQ(cursor(), centre_next_seq());
}

TEST_F(CentreSync, DeviceListIsTheCentresOwn) {
  auto reply = local::test::run(show_devices(state_));
  ASSERT_EQ(reply.status, 200u) << reply.body;
  auto list = json::from_text<sync::DeviceListResponse>(reply.body);
  ASSERT_TRUE(list) << reply.body;
  ASSERT_EQ(list->devices.size(), 2u) << "the owner's devices only";
  EXPECT_NE(reply.body.find(laptop.id), std::string::npos);
  EXPECT_NE(reply.body.find(phone.id), std::string::npos);
  EXPECT_EQ(reply.body.find(stranger.id), std::string::npos);

  fs::remove(home::session_path(home_));
  auto logged_out = local::test::run(show_devices(state_));
  EXPECT_EQ(logged_out.status, 500u);
  EXPECT_EQ(logged_out.body, R"({"error":"not logged in; run `kiv login`"})");

  log_in(laptop, "http://127.0.0.1:" + std::to_string(closed_port()));
  auto down = local::test::run(show_devices(state_));
  EXPECT_EQ(down.status, 500u);
  EXPECT_TRUE(down.body.starts_with(R"({"error":"server unreachable: )")) << down.body;
}

// The service's watch on a thread and a loop of its own. Ending it cancels the session and drains
// the loop: a replica job of the session still in flight then still has its event loop to resume on.
class WatchRunner {
 public:
  explicit WatchRunner(LocalState state) {
    thread_ = std::thread([this, state] {
      boost::asio::io_context io;
      (void)kiv::testing::run_until(io, session(state), [this] { return ending_.load(); });
    });
  }
  ~WatchRunner() {
    ending_ = true;
    thread_.join();
  }
  std::optional<std::string> ended() {
    std::lock_guard lock(mutex_);
    return ended_;
  }

 private:
  boost::asio::awaitable<void> session(LocalState state) {
    auto ended = co_await watch_session(state);
    std::lock_guard lock(mutex_);
    ended_ = ended ? std::string("no error") : ended.error().joined();
  }

  std::atomic<bool> ending_{false};
  std::mutex mutex_;
  std::optional<std::string> ended_;
  std::thread thread_;
};

TEST_F(CentreSync, WatchCatchesUpThenFollowsEventsAndStops) {
  auto before = phone_pushes("sent while the laptop was away");
  WatchRunner watch(state_);
  // The cursor is saved once the events it covers are in: read before the events, it never covers
  // one that is not there yet.
  auto caught_up = [&](const std::string& id) {
    auto at = cursor();
    bool in = has_event(id);
    EXPECT_TRUE(in || at < centre_next_seq()) << "the cursor " << at << " ran ahead of the events";
    return in && at == centre_next_seq();
  };
  ASSERT_TRUE(eventually([&] { return caught_up(before); })) << watch.ended().value_or("still running");

  auto live = phone_pushes("sent while the laptop listens");
  ASSERT_TRUE(eventually([&] { return caught_up(live); })) << watch.ended().value_or("still running");

  auto stop = call("POST", "/v1/control/stop", &phone, R"({"scope":"global","reason":"drill"})");
  ASSERT_EQ(stop.status, 200u) << stop.body;
  ASSERT_TRUE(eventually([&] { return state_.snapshot().stop_active; }));
  auto lift = call("DELETE", "/v1/control/stop", &phone);
  ASSERT_EQ(lift.status, 200u) << lift.body;
  ASSERT_TRUE(eventually([&] { return !state_.snapshot().stop_active; }));
  EXPECT_FALSE(watch.ended()) << *watch.ended();
}

TEST_F(CentreSync, WatchEndsWhenTheCentreGoesAway) {
  WatchRunner watch(state_);
  ASSERT_TRUE(eventually([&] { return live_sessions() == 1; }));
  centre->stop();
  ASSERT_TRUE(eventually([&] { return watch.ended().has_value(); }));
  // The stopping centre closes the socket under the session: an orderly end, or a reset when the
  // session's own frames were still unread there, or a broken pipe when the session was writing.
  const std::string ended = *watch.ended();
  EXPECT_TRUE(ended == "server closed the connection" || ended == "Connection reset by peer" ||
              ended == "Broken pipe")
      << ended;
}

// A centre whose first push waits after its commit until the test lets it go on.
class HeldPushSync : public CentreSync {
 protected:
  void configure_state(server::CentreState& s) override { s.push_committed = hold.hook(); }
  testing::PushHold hold;
};

TEST_F(HeldPushSync, AWatchCutWhileAPushIsHeldEndsWithBothEvents) {
  auto watch = std::make_unique<WatchRunner>(state_);
  ASSERT_TRUE(eventually([&] { return live_sessions() == 1; }));
  std::string first;
  std::thread pusher([&] { first = phone_pushes("held after its commit"); });
  testing::JoinReleased join{pusher, hold};
  ASSERT_TRUE(hold.wait_held());
  auto second = phone_pushes("pushed while the first is held");
  // The watch has what the centre sent it of the second push; then its connection is cut.
  ASSERT_TRUE(eventually([&] { return has_event(second); })) << watch->ended().value_or("still running");
  watch.reset();
  hold.release();
  pusher.join();

  WatchRunner again(state_);
  ASSERT_TRUE(eventually([&] { return has_event(first) && cursor() == centre_next_seq(); }))
      << "the watch holds " << replicated().size() << " events, cursor " << cursor() << " of "
      << centre_next_seq();
  EXPECT_TRUE(has_event(second));
}

}  // namespace
}  // namespace kiv::local
