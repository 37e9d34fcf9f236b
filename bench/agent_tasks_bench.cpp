// One agent task of the real kiv-service whose OpenCode (bench/fake_opencode.cpp) writes 10,000 short
// lines at once, each carrying the monotonic clock at its write. Measured: the events stored per second
// (until the task's completion is in the replica, counted from the moment the lines start), the time
// until the last reading stream has the last line, the latency from a line's write to its event on a
// live stream (p50, p99) with 1 and with 50 streams, and what a stream that does not read during the
// burst loses. Beside them, the same rows inserted straight into a
// replica on one connection: one commit per row, and in the event writer's batches.
//
//   agent_tasks_bench        KIV_BENCH_LINES: lines per run (10,000)

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.hpp"
#include "kiv-core/time.hpp"
#include "local/agents/task_runner.hpp"
#include "replica/agents.hpp"
#include "replica/db.hpp"
#include "sqlite/connection.hpp"
#include "testing/fake_agents.hpp"
#include "testing/http_probe.hpp"
#include "testing/service_process.hpp"
#include "testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace sqlite = kiv::sqlite;
using kiv::testing::ServiceProcess;
using kiv::testing::TempDir;

std::int64_t monotonic_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec;
}

// One live stream of a task over HTTP/1.0 (no chunking: the body is the events as sent).
struct Stream {
  int fd = -1;
  std::string pending;
  bool started = false;
  bool completed = false;
  std::size_t progress = 0;
  std::int64_t last_progress_ns = 0;
  std::vector<double> latency_ms;

  Stream(std::uint16_t port, const std::string& target, const std::string& token, int receive_buffer) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (receive_buffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) std::exit(1);
    const auto request =
        "GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token + "\r\n\r\n";
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
      std::exit(1);
  }
  ~Stream() { ::close(fd); }

  // Reads what is there; false once the server has closed.
  bool read_some() {
    char buf[65536];
    auto n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n == 0) return false;
    if (n < 0) return true;
    const auto now = monotonic_ns();
    pending.append(buf, static_cast<std::size_t>(n));
    std::size_t start = 0;
    while (true) {
      auto end = pending.find("\n\n", start);
      if (end == std::string::npos) break;
      frame(std::string_view(pending).substr(start, end - start), now);
      start = end + 2;
    }
    pending.erase(0, start);
    return true;
  }

  void frame(std::string_view text, std::int64_t now) {
    if (text.find("\"type\":\"started\"") != std::string_view::npos) started = true;
    if (text.find("\"type\":\"completed\"") != std::string_view::npos) completed = true;
    auto at = text.find("\"text\":\"t=");
    if (at == std::string_view::npos) return;
    const auto written = std::strtoll(text.data() + at + 10, nullptr, 10);
    latency_ms.push_back(static_cast<double>(now - written) / 1e6);
    ++progress;
    last_progress_ns = now;
  }
};

// Reads the streams until each satisfies `done` or the limit passes.
template <class Done>
bool pump(std::vector<std::unique_ptr<Stream>>& streams, Done done, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    std::vector<pollfd> fds;
    bool all = true;
    for (auto& s : streams) {
      if (!done(*s)) all = false;
      fds.push_back(pollfd{s->fd, POLLIN, 0});
    }
    if (all) return true;
    ::poll(fds.data(), fds.size(), 100);
    for (auto& s : streams) s->read_some();
  }
  return false;
}

struct Service {
  TempDir tmp;
  fs::path home = tmp.path() / "home";
  fs::path go = tmp.path() / "go";
  std::unique_ptr<ServiceProcess> process;
  std::uint16_t port = 0;
  std::string token;
  int runs = 0;

