// A device that meets a centre whose log ends below its cursor (a new database, or one restored from an
// older backup) pulls that log from the start and keeps the rows of the log it held, saying so.

#include <algorithm>

#include "system_fixture.hpp"

namespace kiv::system::test {
namespace {

std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

std::vector<std::string> log_ids(const Device& d, const std::string& table) {
  auto db = d.replica();
  return sorted(rows(db, "SELECT event_id FROM " + table));
}

// Two devices reach cursor 8 on one centre, then, while their services are stopped, move to a second
// centre on a database of its own whose log holds 3 events. One follows the live channel, whose welcome
// shows the shorter log; the other only syncs, and learns it from the centre's sync state. Both end with
// the second centre's 3 events, the first centre's 8 kept aside, and one restart in their status.
TEST_F(SystemTest, ADeviceMovedToACentreWithAShorterLogPullsAllOfIt) {
  auto& live = device("laptop", {.watch = true, .sync_interval_secs = 1});
  auto& polling = device("phone", {.watch = false, .sync_interval_secs = 1});
  for (int i = 1; i <= 8; ++i) {
    auto r = live.post("/v1/messages", json::Value{{"text", "note " + std::to_string(i)}});
    ASSERT_EQ(r.status, 200u) << r.body;
  }
  ASSERT_TRUE(settle(*centre, {&live, &polling}));
  // The log's seq may skip a number (a push of events the log already holds draws one and writes
  // nothing), so the rows are counted.
  ASSERT_EQ(pg_scalar(url, "SELECT count(*) FROM sync_events"), 8);
  const auto first_high = pg_scalar(url, "SELECT max(seq) FROM sync_events");
  const auto first_log = sorted(pg_rows(url, "SELECT event_id::text FROM sync_events"));
  live.stop();
  polling.stop();

  const auto second_url = another_database();
  Centre second(second_url, tmp.path() / "centre2");
  ASSERT_TRUE(second.start()) << second.output();
  Device tablet(second, tmp.path() / "tablet", "tablet");
  seed_centre_log(second_url, tablet.device_id(), 3);
  ASSERT_EQ(pg_scalar(second_url, "SELECT max(seq) FROM sync_events"), 3);
  const auto second_log = sorted(pg_rows(second_url, "SELECT event_id::text FROM sync_events"));

  for (auto* d : {&live, &polling}) {
    d->move_to(second);
    ASSERT_TRUE(d->start()) << d->service_log();
  }
  for (auto* d : {&live, &polling}) {
    SCOPED_TRACE(d->name());
    ASSERT_TRUE(eventually([&] { return log_ids(*d, "events") == second_log; }))
        << d->get("/v1/status").body << d->service_log();
    ASSERT_TRUE(eventually([&] { return d->get("/v1/status").json["cursor"] == 3; }))
        << d->get("/v1/status").body;
    EXPECT_EQ(log_ids(*d, "earlier_events"), first_log);
    auto db = d->replica();
    EXPECT_EQ(scalar(db, "SELECT count(*) FROM log_restarts"), 1);
    EXPECT_EQ(scalar(db, "SELECT count(*) FROM messages"), 11) << "the first centre's messages stay";

    auto status = d->get("/v1/status");
    const auto& restart = status.json["log_restart"];
    ASSERT_TRUE(restart.is_object()) << status.body;
    EXPECT_EQ(restart["server"], second.base_url());
    EXPECT_EQ(restart["cursor"], first_high);
    EXPECT_EQ(restart["high_water"], 3);
    EXPECT_EQ(restart["earlier_events"], 8);
    EXPECT_EQ(status.json["events"], 3);
    EXPECT_NE(d->service_log().find("the centre's log ends below this device's cursor"), std::string::npos)
        << d->service_log();
  }
  live.stop();
  polling.stop();
  second.stop();
}

}  // namespace
}  // namespace kiv::system::test
