// The live channel end to end: two centre processes over one database, and PostgreSQL restarted under
// a centre, while devices push at once and a device's service is killed and started again.

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <iostream>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "http/query.hpp"
#include "http/ws_client.hpp"
#include "kiv-core/uuid.hpp"
#include "system_fixture.hpp"

namespace kiv::system::test {
namespace {

namespace asio = boost::asio;

// A plain WebSocket session on a centre, on a thread of its own: the seqs and event ids of the events
// frames it gets, in their order.
class LiveEar {
 public:
  LiveEar(const Centre& centre, const std::string& token) {
    // The token travels in the query string, where characters such as + or & have a meaning of
    // their own, so it is percent-encoded first.
    auto url =
        "ws://127.0.0.1:" + std::to_string(centre.port()) + "/v1/ws?token=" + http::percent_encode(token);
    // The coroutine is queued before the thread starts, because io_context::run() returns at once
    // when it has no work. The url is moved into the coroutine's frame and so outlives this
    // constructor.
    asio::co_spawn(io_, listen(this, std::move(url)), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  ~LiveEar() {
    // stop() makes run() return even while listen() is suspended in a receive; without it the join
    // would wait for the session to end. The join has to come before the members go, as listen()
    // writes to them through self.
    io_.stop();
    thread_.join();
  }
  // The welcome's next_seq once it came.
  std::optional<std::int64_t> welcomed() {
    std::lock_guard lock(mutex_);
    return welcome_;
  }
  std::vector<std::pair<std::int64_t, std::string>> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // The active flags of the stop frames in order of arrival: a stop set and then lifted gives
  // {true, false}.
  std::vector<bool> stops() {
    std::lock_guard lock(mutex_);
    return stops_;
  }
  std::string problem() {
    std::lock_guard lock(mutex_);
    return problem_;
  }

 private:
  static asio::awaitable<void> listen(LiveEar* self, std::string url) {
    auto ws = co_await http::WsClient::connect(std::move(url));
    if (!ws) {
      std::lock_guard lock(self->mutex_);
      self->problem_ = ws.error().message;
      co_return;
    }
    for (;;) {
      auto m = co_await ws->receive();
      if (m.kind != http::WsMessage::Kind::text) break;
      auto v = json::parse_value(m.data);
      // Taken after the receive and released at the end of the pass, so the lock is not held while
      // the coroutine waits for the next frame.
      std::lock_guard lock(self->mutex_);
      if (!v || !v->is_object()) {
        self->problem_ = "not a frame: " + m.data;
        continue;
      }
      const auto type = (*v)["type"].get<std::string>();
      if (type == "welcome") {
        self->welcome_ = (*v)["next_seq"].get<std::int64_t>();
      } else if (type == "events") {
        for (const auto& e : (*v)["events"])
          self->events_.emplace_back(e["seq"].get<std::int64_t>(), e["event_id"].get<std::string>());
      } else if (type == "stop") {
        self->stops_.push_back((*v)["active"].get<bool>());
      } else if (type == "error") {
        self->problem_ = m.data;
      }
    }
    std::lock_guard lock(self->mutex_);
    // An earlier, more telling reason is kept.
    if (self->problem_.empty()) self->problem_ = "the session ended";
  }

  asio::io_context io_;
  std::thread thread_;
  std::mutex mutex_;
  std::optional<std::int64_t> welcome_;
  std::vector<std::pair<std::int64_t, std::string>> events_;
  std::vector<bool> stops_;
  std::string problem_;
};

// New event and entity ids make each call a separate event on a separate task. The clock is 1 and
// 0 in all of them, so the order the tests check has to come from the centre's seq.
std::string task_push() {
  json::Value e{{"event_id", core::new_id().to_string()},
                {"entity_type", "task"},
                {"entity_id", core::new_id().to_string()},
                {"op", "create"},
                {"hlc_wall_ms", 1},
                {"hlc_counter", 0},
                {"payload", json::Value::object()}};
  return json::to_text(json::Value{{"events", json::Value::array({e})}});
}

// Pushes `count` single events from every device at once, each push tried again until it is taken.
void push_together(const Centre& centre, const std::vector<std::unique_ptr<Device>>& devices, int count,
                   std::atomic<int>& failed) {
  std::vector<std::thread> threads;
  for (const auto& d : devices) {
    threads.emplace_back([&, token = d->session_token()] {
      for (int i = 0; i < count; ++i) {
        // Built once per event, outside the retry loop: a push the centre took but whose answer
        // was lost goes out again with the same event id, and the tests' exact counts show whether
        // it was stored twice.
        const auto body = task_push();
        // The minute is for one event, not for the whole run. Any answer but 200 is tried again,
        // including the 0 of a refused connection; a device that runs out of time adds one to
        // failed and drops its remaining events.
        const auto until = std::chrono::steady_clock::now() + 60s;
        while (centre.call("POST", "/v1/sync/push", token, body).status != 200) {
          if (std::chrono::steady_clock::now() > until) {
            ++failed;
            return;
          }
          std::this_thread::sleep_for(20ms);
        }
      }
    });
  }
  for (auto& t : threads) t.join();
}

std::int64_t replica_events(const Device& d) {
  auto db = d.replica();
  return scalar(db, "SELECT count(*) FROM events");
}

TEST_F(SystemTest, TwoCentresServeOneLiveChannelInOrderAndACutWatcherEndsWithTheWholeLog) {
  const auto seed = test_seed();
  const int each = env_count("KIV_SYSTEM_LIVE_EVENTS", 200);
  std::cout << "live seed " << seed << " (repeat with KIV_SYSTEM_SEED=" << seed << "), " << each
            << " events from each of 8 devices" << std::endl;
  std::mt19937_64 rng(seed);

  // Both centres share the database. Pushes go to this one while ear and watcher are on the
  // fixture's centre, so what those two receive has come by way of the database.
  Centre other(url, tmp.path() / "other");
  ASSERT_TRUE(other.start()) << other.output();
  std::vector<std::unique_ptr<Device>> pushers;
  // The pushers' services are not started: enrolment gives them the session tokens, which is all
  // push_together needs.
  for (int i = 0; i < 8; ++i)
    pushers.push_back(
        std::make_unique<Device>(other, tmp.path() / ("p" + std::to_string(i)), "p" + std::to_string(i)));
  Device ear_device(*centre, tmp.path() / "ear", "ear");
  LiveEar ear(*centre, ear_device.session_token());
  ASSERT_TRUE(eventually([&] { return ear.welcomed().has_value(); })) << ear.problem();
  auto& watcher = device("watcher", {.watch = true, .sync_interval_secs = 3600});

  std::atomic<int> failed = 0;
  std::atomic<bool> done = false;
  std::thread pushing([&] {
    push_together(other, pushers, each, failed);
    done = true;
  });
  int cuts = 0;
  while (!done) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(50, 400)(rng)));
    // SIGKILL gives the service no chance to finish, so each restart has to resume from what the
    // replica held at that moment.
    watcher.stop(SIGKILL);
    ++cuts;
    ASSERT_TRUE(watcher.start()) << watcher.service_log();
  }
  pushing.join();
  ASSERT_EQ(failed, 0);
  const auto logged = pg_scalar(url, "SELECT count(*) FROM sync_events");
  ASSERT_EQ(logged, 8 * each);

