// Catch-up of a device over a long centre log: a fresh kiv-service pulls and applies 100,000 events
// (seeded straight into the centre's PostgreSQL log), beside the replica's own apply rate on the same
// events (apply_remote_events in pages of 200, no network). Run by hand, not in ctest:
//   build/bench/catchup_bench            (KIV_BENCH_EVENTS changes the count)
// It uses the tests' throwaway PostgreSQL: the one of KIV_PG_TEST_STATE, else one started for the run.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <pqxx/pqxx>
#include <string>

#include "json/api.hpp"
#include "kiv-sync/bodies.hpp"
#include "testing/pg_server.hpp"
#include "replica/db.hpp"
#include "replica/events.hpp"
#include "system_harness.hpp"

namespace kiv::system::test {
namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

class CatchUp : public kiv::testing::PgTest {};

// Seeds the log: mostly messages in 50 conversations, every tenth event a memory write over 500 keys.
void seed_log(const std::string& url, const std::string& device_id, int count) {
  pqxx::connection c(url);
  pqxx::work tx(c);
  tx.exec_params(
      "INSERT INTO sync_events (event_id, user_id, device_id, entity_type, entity_id, op, payload, "
      "hlc_wall_ms, "
      "hlc_counter) "
      "SELECT gen_random_uuid(), d.user_id, d.id, "
      "  CASE WHEN i % 10 = 0 THEN 'memory_item' ELSE 'message' END, gen_random_uuid(), "
      "  CASE WHEN i % 10 = 0 THEN 'update' ELSE 'append' END, "
      "  CASE WHEN i % 10 = 0 THEN jsonb_build_object('kind', 'fact', 'key', 'bench.k' || (i % 500), "
      "'value', i) "
      "  ELSE jsonb_build_object('conversation_id', "
      "    ('00000000-0000-4000-8000-' || lpad(to_hex(i % 50), 12, '0'))::uuid, 'role', 'user', "
      "    'content', 'catch-up message number ' || i) END, "
      "  1700000000000 + i, 0 "
      "FROM generate_series(1, $2) AS i, devices d WHERE d.id = $1::uuid",
      device_id, count);
  tx.commit();
}

TEST_F(CatchUp, AFreshDevicePullsAndAppliesTheWholeLog) {
  const int count = env_count("KIV_BENCH_EVENTS", 100000);
  testing::TempDir tmp;
  Centre centre(url, tmp.path() / "centre");
  ASSERT_TRUE(centre.start()) << centre.output();

  Device author(centre, tmp.path() / "author", "author");
  auto start = Clock::now();
  seed_log(url, author.device_id(), count);
  const auto newest = pg_scalar(url, "SELECT max(seq) FROM sync_events");
  std::printf("seeded %d events into the centre's log in %.2f s\n", count, seconds_since(start));

  // The device: no watch and an hour between cycles, so one sync cycle at start-up does the catch-up.
  Device reader(centre, tmp.path() / "reader", "reader", {.watch = false, .sync_interval_secs = 3600});
  start = Clock::now();
  ASSERT_TRUE(reader.start());
  ASSERT_TRUE(eventually(
      [&] {
        auto s = reader.get("/v1/status");
        return s.json.is_object() && s.json["cursor"] == newest;
      },
      std::chrono::minutes(30)))
      << reader.get("/v1/status").body;
  const double service_s = seconds_since(start);
  {
    auto db = reader.replica();
    EXPECT_EQ(scalar(db, "SELECT count(*) FROM events"), count);
  }
  std::printf("kiv-service catch-up (pull + apply): %d events in %.2f s = %.0f events/s\n", count, service_s,
              count / service_s);

  // The same events fetched page by page, then applied to an empty replica without the network.
  std::vector<std::vector<sync::SyncEvent>> pages;
  start = Clock::now();
  std::int64_t since = 0;
  while (true) {
    auto r = centre.call("GET", "/v1/sync/pull?since=" + std::to_string(since) + "&limit=200",
                         reader.session_token());
    ASSERT_EQ(r.status, 200u) << r.body;
    auto page = json::from_text<sync::PullResponse>(r.body);
    ASSERT_TRUE(page.has_value());
    if (!page->events.empty()) since = page->events.back().seq;
    const bool more = page->has_more;
    pages.push_back(std::move(page->events));
    if (!more) break;
  }
  const double pull_s = seconds_since(start);
  std::printf("pull only (HTTP + JSON reading): %d events in %.2f s = %.0f events/s\n", count, pull_s,
              count / pull_s);

  auto db = replica::open_local_db(tmp.path() / "bare.sqlite");
  ASSERT_TRUE(db.has_value());
  start = Clock::now();
  for (const auto& page : pages) ASSERT_TRUE(replica::apply_remote_events(*db, page).has_value());
  const double apply_s = seconds_since(start);
  std::printf("replica apply_remote_events only: %d events in %.2f s = %.0f events/s\n", count, apply_s,
              count / apply_s);
}

}  // namespace
}  // namespace kiv::system::test
