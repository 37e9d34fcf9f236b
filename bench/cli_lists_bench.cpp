// `kiv memories --limit 10000` and `kiv files --limit 10000` against the real kiv-service holding
// 10,000 of each (KIV_BENCH_RECORDS holds fewer; the service answers at most 500 rows either way), beside the
// same GET fetched and read into the reply record in-process: wall time of the whole kiv process and its peak
// memory, medians of the runs (run by hand).

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "json/api.hpp"
#include "kiv-api/file.hpp"
#include "kiv-api/memory.hpp"
#include "kiv-core/base64.hpp"
#include "kiv-core/text.hpp"
#include "kiv_run.hpp"
#include "replica/db.hpp"
#include "testing/fake_centre.hpp"
#include "testing/http_probe.hpp"
#include "testing/service_process.hpp"
#include "testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Serves both as the limit each list asks for and as the default number of records to create.
constexpr int kLimit = 10'000;
// An odd count gives median() a true middle: 7 sorted values, index 3.
constexpr int kRuns = 7;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The initial values double as the result of a failed spawn: status -1, which main() treats like
// any other failed run.
struct ProcessRun {
  int status = -1;
  double seconds = 0;
  long peak_kb = 0;
};

// kiv with `args`, its output thrown away.
ProcessRun run_kiv(std::vector<std::string> args, std::vector<std::string> env) {
  // The argument arrays hold pointers into program, args and env, so those strings must stay
  // unchanged until the spawn. Both arrays end in a null pointer, as posix_spawn requires.
  std::vector<char*> argv;
  std::string program = KIV_BINARY;
  argv.push_back(program.data());
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // This list is the child's whole environment; nothing is inherited from the benchmark's own.
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // Started before the spawn, so process creation counts towards the wall time.
  const auto start = Clock::now();
  pid_t pid = -1;
  ProcessRun run;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) return run;
  posix_spawn_file_actions_destroy(&actions);
  int st = 0;
  // wait4 fills this for the one child it reaps, which keeps each run's peak apart from those of
  // earlier children.
  rusage usage{};
  ::wait4(pid, &st, 0, &usage);
  run.seconds = seconds_since(start);
  // A child ended by a signal has no exit code and is reported as -1.
  run.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  // Linux gives this figure in kilobytes.
  run.peak_kb = usage.ru_maxrss;
  return run;
}

