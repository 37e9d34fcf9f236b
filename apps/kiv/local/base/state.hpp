#pragma once
// LocalState: the one shared state of the service. Every handler and background task holds its own
// copy; copies share the agent hub, the runtime status (behind one lock, only in memory), the saved
// home files as last read, and the replica's worker threads with their connections.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "centre/link.hpp"
#include "kiv-api/ui.hpp"
#include "kiv-api/voice.hpp"
#include "kiv-core/error.hpp"
#include "kiv-core/time.hpp"
#include "kiv-sync/control.hpp"
#include "local/base/agent_hub.hpp"
#include "local/base/home_files.hpp"
#include "local/base/kept_centre_client.hpp"
#include "local/base/replica_workers.hpp"
#include "replica/search.hpp"

namespace kiv::local {

class StatusReads;

struct RuntimeStatus {
  api::UiState ui;
  api::WakeAdapterStatus wake;
  std::optional<std::string> last_error;
  std::optional<sync::VoiceSessionGrant> voice_session;  // its token lives only here
  std::optional<core::UtcTime> last_sync;
  // Why the last push to the centre failed; none once a push has gone through. Status shows it when no
  // other error is recorded.
  std::optional<std::string> push_error;
  bool stop_active = false;
  std::optional<std::string> stop_reason;  // the centre's, while the stop is on
  std::uint64_t stop_changes = 0;          // how many times the stop was set, to tell a later change
};

struct SharedRuntime {
  std::mutex mutex;
  RuntimeStatus status;
};

struct LocalState {
  std::filesystem::path home;
  AgentHub agents;
  std::shared_ptr<SharedRuntime> runtime;
  std::shared_ptr<const centre::CentreSource> centre;
  std::shared_ptr<const HomeFiles> files;
  std::shared_ptr<ReplicaWorkers> replica;
  std::shared_ptr<replica::SearchCache> search;  // memory search's terms of each item version
  std::shared_ptr<StatusReads> status_reads;     // status's shared reading (local/base/status_reads.hpp)
  std::shared_ptr<KeptCentre> kept_centre = std::make_shared<KeptCentre>();

  // Makes sure the home directory and the service-token file exist, builds the agent hub and the
  // initial runtime status. The first failure is returned.
  static core::Result<LocalState> create(std::filesystem::path home,
                                         std::shared_ptr<const centre::CentreSource> centre);

  // The one Centre at `server` (kept_centre_client.hpp); an unusable address fails.
  core::Result<std::shared_ptr<centre::Centre>> centre_at(std::string_view server) const;

  // Each of these takes the lock once, for a copy or an in-memory change only.
  RuntimeStatus snapshot() const;
  api::UiState ui_state() const;                                      // ends a due pause first
  bool expire_pause() const;                                          // true when it ended a pause
  api::UiState apply_ui_patch(const api::UiStatePatch& patch) const;  // ends a due pause, then patches
  api::UiState request_exit() const;                         // a fresh exit request for the dashboard
  void record_sync(std::optional<std::string> error) const;  // last_sync = now, last_error = error
  void set_last_error(std::optional<std::string> error) const;
  void record_push(std::optional<std::string> error) const;  // push_error = error
  // The stop flag and its reason; turned on, it also stops every agent task in flight (live_tasks.hpp).
  // With `unless_changed_since` (a stop_changes read before asking the centre), only when no other
  // change came meanwhile, which would be newer: false when it was not set. Kept in memory only
  // (sync/stop_state.hpp keeps it in the replica too).
  bool set_stop(bool active, std::optional<std::string> reason,
                std::optional<std::uint64_t> unless_changed_since = std::nullopt) const;
  void set_stop_active(bool active) const { (void)set_stop(active, std::nullopt); }
  void set_voice_session(sync::VoiceSessionGrant grant) const;
  void set_wake_active(bool active) const;
  // Any other in-memory change under the lock (the wake adapter's counters); `change` must not wait.
  void update_runtime(const std::function<void(RuntimeStatus&)>& change) const;
  // A look at the status under the lock without copying it; `look` must not wait.
  void read_runtime(const std::function<void(const RuntimeStatus&)>& look) const;
};

// Replica work off the event threads (see handlers.hpp): fn(sqlite::Connection&) returning a
// std::expected, run on the read lane, the write lane or the lane that applies the centre's events.
template <class Fn>
auto on_replica(const LocalState& state, Fn fn) {
  return state.replica->run(ReplicaLane::read, std::move(fn));
}
template <class Fn>
auto on_replica_write(const LocalState& state, Fn fn) {
  return state.replica->run(ReplicaLane::write, std::move(fn));
}
template <class Fn>
auto on_centre_events(const LocalState& state, Fn fn) {
  return state.replica->run(ReplicaLane::centre, std::move(fn));
}

}  // namespace kiv::local
