#include "local/routes/status.hpp"

#include <algorithm>

#include "local/base/error.hpp"

namespace kiv::local {

boost::asio::awaitable<core::Result<api::ServiceStatus>> build_service_status(LocalState state) {
  auto reading = co_await state.status_reads->run();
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
  const auto kept = state.snapshot();
  status.stop_active = kept.stop_active;
  status.last_sync = kept.last_sync;
  // A failed push stays visible until a push goes through, whatever cleared the last error meanwhile.
  status.last_error = kept.last_error ? kept.last_error : kept.push_error;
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
