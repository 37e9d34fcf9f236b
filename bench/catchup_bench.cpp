// Catch-up of a device over a long centre log: a fresh kiv-service pulls and applies 100,000 events
// (seeded straight into the centre's PostgreSQL log; wall time and the service's peak memory), beside
// `kiv sync` doing the same on a fresh home of its own (wall time and peak memory of the process, its event
// lines to /dev/null), the pull alone (pages read and dropped; the rates of the log's first and last
// tenth), the replica's own apply rate on the same events (apply_remote_events in commits of the
// service's size, no network, on a connection set up as the service's for the centre's events, each
// commit pulled before its clock starts) and the SQLite floor of single-row commits in WAL with
// synchronous=FULL and =NORMAL, and the other way 5,000 messages queued while the centre was away
// reaching it after its return, all in one run. Run by hand, not in ctest:
//   build/bench/catchup_bench            (KIV_BENCH_EVENTS changes the count; KIV_BENCH_PRAGMAS: more
//                                         settings for the bare apply's connection, for a trial;
//                                         KIV_BENCH_ONLY: some of service, cli, pull, apply, push,
//                                         floor)
// It uses the tests' throwaway PostgreSQL: the one of KIV_PG_TEST_STATE, else one started for the run.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "json/api.hpp"
#include "kiv-sync/bodies.hpp"
#include "replica/bulk_indexes.hpp"
#include "replica/centre_events_db.hpp"
#include "replica/db.hpp"
#include "replica/events.hpp"
#include "sqlite_floor.hpp"
#include "system_harness.hpp"
#include "testing/pg_server.hpp"

namespace kiv::system::test {
namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

class CatchUp : public kiv::testing::PgTest {};

// Whether KIV_BENCH_ONLY, when set, names `part`.
bool runs(std::string_view part) {
  const char* only = std::getenv("KIV_BENCH_ONLY");
  return only == nullptr || std::string_view(only).find(part) != std::string_view::npos;
}

// The largest resident set of a running process, from /proc.
long peak_kb_of(pid_t pid) {
  std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
  if (f == nullptr) return 0;
  char line[256];
  long kb = 0;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::sscanf(line, "VmHWM: %ld kB", &kb) == 1) break;
  }
  std::fclose(f);
  return kb;
}

struct ProcessRun {
  int status = -1;
  double seconds = 0;
  long peak_kb = 0;  // the child's largest resident set
};

// `kiv sync` on `home`, its output thrown away.
ProcessRun kiv_sync(const fs::path& home) {
  std::string program = KIV_BINARY;
  std::string sync = "sync";
  std::string env_home = "KIV_HOME=" + home.string();
  char* argv[] = {program.data(), sync.data(), nullptr};
  char* envp[] = {env_home.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const auto start = Clock::now();
  pid_t pid = -1;
  ProcessRun run;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv, envp);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return run;
  int st = 0;
  rusage usage{};
  ::wait4(pid, &st, 0, &usage);
  run.seconds = seconds_since(start);
  run.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  run.peak_kb = usage.ru_maxrss;
  return run;
}

