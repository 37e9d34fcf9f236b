#pragma once
// What the hand-run benchmarks share: a throwaway PostgreSQL server, latency percentiles, and run
// settings read from the environment.

#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "testing/throwaway.hpp"

namespace kiv::bench {

// A PostgreSQL server of the run's own, stopped and removed when dropped.
using ThrowawayPostgres = testing::ThrowawayServer;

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
