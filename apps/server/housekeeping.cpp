#include "server/housekeeping.hpp"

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

Housekeeping::Housekeeping(pg::Pool pool, std::chrono::milliseconds period)
    : pool_(std::move(pool)), thread_([this, period] { loop(period); }) {}

Housekeeping::~Housekeeping() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void Housekeeping::loop(std::chrono::milliseconds period) {
  auto due = std::chrono::steady_clock::now();
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (!wake_.wait_until(lock, due, [this] { return stopping_; })) {
      lock.unlock();
      run_housekeeping_pass(pool_);
      lock.lock();
      // A tick that fell due during the pass is taken at once.
      due += period;
    }
  }
}

}  // namespace kiv::server
