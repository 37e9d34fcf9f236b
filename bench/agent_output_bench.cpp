// The resident memory of the real kiv-service while one agent task's OpenCode (bench/fake_opencode.cpp)
// writes 1,024 lines of 1 MiB each (1 GiB) as fast as it can, with one live stream subscribed that never
// reads. Measured: the service's resident memory before the flood and at its peak (sampled every 10 ms
// from /proc), the time until the task's completion is in the replica, what was stored (events, payload
// bytes, the replica's size) and whether every line was stored whole or with its cut marked.
//
//   agent_output_bench       KIV_BENCH_LINES: lines (1,024); KIV_BENCH_LINE_BYTES: their length (1 MiB);
//                            KIV_BENCH_RSS_LIMIT_MB: the run is cut off when the service passes this (4,096)

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "bench_support.hpp"
#include "replica/db.hpp"
#include "sqlite/connection.hpp"
#include "testing/fake_agents.hpp"
#include "testing/http_probe.hpp"
#include "testing/service_process.hpp"
#include "testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace sqlite = kiv::sqlite;
using Clock = std::chrono::steady_clock;

// The VmRSS of the process in KiB; 0 once it is gone.
long rss_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

// A live stream of the task that is opened and never read, with a small receive buffer.
int idle_stream(std::uint16_t port, const std::string& id, const std::string& token) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  const int small = 4096;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) std::exit(1);
  const auto request = "GET /v1/agents/tasks/" + id + "/events/stream HTTP/1.0\r\nHost: 127.0.0.1\r\n" +
                       "Authorization: Bearer " + token + "\r\n\r\n";
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
    std::exit(1);
  return fd;
}

std::int64_t count(sqlite::Connection& db, const std::string& sql, const std::string& id) {
  auto stmt = db.prepare(sql);
  if (!stmt || !stmt->bind(1, id)) std::exit(1);
  auto step = stmt->step();
  if (!step || *step != sqlite::Step::Row) return -1;
  return stmt->column_int64(0).value_or(-1);
}

}  // namespace

int main() {
  const unsigned lines = kiv::bench::env_count("KIV_BENCH_LINES", 1024);
  const unsigned line_bytes = kiv::bench::env_count("KIV_BENCH_LINE_BYTES", 1024 * 1024);
  const long limit_kib = static_cast<long>(kiv::bench::env_count("KIV_BENCH_RSS_LIMIT_MB", 4096)) * 1024;

  kiv::testing::TempDir tmp;
  const fs::path home = tmp.path() / "home";
  const fs::path go = tmp.path() / "go";
  kiv::testing::write_managed_install(home / "agents" / "opencode", KIV_BENCH_FAKE_OPENCODE);
  auto env = kiv::testing::service_env(home);
  env.push_back("PATH=/usr/bin:/bin");
  env.push_back("KIV_BENCH_GO_FILE=" + go.string());
  env.push_back("KIV_BENCH_LINES=" + std::to_string(lines));
  env.push_back("KIV_BENCH_LINE_BYTES=" + std::to_string(line_bytes));
  kiv::testing::ServiceProcess service({"--bind", "127.0.0.1:0", "--no-watch"}, env, tmp.path());
  const auto port = service.wait_for_port();
  if (port == 0) {
    std::fprintf(stderr, "kiv-service did not start: %s\n", service.err().c_str());
    return 1;
  }
  const auto token = kiv::testing::read_file(home / "service-token");
  const kiv::testing::HeaderList headers = {{"Authorization", "Bearer " + token},
                                            {"Content-Type", "application/json"}};
  const std::string id = "flood";
  auto started = kiv::testing::http(
      port, "POST", "/v1/agents/tasks", headers,
      R"({"task_id":")" + id + R"(","workspace":")" + tmp.path().string() + R"(","instructions":"flood"})");
  if (started.status != 200) {
    std::fprintf(stderr, "task refused %u: %s\n", started.status, started.body.c_str());
    return 1;
  }
  const int stream = idle_stream(port, id, token);

  auto replica = sqlite::Connection::open(kiv::replica::db_path(home).string(), {.read_only = true});
  if (!replica) return 1;
  const long before_kib = rss_kib(service.pid());
  long peak_kib = before_kib;
  bool cut_off = false;
  const auto t0 = Clock::now();
  std::ofstream(go) << "go";
  while (true) {
    peak_kib = std::max(peak_kib, rss_kib(service.pid()));
    if (peak_kib > limit_kib) {
      cut_off = true;
      break;
    }
    const auto ended = count(*replica,
                             "SELECT count(*) FROM agent_events WHERE task_id = ?1 AND kind IN "
                             "('completed', 'failed', 'cancelled')",
                             id);
    if (ended > 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const double seconds = kiv::bench::elapsed_ms(t0) / 1000;
  const long after_kib = rss_kib(service.pid());
  ::close(stream);

  const auto progress =
      count(*replica, "SELECT count(*) FROM agent_events WHERE task_id = ?1 AND kind = 'progress'", id);
  const auto payload =
      count(*replica, "SELECT sum(length(payload)) FROM agent_events WHERE task_id = ?1", id);
  const auto marked = count(*replica,
                            "SELECT count(*) FROM agent_events WHERE task_id = ?1 AND kind = 'progress' AND "
                            "payload LIKE '%[cut]%'",
                            id);
  std::error_code ec;
  const auto db_bytes = fs::file_size(kiv::replica::db_path(home), ec) +
                        fs::file_size(fs::path(kiv::replica::db_path(home).string() + "-wal"), ec);
  std::printf("%u lines of %u bytes (%.0f MiB) written at once, one live stream that never reads\n\n", lines,
              line_bytes, static_cast<double>(lines) * line_bytes / (1024.0 * 1024.0));
  std::printf("service resident memory: %.1f MiB before, %.1f MiB at the peak, %.1f MiB at the end%s\n",
              before_kib / 1024.0, peak_kib / 1024.0, after_kib / 1024.0,
              cut_off ? " (cut off at the limit)" : "");
  std::printf(
      "task ended after %.1f s; %lld progress events stored (%lld of them cut with the marker), %.1f MiB of "
      "payload, replica %.1f MiB\n",
      seconds, static_cast<long long>(progress), static_cast<long long>(marked),
      static_cast<double>(payload) / (1024.0 * 1024.0), static_cast<double>(db_bytes) / (1024.0 * 1024.0));
  service.kill();
  return cut_off ? 1 : 0;
}
