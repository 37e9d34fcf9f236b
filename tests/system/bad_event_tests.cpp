// An event in the centre's log that a device cannot apply (written there by an older centre, say)
// stops no one: every device keeps it as not applied, passes it and reaches the end of the log, by
// the pull at start, by the periodic pull and by a live frame alike.

#include <pqxx/pqxx>

#include "system_fixture.hpp"

namespace kiv::system::test {
namespace {

// A conversation event with a null payload, written straight into the log for `device_id`, and with
// `announce` the live notice a push would send with it; its seq.
std::int64_t log_unreadable_conversation(const std::string& database_url, const std::string& device_id,
                                         bool announce) {
  pqxx::connection c(database_url);
  pqxx::work tx(c);
  auto row = tx.exec_params1(
      "INSERT INTO sync_events (event_id, user_id, device_id, entity_type, entity_id, op, payload, "
      "hlc_wall_ms, hlc_counter) SELECT gen_random_uuid(), d.user_id, d.id, 'conversation', "
      "gen_random_uuid(), 'create', 'null'::jsonb, 1700000000000, 0 FROM devices d WHERE d.id = $1::uuid "
      "RETURNING seq, user_id::text",
      device_id);
  const auto seq = row[0].as<std::int64_t>();
  if (announce) {
    tx.exec_params("SELECT pg_notify('kiv_live', $1)",
                   R"({"kind":"events","user_id":")" + row[1].as<std::string>() + R"(","first_seq":)" +
                       std::to_string(seq) + R"(,"last_seq":)" + std::to_string(seq) + "}");
  }
  tx.commit();
  return seq;
}

std::int64_t newest(const std::string& database_url) {
  return pg_scalar(database_url, "SELECT coalesce(max(seq), 0) FROM sync_events");
}

// The device has reached the end of the log with `count` events kept as not applied.
bool passed(const Device& d, const std::string& database_url, std::uint64_t count) {
  auto s = d.get("/v1/status").json;
  return s.is_object() && s["cursor"] == newest(database_url) && s.value("not_applied", 0u) == count;
}

TEST_F(SystemTest, AnEventNoDeviceCanApplyIsPassedByEveryDeviceThatMeetsIt) {
  auto& a = device("laptop");
  auto sent = a.post("/v1/messages", {{"text", "before the bad event"}});
  ASSERT_EQ(sent.status, 200u) << sent.body;
  const auto bad = log_unreadable_conversation(url, a.device_id(), false);
  auto after = a.post("/v1/messages", {{"text", "after the bad event"}});
  ASSERT_EQ(after.status, 200u) << after.body;
  ASSERT_GT(newest(url), bad);

  // Enrolled afterwards: one catches up at start and then follows live, one by its periodic pull only.
  auto& live = device("phone", {.watch = true, .sync_interval_secs = 3600});
  auto& polling = device("tablet", {.watch = false, .sync_interval_secs = 1});
  for (auto* d : {&live, &polling}) {
    ASSERT_TRUE(eventually([&] { return passed(*d, url, 1); }))
        << d->name() << ": " << d->get("/v1/status").body;
    auto status = d->get("/v1/status").json;
    EXPECT_TRUE(status["not_applied_reason"].get<std::string>().starts_with(
        "replicated conversation has an invalid payload"))
        << status;
    auto db = d->replica();
    EXPECT_EQ(scalar(db, "SELECT count(*) FROM events WHERE seq = " + std::to_string(bad)), 1);
    EXPECT_EQ(scalar(db, "SELECT count(*) FROM events_not_applied WHERE seq = " + std::to_string(bad)), 1);
    EXPECT_EQ(scalar(db, "SELECT count(*) FROM messages WHERE message_id = '" +
                             after.json["message_id"].get<std::string>() + "'"),
              1);
    EXPECT_NE(d->service_log().find("event not applied seq=" + std::to_string(bad)), std::string::npos);
  }

  // A second one, announced live: the live device passes it from the frame, the other by its pull.
  const auto announced = log_unreadable_conversation(url, a.device_id(), true);
  for (auto* d : {&live, &polling})
    EXPECT_TRUE(eventually([&] { return passed(*d, url, 2); }))
        << d->name() << ": " << d->get("/v1/status").body;
  EXPECT_NE(live.service_log().find("event not applied seq=" + std::to_string(announced)), std::string::npos);
}

}  // namespace
}  // namespace kiv::system::test
