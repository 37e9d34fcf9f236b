// kill -9 of kiv-service at random moments while it writes and syncs, round after round; then a restart
// and a full sync: nothing acknowledged is lost, nothing is doubled and the replica opens cleanly.

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "system_fixture.hpp"

namespace kiv::system::test {
namespace {

std::string integrity(const Device& d) {
  auto db = d.replica();
  auto r = rows(db, "PRAGMA integrity_check");
  return r.empty() ? "<nothing>" : r.front();
}

// text -> how many times it is there
std::map<std::string, int> counted(const std::vector<std::string>& rows_of_text_and_count) {
  std::map<std::string, int> out;
  for (const auto& row : rows_of_text_and_count) {
    const auto bar = row.rfind('|');
    out[row.substr(0, bar)] = std::stoi(row.substr(bar + 1));
  }
  return out;
}

TEST_F(SystemTest, KilledServiceLosesAndDoublesNothing) {
  const auto seed = test_seed();
  const int rounds = env_count("KIV_SYSTEM_KILL_ROUNDS", 20);
  std::cout << "kill seed " << seed << " (repeat with KIV_SYSTEM_SEED=" << seed << "), rounds " << rounds
            << std::endl;
  std::mt19937_64 rng(seed);

  auto& d = device("laptop", {.watch = true, .sync_interval_secs = 1});
  std::vector<std::string> acknowledged;
  std::vector<std::string> attempted;
  for (int round = 0; round < rounds; ++round) {
    if (round > 0) {
      ASSERT_TRUE(d.start()) << "round " << round << "\n" << d.service_log();
    }
    std::mutex mutex;
    std::condition_variable written;
    std::atomic<bool> stop{false};
    std::size_t round_acknowledged = 0;
    int writers_gone = 0;
    // Three writers at once, so the kill finds requests, pushes and pulls in flight.
    constexpr int kWriters = 3;
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
      writers.emplace_back([&, w] {
        for (int i = 0; !stop; ++i) {
          const auto text =
              "fault r" + std::to_string(round) + " w" + std::to_string(w) + " i" + std::to_string(i) + " zq";
          {
            std::lock_guard lock(mutex);
            attempted.push_back(text);
          }
          auto r = d.post("/v1/messages", json::Value{{"text", text}});
          std::lock_guard lock(mutex);
          if (r.status == 0) break;  // the service is gone
          if (r.status == 200) {
            acknowledged.push_back(text);
            ++round_acknowledged;
            written.notify_all();
          }
        }
        ++writers_gone;
        written.notify_all();
      });
    }
    // The kill is armed once the service has acknowledged a write, so every round has something to lose.
    bool armed = false;
    {
      std::unique_lock lock(mutex);
      armed = written.wait_for(lock, std::chrono::seconds(60), [&] {
        return round_acknowledged > 0 || writers_gone == kWriters;
      }) && round_acknowledged > 0;
    }
    if (armed) {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 400)(rng)));
    }
    d.stop(SIGKILL);
    stop = true;
    for (auto& t : writers) t.join();
    ASSERT_TRUE(armed) << "round " << round << ": no write was acknowledged\n" << d.service_log();
    ASSERT_EQ(integrity(d), "ok") << "round " << round;
  }

  ASSERT_TRUE(d.start()) << d.service_log();
  ASSERT_TRUE(settle(*centre, {&d}));
  ASSERT_EQ(integrity(d), "ok");

  const auto in_centre = counted(
      pg_rows(url,
              "SELECT c || '|' || n FROM (SELECT payload->>'content' AS c, count(*) AS n FROM sync_events "
              "WHERE entity_type = 'message' GROUP BY c) AS t"));
  std::map<std::string, int> in_replica;
  {
    auto db = d.replica();
    in_replica = counted(rows(db, "SELECT content || '|' || count(*) FROM messages GROUP BY content"));
    EXPECT_EQ(scalar(db, "SELECT count(*) FROM outbox"), 0);
  }
  int lost = 0;
  int doubled = 0;
  for (const auto& text : acknowledged) {
    if (!in_centre.contains(text)) {
      ++lost;
      ADD_FAILURE() << "lost: " << text;
    }
  }
  for (const auto& [text, n] : in_centre) {
    if (n > 1) {
      doubled += n - 1;
      ADD_FAILURE() << "doubled in the centre: " << text << " x" << n;
    }
    EXPECT_EQ(in_replica[text], 1) << text;
  }
  // Whatever reached the replica reached the centre, and nothing appeared that was never sent.
  for (const auto& [text, n] : in_replica) {
    EXPECT_EQ(n, 1) << text;
    EXPECT_TRUE(in_centre.contains(text)) << "only in the replica: " << text;
    EXPECT_NE(std::find(attempted.begin(), attempted.end(), text), attempted.end()) << text;
  }
  int pushed = 0;
  for (const auto& [text, n] : in_centre) pushed += n;
  std::cout << "events pushed " << pushed << " (acknowledged " << acknowledged.size() << ", attempted "
            << attempted.size() << "), lost " << lost << ", doubled " << doubled << std::endl;
  RecordProperty("events_pushed", pushed);
  EXPECT_GT(acknowledged.size(), 0u);
}