// Sorts its own copy, leaving the caller's order alone. The input must not be empty; an even count
// yields the upper middle, index 2 of 4.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  // Line buffering makes each finished row appear at once, even when the output is piped.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  // Records held of each kind; the lists ask for 10,000 whatever the service holds.
  const char* held = std::getenv("KIV_BENCH_RECORDS");
  // atoi turns text that is not a number into 0, which fills nothing.
  const int kRecords = held ? std::atoi(held) : kLimit;
  // An enrolled device whose centre is away: every write stays queued.
  kiv::cli::test::KivHome device;
  kiv::cli::test::enrolled_home(device, "http://127.0.0.1:" + std::to_string(kiv::testing::closed_port()),
                                "session", "7d1f0c2a-3b4e-4f50-8a61-7c8d9e0f1a2b");
  const fs::path home = device.home();
  if (!kiv::replica::open_local_db(kiv::replica::db_path(home))) return 1;
  kiv::testing::TempDir dir;
  const std::vector<std::string> service_env = device.env();
  // Port 0 lets the system choose, hence the wait for the port below. With an hour between syncs,
  // periodic work is unlikely to land in the timed runs.
  kiv::testing::ServiceProcess service(
      {"--bind", "127.0.0.1:0", "--no-watch", "--sync-interval-secs", "3600"}, service_env, dir.path());
  const auto port = service.wait_for_port();
  if (port == 0) {
    std::fprintf(stderr, "kiv-service did not start:\n%s\n", service.err().c_str());
    return 1;
  }
  // Trimmed because a line end from the file would otherwise become part of the Authorization
  // header.
  const std::string token(kiv::core::trim_white_space(kiv::testing::read_file(home / "service-token")));
  const kiv::testing::HeaderList headers{{"Authorization", "Bearer " + token},
                                         {"Content-Type", "application/json"}};

  const auto filling = Clock::now();
  // Each pass stores one memory and one file under names of their own: i = 7 gives key bench.key.7
  // and file-7.txt. The bodies are pasted together without JSON escaping, which works because
  // digits and base64 contain no quotes or backslashes.
  for (int i = 0; i < kRecords; ++i) {
    const std::string n = std::to_string(i);
    auto m = kiv::testing::http(port, "POST", "/v1/memories", headers,
                                R"({"kind":"fact","key":"bench.key.)" + n + R"(","value":{"n":)" + n +
                                    R"(,"text":"a remembered value of some length","tags":["a","b"]}})");
    auto f = kiv::testing::http(port, "POST", "/v1/files", headers,
                                R"({"name":"file-)" + n + R"(.txt","content_base64":")" +
                                    kiv::core::encode_base64(std::string_view("content " + n)) + R"("})");
    // Stops at the first refusal, since a partial fill would make the measurements describe a
    // different data set.
    if (m.status != 200 || f.status != 200) {
      std::fprintf(stderr, "filling failed at %d: %u %s / %u %s\n", i, m.status, m.body.c_str(), f.status,
                   f.body.c_str());
      return 1;
    }
  }
  std::printf("filled %d memories and %d files in %.1f s\n", kRecords, kRecords, seconds_since(filling));

  // Starts from the service's environment so that kiv sees the same home, then adds the address
  // with the port picked at run time.
  std::vector<std::string> kiv_env = service_env;
  kiv_env.push_back("KIV_LOCAL_URL=http://127.0.0.1:" + std::to_string(port));
  kiv_env.push_back("KIV_SOUNDS=off");

  std::printf("| what | rows | bytes | wall (median of %d) | peak memory |\n|---|---|---|---|---|\n", kRuns);
  // Each name serves as both route and subcommand: "memories" gives /v1/memories?limit=10000 and
  // `kiv memories --limit 10000`.
  for (const std::string list : {"memories", "files"}) {
    const std::string target = "/v1/" + list + "?limit=" + std::to_string(kLimit);
    std::vector<double> bare;
    std::size_t rows = 0;
    std::size_t bytes = 0;
    for (int r = 0; r < kRuns; ++r) {
      const auto start = Clock::now();
      auto reply = kiv::testing::http(port, "GET", target, headers);
      // The two replies are separate types with their rows under different members. A body that
      // does not parse shows up as 0 rows and does not stop the benchmark.
      if (list == "memories") {
        auto read = kiv::json::from_text<kiv::api::MemoryListResponse>(reply.body);
        rows = read ? read->items.size() : 0;
      } else {
        auto read = kiv::json::from_text<kiv::api::FileListResponse>(reply.body);
        rows = read ? read->files.size() : 0;
      }
      // The parsed record has already gone out of scope, so the time includes freeing it as well
      // as fetching and reading.
      bare.push_back(seconds_since(start));
      bytes = reply.body.size();
    }
    std::vector<double> walls;
    long peak = 0;
    for (int r = 0; r < kRuns; ++r) {
      auto run = run_kiv({list, "--limit", std::to_string(kLimit)}, kiv_env);
      if (run.status != 0) {
        std::fprintf(stderr, "kiv %s failed with %d\n", list.c_str(), run.status);
        return 1;
      }
      walls.push_back(run.seconds);
      // Keeps the highest peak of all runs, whereas the wall time is reported as a median.
      peak = std::max(peak, run.peak_kb);
    }
    std::printf("| GET %s, read into the reply record (in-process) | %zu | %zu | %.1f ms | |\n",
                target.c_str(), rows, bytes, median(bare) * 1e3);
    // The row count is the one from the in-process GET, because kiv's own output is discarded.
    // Kilobytes become megabytes by 1024: 20480 prints as 20.0 MB.
    std::printf("| `kiv %s --limit %d` to /dev/null (whole process) | %zu | | %.1f ms | %.1f MB |\n",
                list.c_str(), kLimit, rows, median(walls) * 1e3, static_cast<double>(peak) / 1024.0);
  }
  return 0;
}
