#pragma once
// The replica's log set aside when a centre's log is found to start again below this device's cursor (a
// new database, or one restored from an older backup): the new log's events take the same seqs, so the
// rows held are kept in earlier_events, under a log_restarts row that says where and why, rather than
// replaced one by one.

#include <cstdint>
#include <optional>
#include <string>

#include "kiv-core/error.hpp"
#include "kiv-core/time.hpp"
#include "kiv-core/uuid.hpp"
#include "sqlite/connection.hpp"

namespace kiv::replica {

// The latest row of log_restarts, read by member order.
struct LogRestart {
  core::UtcTime seen_at;
  std::optional<std::string> server;  // the centre the device was syncing with
  std::int64_t cursor = 0;            // this device's cursor then
  std::int64_t high_water = 0;        // where that centre's log ended
  std::int64_t kept = 0;              // rows of the log set aside
};

// In the caller's transaction: every row of `events` into earlier_events under a new log_restarts row
// (its `kept` counted here), the rows of `own_device` queued again in the outbox in their log order (an
// event queued already keeps its row), the notes of events not applied removed with the log, and the
// cursor saved as 0. The entity tables stay as they are.
// "could not set the earlier log aside".
core::Result<LogRestart> set_log_aside(sqlite::Connection& db, LogRestart restart,
                                       const std::optional<core::Uuid>& own_device = std::nullopt);

// How many times the log was set aside: a pull begun under another count was pulling a log the
// replica no longer holds.
core::Result<std::int64_t> log_generation(sqlite::Connection& db);

struct EarlierLogs {
  std::int64_t kept = 0;             // rows set aside, over every restart
  std::optional<LogRestart> latest;  // none before the first
};

core::Result<EarlierLogs> read_earlier_logs(sqlite::Connection& db);

}  // namespace kiv::replica
