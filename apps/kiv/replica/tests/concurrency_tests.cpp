// Writers on two connections of this process and one in a second process share one replica file for
// a few seconds: no write fails as busy, and no clock stamp is handed out twice.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <set>
#include <thread>

#include "replica/memory.hpp"
#include "replica/tests/helpers.hpp"

namespace kiv::replica::test {
namespace {

using Clock = std::chrono::steady_clock;

// One writer's work until the deadline; every unit of work opens its own connection. Returns the
// number of failed units (the first failure is printed).
int run_writer(const fs::path& path, Clock::time_point deadline, int role) {
  const core::Uuid device = core::new_id();
  const core::Uuid memory = core::new_id();
  int failures = 0;
  auto report = [&](const core::Error& e) {
    if (failures++ == 0) std::fprintf(stderr, "writer %d: %s\n", role, e.joined().c_str());
  };
  std::int64_t seq = static_cast<std::int64_t>(role) * 1'000'000;
  for (int round = 0; Clock::now() < deadline; ++round) {
    auto db = open_local_db(path);
    if (!db) {
      report(db.error());
      continue;
    }
    if (round % 4 == 3) {
      // A replicated page whose stamps run a little ahead of the wall clock.
      std::vector<sync::SyncEvent> page;
      for (int k = 0; k < 3; ++k) {
        sync::MessagePayload p;
        p.conversation_id = memory;
        p.content = "remote";
        page.push_back(sync_event(++seq, core::new_id(), "message", core::new_id(), sync::EventOp::Create,
                                  payload(p), core::now_ms() + 50, static_cast<std::uint32_t>(k)));
      }
      if (auto applied = apply_remote_events(*db, page); !applied) report(applied.error());
      continue;
    }
    Hlc clock{};
    auto stamp = tick_hlc(*db, clock);
    if (!stamp) {
      report(stamp.error());
      continue;
    }
    sync::NewEvent e;
    e.event_id = core::new_id();
    e.entity_type = "memory_item";
    e.entity_id = memory;
    e.op = sync::EventOp::Update;
    e.hlc_wall_ms = stamp->wall_ms;
    e.hlc_counter = stamp->counter;
    e.payload = payload(memory_payload("fact", "writer." + std::to_string(role), json::Value(round)));
    if (auto recorded = record_local(*db, device, e); !recorded) report(recorded.error());
  }
  return failures;
}

TEST(Concurrency, ThreadsAndASecondProcessShareTheReplica) {
  TempHome home;
  (void)open_db(home.db());
  const auto deadline = Clock::now() + std::chrono::milliseconds(2500);

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(run_writer(home.db(), deadline, 2) == 0 ? 0 : 1);

  std::atomic<int> failures{0};
  std::thread first([&] { failures += run_writer(home.db(), deadline, 0); });
  std::thread second([&] { failures += run_writer(home.db(), deadline, 1); });
  first.join();
  second.join();
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the second process failed";
  EXPECT_EQ(failures.load(), 0);

  auto db = open_db(home.db());
  auto queued = must(read_outbox(db, 1'000'000));
  std::set<std::pair<std::int64_t, std::uint32_t>> stamps;
  std::set<std::string> writers;
  for (const auto& e : queued) {
    stamps.insert({e.hlc_wall_ms, e.hlc_counter});
    writers.insert(e.payload["key"].get<std::string>());
  }
  EXPECT_EQ(stamps.size(), queued.size()) << "a clock stamp was handed out twice";
  EXPECT_EQ(writers.size(), 3u);
  EXPECT_GT(queued.size(), 30u);
  const Hlc stored = must(load_hlc(db));
  EXPECT_GE(stored, (Hlc{stamps.rbegin()->first, stamps.rbegin()->second}));
  // Every local change was materialised: one version per queued event.
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM memory_versions"), static_cast<std::int64_t>(queued.size()));
}

}  // namespace
}  // namespace kiv::replica::test
