// The centre killed (SIGKILL) at random moments while one device pushes message, file and memory
// events, and started again; the device retries every batch that got no answer and afterwards pushes
// every batch once more. Every event of the log has its content rows, and the content tables hold
// as many rows as the log has events of their kind. KIV_FAULT_SEED repeats a run.

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <iostream>
#include <memory>
#include <mutex>
#include <pqxx/pqxx>
#include <random>
#include <thread>

#include "fault_support.hpp"
#include "json/value.hpp"
#include "kiv-core/base64.hpp"
#include "kiv-core/sha256.hpp"
#include "kiv-core/uuid.hpp"

using namespace kiv;
using namespace kiv::server::test;
using namespace std::chrono_literals;

namespace {

// An unset or empty KIV_FAULT_SEED counts as no seed, so a new one is drawn. The test prints the
// result either way, so a random run can be repeated.
std::uint64_t fault_seed() {
  if (const char* text = std::getenv("KIV_FAULT_SEED"); text && *text)
    return std::strtoull(text, nullptr, 10);
  return std::random_device{}();
}

// `n` reaches only the wall clock, so event 86 is stamped 86 ms after the base. The event id is
// new on every call, which means a repeated event has to be resent from its saved text and not
// built again.
json::Value event(const std::string& type, const std::string& entity, json::Value payload, std::int64_t n) {
  return {{"event_id", core::new_id().to_string()},
          {"entity_type", type},
          {"entity_id", entity},
          {"op", "create"},
          {"hlc_wall_ms", 1700000000000 + n},
          {"hlc_counter", 0},
          {"payload", std::move(payload)}};
}

// A batch of 30 messages in three conversations, 5 new files with their content and 5 new memories.
std::string mixed_batch(std::size_t b, const std::vector<std::string>& conversations) {
  json::Value events = json::Value::array();
  // The remainder of k by 8 picks the kind: 6, 14, 22, 30 and 38 become files, 7, 15, 23, 31 and
  // 39 become memories, and the other 30 become messages.
  for (std::size_t k = 0; k < 40; ++k) {
    // Numbers run on across batches, so no two events share one: b = 2 and k = 6 give 86. File
    // names, file contents and memory keys built from it therefore differ throughout the run.
    const auto n = static_cast<std::int64_t>(b * 40 + k);
    const auto id = core::new_id().to_string();
    if (k % 8 == 6) {
      // The hash and the size describe the plain text, not its base64 form: "file 86" is sent with
      // a size of 7.
      const std::string content = "file " + std::to_string(n);
      events.push_back(event("file", id,
                             {{"name", "f" + std::to_string(n) + ".txt"},
                              {"content_hash", core::sha256_hex(content)},
                              {"size_bytes", content.size()},
                              {"version", 1},
                              {"content_base64", core::encode_base64(content)}},
                             n));
    } else if (k % 8 == 7) {
      events.push_back(event(
          "memory_item", id,
          {{"kind", "fact"}, {"key", "key " + std::to_string(n)}, {"value", "value " + std::to_string(n)}},
          n));
    } else {
      // With three conversations, k = 0, 1 and 2 already reach each of them, so every batch writes
      // to all three.
      events.push_back(event("message", id,
                             {{"conversation_id", conversations[k % conversations.size()]},
                              {"role", "user"},
                              {"content", "message " + std::to_string(n)}},
                             n));
    }
  }
  return json::Value{{"events", std::move(events)}}.dump();
}

// The query must return one row with a number in its first column. The transaction object ends
// with the call, which matters because a pqxx connection allows one open transaction at a time.
std::int64_t count_rows(pqxx::connection& c, const std::string& sql) {
  pqxx::nontransaction tx(c);
  return tx.exec(sql)[0][0].as<std::int64_t>();
}

}  // namespace

