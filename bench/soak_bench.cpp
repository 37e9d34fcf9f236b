// A device service left running: the real kiv-service with a sync every second against a real kiv-server
// (its own PostgreSQL), the live channel open, while a writer posts a message a second. It prints the
// service's open descriptors, sockets and resident memory at the start, every minute and at the end,
// and whether they stayed flat (descriptors and sockets within 3 of the first minute's, memory within
// 10 %). Run by hand, not in ctest:
//   build/bench/soak_bench               (KIV_BENCH_SECONDS: the length, 600 by default)
// It uses the tests' throwaway PostgreSQL: the one of KIV_PG_TEST_STATE, else one started for the run.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "system_harness.hpp"
#include "testing/pg_server.hpp"
#include "testing/proc.hpp"

namespace kiv::system::test {
namespace {

using Clock = std::chrono::steady_clock;

struct Sample {
  int seconds = 0;
  std::size_t descriptors = 0;
  int sockets = 0;
  long rss_kb = 0;
  std::int64_t queued = -1;
  std::int64_t centre_events = 0;
};

long rss_kb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

Sample sample(const Device& d, const std::string& database_url, Clock::time_point start) {
  Sample s;
  s.seconds =
      static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count());
  s.descriptors = testing::open_descriptors(d.pid()).size();
  s.sockets = testing::open_sockets(d.pid());
  s.rss_kb = rss_kb(d.pid());
  auto status = d.get("/v1/status").json;
  if (status.is_object() && status["queued"].is_number()) s.queued = status["queued"].get<std::int64_t>();
  s.centre_events = pg_scalar(database_url, "SELECT count(*) FROM sync_events");
  return s;
}

void print(const char* when, const Sample& s) {
  std::printf("%-7s %6d s %12zu %8d %10.1f %8lld %14lld\n", when, s.seconds, s.descriptors, s.sockets,
              static_cast<double>(s.rss_kb) / 1024.0, static_cast<long long>(s.queued),
              static_cast<long long>(s.centre_events));
  std::fflush(stdout);
}

class Soak : public kiv::testing::PgTest {};

TEST_F(Soak, DescriptorsSocketsAndMemoryStayFlat) {
  const int seconds = env_count("KIV_BENCH_SECONDS", 600);
  testing::TempDir tmp;
  Centre centre(url, tmp.path() / "centre");
  ASSERT_TRUE(centre.start()) << centre.output();
  Device d(centre, tmp.path() / "laptop", "laptop", {.watch = true, .sync_interval_secs = 1});
  ASSERT_TRUE(d.start()) << d.service_log();
  ASSERT_TRUE(eventually([&] {
    auto h = centre.call("GET", "/health");
    return h.json.is_object() && h.json["ws_connections"].is_number() &&
           h.json["ws_connections"].get<int>() == 1;
  })) << "the live channel did not open";

  std::printf("soak: kiv-service, sync every 1 s, live channel open, a message a second, %d s\n", seconds);
  std::printf("%-7s %8s %12s %8s %10s %8s %14s\n", "", "elapsed", "descriptors", "sockets", "RSS MB",
              "queued", "centre events");
  const auto start = Clock::now();
  print("start", sample(d, url, start));
  std::optional<Sample> first_minute;
  Sample last;
  int sent = 0;
  int failed = 0;
  for (int second = 1; second <= seconds; ++second) {
    auto r = d.post("/v1/messages", json::Value{{"text", "soak " + std::to_string(second)}});
    ++sent;
    if (r.status != 200) ++failed;
    std::this_thread::sleep_until(start + std::chrono::seconds(second));
    if (second % 60 == 0 || second == seconds) {
      last = sample(d, url, start);
      if (!first_minute) first_minute = last;
      print(second == seconds ? "end" : "minute", last);
    }
  }
  ASSERT_TRUE(first_minute);
  ASSERT_TRUE(settle(centre, {&d}));
  const auto settled = sample(d, url, start);
  print("settled", settled);

  const auto within = [](long a, long b, long by) { return a - b <= by && b - a <= by; };
  const bool descriptors_flat =
      within(static_cast<long>(last.descriptors), static_cast<long>(first_minute->descriptors), 3);
  const bool sockets_flat = within(last.sockets, first_minute->sockets, 3);
  const double rss_ratio = static_cast<double>(last.rss_kb) / static_cast<double>(first_minute->rss_kb);
  std::printf("messages sent %d (%d failed), in the centre's log %lld, queued at the end %lld\n", sent,
              failed, static_cast<long long>(settled.centre_events), static_cast<long long>(settled.queued));
  std::printf("against the first minute: descriptors %+ld (%s), sockets %+d (%s), RSS %.3fx (%s)\n",
              static_cast<long>(last.descriptors) - static_cast<long>(first_minute->descriptors),
              descriptors_flat ? "flat" : "NOT flat", last.sockets - first_minute->sockets,
              sockets_flat ? "flat" : "NOT flat", rss_ratio,
              rss_ratio >= 0.9 && rss_ratio <= 1.1 ? "within 10 %" : "NOT within 10 %");
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(settled.centre_events, sent);
  EXPECT_EQ(settled.queued, 0);
}

}  // namespace
}  // namespace kiv::system::test
