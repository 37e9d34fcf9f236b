// The centre killed (SIGKILL) and stopped (SIGTERM) in the middle of pushes of message events from
// several devices and started again; the devices retry every batch that got no answer. Every event is
// stored exactly once, and every message event has its message row.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <iostream>
#include <memory>
#include <mutex>
#include <pqxx/pqxx>
#include <thread>

#include "fault_support.hpp"
#include "json/value.hpp"
#include "kiv-core/uuid.hpp"

using namespace kiv;
using namespace kiv::server::test;
using namespace std::chrono_literals;

namespace {

// Stops and joins the pushers when the test ends early.
struct JoinOnExit {
  // Both members refer to variables of the test, which must be declared before this object so that
  // they outlive it.
  std::vector<std::thread>& threads;
  std::atomic<bool>& stop;
  ~JoinOnExit() {
    // The flag goes up before the joins, so a pusher leaves its retry loop at the next check and
    // does not run on to the deadline. After a normal end the threads are already joined and
    // nothing is left to wait for.
    stop = true;
    for (auto& t : threads) {
      if (t.joinable()) t.join();
    }
  }
};

// A push body of message events with these ids, into the device's own conversation.
std::string message_body(const std::vector<std::string>& ids, std::size_t from, std::size_t to,
                         const std::string& conversation) {
  // Takes the ids from `from` up to but not including `to`. The event ids belong to the caller,
  // but the entity ids are new on each call, so a retry must resend the finished text.
  json::Value events = json::Value::array();
  for (std::size_t i = from; i < to; ++i) {
    events.push_back(
        {{"event_id", ids[i]},
         {"entity_type", "message"},
         {"entity_id", core::new_id().to_string()},
         {"op", "create"},
         {"hlc_wall_ms", 1700000000000 + static_cast<std::int64_t>(i)},
         {"hlc_counter", 0},
         {"payload",
          {{"conversation_id", conversation}, {"role", "user"}, {"content", "m" + std::to_string(i)}}}});
  }
  return json::Value{{"events", std::move(events)}}.dump();
}

// The transaction object is gone when the call returns, which frees the connection for the next
// query.
std::int64_t count_rows(pqxx::connection& c, const std::string& sql) {
  pqxx::nontransaction tx(c);
  return tx.exec(sql)[0][0].as<std::int64_t>();
}

}  // namespace

