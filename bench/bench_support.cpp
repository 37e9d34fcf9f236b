/*
 * Turns latency samples into percentiles, measures elapsed time on the steady clock and reads run
 * settings from the environment, where unset or unusable text gives the caller's fallback.
 */
#include "bench_support.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace kiv::bench {

Latency latency_of(std::vector<double> samples_ms) {
  Latency out;
  out.samples = samples_ms.size();
  if (samples_ms.empty()) return out;
  std::sort(samples_ms.begin(), samples_ms.end());
  auto rank = [&](double p) {
    // The rank counts from 1: of 10 sorted samples p50 takes ceil(5) = 5, index 4, and p99 takes
    // ceil(9.9) = 10, the largest.
    auto k = static_cast<std::size_t>(std::ceil(p * static_cast<double>(samples_ms.size())));
    return samples_ms[std::clamp<std::size_t>(k, 1, samples_ms.size()) - 1];
  };
  out.p50_ms = rank(0.50);
  out.p99_ms = rank(0.99);
  return out;
}

double elapsed_ms(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
}

std::chrono::milliseconds run_length(std::chrono::milliseconds fallback) {
  const char* text = std::getenv("KIV_BENCH_SECONDS");
  if (text == nullptr) return fallback;
  char* end = nullptr;
  double seconds = std::strtod(text, &end);
  // The negated comparison also turns away NaN, which strtod accepts and seconds <= 0 would let
  // through.
  if (end == text || *end != '\0' || !(seconds > 0) || seconds > 3600) return fallback;
  return std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
}

unsigned env_count(const char* name, unsigned fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr) return fallback;
  char* end = nullptr;
  // On overflow strtol returns LONG_MAX or LONG_MIN, which the range check below refuses.
  long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || value <= 0 || value > 1'000'000) return fallback;
  return static_cast<unsigned>(value);
}

}  // namespace kiv::bench
