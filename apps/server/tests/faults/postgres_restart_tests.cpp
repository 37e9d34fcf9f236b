// PostgreSQL stopped and started again under a running centre while a device pushes message events:
// the health probe reports it, requests fail at once with the JSON error body, service comes back
// without restarting the centre, and every logged message event has its message row.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <iostream>
#include <pqxx/pqxx>
#include <thread>

#include "fault_support.hpp"
#include "json/value.hpp"
#include "kiv-core/uuid.hpp"

using namespace kiv;
using namespace kiv::server::test;
using namespace std::chrono_literals;

namespace {

// A 5xx answer with the centre's error body, in time; adds "what: status code" to `seen`.
void expect_clean_failure(const Reply& reply, std::chrono::steady_clock::time_point sent,
                          const std::string& what, std::string& seen) {
  // Names the request in every failure below, since one helper checks push, pull and devices.
  SCOPED_TRACE(what);
  // Status 0 fails here as well: a dropped connection or a client timeout does not count as a
  // clean failure.
  EXPECT_GE(reply.status, 500u) << reply.body;
  EXPECT_LT(reply.status, 600u) << reply.body;
  EXPECT_EQ(reply.content_type, "application/json");
  const auto body = json::Value::parse(reply.body, nullptr, false);
  // A failed assertion leaves only this helper and the test goes on. It has to come before the
  // lines below, which read inside "error".
  ASSERT_TRUE(body.is_object() && body.contains("error")) << reply.body;
  if (!seen.empty()) seen += ", ";
  // A push refused with 503 adds "push 503" and its code; a missing code is shown as "?" here and
  // fails the check that follows.
  seen += what + " " + std::to_string(reply.status) + " " + body["error"].value("code", "?");
  EXPECT_TRUE(body["error"]["code"].is_string()) << reply.body;
  EXPECT_TRUE(body["error"]["message"].is_string()) << reply.body;
  EXPECT_EQ(body.size(), 1u) << reply.body;
  // The limit is half the client's own timeout of 30 seconds, so a centre that merely hangs until
  // the client gives up cannot pass.
  EXPECT_LT(seconds_since(sent), 15.0) << "the answer took too long";
}

// Message events with fresh ids, numbered from `first`, into one conversation.
std::string message_body(std::size_t first, std::size_t count, const std::string& conversation) {
  // With 25 events per batch, batch 2 starts at 50 and holds m50 to m74, so the texts and wall
  // times do not repeat between batches.
  json::Value events = json::Value::array();
  for (std::size_t i = first; i < first + count; ++i) {
    events.push_back(
        {{"event_id", core::new_id().to_string()},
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

// Reads outside a transaction block, so each call sees what is committed at that moment. The query
// must return a single number.
std::int64_t count_rows(pqxx::connection& c, const std::string& sql) {
  pqxx::nontransaction tx(c);
  return tx.exec(sql)[0][0].as<std::int64_t>();
}

// Without an answer `status` becomes 0 and the value is a discarded one; callers check the status
// alongside the fields.
json::Value health(std::uint16_t port, unsigned* status) {
  auto reply = get(port, "/health");
  *status = reply.status;
  return json::Value::parse(reply.body, nullptr, false);
}

}  // namespace

// The centre is started once and must outlive the outage. A background pusher keeps traffic going
// throughout, while this thread stops the database, probes the routes, starts it again and finally
// compares the log with what was pushed.
TEST(PostgresRestart, HealthReportsItRequestsFailCleanlyAndServiceResumes) {
  OwnPostgres pg;
  if (pg.url().empty()) {
    // When postgres_required() holds, absent binaries fail the test and do not skip it.
    if (pg.problem().find("missing") != std::string::npos && !kiv::testing::postgres_required())
      GTEST_SKIP() << pg.problem();
    FAIL() << pg.problem();
  }
  CentreProcess centre(centre_env(pg.url()));
  const auto port = centre.wait_listening();
  ASSERT_NE(port, 0) << centre.output();
  auto device = enrol_and_log_in(port, "laptop");
  ASSERT_TRUE(device.problem.empty()) << device.problem;

  // A device keeps pushing message events, retrying what got no answer, while PostgreSQL goes away.
  const std::size_t batches = 40, batch = 25;
  const auto conversation = core::new_id().to_string();
  std::vector<std::string> bodies;
  // Each text is built once, so that a retry and the later second pass repeat the same event ids.
  for (std::size_t b = 0; b < batches; ++b) bodies.push_back(message_body(b * batch, batch, conversation));
  std::atomic<std::size_t> pushed = 0;
  std::atomic<bool> push_failed = false;
  std::string push_problem;  // read after the pusher ended
  std::thread pusher([&] {
    for (const auto& body : bodies) {
      const auto deadline = std::chrono::steady_clock::now() + 120s;
      auto reply = post(port, "/v1/sync/push", body, device.token);
      while (reply.status != 200) {
        // During the outage 5xx and missing answers are expected and retried; any other status
        // ends the pusher. The limit of 120 seconds starts anew for each batch.
        if ((reply.status != 0 && reply.status < 500) || std::chrono::steady_clock::now() > deadline) {
          push_problem = "push answered " + std::to_string(reply.status) + " " + reply.body;
          // Set after the text is written. The flag also frees the wait for the first four batches
          // if pushing fails early.
          push_failed = true;
          return;
        }
        std::this_thread::sleep_for(20ms);
        reply = post(port, "/v1/sync/push", body, device.token);
      }
      ++pushed;
    }
  });
  // A failed ASSERT returns from the test, and destroying a thread that is still joinable would
  // terminate the program. This object is declared after the thread, so it is destroyed first and
  // joins it.
  struct Join {
    std::thread& t;
    ~Join() {
      if (t.joinable()) t.join();
    }
  } join{pusher};
  while (pushed < 4 && !push_failed) std::this_thread::sleep_for(1ms);

  // A reading with the database up, so that the changed fields after the stop can be put down to
  // the outage.
  unsigned status = 0;
  auto up = health(port, &status);
  EXPECT_EQ(status, 200u);
  EXPECT_EQ(up["database"], true);
  EXPECT_EQ(up["status"], "ok");

  ASSERT_TRUE(pg.stop());
  {
    auto sent = std::chrono::steady_clock::now();
    auto down = health(port, &status);
    EXPECT_LT(seconds_since(sent), 15.0);
    // The probe itself must still answer with its usual fields while reporting the lost database.
    EXPECT_EQ(status, 503u) << down.dump();
    EXPECT_EQ(down["database"], false) << down.dump();
    EXPECT_EQ(down["status"], "degraded") << down.dump();
    EXPECT_TRUE(down["uptime_seconds"].is_number()) << down.dump();
  }
  std::string failures;
  // Twice each, so that a connection the pool still thinks alive is not the only path tried.
  for (int round = 0; round < 2; ++round) {
    auto sent = std::chrono::steady_clock::now();
    // Sending the last batch here does not disturb the final counts: the pusher sends the same
    // event ids, so a copy is answered as a duplicate. `sent` is taken anew before each request
    // because every answer is timed on its own.
    expect_clean_failure(post(port, "/v1/sync/push", bodies.back(), device.token), sent, "push", failures);
    sent = std::chrono::steady_clock::now();
    expect_clean_failure(get(port, "/v1/sync/pull?since=0", device.token), sent, "pull", failures);
    sent = std::chrono::steady_clock::now();
    expect_clean_failure(get(port, "/v1/devices", device.token), sent, "devices", failures);
  }
  // The routes that need no database still answer.
  EXPECT_EQ(get(port, "/v1/meta").status, 200u);
  // A wait of 0 ms only asks whether the process has ended; an empty result means it is still
  // running.
  EXPECT_FALSE(centre.wait_exit(0ms).has_value()) << "the centre ended: " << centre.output();

  // The server returns on the same port, so the database address given to the running centre still
  // holds.
  ASSERT_TRUE(pg.start());
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (true) {
    auto back = health(port, &status);
    // The pusher may still be between retries at this point; the probe only shows that the centre
    // has reached the database again.
    if (status == 200 && back["database"] == true) break;
    ASSERT_LT(std::chrono::steady_clock::now(), until) << "the centre did not see the database again";
    std::this_thread::sleep_for(100ms);
  }
  // `push_problem` is a plain string written by the pusher, so it may be read only after this
  // join.
  pusher.join();
  ASSERT_TRUE(push_problem.empty()) << push_problem;
  // Every batch once more: the log holds all of it.
  std::size_t again = 0;
  for (const auto& body : bodies) {
    auto reply = post(port, "/v1/sync/push", body, device.token);
    ASSERT_EQ(reply.status, 200u) << reply.body;
    again += json::Value::parse(reply.body)["duplicates"].get<std::size_t>();
  }
  // 40 batches of 25 give 1000 duplicates; fewer would mean that an answered batch was not fully
  // in the log.
  EXPECT_EQ(again, batches * batch);

  const std::size_t total = batches * batch;
  std::string problem;
  auto pulled = pull_all(port, device.token, 1000, &problem);
  ASSERT_TRUE(pulled) << problem;
  std::vector<std::string> seen;
  for (const auto& e : *pulled) seen.push_back(e.event_id);
  std::sort(seen.begin(), seen.end());
  // std::unique removes only neighbouring repeats, hence the sort before it. Ids a, a, b leave
  // two, so one counts as doubled.
  const auto doubled = static_cast<std::size_t>(seen.end() - std::unique(seen.begin(), seen.end()));
  EXPECT_EQ(pulled->size(), total);
  EXPECT_EQ(doubled, 0u);
  pqxx::connection db(pg.url());
  const auto messages = count_rows(db, "SELECT count(*) FROM messages");
  // No filter on the entity type is needed, since this test pushes nothing but messages.
  const auto without_message = count_rows(db,
                                          "SELECT count(*) FROM sync_events e WHERE NOT EXISTS (SELECT 1 "
                                          "FROM messages m WHERE m.id = e.entity_id)");
  EXPECT_EQ(messages, static_cast<std::int64_t>(total));
  EXPECT_EQ(without_message, 0);
  EXPECT_FALSE(centre.wait_exit(0ms).has_value()) << "the centre ended: " << centre.output();
  std::cout << "postgres down: " << failures << std::endl;
  // Lost events are the total less the distinct ids pulled: 1001 pulled with 1 doubled is 1000
  // distinct, so none is lost.
  std::cout << "postgres restart: " << total << " message events pushed, " << pulled->size()
            << " pulled, lost " << total - (pulled->size() - doubled) << ", doubled " << doubled << "; "
            << messages << " messages, " << without_message << " logged events without one" << std::endl;
}
