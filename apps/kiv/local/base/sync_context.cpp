/*
 * Builds the shared sync context and guards its in-memory status: each writer changes the status
 * under one mutex, and readers take a whole copy. A stop read from that copy carries a change
 * count, which a later set_stop can hand back to detect that another change came first.
 */
#include "local/base/sync_context.hpp"

namespace kiv::local {

SyncContext sync_context(std::filesystem::path home,
                         std::shared_ptr<const centre_client::CentreSource> centre,
                         std::shared_ptr<ReplicaWorkers> replica) {
  // Copies `home` before the return moves it into the context.
  auto files = std::make_shared<const HomeFiles>(home);
  return SyncContext{std::move(home), std::make_shared<SharedSyncStatus>(), std::move(centre),
                     std::move(files), std::move(replica)};
}

core::Result<std::shared_ptr<centre_client::Centre>> SyncContext::centre_at(std::string_view server) const {
  if (!kept_centre) return centre->at(server, std::nullopt);
  return kept_centre->at(centre, server);
}

// Time and error change in one hold, so a snapshot never pairs a new time with the previous error;
// an empty error clears the old one.
void SyncContext::record_sync(std::optional<std::string> error) const {
  std::lock_guard lock(sync_status->mutex);
  sync_status->status.last_sync = core::now_utc();
  sync_status->status.last_error = std::move(error);
}

void SyncContext::set_last_error(std::optional<std::string> error) const {
  std::lock_guard lock(sync_status->mutex);
  sync_status->status.last_error = std::move(error);
}

void SyncContext::record_push(std::optional<std::string> error) const {
  std::lock_guard lock(sync_status->mutex);
  sync_status->status.push_error = std::move(error);
}

bool SyncContext::set_stop(bool active, std::optional<std::string> reason,
                           std::optional<std::uint64_t> unless_changed_since) const {
  // Without its reason, turning off a stop that is already off compares equal below and leaves the
  // count alone.
  if (!active) reason.reset();
  std::lock_guard lock(sync_status->mutex);
  auto& status = sync_status->status;
  // Read at 4, changed meanwhile to 5: the older answer is dropped. This comes before the equality
  // test, so even an identical value returns false then.
  if (unless_changed_since && *unless_changed_since != status.stop_changes) return false;
  if (status.stop_active == active && status.stop_reason == reason) return true;
  // A new reason alone still raises the count but does not call on_stop.
  const bool turned = status.stop_active != active;
  status.stop_active = active;
  status.stop_reason = std::move(reason);
  ++status.stop_changes;
  // Under the lock that orders the flag's changes, so the tasks' stop ends as the flag does.
  if (turned && on_stop) on_stop(active);
  return true;
}

SyncStatus SyncContext::snapshot() const {
  std::lock_guard lock(sync_status->mutex);
  return sync_status->status;
}

}  // namespace kiv::local
