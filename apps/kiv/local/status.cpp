/*
 * Gathers the service status from the replica, the saved files and the runtime snapshot, and
 * answers the status route with it. The replica is counted first in a single database visit, then
 * identity and session are read, then the snapshot is taken. A replica or session error fails the
 * whole status, while an identity error only leaves the device members unset.
 */
#include "local/status.hpp"

#include <algorithm>

#include "local/error.hpp"
#include "local/replica_access.hpp"
#include "replica/agents.hpp"
#include "replica/db.hpp"
#include "replica/events.hpp"
#include "replica/outbox.hpp"

namespace kiv::local {

namespace {

// The figures taken in one visit to the replica. The first three stay signed as read and are
// converted, where needed, by the caller.
struct ReplicaCounts {
  std::int64_t events = 0;
  std::int64_t queued = 0;
  std::int64_t cursor = 0;
  std::uint64_t active_tasks = 0;
};

// Each read must succeed before the result is filled, so a caller gets all four figures or an
// error, never a partial count.
core::Result<ReplicaCounts> count_replica(sqlite::Connection& db) {
  ReplicaCounts out;
  auto events = replica::count_events(db);
  if (!events) return core::fail(std::move(events.error()));
  auto queued = replica::count_outbox(db);
  if (!queued) return core::fail(std::move(queued.error()));
  auto cursor = replica::load_cursor(db);
  if (!cursor) return core::fail(std::move(cursor.error()));
  // There is no separate count of active tasks: they are counted among the rows this list returns,
  // with kMaxTaskList as the limit passed.
  auto tasks = replica::list_agent_tasks(db, static_cast<std::int64_t>(kMaxTaskList));
  if (!tasks) return core::fail(std::move(tasks.error()));
  out.events = *events;
  out.queued = *queued;
  out.cursor = *cursor;
  out.active_tasks = static_cast<std::uint64_t>(
      std::count_if(tasks->begin(), tasks->end(), [](const auto& t) { return api::is_active(t.status); }));
  return out;
}

}  // namespace

boost::asio::awaitable<core::Result<api::ServiceStatus>> build_service_status(LocalState state) {
  auto counts = co_await on_replica(state, [](sqlite::Connection& db) { return count_replica(db); });
  if (!counts) co_return core::fail(std::move(counts.error()));
  auto identity = state.files->identity();
  auto session = state.files->session();
  if (!session) co_return core::fail(std::move(session.error()));
  // One snapshot supplies the stop flag, the last sync and both errors, so these members belong to
  // the same moment.
  auto runtime = state.snapshot();

  api::ServiceStatus status;
  status.home = state.home.string();
  if (identity) {
    status.device_name = identity->name;
    status.device_id = identity->device_id;
  }
  // An error was returned above, so an empty optional here means there is no session, and both
  // session members keep their defaults.
  if (*session) {
    status.session_active = !home::is_expired(**session, core::now_utc());
    status.server = (*session)->server;
  }
  // The floor at 0 comes before the cast, because a negative count would wrap to a huge unsigned
  // number.
  status.events = static_cast<std::uint64_t>(std::max<std::int64_t>(counts->events, 0));
  status.queued = static_cast<std::uint64_t>(std::max<std::int64_t>(counts->queued, 0));
  status.cursor = counts->cursor;
  status.stop_active = runtime.stop_active;
  status.last_sync = runtime.last_sync;
  // A failed push stays visible until a push goes through, whatever cleared the last error meanwhile.
  status.last_error = runtime.last_error ? runtime.last_error : runtime.push_error;
  status.agents = state.agents.agent_count();
  status.active_tasks = counts->active_tasks;
  co_return status;
}

boost::asio::awaitable<http::Response> report_status(LocalState state) {
  co_return respond(co_await build_service_status(std::move(state)));
}

}  // namespace kiv::local