  explicit Service(unsigned lines) {
    kiv::testing::write_managed_install(home / "agents" / "opencode", KIV_BENCH_FAKE_OPENCODE);
    auto env = kiv::testing::service_env(home);
    env.push_back("PATH=/usr/bin:/bin");
    env.push_back("KIV_BENCH_GO_FILE=" + go.string());
    env.push_back("KIV_BENCH_LINES=" + std::to_string(lines));
    process = std::make_unique<ServiceProcess>(
        std::vector<std::string>{"--bind", "127.0.0.1:0", "--no-watch"}, env, tmp.path());
    port = process->wait_for_port();
    if (port == 0) {
      std::fprintf(stderr, "kiv-service did not start: %s\n", process->err().c_str());
      std::exit(1);
    }
    token = kiv::testing::read_file(home / "service-token");
  }
  ~Service() {
    process->signal(SIGINT);
    process->wait();
  }

  // A started task whose OpenCode waits for the go file.
  std::string start_task() {
    fs::remove(go);
    const auto id = "bench" + std::to_string(++runs);
    auto reply = kiv::testing::http(
        port, "POST", "/v1/agents/tasks",
        {{"Authorization", "Bearer " + token}, {"Content-Type", "application/json"}},
        R"({"task_id":")" + id + R"(","workspace":")" + tmp.path().string() + R"(","instructions":"bench"})");
    if (reply.status != 200) {
      std::fprintf(stderr, "task refused %u: %s\n", reply.status, reply.body.c_str());
      std::exit(1);
    }
    return id;
  }
  std::unique_ptr<Stream> stream(const std::string& id, int receive_buffer = 0) const {
    return std::make_unique<Stream>(port, "/v1/agents/tasks/" + id + "/events/stream?limit=1000", token,
                                    receive_buffer);
  }
};

struct Burst {
  double stored_per_second = 0;
  kiv::bench::Latency latency;
  double delivered_ms = 0;          // until the last reading stream had its last line
  std::size_t lost_by_readers = 0;  // summed over the streams that read all along
  std::size_t slow_received = 0;
};

// One task's burst with `fast` streams reading all along and, if asked, one that reads only afterwards.
Burst burst(Service& service, unsigned lines, int fast, bool slow) {
  const auto id = service.start_task();
  std::vector<std::unique_ptr<Stream>> readers;
  for (int i = 0; i < fast; ++i) readers.push_back(service.stream(id));
  std::vector<std::unique_ptr<Stream>> idle;
  if (slow) idle.push_back(service.stream(id, 4096));
  auto started = [](const Stream& s) { return s.started; };
  if (!pump(readers, started, std::chrono::seconds(10)) || !pump(idle, started, std::chrono::seconds(10))) {
    std::fprintf(stderr, "streams did not start\n");
    std::exit(1);
  }
  // The task's last event is its completion, stored right after its last line's. The stored rate is
  // taken from the replica itself (a reader never holds up the writer), apart from what the streams
  // make of it.
  auto replica = sqlite::Connection::open(kiv::replica::db_path(service.home).string(), {.read_only = true});
  if (!replica) std::exit(1);
  const auto go_ns = monotonic_ns();
  std::ofstream(service.go) << "go";
  std::int64_t stored_ns = 0;
  std::thread watch_replica([&] {
    auto done = replica->prepare("SELECT 1 FROM agent_events WHERE task_id = ?1 AND kind = 'completed'");
    if (!done || !done->bind(1, id)) std::exit(1);
    while (true) {
      auto step = done->step();
      if (step && *step == sqlite::Step::Row) break;
      done->reset();
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    stored_ns = monotonic_ns();
  });
  const bool completed =
      pump(readers, [](const Stream& s) { return s.completed; }, std::chrono::seconds(120));
  watch_replica.join();
  if (!completed) {
    std::fprintf(stderr, "the task did not complete\n");
    std::exit(1);
  }
  Burst out;
  std::vector<double> all;
  for (const auto& r : readers) {
    out.lost_by_readers += lines - r->progress;
    all.insert(all.end(), r->latency_ms.begin(), r->latency_ms.end());
  }
  out.latency = kiv::bench::latency_of(all);
  out.stored_per_second = static_cast<double>(lines) / (static_cast<double>(stored_ns - go_ns) / 1e9);
  for (const auto& r : readers) {
    out.delivered_ms = std::max(out.delivered_ms, static_cast<double>(r->last_progress_ns - go_ns) / 1e6);
  }
  if (slow) {
    pump(idle, [](const Stream& s) { return s.completed; }, std::chrono::seconds(30));
    out.slow_received = idle[0]->progress;
  }
  return out;
}

std::vector<kiv::api::AgentEvent> bare_rows(unsigned lines) {
  std::vector<kiv::api::AgentEvent> rows;
  for (unsigned i = 0; i < lines; ++i) {
    rows.emplace_back(kiv::api::AgentProgress{
        "bare", "t=" + std::to_string(monotonic_ns()) + " n=" + std::to_string(i), kiv::core::now_utc()});
  }
  return rows;
}

// Rows per second into a fresh replica on one connection, one commit per row or per writer's batch.
double bare_inserts(const fs::path& file, const std::vector<kiv::api::AgentEvent>& rows, bool batched) {
  auto db = kiv::replica::open_local_db(file);
  if (!db) std::exit(1);
  const auto t0 = std::chrono::steady_clock::now();
  if (batched) {
    for (std::size_t i = 0; i < rows.size(); i += kiv::local::kEventBatch) {
      const auto end = std::min(rows.size(), i + kiv::local::kEventBatch);
      std::vector<kiv::api::AgentEvent> batch(rows.begin() + static_cast<long>(i),
                                              rows.begin() + static_cast<long>(end));
      kiv::local::store_agent_events(*db, batch);
    }
  } else {
    for (const auto& row : rows) (void)kiv::replica::save_agent_event(*db, row);
  }
  return static_cast<double>(rows.size()) / (kiv::bench::elapsed_ms(t0) / 1000);
}

}  // namespace