// Four pushers run at once while this thread watches the log grow, stops the centre at set points
// and starts it again on a new port. The final checks compare the stored ids with the lists kept
// here, not just with the centre's answers.
TEST(CentreRestart, EveryEventStoredOnceAcrossKillsAndStops) {
  OwnPostgres pg;
  if (pg.url().empty()) {
    if (pg.problem().find("missing") != std::string::npos && !kiv::testing::postgres_required())
      GTEST_SKIP() << pg.problem();
    FAIL() << pg.problem();
  }
  const std::size_t devices = 4;
  // The default makes 8000 events in total. The stop points are fractions of that total, so they
  // move along with this setting.
  const std::size_t per_device = env_count("KIV_FAULT_RESTART_EVENTS", 2000);
  const std::size_t batch = 100;
  const std::size_t total = devices * per_device;
  const Env env = centre_env(pg.url());

  auto centre = std::make_unique<CentreProcess>(env);
  // This thread stores a new port after each restart, and the pushers load it before each attempt.
  std::atomic<std::uint16_t> port = centre->wait_listening();
  ASSERT_NE(port.load(), 0) << centre->output();

  std::vector<DeviceLogin> logins;
  std::vector<std::vector<std::string>> ids;
  std::vector<std::string> conversations;
  for (std::size_t d = 0; d < devices; ++d) {
    logins.push_back(enrol_and_log_in(port, "device-" + std::to_string(d)));
    ASSERT_TRUE(logins.back().problem.empty()) << logins.back().problem;
    // Kept until the end as the record of what each device meant to store.
    ids.push_back(fresh_event_ids(per_device));
    conversations.push_back(core::new_id().to_string());
  }

  std::atomic<bool> pushing_failed = false;
  std::atomic<std::size_t> finished = 0, retried = 0, accepted = 0, duplicates = 0;
  std::mutex problem_mutex;
  std::string problem;
  std::vector<std::thread> pushers;
  // Declared after everything the pushers use, so on an early return it joins them before any of
  // those variables is destroyed.
  JoinOnExit joiner{pushers, pushing_failed};
  // One limit for the whole run, shared by all devices and batches.
  const auto deadline = std::chrono::steady_clock::now() + 240s;
  for (std::size_t d = 0; d < devices; ++d) {
    // `d` is copied because the loop changes it while the threads are already running; the rest is
    // shared by reference.
    pushers.emplace_back([&, d] {
      for (std::size_t from = 0; from < per_device && !pushing_failed; from += batch) {
        // The upper end is cut to the device's count: with 250 events the batches are 0 to 100,
        // 100 to 200 and 200 to 250. The text is made outside the retry loop so that every attempt
        // carries the same ids.
        const std::string body =
            message_body(ids[d], from, std::min(from + batch, per_device), conversations[d]);
        while (!pushing_failed) {
          auto reply = post(port.load(), "/v1/sync/push", body, logins[d].token);
          if (reply.status == 200) {
            auto counts = json::Value::parse(reply.body);
            // Counted only from an answer that arrived. If a stop cuts off an answer, the numbers
            // come from the retry.
            accepted += counts["accepted"].get<std::size_t>();
            duplicates += counts["duplicates"].get<std::size_t>();
            break;
          }
          // No answer, or the centre going down: the same batch again. Anything else is a fault.
          if ((reply.status != 0 && reply.status < 500) || std::chrono::steady_clock::now() > deadline) {
            std::lock_guard lock(problem_mutex);
            problem = "push answered " + std::to_string(reply.status) + " " + reply.body;
            pushing_failed = true;
            return;
          }
          ++retried;
          std::this_thread::sleep_for(20ms);
        }
      }
      // Also reached when another pusher's failure ended the loops, so this count alone does not
      // prove success; `pushing_failed` is checked before it.
      ++finished;
    });
  }

  // Stops the centre each time another fifth of the events is in the log, alternating the signals.
  pqxx::connection db(pg.url());
  std::vector<std::string> stops;
  const int signals[] = {SIGKILL, SIGTERM, SIGKILL, SIGTERM};
  for (std::size_t k = 0; k < std::size(signals); ++k) {
    // With 8000 events the stops come at 1600, 3200, 4800 and 6400 rows, which leaves the last
    // fifth to be pushed after the final restart.
    const auto threshold = static_cast<std::int64_t>(total * (k + 1) / 5);
    // Reads the log straight from the database, so it counts stored events even if their answer
    // never reached a device.
    while (finished < devices && !pushing_failed &&
           count_rows(db, "SELECT count(*) FROM sync_events") < threshold) {
      std::this_thread::sleep_for(5ms);
    }
    // With all devices finished a stop would no longer interrupt a push, so it is left out and the
    // check on the number of stops reports it.
    if (finished == devices || pushing_failed) break;
    centre->signal(signals[k]);
    const auto status = centre->wait_exit(30s);
    ASSERT_TRUE(status.has_value()) << "the centre did not end after signal " << signals[k];
    // SIGTERM can be handled, so the centre must end in order with code 0. SIGKILL gives it no
    // such chance, and its status is not checked.
    if (signals[k] == SIGTERM) {
      EXPECT_EQ(*status, 0) << centre->output();
    }
    stops.push_back(signals[k] == SIGKILL ? "SIGKILL" : "SIGTERM");
    // The previous process has exited by now, so two centres never run on this database together.
    centre = std::make_unique<CentreProcess>(env);
    const auto next = centre->wait_listening();
    ASSERT_NE(next, 0) << centre->output();
    port = next;
  }
  // `problem` and the counters are final only after these joins.
  for (auto& t : pushers) t.join();
  ASSERT_FALSE(pushing_failed) << problem;
  ASSERT_EQ(finished, devices);
  EXPECT_EQ(stops.size(), std::size(signals)) << "the pushes ended before every stop";

  // The log: each pushed event once, nothing else.
  const auto rows = count_rows(db, "SELECT count(*) FROM sync_events");
  // Counts pairs of device and event, so the same pair stored twice shows up as the difference
  // between rows and distinct pairs.
  const auto distinct = count_rows(db, "SELECT count(DISTINCT (device_id, event_id)) FROM sync_events");
  std::size_t lost = 0;
  for (std::size_t d = 0; d < devices; ++d) {
    // Opened inside the loop so that it closes before the next device's query and before
    // count_rows uses the same connection.
    pqxx::nontransaction tx(db);
    auto result =
        tx.exec_params("SELECT event_id::text FROM sync_events WHERE device_id = $1::uuid", logins[d].id);
    std::vector<std::string> stored;
    for (const auto& row : result) stored.push_back(row[0].as<std::string>());
    // The binary search needs sorted ids. Looking up each pushed id finds the missing ones by
    // name, which a row count could hide if one event was lost and another doubled.
    std::sort(stored.begin(), stored.end());
    for (const auto& id : ids[d]) {
      if (!std::binary_search(stored.begin(), stored.end(), id)) ++lost;
    }
  }
  const auto doubled = rows - distinct;
  const auto messages = count_rows(db, "SELECT count(*) FROM messages");
  const auto without_message = count_rows(db,
                                          "SELECT count(*) FROM sync_events e WHERE NOT EXISTS (SELECT 1 "
                                          "FROM messages m WHERE m.id = e.entity_id)");
  std::cout << "centre restarts: " << total << " events pushed by " << devices << " devices across "
            << stops.size() << " stops (";
  for (std::size_t i = 0; i < stops.size(); ++i) std::cout << (i ? ", " : "") << stops[i];
  std::cout << "); stored " << rows << ", lost " << lost << ", doubled " << doubled << "; " << retried
            << " retried pushes, " << duplicates << " events answered as duplicates; " << messages
            << " messages, " << without_message << " logged events without one" << std::endl;
  EXPECT_EQ(lost, 0u);
  EXPECT_EQ(without_message, 0);
  EXPECT_EQ(messages, static_cast<std::int64_t>(total));
  // Each device writes to one conversation of its own, so four rows are expected although many
  // batches name the same one.
  EXPECT_EQ(count_rows(db, "SELECT count(*) FROM conversations"), static_cast<std::int64_t>(devices));
  EXPECT_EQ(doubled, 0);
  EXPECT_EQ(rows, static_cast<std::int64_t>(total));
  // Each batch got one answer in the end; what was stored without an answer came back as duplicates.
  EXPECT_EQ(accepted + duplicates, total);

  // A device's pull after all this sees the whole log once, in order.
  std::string pull_problem;
  auto pulled = pull_all(port, logins[0].token, 1000, &pull_problem);
  ASSERT_TRUE(pulled) << pull_problem;
  // One device receives the events of all four, not only its own.
  EXPECT_EQ(pulled->size(), total);
  // Strictly rising numbers also rule out an event delivered twice where two pages meet. Starting
  // at 1 gives every entry a predecessor.
  for (std::size_t i = 1; i < pulled->size(); ++i) {
    ASSERT_LT((*pulled)[i - 1].seq, (*pulled)[i].seq) << "at " << i;
  }
}