  // The session on the centre that took none of the pushes has every one of them once, in seq order.
  ASSERT_TRUE(eventually([&] { return static_cast<std::int64_t>(ear.events().size()) >= logged; }))
      << ear.events().size() << " of " << logged << "; " << ear.problem();
  auto heard = ear.events();
  std::set<std::string> ids;
  for (std::size_t i = 0; i < heard.size(); ++i) {
    ids.insert(heard[i].second);
    if (i > 0) EXPECT_LT(heard[i - 1].first, heard[i].first) << "frame " << i;
  }
  // Equal sizes of ids and heard rule out repeats, and both being equal to logged rules out gaps:
  // 8 devices with 200 events give 1600 for all three.
  EXPECT_EQ(static_cast<std::int64_t>(ids.size()), logged);
  EXPECT_EQ(static_cast<std::int64_t>(heard.size()), logged);

  // The watcher, cut again and again, ends with the whole log by its live channel alone.
  ASSERT_TRUE(eventually([&] { return replica_events(watcher) == logged; }, 30s))
      << replica_events(watcher) << " of " << logged << " after " << cuts << " cuts";
  std::cout << "watcher cut " << cuts << " times, holds all " << logged << " events" << std::endl;

  // The emergency stop, set and lifted through the other centre, reaches this one's sessions too.
  const auto& setter = pushers.front()->session_token();
  ASSERT_EQ(other.call("POST", "/v1/control/stop", setter, R"({"scope":"global","reason":"drill"})").status,
            200u);
  ASSERT_EQ(other.call("DELETE", "/v1/control/stop", setter).status, 200u);
  EXPECT_TRUE(eventually([&] { return ear.stops() == std::vector<bool>{true, false}; })) << ear.problem();
  other.stop(SIGKILL);
}

// Has a server of its own instead of the fixture's database, because it stops PostgreSQL midway.
TEST(LivePostgresRestart, EveryDeviceEndsWithEveryEvent) {
  auto pg = testing::ThrowawayServer::start("kivlive");
  if (!pg) {
    if (!testing::postgres_required() && !testing::postgres_binaries_present()) GTEST_SKIP() << pg.error();
    FAIL() << pg.error();
  }
  // Declared before the centre and the devices, so it is destroyed after them and their
  // directories outlast their processes.
  testing::TempDir tmp;
  Centre centre((*pg)->url(), tmp.path() / "centre");
  ASSERT_TRUE(centre.start()) << centre.output();
  std::vector<std::unique_ptr<Device>> pushers;
  for (int i = 0; i < 4; ++i)
    pushers.push_back(
        std::make_unique<Device>(centre, tmp.path() / ("p" + std::to_string(i)), "p" + std::to_string(i)));
  // Devices that learn of the pushes only by their live channel (and what it tells them to pull).
  std::vector<std::unique_ptr<Device>> readers;
  for (int i = 0; i < 2; ++i) {
    readers.push_back(std::make_unique<Device>(centre, tmp.path() / ("r" + std::to_string(i)),
                                               "r" + std::to_string(i),
                                               DeviceOptions{.watch = true, .sync_interval_secs = 3600}));
    ASSERT_TRUE(readers.back()->start()) << readers.back()->service_log();
  }
  std::atomic<int> failed = 0;
  const int each = env_count("KIV_SYSTEM_LIVE_EVENTS", 200);
  std::thread pushing([&] { push_together(centre, pushers, each, failed); });
  // The server is to stop with pushes still on the way, soon after 40 of the default 800 events.
  // KIV_SYSTEM_LIVE_EVENTS must be at least 11 here, since 4 times 10 gives 40 and the wait needs
  // more.
  ASSERT_TRUE(eventually([&] { return pg_scalar((*pg)->url(), "SELECT count(*) FROM sync_events") > 40; }));
  ASSERT_TRUE((*pg)->stop());
  ASSERT_TRUE((*pg)->start_again());
  pushing.join();
  ASSERT_EQ(failed, 0);
  const auto logged = pg_scalar((*pg)->url(), "SELECT count(*) FROM sync_events");
  ASSERT_EQ(logged, 4 * each);
  for (const auto& r : readers) {
    EXPECT_TRUE(eventually([&] { return replica_events(*r) == logged; }, 30s))
        << r->name() << " holds " << replica_events(*r) << " of " << logged << "\n"
        << r->service_log();
  }
  const auto out = centre.output();
  // Shows that the live channel really lost its database; the counts alone could match without the
  // outage having touched it.
  EXPECT_NE(out.find("live updates lost the database"), std::string::npos) << out;
  EXPECT_NE(out.find("live updates are back"), std::string::npos) << out;
  readers.clear();
  centre.stop(SIGKILL);
}

}  // namespace
}  // namespace kiv::system::test
