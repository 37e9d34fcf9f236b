#pragma once
// SyncContext: what the exchange with the centre and the local write work on: the home, its saved
// files as last read, the replica's lanes, the sync's status (behind one lock, only in memory) and the
// centre's client. Copies share them. The service's LocalState is one (state.hpp); a command of the
// command line builds only this, its lanes on one connection.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "centre_client/link.hpp"
#include "kiv-core/error.hpp"
#include "kiv-core/time.hpp"
#include "local/base/home_files.hpp"
#include "local/base/kept_centre_client.hpp"
#include "local/base/replica_workers.hpp"

namespace kiv::local {

struct SyncStatus {
  std::optional<std::string> last_error;
  std::optional<core::UtcTime> last_sync;
  // Why the last push to the centre failed; none once a push has gone through. Status shows it when no
  // other error is recorded.
  std::optional<std::string> push_error;
  bool stop_active = false;
  std::optional<std::string> stop_reason;  // the centre's, while the stop is on
  std::uint64_t stop_changes = 0;          // how many times the stop changed, to tell a later change
};

struct SharedSyncStatus {
  std::mutex mutex;
  SyncStatus status;
};

struct SyncContext {
  std::filesystem::path home;
  std::shared_ptr<SharedSyncStatus> sync_status;
  std::shared_ptr<const centre_client::CentreSource> centre;
  std::shared_ptr<const HomeFiles> files;
  std::shared_ptr<ReplicaWorkers> replica;
  std::shared_ptr<KeptCentre> kept_centre = std::make_shared<KeptCentre>();
  // Called with the flag each time the stop turns on or off, under the status lock (so it must not
  // wait, nor take that lock): the service stops its agent tasks there (live_tasks.hpp). None on the
  // command line.
  std::function<void(bool active)> on_stop;

  // The one Centre at `server` (kept_centre_client.hpp); an unusable address fails.
  core::Result<std::shared_ptr<centre_client::Centre>> centre_at(std::string_view server) const;

  // Each of these takes the lock once, for a copy or an in-memory change only.
  void record_sync(std::optional<std::string> error) const;  // last_sync = now, last_error = error
  void set_last_error(std::optional<std::string> error) const;
  void record_push(std::optional<std::string> error) const;  // push_error = error
  // The stop flag and its reason, and on_stop when the flag turns; a stop as it is already changes
  // nothing. With `unless_changed_since` (a stop_changes read before asking the centre), only when no
  // other change came meanwhile, which would be newer: false when it was not set. Kept in memory only
  // (sync/stop_state.hpp keeps it in the replica too).
  bool set_stop(bool active, std::optional<std::string> reason,
                std::optional<std::uint64_t> unless_changed_since = std::nullopt) const;
  SyncStatus snapshot() const;
};

// The context of `home` on `replica`, with a fresh status and no on_stop.
SyncContext sync_context(std::filesystem::path home,
                         std::shared_ptr<const centre_client::CentreSource> centre,
                         std::shared_ptr<ReplicaWorkers> replica);

// Replica work off the event threads (see routes/handlers.hpp): fn(sqlite::Connection&) returning a
// std::expected, run on the read lane, the write lane or the lane that applies the centre's events.
template <class Fn>
auto on_replica(const SyncContext& context, Fn fn) {
  return context.replica->run(ReplicaLane::read, std::move(fn));
}
template <class Fn>
auto on_replica_write(const SyncContext& context, Fn fn) {
  return context.replica->run(ReplicaLane::write, std::move(fn));
}
template <class Fn>
auto on_centre_events(const SyncContext& context, Fn fn) {
  return context.replica->run(ReplicaLane::centre, std::move(fn));
}

}  // namespace kiv::local
