#include "local/status.hpp"

#include <algorithm>

#include "kiv-home/identity.hpp"
#include "kiv-home/session.hpp"
#include "local/error.hpp"
#include "local/replica_access.hpp"
#include "replica/agents.hpp"
#include "replica/db.hpp"
#include "replica/events.hpp"
#include "replica/outbox.hpp"

namespace kiv::local {

core::Result<api::ServiceStatus> build_service_status(const LocalState& state) {
  auto db = replica::open_local_db(replica::db_path(state.home));
  if (!db) return core::fail(std::move(db.error()));
  auto identity = home::load_identity(state.home);
  auto session = home::load_session(state.home);
  if (!session) return core::fail(std::move(session.error()));
  auto runtime = state.snapshot();

  api::ServiceStatus status;
  status.home = state.home.string();
  if (identity) {
    status.device_name = identity->name;
    status.device_id = identity->device_id;
  }
  if (*session) {
    status.session_active = !home::is_expired(**session, core::now_utc());
    status.server = (*session)->server;
  }
  auto events = replica::count_events(*db);
  if (!events) return core::fail(std::move(events.error()));
  auto queued = replica::count_outbox(*db);
  if (!queued) return core::fail(std::move(queued.error()));
  auto cursor = replica::load_cursor(*db);
  if (!cursor) return core::fail(std::move(cursor.error()));
  status.events = static_cast<std::uint64_t>(std::max<std::int64_t>(*events, 0));
  status.queued = static_cast<std::uint64_t>(std::max<std::int64_t>(*queued, 0));
  status.cursor = *cursor;
  status.stop_active = runtime.stop_active;
  status.last_sync = runtime.last_sync;
  status.last_error = runtime.last_error;
  status.agents = state.agents.agent_count();

  // The same connection serves the task list: a second open would only double the cost.
  auto tasks = replica::list_agent_tasks(*db, static_cast<std::int64_t>(kMaxTaskList));
  if (!tasks) return core::fail(std::move(tasks.error()));
  status.active_tasks = static_cast<std::uint64_t>(
      std::count_if(tasks->begin(), tasks->end(), [](const auto& t) { return api::is_active(t.status); }));
  return status;
}

boost::asio::awaitable<http::Response> get_status(LocalState state) {
  co_return respond(from_result(build_service_status(state)));
}

}  // namespace kiv::local
