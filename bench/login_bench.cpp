// Logins per second against an in-process centre over a throwaway PostgreSQL: each login is the full
// round trip of a device, POST /v1/auth/challenge, the Ed25519 signature, POST /v1/auth/verify, over
// loopback with a new connection per request as the device program makes them. 1 and 16 devices log
// in at the same time, each as fast as it can.
//
//   build/bench/login_bench             KIV_BENCH_SECONDS=5 (each measured run), KIV_BENCH_CLIENT_THREADS=4

#include <fmt/format.h>

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "centre_host.hpp"
#include "client_loop.hpp"

namespace {

using namespace kiv;
using namespace kiv::bench;
using Clock = std::chrono::steady_clock;

// Measures how many logins the centre completes when several devices log in side by side. Each
// device gets one coroutine that repeats the login until a shared deadline and collects its own
// results, so the workers need no lock. The run then waits for all of them, merges their latencies
// and failures and computes the rate. The main routine starts the database, then the centre, then
// enrols the devices, and measures each concurrency after a short discarded run.
struct WorkerResult {
  std::vector<double> latencies_ms;
  std::size_t failures = 0;
  std::string last_error;
};

// The parameters are taken by value because the coroutine outlives the call that creates it; its
// frame needs its own copies across each suspension.
boost::asio::awaitable<WorkerResult> log_in_until(http::Client client, std::string base_url,
                                                  BenchDevice device, Clock::time_point deadline) {
  WorkerResult out;
  // The deadline is checked only between logins, so one begun just before it still runs to its end
  // and is counted.
  while (Clock::now() < deadline) {
    auto started = Clock::now();
    auto token = co_await log_in(client, base_url, device.id, device.key);
    if (token) {
      out.latencies_ms.push_back(elapsed_ms(started));
    } else {
      // Failures add no latency, so the percentiles and the rate describe successful logins alone.
      ++out.failures;
      out.last_error = token.error();
    }
  }
  co_return out;
}

struct RunResult {
  double per_second = 0;
  Latency latency;
  std::size_t failures = 0;
  std::string last_error;
};

RunResult run(ClientLoop& loop, const http::Client& client, const CentreHost& centre,
              const std::vector<BenchDevice>& devices, std::chrono::milliseconds length) {
  auto started = Clock::now();
  auto deadline = started + length;
  std::vector<std::future<WorkerResult>> workers;
  // All workers are spawned before the first result is awaited; waiting inside this loop would run
  // the devices one by one.
  for (const auto& d : devices)
    workers.push_back(loop.spawn(log_in_until(client, centre.base_url(), d, deadline)));
  std::vector<double> all;
  RunResult out;
  for (auto& w : workers) {
    auto r = w.get();
    all.insert(all.end(), r.latencies_ms.begin(), r.latencies_ms.end());
    out.failures += r.failures;
    if (!r.last_error.empty()) out.last_error = r.last_error;
  }
  // Read after the last worker ends, so overrun counts too: 10,000 logins in 5.02 s give about
  // 1,992 per second, not 2,000.
  double seconds = elapsed_ms(started) / 1000.0;
  out.per_second = static_cast<double>(all.size()) / seconds;
  // Moves the samples away, so the rate above must be computed first.
  out.latency = latency_of(std::move(all));
  return out;
}

int main_impl() {
  auto length = run_length(std::chrono::seconds(5));
  unsigned client_threads = env_count("KIV_BENCH_CLIENT_THREADS", 4);
  auto pg = ThrowawayPostgres::start("kiv-bench-pg.");
  if (!pg) {
    std::fprintf(stderr, "login_bench: %s\n", pg.error().c_str());
    return 1;
  }
  auto centre = CentreHost::start((*pg)->url(), host_options_from_env());
  if (!centre) {
    std::fprintf(stderr, "login_bench: %s\n", centre.error().c_str());
    return 1;
  }
  // Enrolled once and outside the measured runs; the single-device case uses the first of the same
  // 16.
  std::vector<BenchDevice> devices;
  for (int k = 0; k < 16; ++k) {
    auto d = (*centre)->enrol(fmt::format("bench-{}", k));
    if (!d) {
      std::fprintf(stderr, "login_bench: %s\n", d.error().c_str());
      return 1;
    }
    devices.push_back(std::move(*d));
  }
  auto client = http::Client::create();
  if (!client) return 1;
  ClientLoop loop(client_threads);

  std::printf(
      "login_bench: %u processors, in-process centre (%u database connections%s), %u client threads, "
      "%.1f s runs\n",
      std::thread::hardware_concurrency(), (*centre)->db_connections(),
      (*centre)->probes_connections() ? "" : ", no check-out probe", client_threads,
      static_cast<double>(length.count()) / 1000.0);
  std::printf("%-22s %12s %10s %10s %9s\n", "concurrent devices", "logins/s", "p50 ms", "p99 ms", "failures");
  for (std::size_t n : {std::size_t{1}, std::size_t{16}}) {
    std::vector<BenchDevice> some(devices.begin(), devices.begin() + static_cast<std::ptrdiff_t>(n));
    run(loop, *client, **centre, some, std::chrono::milliseconds(500));  // warm-up
    auto r = run(loop, *client, **centre, some, length);
    std::printf("%-22zu %12.0f %10.2f %10.2f %9zu\n", n, r.per_second, r.latency.p50_ms, r.latency.p99_ms,
                r.failures);
    if (!r.last_error.empty()) std::printf("  last failure: %s\n", r.last_error.c_str());
  }
  return 0;
}

}  // namespace

int main() {
  try {
    // An exception inside a worker is rethrown by its future's get and ends up here as a message
    // and exit code 1.
    return main_impl();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "login_bench: %s\n", e.what());
    return 1;
  }
}