// Two threads share the work: the pusher sends the batches while the test thread kills and
// restarts the centre, and the atomic port tells the pusher where the current centre listens. The
// tables are compared only after the pusher has ended and a second pass has gone through.
TEST(CentreRestart, KilledMidPushEveryLoggedEventKeepsItsContentRows) {
  OwnPostgres pg;
  if (pg.url().empty()) {
    if (pg.problem().find("missing") != std::string::npos) GTEST_SKIP() << pg.problem();
    FAIL() << pg.problem();
  }
  const auto seed = fault_seed();
  std::cout << "content restart seed " << seed << " (repeat with KIV_FAULT_SEED=" << seed << ")" << std::endl;
  // Only the pauses before the kills draw from this generator, so a seed repeats those pauses but
  // neither the event ids nor the thread timing.
  std::mt19937_64 rng(seed);
  const std::size_t batches = 48;
  const int kills = 6;
  // Every restart uses this same environment: the database stays the same, while bind port 0 lets
  // each new process get a different port.
  const Env env = centre_env(pg.url());

  auto centre = std::make_unique<CentreProcess>(env);
  std::atomic<std::uint16_t> port = centre->wait_listening();
  ASSERT_NE(port.load(), 0) << centre->output();
  auto device = enrol_and_log_in(port, "laptop");
  ASSERT_TRUE(device.problem.empty()) << device.problem;

  const std::vector<std::string> conversations = {core::new_id().to_string(), core::new_id().to_string(),
                                                  core::new_id().to_string()};
  // The texts are built once and kept, because a retry must carry the same event ids to be
  // recognised as a duplicate. Calling mixed_batch again would make new events.
  std::vector<std::string> bodies;
  for (std::size_t b = 0; b < batches; ++b) bodies.push_back(mixed_batch(b, conversations));

  std::atomic<bool> done = false;
  std::atomic<std::size_t> pushed = 0, retried = 0;
  std::mutex problem_mutex;
  std::string problem;
  // Pushes each batch until it is answered 200; no answer or a 5xx means the centre went down.
  auto push_all = [&](std::size_t* duplicates) {
    for (const auto& body : bodies) {
      // The limit applies to one batch, so time lost to earlier kills does not count against later
      // ones.
      const auto deadline = std::chrono::steady_clock::now() + 120s;
      while (true) {
        // The port is read again on each attempt; a retry after a restart would otherwise keep
        // calling the dead process.
        auto reply = post(port.load(), "/v1/sync/push", body, device.token);
        if (reply.status == 200) {
          // The first pass hands in null: a batch stored just before a kill may come back as
          // duplicates on its retry, so that count has no fixed value.
          if (duplicates) *duplicates += json::Value::parse(reply.body)["duplicates"].get<std::size_t>();
          break;
        }
        // A status such as 400 ends the pass at once, since a kill cannot explain it. Status 0 and
        // 5xx are retried until the deadline.
        if ((reply.status != 0 && reply.status < 500) || std::chrono::steady_clock::now() > deadline) {
          std::lock_guard lock(problem_mutex);
          problem = "push answered " + std::to_string(reply.status) + " " + reply.body;
          return false;
        }
        ++retried;
        std::this_thread::sleep_for(10ms);
      }
      ++pushed;
    }
    return true;
  };
  std::thread pusher([&] {
    push_all(nullptr);
    // Set after a failed pass too, so that the kill loop does not wait for progress that will
    // never come.
    done = true;
  });

  // Each kill comes a random moment after the restarted centre has taken another batch.
  pqxx::connection db(pg.url());
  int killed = 0;
  for (; killed < kills && !done; ++killed) {
    // The count rises only on a 200, so waiting for a change proves that the running centre
    // answers pushes before it is killed.
    const auto before = pushed.load();
    while (!done && pushed.load() == before) std::this_thread::sleep_for(1ms);
    // A pause of 0 to 40 ms lets the kill land at different stages of the following push.
    std::this_thread::sleep_for(
        std::chrono::microseconds(std::uniform_int_distribution<int>(0, 40'000)(rng)));
    // The pushes may have ended during the pause. Leaving here skips the increment, so `killed`
    // counts only kills that were followed by a restart.
    if (done) break;
    centre->signal(SIGKILL);
    // SIGKILL cannot be caught, so no shutdown code of the centre runs. The old process must be
    // gone before its successor opens the same database.
    ASSERT_TRUE(centre->wait_exit(30s).has_value()) << "the centre did not end after SIGKILL";
    centre = std::make_unique<CentreProcess>(env);
    const auto next = centre->wait_listening();
    ASSERT_NE(next, 0) << centre->output();
    // Published only once the new centre listens. Until then the pusher gets no answer on the old
    // port and keeps retrying.
    port = next;
  }
  // After the join no other thread touches `problem`, so it can be read without the mutex.
  pusher.join();
  ASSERT_TRUE(problem.empty()) << problem;
  EXPECT_GE(killed, 3) << "the pushes ended before most of the kills";

  // Every batch once more: all of it is in the log already.
  std::size_t duplicates = 0;
  ASSERT_TRUE(push_all(&duplicates)) << problem;
  // 48 batches of 40 give 1920. A lower count would mean that some batch was answered 200 in the
  // first pass without all its events being in the log.
  EXPECT_EQ(duplicates, batches * 40);

  const auto logged = count_rows(db, "SELECT count(*) FROM sync_events");
  auto of_kind = [&](const std::string& type) {
    return count_rows(db, "SELECT count(*) FROM sync_events WHERE entity_type = '" + type + "'");
  };
  // A message row is found by the entity id, whereas file and memory versions are found by the id
  // of the event that wrote them.
  const auto without_message =
      count_rows(db,
                 "SELECT count(*) FROM sync_events e WHERE e.entity_type = 'message' AND NOT EXISTS "
                 "(SELECT 1 FROM messages m WHERE m.id = e.entity_id)");
  const auto without_file =
      count_rows(db,
                 "SELECT count(*) FROM sync_events e WHERE e.entity_type = 'file' AND NOT EXISTS "
                 "(SELECT 1 FROM file_versions v WHERE v.source_event_id = e.event_id)");
  const auto without_memory =
      count_rows(db,
                 "SELECT count(*) FROM sync_events e WHERE e.entity_type = 'memory_item' AND NOT EXISTS "
                 "(SELECT 1 FROM memory_versions v WHERE v.source_event_id = e.event_id)");
  std::cout << "content restart: " << batches * 40 << " events in " << batches << " batches across " << killed
            << " kills, " << retried << " retried pushes; logged " << logged
            << "; without content rows: " << without_message << " messages, " << without_file << " files, "
            << without_memory << " memories" << std::endl;
  EXPECT_EQ(logged, static_cast<std::int64_t>(batches * 40));
  EXPECT_EQ(without_message, 0);
  EXPECT_EQ(without_file, 0);
  EXPECT_EQ(without_memory, 0);
  // The checks above find missing rows; these totals find surplus ones, such as a row written
  // twice by a retry. A full run expects 1440 messages, 240 files and 240 memories, each file and
  // memory with a single version.
  EXPECT_EQ(count_rows(db, "SELECT count(*) FROM messages"), of_kind("message"));
  EXPECT_EQ(count_rows(db, "SELECT count(*) FROM files"), of_kind("file"));
  EXPECT_EQ(count_rows(db, "SELECT count(*) FROM file_versions"), of_kind("file"));
  EXPECT_EQ(count_rows(db, "SELECT count(*) FROM memory_items"), of_kind("memory_item"));
  EXPECT_EQ(count_rows(db, "SELECT count(*) FROM memory_versions"), of_kind("memory_item"));
  // No event creates a conversation directly; the rows come from the conversation ids inside the
  // messages, so three are expected however often those messages were sent.
  EXPECT_EQ(count_rows(db, "SELECT count(*) FROM conversations"),
            static_cast<std::int64_t>(conversations.size()));
}
