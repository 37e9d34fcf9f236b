#pragma once
// What the hand-run benchmarks share: a throwaway PostgreSQL server, latency percentiles, and run
// settings read from the environment.

#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <vector>

namespace kiv::bench {

// A PostgreSQL server started by scripts/pg-throwaway in a temporary directory of its own; stopped and
// its directory removed when dropped.
class ThrowawayPostgres {
 public:
  static std::expected<std::unique_ptr<ThrowawayPostgres>, std::string> start();
  ~ThrowawayPostgres();
  ThrowawayPostgres(const ThrowawayPostgres&) = delete;
  ThrowawayPostgres& operator=(const ThrowawayPostgres&) = delete;

  const std::string& url() const { return url_; }

 private:
  ThrowawayPostgres(std::string dir, std::string url) : dir_(std::move(dir)), url_(std::move(url)) {}
  std::string dir_;
  std::string url_;
};

// Nearest-rank percentiles of latencies in milliseconds; zeros when there are none.
struct Latency {
  double p50_ms = 0;
  double p99_ms = 0;
  std::size_t samples = 0;
};
Latency latency_of(std::vector<double> samples_ms);

double elapsed_ms(std::chrono::steady_clock::time_point since);

// The length of each measured run: KIV_BENCH_SECONDS (a positive number), else `fallback`.
std::chrono::milliseconds run_length(std::chrono::milliseconds fallback);
// A positive whole number from the environment variable `name`, else `fallback`.
unsigned env_count(const char* name, unsigned fallback);

}  // namespace kiv::bench
