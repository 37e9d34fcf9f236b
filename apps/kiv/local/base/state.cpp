/*
 * Builds the service's shared state and gives locked access to its in-memory runtime status.
 * create() prepares the home directory and the token first and wires the parts together last, so a
 * failure returns before any state exists. The other methods are const yet change the status,
 * because it sits behind a shared pointer and a change made through one copy is seen by the
 * others. Most UI changes go through change_ui(), which reads the clock, takes the lock, runs the
 * change and returns a copy.
 */
#include "local/base/state.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "kiv-agents/task_runtime.hpp"
#include "kiv-control/ui_rules.hpp"
#include "kiv-core/uuid.hpp"
#include "kiv-home/home_dir.hpp"
#include "kiv-home/service_token.hpp"
#include "replica/db.hpp"

namespace kiv::local {

core::Result<LocalState> LocalState::create(std::filesystem::path home,
                                            std::shared_ptr<const centre_client::CentreSource> centre) {
  if (auto made = home::ensure_home_dir(home); !made) return core::fail(std::move(made.error()));
  // The token itself is not kept here; the router reads it when it is built.
  if (auto token = home::service_token(home); !token) return core::fail(std::move(token.error()));
  auto hub = AgentHub::create(home);
  if (!hub) return core::fail(std::move(hub.error()));

  // db_path() needs `home` here, before the next statement moves it into the sync context.
  auto replica = std::make_shared<ReplicaWorkers>(replica::db_path(home));
  // The status reading starts as null because it is built from the replica and files of the
  // finished context; the next line fills it in.
  LocalState state{sync_context(std::move(home), std::move(centre), std::move(replica)), std::move(*hub),
                   std::make_shared<replica::SearchCache>(), nullptr, std::make_shared<SharedRuntime>()};
  state.status_reads = make_status_reads(*state.replica, state.files);
  state.runtime->status.ui = control::new_ui_state(core::now_utc());
  // As the flag turns, under its lock: a task taken on from here is refused, one taken on before is
  // stopped (the stops run on the task loop, not here).
  state.on_stop = [live = state.agents.live](bool active) {
    // set_stop() calls this with the sync status lock held, so each stop is spawned detached and
    // nothing here waits for it.
    for (auto& target : live->set_stopped(active)) {
      boost::asio::co_spawn(agents::new_task_strand(), stop_task_run(std::move(target)),
                            boost::asio::detached);
    }
  };
  return state;
}

RuntimeStatus LocalState::runtime_snapshot() const {
  std::lock_guard lock(runtime->mutex);
  return runtime->status;
}

api::UiState LocalState::change_ui(
    const std::function<void(api::UiState&, const core::UtcTime&)>& change) const {
  // Read outside the lock, so two callers may apply their changes in the opposite order to their
  // times.
  auto now = core::now_utc();
  std::lock_guard lock(runtime->mutex);
  change(runtime->status.ui, now);
  return runtime->status.ui;
}

api::UiState LocalState::ui_state() const {
  // Asking for the state can change it: a due pause is ended in the stored status, not just in the
  // returned copy.
  return change_ui([](api::UiState& ui, const core::UtcTime& now) { control::expire_pause(ui, now); });
}

bool LocalState::expire_pause() const {
  auto now = core::now_utc();
  std::lock_guard lock(runtime->mutex);
  return control::expire_pause(runtime->status.ui, now);
}

api::UiState LocalState::apply_ui_patch(const api::UiStatePatch& patch) const {
  return change_ui([&](api::UiState& ui, const core::UtcTime& now) {
    // Done in the same hold as the patch, so no other change comes between them. An empty patch
    // still ends a due pause.
    control::expire_pause(ui, now);
    if (!api::is_empty(patch)) control::apply_patch(ui, patch, now);
  });
}

api::UiState LocalState::request_exit() const {
  auto id = core::new_id();
  return change_ui([&](api::UiState& ui, const core::UtcTime& now) { control::request_exit(ui, id, now); });
}

void LocalState::set_voice_session(sync::VoiceSessionGrant grant) const {
  std::lock_guard lock(runtime->mutex);
  runtime->status.voice_session = std::move(grant);
}

void LocalState::set_wake_active(bool active) const {
  std::lock_guard lock(runtime->mutex);
  runtime->status.wake.active = active;
}

void LocalState::update_runtime(const std::function<void(RuntimeStatus&)>& change) const {
  std::lock_guard lock(runtime->mutex);
  // The mutex is not recursive, so `change` must not call another method here that locks it.
  change(runtime->status);
}

}  // namespace kiv::local
