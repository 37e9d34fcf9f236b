// A service that runs for a long time: its sockets stay few whatever it does, and a clock that ran
// ahead and was set right again stops none of its writes.

#include "system_fixture.hpp"
#include "testing/proc.hpp"

namespace kiv::system::test {
namespace {

Reply send_message(const Device& d, const std::string& text) {
  return d.post("/v1/messages", json::Value{{"text", text}});
}

// The status's last sync as text, empty before the first.
std::string last_sync(const Device& d) {
  auto status = d.get("/v1/status").json;
  return status.is_object() && status["last_sync"].is_string() ? status["last_sync"].get<std::string>()
                                                               : std::string();
}

// A count of the status, -1 when it is not there.
std::int64_t status_count(const Device& d, const char* key) {
  auto status = d.get("/v1/status").json;
  return status.is_object() && status[key].is_number() ? status[key].get<std::int64_t>() : -1;
}

// Waits until the periodic loop has noted `n` more syncs.
bool sync_cycles_pass(const Device& d, int n) {
  for (int i = 0; i < n; ++i) {
    const auto before = last_sync(d);
    if (!eventually([&] { return last_sync(d) != before; })) return false;
  }
  return true;
}

TEST_F(SystemTest, TheServiceHoldsFewSocketsOverManyWritesAndSyncs) {
  auto& d = device("laptop");
  ASSERT_TRUE(sync_cycles_pass(d, 1)) << d.get("/v1/status").body;
  for (int i = 0; i < 50; ++i) {
    auto sent = send_message(d, "message " + std::to_string(i));
    ASSERT_EQ(sent.status, 200u) << sent.body;
    EXPECT_FALSE(sent.json.contains("error") && sent.json["error"].is_string()) << sent.body;
  }
  for (int i = 0; i < 20; ++i) {
    auto synced = d.post("/v1/sync", json::Value::object());
    ASSERT_EQ(synced.status, 200u) << synced.body;
    EXPECT_TRUE(synced.json["error"].is_null()) << synced.body;
  }
  ASSERT_TRUE(sync_cycles_pass(d, 2)) << d.get("/v1/status").body;
  // The listener, the live channel and the connections kept to the centre (at most four).
  EXPECT_LE(testing::open_sockets(d.pid()), 8);
  EXPECT_EQ(pg_scalar(url, "SELECT count(*) FROM sync_events"), 50);
}

// The device's clock two days ahead (the service under the clock-shifting library), then set right with
// the same home: the writes of the mended clock reach the centre, those of the clock ahead wait aside,
// kept, shown in the status.
TEST_F(SystemTest, WritesGoOnAfterAClockThatRanAheadIsSetRight) {
  auto& d = device("laptop", {.watch = true,
                              .sync_interval_secs = 1,
                              .env = {"LD_PRELOAD=" KIV_CLOCK_SHIFT_LIBRARY,
                                      "KIV_TEST_CLOCK_SHIFT_MS=" + std::to_string(2 * 86'400'000),
                                      "ASAN_OPTIONS=verify_asan_link_order=0"}});
  std::vector<std::string> ahead;
  for (int i = 0; i < 3; ++i) {
    auto sent = send_message(d, "ahead " + std::to_string(i));
    ASSERT_EQ(sent.status, 200u) << sent.body;
    EXPECT_TRUE(sent.json["queued"].get<bool>()) << sent.body;
    ahead.push_back(sent.json["event_id"].get<std::string>());
  }
  ASSERT_TRUE(eventually([&] { return status_count(d, "set_aside") == 3; })) << d.get("/v1/status").body;

  d.stop();
  d.options().env.clear();
  ASSERT_TRUE(d.start()) << d.service_log();
  std::vector<std::string> mended;
  for (int i = 0; i < 2; ++i) {
    auto sent = send_message(d, "mended " + std::to_string(i));
    ASSERT_EQ(sent.status, 200u) << sent.body;
    EXPECT_FALSE(sent.json.contains("error") && sent.json["error"].is_string()) << sent.body;
    mended.push_back(sent.json["event_id"].get<std::string>());
  }
  // Pushed right after the write (or by the sync loop just before).
  for (const auto& id : mended) {
    EXPECT_EQ(pg_scalar(url, "SELECT count(*) FROM sync_events WHERE event_id = '" + id + "'"), 1) << id;
  }
  // A sync offers the three again; the centre still refuses them, and they stay, shown.
  ASSERT_EQ(d.post("/v1/sync", json::Value::object()).status, 200u);
  EXPECT_EQ(status_count(d, "queued"), 3);
  EXPECT_EQ(status_count(d, "set_aside"), 3);
  auto status = d.get("/v1/status");
  EXPECT_EQ(status.json["set_aside_reason"].get<std::string>(),
            "invalid input: hlc_wall_ms is more than a day in the future (invalid_input)")
      << status.body;
  auto db = d.replica();
  for (const auto& id : ahead) {
    EXPECT_EQ(scalar(db, "SELECT count(*) FROM outbox_aside WHERE event_id = '" + id + "'"), 1) << id;
    EXPECT_EQ(pg_scalar(url, "SELECT count(*) FROM sync_events WHERE event_id = '" + id + "'"), 0) << id;
  }
}

}  // namespace
}  // namespace kiv::system::test
