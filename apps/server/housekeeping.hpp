#pragma once
// The centre's one periodic task: prunes login challenges and device sessions long past their expiry,
// on a thread of its own, the first pass at once and then every hour. It never fails: a failed pass is
// logged and the next one comes at the next tick.

#include <chrono>
#include <stop_token>
#include <thread>

#include "pg/pool.hpp"

namespace kiv::server {

inline constexpr auto kHousekeepingPeriod = std::chrono::hours(1);

// One pass with its log events: "pruned auth artifacts" (info, challenges and sessions) when it deleted
// anything, "housekeeping failed" (warn, the error) when a statement failed, nothing otherwise.
void run_housekeeping_pass(pg::Pool& pool);

class Housekeeping {
 public:
  explicit Housekeeping(pg::Pool pool, std::chrono::milliseconds period = kHousekeepingPeriod);
  Housekeeping(const Housekeeping&) = delete;
  Housekeeping& operator=(const Housekeeping&) = delete;

 private:
  void loop(const std::stop_token& stop, std::chrono::milliseconds period);

  pg::Pool pool_;
  std::jthread thread_;  // its end stops the task, after the pass in progress if there is one
};

}  // namespace kiv::server