// kill -9 of a fresh device again and again while it catches up on a long log; then a restart and a
// full sync: every event of the centre is in the replica once, with its message or memory version once,
// and the replica opens cleanly.
TEST_F(SystemTest, KilledDuringCatchUpLosesAndDoublesNothing) {
  const auto seed = test_seed();
  const int rounds = env_count("KIV_SYSTEM_KILL_ROUNDS", 6);
  const int count = env_count("KIV_SYSTEM_CATCHUP_EVENTS", 10000);
  std::cout << "catch-up kill seed " << seed << " (repeat with KIV_SYSTEM_SEED=" << seed << "), rounds "
            << rounds << ", events " << count << std::endl;
  std::mt19937_64 rng(seed);

  Device author(*centre, tmp.path() / "author", "author");
  seed_centre_log(url, author.device_id(), count);
  const auto newest = pg_scalar(url, "SELECT max(seq) FROM sync_events");
  auto& d = device("reader", {.watch = true, .sync_interval_secs = 1});
  std::int64_t reached = 0;
  for (int round = 0; round < rounds; ++round) {
    if (round > 0) {
      ASSERT_TRUE(d.start()) << "round " << round << "\n" << d.service_log();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(50, 700)(rng)));
    d.stop(SIGKILL);
    ASSERT_EQ(integrity(d), "ok") << "round " << round;
    auto db = d.replica();
    reached = scalar(db, "SELECT coalesce(max(seq), 0) FROM events");
    // The cursor never runs ahead of what was applied.
    EXPECT_LE(scalar(db, "SELECT CAST(value AS INTEGER) FROM meta WHERE key = 'cursor'"), reached)
        << "round " << round;
  }
  std::cout << "applied up to seq " << reached << " of " << newest << " before the last kill" << std::endl;

  ASSERT_TRUE(d.start()) << d.service_log();
  ASSERT_TRUE(settle(*centre, {&d}, std::chrono::minutes(3)));
  ASSERT_EQ(integrity(d), "ok");
  auto db = d.replica();
  EXPECT_EQ(scalar(db, "SELECT count(*) FROM events"), count);
  EXPECT_EQ(scalar(db, "SELECT count(DISTINCT event_id) FROM events"), count);
  EXPECT_EQ(scalar(db, "SELECT count(*) FROM messages"), count - count / 10);
  EXPECT_EQ(scalar(db, "SELECT count(*) FROM memory_versions"), count / 10);
  EXPECT_EQ(scalar(db, "SELECT count(*) FROM memory_items"), std::min(count / 10, 50));
  EXPECT_EQ(scalar(db, "SELECT rows FROM replica_counts WHERE name = 'events'"), count);
}

