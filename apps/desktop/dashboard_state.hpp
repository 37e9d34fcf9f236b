#pragma once
// The values the UI thread and the runtime's tasks share. Each has its own lock, held only for one
// copy or assignment: never across a request, a render, a post or another lock.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "desktop/snapshot.hpp"
#include "kiv-core/uuid.hpp"

namespace kiv::desktop {

inline constexpr std::string_view kStartPage = "VOICE";

// The desktop's own UI state.
struct DesktopState {
  std::string page = std::string(kStartPage);  // as chosen here or carried by the shared UI state
  bool paused = false;                         // the task view is paused
  bool low_motion = false;                     // moving indicators stopped
  // Absent until the user or a sent message selects one; never cleared afterwards.
  std::optional<core::Uuid> selected_conversation;
};

// A value behind its own lock, read as a copy.
template <class T>
class Locked {
 public:
  T get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void set(T value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }
  // Runs fn on the value under the lock and returns what it returns; fn must only copy or assign.
  template <class Fn>
  decltype(auto) update(Fn&& fn) {
    std::lock_guard lock(mutex_);
    return fn(value_);
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

struct DashboardShared {
  Locked<DesktopState> state;
  Locked<DashboardSnapshot> last_snapshot;  // empty until the first refresh stores one
  Locked<std::uint64_t> last_ui_revision;   // of the last shared UI state adopted
  std::atomic<bool> exit_handled{false};    // true while one exit acknowledgement is in flight
};

}  // namespace kiv::desktop
