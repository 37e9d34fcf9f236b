#include "local/base/status_reads.hpp"

#include "json/enumeration.hpp"
#include "kiv-api/agent.hpp"
#include "local/base/limits.hpp"
#include "replica/db.hpp"
#include "replica/read_rows.hpp"
#include "sqlite/transaction.hpp"

namespace kiv::local {

namespace {

// Among the newest tasks as the task list orders them, those queued or running, counted from the
// status column each save writes beside the task.
core::Result<std::int64_t> count_active_tasks(sqlite::Connection& db) {
  return replica::query_value<std::int64_t>(
      db,
      "SELECT count(*) FROM (SELECT status FROM agent_tasks ORDER BY updated_at DESC LIMIT ?1) "
      "WHERE status IN (?2, ?3)",
      static_cast<std::int64_t>(kMaxTaskList), json::enum_text(api::AgentTaskStatus::Queued),
      json::enum_text(api::AgentTaskStatus::Running));
}

core::Result<StatusReading> read_status(sqlite::Connection& db, const HomeFiles& files) {
  // One read transaction for every read.
  auto tx = sqlite::Transaction::begin(db);
  if (!tx) return core::fail(replica::db_error(tx.error()));
  auto summary = replica::read_summary(db);
  if (!summary) return core::fail(std::move(summary.error()));
  auto active = count_active_tasks(db);
  if (!active) return core::fail(std::move(active.error()));
  if (auto ended = tx->commit(); !ended) return core::fail(replica::db_error(ended.error()));
  return StatusReading{std::move(*summary), *active, files.identity(), files.session()};
}

}  // namespace

std::shared_ptr<StatusReads> make_status_reads(ReplicaWorkers& replica,
                                               std::shared_ptr<const HomeFiles> files) {
  return replica.shared_read(
      [files = std::move(files)](sqlite::Connection& db) { return read_status(db, *files); });
}

}  // namespace kiv::local