TEST_F(CatchUp, AFreshDevicePullsAndAppliesTheWholeLog) {
  const int count = env_count("KIV_BENCH_EVENTS", 100000);
  testing::TempDir tmp;
  Centre centre(url, tmp.path() / "centre");
  ASSERT_TRUE(centre.start()) << centre.output();

  Device author(centre, tmp.path() / "author", "author");
  auto start = Clock::now();
  seed_centre_log(url, author.device_id(), count);
  const auto newest = pg_scalar(url, "SELECT max(seq) FROM sync_events");
  std::printf("seeded %d events into the centre's log in %.2f s\n", count, seconds_since(start));

  // The device: no watch and an hour between cycles, so one sync cycle at start-up does the catch-up.
  Device reader(centre, tmp.path() / "reader", "reader", {.watch = false, .sync_interval_secs = 3600});
  double service_s = 0;
  if (runs("service")) {
    start = Clock::now();
    ASSERT_TRUE(reader.start());
    ASSERT_TRUE(eventually(
        [&] {
          auto s = reader.get("/v1/status");
          return s.json.is_object() && s.json["cursor"] == newest;
        },
        std::chrono::minutes(30)))
        << reader.get("/v1/status").body;
    service_s = seconds_since(start);
    {
      auto db = reader.replica();
      EXPECT_EQ(scalar(db, "SELECT count(*) FROM events"), count);
    }
    std::printf(
        "kiv-service catch-up (pull + apply): %d events in %.2f s = %.0f events/s, peak memory %.1f MB\n",
        count, service_s, count / service_s, static_cast<double>(peak_kb_of(reader.pid())) / 1024.0);
    reader.stop();
  }

  // The command line: kiv sync on a fresh enrolled home, one process from start to end.
  if (runs("cli")) {
    Device cli(centre, tmp.path() / "cli", "cli");
    const ProcessRun run = kiv_sync(cli.home());
    ASSERT_EQ(run.status, 0);
    {
      auto cli_db = replica::open_local_db(replica::db_path(cli.home()));
      ASSERT_TRUE(cli_db.has_value());
      EXPECT_EQ(scalar(*cli_db, "SELECT count(*) FROM events"), count);
    }
    std::printf(
        "kiv sync (push, pull, apply, print): %d events in %.2f s = %.0f events/s, peak memory %.1f MB\n",
        count, run.seconds, count / run.seconds, static_cast<double>(run.peak_kb) / 1024.0);
  }

  // One page after `since`, read as the device reads it.
  auto pull_page = [&](std::int64_t since) {
    auto r = centre.call("GET", "/v1/sync/pull?since=" + std::to_string(since) + "&limit=200",
                         reader.session_token());
    EXPECT_EQ(r.status, 200u) << r.body;
    auto page = json::from_text<sync::PullResponse>(r.body);
    EXPECT_TRUE(page.has_value());
    return page ? std::move(*page) : sync::PullResponse{};
  };

  // The same events fetched page by page and dropped: the pull alone, and its rate over the first and
  // the last tenth of the log.
  double pull_s = 0;
  if (runs("pull")) {
    const std::int64_t tenth = std::max<std::int64_t>(newest / 10, 1);
    double first_s = 0, last_s = 0;
    std::int64_t first_n = 0, last_n = 0;
    start = Clock::now();
    std::int64_t since = 0;
    while (true) {
      const auto page_start = Clock::now();
      auto page = pull_page(since);
      const double page_s = seconds_since(page_start);
      const auto n = static_cast<std::int64_t>(page.events.size());
      if (since < tenth) {
        first_s += page_s;
        first_n += n;
      } else if (since >= newest - tenth) {
        last_s += page_s;
        last_n += n;
      }
      if (!page.events.empty()) since = page.events.back().seq;
      if (!page.has_more || page.events.empty()) break;
    }
    pull_s = seconds_since(start);
    std::printf(
        "pull only (HTTP + JSON reading): %d events in %.2f s = %.0f events/s; first tenth %.0f events/s, "
        "last tenth %.0f events/s\n",
        count, pull_s, count / pull_s, first_n / first_s, last_n / last_s);
  }

  if (runs("apply")) {
    auto checkpoints = replica::centre_events_checkpoints(tmp.path() / "bare.sqlite");
    auto db = replica::open_centre_events_db(tmp.path() / "bare.sqlite", *checkpoints);
    ASSERT_TRUE(db.has_value());
    if (const char* extra = std::getenv("KIV_BENCH_PRAGMAS")) {
      ASSERT_TRUE(db->exec(extra).has_value());
    }
    // In commits of the service's size (KIV_BENCH_COMMIT events for a trial), pages gathered whole.
    const auto commit =
        static_cast<std::size_t>(env_count("KIV_BENCH_COMMIT", static_cast<int>(replica::kMaxCommitEvents)));
    // As the service applies a catch-up this far behind: with the bulk indexes set aside, built again at
    // the end (KIV_BENCH_BULK=0: with them all along).
    const bool bulk = env_count("KIV_BENCH_BULK", 1) != 0 && count >= 50000;
    if (bulk) {
      ASSERT_TRUE(replica::set_bulk_indexes_aside(*db).has_value());
    }
    int spilled = 0, written = 0, high = 0;
    double apply_s = 0;
    std::int64_t since = 0;
    bool more = true;
    while (more) {
      std::vector<sync::SyncEvent> events;
      while (more && events.size() + 200 <= commit) {
        auto page = pull_page(since);
        more = page.has_more && !page.events.empty();
        if (!page.events.empty()) since = page.events.back().seq;
        for (auto& e : page.events) events.push_back(std::move(e));
        if (events.empty()) break;
      }
      start = Clock::now();
      auto applied = replica::apply_remote_events(*db, events);
      apply_s += seconds_since(start);
      ASSERT_TRUE(applied.has_value()) << applied.error().joined();
      int current = 0;
      sqlite3_db_status(db->handle(), SQLITE_DBSTATUS_CACHE_SPILL, &current, &high, 1);
      spilled += current;
      sqlite3_db_status(db->handle(), SQLITE_DBSTATUS_CACHE_WRITE, &current, &high, 1);
      written += current;
    }
    double rebuild_s = 0;
    if (bulk) {
      start = Clock::now();
      ASSERT_TRUE(replica::rebuild_bulk_indexes(*db).has_value());
      rebuild_s = seconds_since(start);
      apply_s += rebuild_s;
    }
    std::printf(
        "replica apply_remote_events only, %zu events a commit%s: %d events in %.2f s = %.0f events/s "
        "(the indexes built again in %.2f s), %.2f pages written and %.2f spilled an event\n",
        commit, bulk ? ", bulk indexes aside" : "", count, apply_s, count / apply_s, rebuild_s,
        static_cast<double>(written) / count, static_cast<double>(spilled) / count);
  }

  // The other way: 5,000 messages (KIV_BENCH_QUEUED) written while the centre was away, pushed by the
  // service's next sync cycle after its return (a cycle every 5 s).
  if (runs("push")) {
    const int queued = env_count("KIV_BENCH_QUEUED", 5000);
    Device writer(centre, tmp.path() / "writer", "writer", {.watch = false, .sync_interval_secs = 5});
    ASSERT_TRUE(writer.start());
    ASSERT_TRUE(eventually([&] { return writer.get("/v1/status").json.contains("last_sync"); }));
    centre.stop();
    queue_messages(writer.home(), queued);
    const auto before = pg_scalar(url, "SELECT count(*) FROM sync_events");
    ASSERT_TRUE(centre.start()) << centre.output();
    start = Clock::now();
    ASSERT_TRUE(
        eventually([&] { return pg_scalar(url, "SELECT count(*) FROM sync_events") == before + queued; },
                   std::chrono::minutes(10)));
    const double push_s = seconds_since(start);
    EXPECT_EQ(writer.get("/v1/status").json["queued"], 0);
    std::printf(
        "%d messages queued while the centre was away in its log %.2f s after its return (a sync "
        "cycle every 5 s)\n",
        queued, push_s);
  }

  if (!runs("floor")) return;
  const int floor_rows = std::min(count, 20000);
  const double full = bench::sqlite_commit_floor(tmp.path() / "floor.sqlite", floor_rows, "FULL");
  const double normal = bench::sqlite_commit_floor(tmp.path() / "floor.sqlite", floor_rows, "NORMAL");
  std::printf("floor, single-row commits in WAL: synchronous=FULL %.0f rows/s, NORMAL %.0f rows/s\n", full,
              normal);
  if (service_s > 0)
    std::printf("catch-up against the floor: %.2f x FULL, %.2f x NORMAL\n", count / service_s / full,
                count / service_s / normal);
}

}  // namespace
}  // namespace kiv::system::test