int main() {
  const unsigned lines = kiv::bench::env_count("KIV_BENCH_LINES", 10000);
  const unsigned runs = kiv::bench::env_count("KIV_BENCH_RUNS", 3);
  Service service(lines);

  // The run with the median stored rate of `runs`.
  auto median = [&](int fast, bool slow) {
    std::vector<Burst> all;
    for (unsigned i = 0; i < runs; ++i) all.push_back(burst(service, lines, fast, slow));
    std::sort(all.begin(), all.end(),
              [](auto& a, auto& b) { return a.stored_per_second < b.stored_per_second; });
    return all[all.size() / 2];
  };
  std::printf(
      "%u lines per run at once, median of %u runs; latency from a line's write to its event on a live "
      "stream\n\n",
      lines, runs);
  std::printf("%-40s %10s %9s %9s %12s %14s\n", "", "stored/s", "p50 ms", "p99 ms", "delivered ms",
              "lost by readers");
  auto row = [](const char* what, const Burst& b) {
    std::printf("%-40s %10.0f %9.1f %9.1f %12.0f %14zu\n", what, b.stored_per_second, b.latency.p50_ms,
                b.latency.p99_ms, b.delivered_ms, b.lost_by_readers);
  };
  row("kiv-service, 1 stream", median(1, false));
  row("kiv-service, 50 streams", median(50, false));
  const auto slow = median(1, true);
  row("kiv-service, 1 stream beside a slow one", slow);
  std::printf(
      "\nthe slow stream (4 KiB receive buffer, read after the burst) got %zu of %u lines, lost %zu\n",
      slow.slow_received, lines, lines - slow.slow_received);

  const auto rows = bare_rows(lines);
  std::printf("\n%-40s %10s\n", "bare inserts on one replica connection", "rows/s");
  std::printf("%-40s %10.0f\n", "one commit per row",
              bare_inserts(service.tmp.path() / "bare1.sqlite", rows, false));
  std::printf("%-40s %10.0f\n", "batches of 256 (the event writer's)",
              bare_inserts(service.tmp.path() / "bare2.sqlite", rows, true));
}
