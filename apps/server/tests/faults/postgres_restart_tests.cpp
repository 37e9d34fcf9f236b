// PostgreSQL stopped and started again under a running centre: the health probe reports it, requests
// fail at once with the JSON error body, and service comes back without restarting the centre.

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <thread>

#include "fault_support.hpp"
#include "json/value.hpp"

using namespace kiv;
using namespace kiv::server::test;
using namespace std::chrono_literals;

namespace {

// A 5xx answer with the centre's error body, in time; adds "what: status code" to `seen`.
void expect_clean_failure(const Reply& reply, std::chrono::steady_clock::time_point sent, const std::string& what,
                          std::string& seen) {
  SCOPED_TRACE(what);
  EXPECT_GE(reply.status, 500u) << reply.body;
  EXPECT_LT(reply.status, 600u) << reply.body;
  EXPECT_EQ(reply.content_type, "application/json");
  const auto body = json::Value::parse(reply.body, nullptr, false);
  ASSERT_TRUE(body.is_object() && body.contains("error")) << reply.body;
  if (!seen.empty()) seen += ", ";
  seen += what + " " + std::to_string(reply.status) + " " + body["error"].value("code", "?");
  EXPECT_TRUE(body["error"]["code"].is_string()) << reply.body;
  EXPECT_TRUE(body["error"]["message"].is_string()) << reply.body;
  EXPECT_EQ(body.size(), 1u) << reply.body;
  EXPECT_LT(seconds_since(sent), 15.0) << "the answer took too long";
}

json::Value health(std::uint16_t port, unsigned* status) {
  auto reply = get(port, "/health");
  *status = reply.status;
  return json::Value::parse(reply.body, nullptr, false);
}

}  // namespace

TEST(PostgresRestart, HealthReportsItRequestsFailCleanlyAndServiceResumes) {
  OwnPostgres pg;
  if (pg.url().empty()) {
    if (pg.problem().find("missing") != std::string::npos && !kiv::testing::postgres_required()) GTEST_SKIP() << pg.problem();
    FAIL() << pg.problem();
  }
  CentreProcess centre(centre_env(pg.url()));
  const auto port = centre.wait_listening();
  ASSERT_NE(port, 0) << centre.output();
  auto device = enrol_and_log_in(port, "laptop");
  ASSERT_TRUE(device.problem.empty()) << device.problem;
  const auto ids = fresh_event_ids(100);
  ASSERT_EQ(post(port, "/v1/sync/push", push_body(ids, 0, 50), device.token).status, 200u);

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
    EXPECT_EQ(status, 503u) << down.dump();
    EXPECT_EQ(down["database"], false) << down.dump();
    EXPECT_EQ(down["status"], "degraded") << down.dump();
    EXPECT_TRUE(down["uptime_seconds"].is_number()) << down.dump();
  }
  std::string failures;
  // Twice each, so that a connection the pool still thinks alive is not the only path tried.
  for (int round = 0; round < 2; ++round) {
    auto sent = std::chrono::steady_clock::now();
    expect_clean_failure(post(port, "/v1/sync/push", push_body(ids, 50, 100), device.token), sent, "push", failures);
    sent = std::chrono::steady_clock::now();
    expect_clean_failure(get(port, "/v1/sync/pull?since=0", device.token), sent, "pull", failures);
    sent = std::chrono::steady_clock::now();
    expect_clean_failure(get(port, "/v1/devices", device.token), sent, "devices", failures);
  }
  // The routes that need no database still answer.
  EXPECT_EQ(get(port, "/v1/meta").status, 200u);
  EXPECT_FALSE(centre.wait_exit(0ms).has_value()) << "the centre ended: " << centre.output();

  ASSERT_TRUE(pg.start());
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (true) {
    auto back = health(port, &status);
    if (status == 200 && back["database"] == true) break;
    ASSERT_LT(std::chrono::steady_clock::now(), until) << "the centre did not see the database again";
    std::this_thread::sleep_for(100ms);
  }
  auto pushed = post(port, "/v1/sync/push", push_body(ids, 50, 100), device.token);
  ASSERT_EQ(pushed.status, 200u) << pushed.body;
  auto counts = json::Value::parse(pushed.body);
  EXPECT_EQ(counts["accepted"].get<int>() + counts["duplicates"].get<int>(), 50);
  std::string problem;
  auto pulled = pull_all(port, device.token, 1000, &problem);
  ASSERT_TRUE(pulled) << problem;
  std::vector<std::string> seen;
  for (const auto& e : *pulled) seen.push_back(e.event_id);
  std::sort(seen.begin(), seen.end());
  const auto doubled = static_cast<std::size_t>(seen.end() - std::unique(seen.begin(), seen.end()));
  EXPECT_EQ(pulled->size(), ids.size());
  EXPECT_EQ(doubled, 0u);
  EXPECT_FALSE(centre.wait_exit(0ms).has_value()) << "the centre ended: " << centre.output();
  std::cout << "postgres down: " << failures << std::endl;
  std::cout << "postgres restart: " << ids.size() << " events pushed, " << pulled->size() << " pulled, lost "
            << ids.size() - (pulled->size() - doubled) << ", doubled " << doubled << std::endl;
}
