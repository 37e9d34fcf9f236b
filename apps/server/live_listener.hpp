#pragma once
// Where the centre's live updates come from: a connection of this process's own LISTENs to the notices
// that pushes, stop changes, revocations and logouts send with their commits (kiv-store/live_notice.hpp),
// and turns each into live updates on the process's LiveChannel, in the order the database delivers
// them, which is the order the transactions committed. So a session's events frames leave in ascending
// seq, and every centre process over one database serves every push and stop, whichever process took
// it. While the connection is away the listener logs; once it listens again every live session of the
// process is told to pull from its cursor, and given the stop state as it is then.

#include <memory>
#include <string>

#include "kiv-core/error.hpp"
#include "pg/listener.hpp"
#include "server/state.hpp"

namespace kiv::server {

inline constexpr const char* kLiveListenerName = "kiv-server live updates";

class LiveListener {
 public:
  // Listening before it returns, so nothing committed after it is missed; failing when the database
  // cannot be reached ("could not listen for live updates" above the cause). Its connection shows as
  // kLiveListenerName in pg_stat_activity.
  static core::Result<std::unique_ptr<LiveListener>> start(const CentreState& state,
                                                           const std::string& database_url,
                                                           pg::ListenerOptions options = {});
  ~LiveListener();

  struct Ear;

 private:
  LiveListener() = default;
  std::unique_ptr<Ear> ear_;
  std::unique_ptr<pg::Listener> listener_;
};

}  // namespace kiv::server