// What a replica holds once caught up: its schema, every row of the tables a catch-up writes, its counts
// and cursor, with no index left aside.
std::vector<std::string> caught_up(const Device& d) {
  auto db = d.replica();
  std::vector<std::string> out;
  for (const auto* sql :
       {"SELECT type || ' ' || name || ' ' || coalesce(sql, '') FROM sqlite_master ORDER BY name",
        "SELECT quote(seq) || quote(event_id) || quote(device_id) || quote(entity_type) || quote(entity_id) "
        "|| quote(op) || quote(hlc_wall_ms) || quote(hlc_counter) || quote(payload) || quote(created_at) "
        "FROM events ORDER BY seq",
        "SELECT quote(message_id) || quote(conversation_id) || quote(device_id) || quote(role) || "
        "quote(content) || quote(client_time) || quote(hlc_wall_ms) || quote(hlc_counter) || quote(seq) "
        "FROM messages ORDER BY message_id",
        "SELECT quote(id) || quote(kind) || quote(key) || quote(current_version) || quote(value_json) || "
        "quote(hlc_wall_ms) || quote(hlc_counter) || quote(seq) FROM memory_items ORDER BY id",
        "SELECT quote(item_id) || quote(version) || quote(value_json) || quote(source_event_id) || "
        "quote(hlc_wall_ms) || quote(hlc_counter) FROM memory_versions ORDER BY item_id, version",
        "SELECT quote(id) || quote(title) || quote(archived_at) FROM conversations ORDER BY id",
        "SELECT name || ' ' || rows FROM replica_counts ORDER BY name",
        "SELECT key || ' ' || value FROM meta WHERE key = 'cursor' OR key LIKE 'bulk.%' ORDER BY key",
        "SELECT count(*) FROM events_not_applied"}) {
    auto part = rows(db, sql);
    out.push_back(std::string(sql).substr(0, 40) + ": " + std::to_string(part.size()) + " rows");
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

// A fresh device far behind catches up with the bulk indexes set aside; killed again and again at random
// points (before, while and after they are aside, while they are built again), it resumes on each start
// and ends with the replica of a device that caught up in one go.
TEST_F(SystemTest, KilledDuringABulkCatchUpEndsAsAnUninterruptedOne) {
  const auto seed = test_seed();
  const int rounds = env_count("KIV_SYSTEM_KILL_ROUNDS", 6);
  const int count = env_count("KIV_SYSTEM_BULK_EVENTS", 120000);
  std::cout << "bulk catch-up kill seed " << seed << " (repeat with KIV_SYSTEM_SEED=" << seed << "), rounds "
            << rounds << ", events " << count << std::endl;
  std::mt19937_64 rng(seed);

  Device author(*centre, tmp.path() / "author", "author");
  seed_centre_log(url, author.device_id(), count);
  const auto newest = pg_scalar(url, "SELECT max(seq) FROM sync_events");
  auto caught_up_to_newest = [&](const Device& d) {
    return eventually(
        [&] {
          auto s = d.get("/v1/status");
          return s.json.is_object() && s.json["cursor"] == newest;
        },
        std::chrono::minutes(3));
  };
  // The indexes are built once the last commit has saved its cursor.
  auto indexes_back = [&](const Device& d) {
    return eventually([&] {
      auto db = d.replica();
      return scalar(db, "SELECT count(*) FROM meta WHERE key LIKE 'bulk.aside.%'") == 0;
    });
  };

  auto& whole = device("whole", {.watch = false, .sync_interval_secs = 3600});
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(caught_up_to_newest(whole)) << whole.get("/v1/status").body;
  ASSERT_TRUE(indexes_back(whole));
  const auto took_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started)
          .count();
  EXPECT_NE(whole.service_log().find("the bulk indexes are set aside"), std::string::npos);
  whole.stop();
  const auto expected = caught_up(whole);

  auto& d = device("killed", {.watch = true, .sync_interval_secs = 1});
  int aside_at_kill = 0;
  for (int round = 0; round < rounds; ++round) {
    if (round > 0) {
      ASSERT_TRUE(d.start()) << "round " << round << "\n" << d.service_log();
    }
    // The first kill comes while the indexes are aside, soon after the catch-up set them so; the others
    // anywhere in a catch-up's time.
    if (round == 0) {
      ASSERT_TRUE(eventually([&] {
        auto db = d.replica();
        return scalar(db, "SELECT count(*) FROM meta WHERE key LIKE 'bulk.aside.%'") > 0;
      })) << d.service_log();
    }
    const long high = round == 0 ? took_ms / 4 : took_ms;
    const long low = round == 0 ? 0 : 50;
    std::this_thread::sleep_for(
        std::chrono::milliseconds(std::uniform_int_distribution<long>(low, std::max<long>(low, high))(rng)));
    d.stop(SIGKILL);
    ASSERT_EQ(integrity(d), "ok") << "round " << round;
    auto db = d.replica();
    aside_at_kill += scalar(db, "SELECT count(*) > 0 FROM meta WHERE key LIKE 'bulk.aside.%'") != 0;
  }
  std::cout << "indexes aside at " << aside_at_kill << " of " << rounds << " kills" << std::endl;
  EXPECT_GT(aside_at_kill, 0);

  ASSERT_TRUE(d.start()) << d.service_log();
  ASSERT_TRUE(caught_up_to_newest(d)) << d.get("/v1/status").body;
  ASSERT_TRUE(indexes_back(d));
  d.stop();
  ASSERT_EQ(integrity(d), "ok");
  EXPECT_EQ(caught_up(d), expected);
}

}  // namespace
}  // namespace kiv::system::test
