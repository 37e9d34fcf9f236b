// Sixteen devices pushing at once in batches of 500: the log holds each event exactly once and every
// device's pull sees all of them in `seq` order. KIV_FAULT_SCALE_EVENTS sets the events per device:
// 10000 by default, a quarter of that in a sanitizer build, where everything runs several times slower.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <iostream>
#include <mutex>
#include <pqxx/pqxx>
#include <thread>

#include "fault_support.hpp"
#include "json/value.hpp"

using namespace kiv;
using namespace kiv::server::test;
using namespace std::chrono_literals;

namespace {

#if defined(__SANITIZE_ADDRESS__)
// With sixteen devices this makes 40000 events in all, five batches per device.
constexpr std::size_t kDefaultEvents = 2500;
#else
// With sixteen devices this makes 160000 events in all, twenty batches per device.
constexpr std::size_t kDefaultEvents = 10000;
#endif

}  // namespace

// Runs in two phases that must not overlap: the pushers are joined before the table is counted and
// the pullers start, so both look at a finished log. Worker threads don't assert themselves; they
// hand failures to `report`, and the main thread checks the list after each join.
TEST(CentreScale, SixteenDevicesPushAtOnceAndEachPullSeesEveryEventOnce) {
  OwnPostgres pg;
  if (pg.url().empty()) {
    // A problem whose text contains "missing" skips the test, unless PostgreSQL is required for
    // this run. Any other problem fails it.
    if (pg.problem().find("missing") != std::string::npos && !kiv::testing::postgres_required())
      GTEST_SKIP() << pg.problem();
    FAIL() << pg.problem();
  }
  const std::size_t devices = 16;
  const std::size_t per_device = env_count("KIV_FAULT_SCALE_EVENTS", kDefaultEvents);
  const std::size_t batch = 500;
  const std::size_t total = devices * per_device;

  CentreProcess centre(centre_env(pg.url(), {{"KIV_DB_MAX_CONNECTIONS", "20"}}));
  const auto port = centre.wait_listening();
  // Port 0 means the server never came up, so its own output is the useful message.
  ASSERT_NE(port, 0) << centre.output();

  std::vector<DeviceLogin> logins;
  std::vector<std::vector<std::string>> ids;
  std::vector<std::string> expected;  // "device/event" of every event
  for (std::size_t d = 0; d < devices; ++d) {
    logins.push_back(enrol_and_log_in(port, "device-" + std::to_string(d)));
    ASSERT_TRUE(logins.back().problem.empty()) << logins.back().problem;
    ids.push_back(fresh_event_ids(per_device));
    // The device id is part of the key because an event is identified by the pair, as in the
    // DISTINCT query below.
    for (const auto& id : ids.back()) expected.push_back(logins.back().id + "/" + id);
  }
  // `std::set_difference` needs sorted input. Sorting here, before any thread starts, lets the
  // pullers share the vector without a lock, since they only read it.
  std::sort(expected.begin(), expected.end());

  std::mutex mutex;
  std::vector<std::string> problems;
  // Called from many threads at once, hence the lock. It returns void, so a worker can write
  // `return report(...)` to record the problem and stop.
  auto report = [&](std::string what) {
    std::lock_guard lock(mutex);
    problems.push_back(std::move(what));
  };
  std::atomic<std::size_t> accepted = 0, duplicates = 0;
  std::atomic<bool> go = false;
  std::vector<std::thread> pushers;
  for (std::size_t d = 0; d < devices; ++d) {
    // `d` is captured by value because the loop goes on changing it. The rest is captured by
    // reference and outlives the threads, which are joined in this scope.
    pushers.emplace_back([&, d] {
      std::vector<std::string> bodies;
      for (std::size_t from = 0; from < per_device; from += batch) {
        // The `min` allows a short last batch: 1200 events per device give the ranges 0-500,
        // 500-1000 and 1000-1200.
        bodies.push_back(push_body(ids[d], from, std::min(from + batch, per_device)));
      }
      while (!go) std::this_thread::yield();
      for (const auto& body : bodies) {
        auto reply = post(port, "/v1/sync/push", body, logins[d].token);
        // The first refused batch ends this device's pushing, so its later batches are not sent.
        if (reply.status != 200)
          return report("push answered " + std::to_string(reply.status) + " " + reply.body);
        auto counts = json::Value::parse(reply.body);
        accepted += counts["accepted"].get<std::size_t>();
        duplicates += counts["duplicates"].get<std::size_t>();
      }
    });
  }
  const auto started = std::chrono::steady_clock::now();
  go = true;
  // The join must come before the assertion below: leaving the scope with a joinable thread would
  // terminate the process.
  for (auto& t : pushers) t.join();
  const double push_seconds = seconds_since(started);
  ASSERT_TRUE(problems.empty()) << problems.front();
  EXPECT_EQ(accepted, total);
  EXPECT_EQ(duplicates, 0u);

  std::int64_t rows = 0, distinct = 0;
  {
    pqxx::connection db(pg.url());
    pqxx::nontransaction tx(db);
    // The first count is rows, the second is distinct pairs. Rows minus pairs gives the doubled
    // events, and the total minus pairs gives the lost ones.
    auto r = tx.exec("SELECT count(*), count(DISTINCT (device_id, event_id)) FROM sync_events");
    rows = r[0][0].as<std::int64_t>();
    distinct = r[0][1].as<std::int64_t>();
  }

  // Every device pulls the whole log: each event once, ascending `seq`.
  const auto pull_started = std::chrono::steady_clock::now();
  std::atomic<std::size_t> lost = 0, doubled = 0;
  std::vector<std::thread> pullers;
  for (std::size_t d = 0; d < devices; ++d) {
    pullers.emplace_back([&, d] {
      std::string problem;
      auto pulled = pull_all(port, logins[d].token, 1000, &problem);
      if (!pulled) return report(problem);
      std::vector<std::string> seen;
      seen.reserve(pulled->size());
      for (std::size_t i = 0; i < pulled->size(); ++i) {
        // Two equal `seq` values count as out of order too, because the order must be strictly
        // ascending.
        if (i > 0 && (*pulled)[i - 1].seq >= (*pulled)[i].seq) {
          return report("device " + std::to_string(d) + " pulled seq out of order at " + std::to_string(i));
        }
        seen.push_back((*pulled)[i].device_id + "/" + (*pulled)[i].event_id);
      }
      std::sort(seen.begin(), seen.end());
      // `std::unique` keeps one of each run of equal keys in front, so the length of the tail is
      // the number of surplus copies: a, a, b leaves a tail of one.
      const auto unique_end = std::unique(seen.begin(), seen.end());
      doubled += static_cast<std::size_t>(seen.end() - unique_end);
      seen.erase(unique_end, seen.end());
      std::vector<std::string> missing;
      std::set_difference(expected.begin(), expected.end(), seen.begin(), seen.end(),
                          std::back_inserter(missing));
      lost += missing.size();
      // Without foreign events, `seen` is exactly the expected set less the missing keys. With 4
      // expected and 1 missing it must hold 3; a fourth key would be one that no device pushed.
      if (seen.size() != expected.size() - missing.size())
        report("device " + std::to_string(d) + " pulled strangers");
    });
  }
  for (auto& t : pullers) t.join();
  const double pull_seconds = seconds_since(pull_started);

  std::cout << "scale: " << devices << " devices x " << per_device << " events in batches of " << batch
            << ": " << total << " events pushed in " << push_seconds << " s ("
            << static_cast<long>(total / push_seconds) << "/s); log holds " << rows << ", lost "
            << total - static_cast<std::size_t>(distinct) << ", doubled " << rows - distinct << "; "
            << devices << " full pulls in " << pull_seconds << " s, lost " << lost << ", doubled " << doubled
            << std::endl;
  // The streamed `front()` is evaluated only when the expectation fails, so it is not reached on
  // an empty list.
  EXPECT_TRUE(problems.empty()) << problems.front();
  EXPECT_EQ(rows, static_cast<std::int64_t>(total));
  EXPECT_EQ(distinct, static_cast<std::int64_t>(total));
  // A puller that stopped early added nothing to these two totals, so a zero says something only
  // together with the empty problem list above.
  EXPECT_EQ(lost, 0u);
  EXPECT_EQ(doubled, 0u);
}
