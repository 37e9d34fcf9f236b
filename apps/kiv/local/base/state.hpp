#pragma once
// LocalState: the one shared state of the service, its sync context (sync_context.hpp) with the agent
// hub, memory search's cache, status's shared reading and the service's own runtime status. Every
// handler and background task holds its own copy; copies share them all.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "centre_client/link.hpp"
#include "kiv-api/ui.hpp"
#include "kiv-api/voice.hpp"
#include "kiv-core/error.hpp"
#include "kiv-sync/control.hpp"
#include "local/base/agent_hub.hpp"
#include "local/base/status_reads.hpp"
#include "local/base/sync_context.hpp"
#include "replica/search.hpp"

namespace kiv::local {

// What the service keeps in memory beside the sync's status (only in memory, behind a lock of its own).
struct RuntimeStatus {
  api::UiState ui;
  api::WakeAdapterStatus wake;
  std::optional<sync::VoiceSessionGrant> voice_session;  // its token lives only here
};

struct SharedRuntime {
  std::mutex mutex;
  RuntimeStatus status;
};

struct LocalState : SyncContext {
  AgentHub agents;
  std::shared_ptr<replica::SearchCache> search;  // memory search's terms of each item version
  std::shared_ptr<StatusReads> status_reads;     // status's shared reading
  std::shared_ptr<SharedRuntime> runtime;

  // Makes sure the home directory and the service-token file exist, builds the agent hub and the
  // initial runtime status; a stop turned on stops every agent task in flight (live_tasks.hpp). The
  // first failure is returned.
  static core::Result<LocalState> create(std::filesystem::path home,
                                         std::shared_ptr<const centre_client::CentreSource> centre);

  // Each of these takes the lock once, for a copy or an in-memory change only.
  RuntimeStatus runtime_snapshot() const;
  // One change of the UI state at the time read just before the hold; the UI state after it.
  api::UiState change_ui(const std::function<void(api::UiState&, const core::UtcTime&)>& change) const;
  api::UiState ui_state() const;                                      // ends a due pause first
  bool expire_pause() const;                                          // true when it ended a pause
  api::UiState apply_ui_patch(const api::UiStatePatch& patch) const;  // ends a due pause, then patches
  api::UiState request_exit() const;  // a fresh exit request for the dashboard
  void set_voice_session(sync::VoiceSessionGrant grant) const;
  void set_wake_active(bool active) const;
  // Any other in-memory change under the lock (the wake adapter's counters); `change` must not wait.
  void update_runtime(const std::function<void(RuntimeStatus&)>& change) const;
};

}  // namespace kiv::local
