#include "local/routes/status.hpp"

#include <algorithm>

#include "json/enumeration.hpp"
#include "local/routes/error.hpp"
#include "local/runtime/replica_access.hpp"
#include "replica/db.hpp"
#include "replica/read_rows.hpp"
#include "replica/summary.hpp"
#include "sqlite/transaction.hpp"
#include "sqlite/workers.hpp"

namespace kiv::local {

namespace {

struct StatusReading {
  replica::Summary replica;
  std::int64_t active_tasks = 0;
  core::Result<home::Identity> identity;
  core::Result<std::optional<home::Session>> session;
};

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
  StatusReading out;
  {
    // One read transaction for every read.
    auto tx = sqlite::Transaction::begin(db);
    if (!tx) return core::fail(replica::db_error(tx.error()));
    auto summary = replica::read_summary(db);
    if (!summary) return core::fail(std::move(summary.error()));
    auto active = count_active_tasks(db);
    if (!active) return core::fail(std::move(active.error()));
    if (auto ended = tx->commit(); !ended) return core::fail(replica::db_error(ended.error()));
    out.replica = std::move(*summary);
    out.active_tasks = *active;
  }
  out.identity = files.identity();
  out.session = files.session();
  return out;
}

}  // namespace

class StatusReads {
 public:
  StatusReads(ReplicaWorkers& replica, std::shared_ptr<const HomeFiles> files)
      : job_(replica.shared_read(
            [files = std::move(files)](sqlite::Connection& db) { return read_status(db, *files); })) {}

  boost::asio::awaitable<std::shared_ptr<const core::Result<StatusReading>>> read() { return job_->run(); }

 private:
  std::shared_ptr<sqlite::SharedJob<core::Result<StatusReading>>> job_;
};

std::shared_ptr<StatusReads> make_status_reads(ReplicaWorkers& replica,
                                               std::shared_ptr<const HomeFiles> files) {
  return std::make_shared<StatusReads>(replica, std::move(files));
}

boost::asio::awaitable<core::Result<api::ServiceStatus>> build_service_status(LocalState state) {
  auto reads = state.status_reads ? state.status_reads : make_status_reads(*state.replica, state.files);
  auto reading = co_await reads->read();
  if (!*reading) co_return core::fail(reading->error());
  const auto& read = **reading;
  if (!read.session) co_return core::fail(read.session.error());
  const auto& session = *read.session;

  api::ServiceStatus status;
  status.home = state.home.string();
  if (read.identity) {
    status.device_name = read.identity->name;
    status.device_id = read.identity->device_id;
  }
  if (session) {
    status.session_active = !home::is_expired(*session, core::now_utc());
    status.server = session->server;
  }
  status.events = static_cast<std::uint64_t>(std::max<std::int64_t>(read.replica.events, 0));
  status.queued = static_cast<std::uint64_t>(std::max<std::int64_t>(read.replica.queued, 0));
  status.cursor = read.replica.cursor;
  state.read_runtime([&](const RuntimeStatus& runtime) {
    status.stop_active = runtime.stop_active;
    status.last_sync = runtime.last_sync;
    // A failed push stays visible until a push goes through, whatever cleared the last error meanwhile.
    status.last_error = runtime.last_error ? runtime.last_error : runtime.push_error;
  });
  status.agents = state.agents.agent_count();
  status.agent_error = state.agents.configuration_error();
  status.active_tasks = static_cast<std::uint64_t>(std::max<std::int64_t>(read.active_tasks, 0));
  status.set_aside = static_cast<std::uint64_t>(std::max<std::int64_t>(read.replica.set_aside.count, 0));
  status.set_aside_reason = read.replica.set_aside.last_reason;
  if (const auto& unfit = read.replica.not_applied; unfit.count > 0) {
    status.not_applied = static_cast<std::uint64_t>(unfit.count);
    status.not_applied_reason = unfit.last_reason;
  }
  if (const auto& latest = read.replica.earlier.latest) {
    status.log_restart =
        api::LogRestart{latest->seen_at, latest->server, latest->cursor, latest->high_water,
                        static_cast<std::uint64_t>(std::max<std::int64_t>(read.replica.earlier.kept, 0))};
  }
  co_return status;
}

boost::asio::awaitable<http::Response> report_status(LocalState state) {
  co_return respond(co_await build_service_status(std::move(state)));
}

}  // namespace kiv::local
