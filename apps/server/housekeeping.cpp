/*
 * Prunes stale login data on a timer. The constructor starts a thread running loop, which calls
 * run_housekeeping_pass at each due time until a stop is requested.
 */
#include "server/housekeeping.hpp"

#include <condition_variable>
#include <mutex>

#include "kiv-store/housekeeping.hpp"
#include "log/log.hpp"

namespace kiv::server {

void run_housekeeping_pass(pg::Pool& pool) {
  auto log = kiv::log::get("kiv-server");
  auto pruned = store::prune_auth_artifacts(pool);
  if (!pruned) {
    log->warn("housekeeping failed error={}", pruned.error().text());
    return;
  }
  if (pruned->challenges + pruned->sessions > 0) {
    log->info("pruned auth artifacts challenges={} sessions={}", pruned->challenges, pruned->sessions);
  }
}

// pool_ is declared before thread_, so it exists when loop starts and is destroyed only after the
// thread has been joined.
Housekeeping::Housekeeping(pg::Pool pool, std::chrono::milliseconds period)
    : pool_(std::move(pool)), thread_([this, period](const std::stop_token& stop) { loop(stop, period); }) {}

void Housekeeping::loop(const std::stop_token& stop, std::chrono::milliseconds period) {
  std::mutex mutex;
  std::condition_variable_any wake;  // woken by the stop alone
  std::unique_lock lock(mutex);
  // A tick that fell due during the pass is taken at once.
  for (auto due = std::chrono::steady_clock::now();; due += period) {
    // True only on a stop; a due time reached gives false and the pass runs.
    if (wake.wait_until(lock, stop, due, [&stop] { return stop.stop_requested(); })) return;
    run_housekeeping_pass(pool_);
  }
}

}  // namespace kiv::server
