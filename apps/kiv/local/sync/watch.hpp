#pragma once
// The live follower: one WebSocket session with the centre's live channel, greeting it, pinging it
// every 30 seconds, catching up after its welcome and applying the events it sends. The service and
// `kiv watch` both follow with it; what each makes of the channel (the service mirrors it into its
// state, the command prints it) is the observer's.
//
// The cursor never passes an event this device has not applied: an events frame moves it only as far
// as the frame covers, and a "lagged" notice, or a frame whose next_seq runs ahead of its events, is
// a gap that a pull from the saved cursor fills before the session reads on. A welcome whose next_seq
// lies below the saved cursor may show a centre whose log started again: the centre's sync state, asked
// then, says whether it did, and that log is then pulled from the start (log_restart.hpp).

#include <boost/asio/awaitable.hpp>
#include <span>
#include <string>
#include <string_view>

#include "centre_client/link.hpp"
#include "kiv-core/error.hpp"
#include "kiv-core/uuid.hpp"
#include "kiv-sync/event.hpp"
#include "kiv-sync/frames.hpp"
#include "local/base/sync_context.hpp"
#include "replica/earlier_logs.hpp"
#include "replica/not_applied.hpp"

namespace kiv::local {

inline constexpr std::string_view kServerClosed = "server closed the connection";

// What the follower reports as it goes, in the order it happens.
class LiveObserver {
 public:
  virtual ~LiveObserver() = default;
  virtual void connected() {}
  virtual void welcome(const sync::ServerWelcome&) {}
  // The welcome showed a centre whose log started again, and the replica's log was set aside here.
  virtual void restarted(const replica::LogRestart&) {}
  // Events about to be applied, each once: a frame's, then those of the pulls that fill its gaps.
  virtual void events(std::span<const sync::SyncEvent>) {}
  // Events of a frame, or of a pull that filled its gaps, that the replica kept as not applied.
  virtual void not_applied(std::span<const replica::NotApplied>) {}
  // The replica holds what the centre has sent, up to the saved cursor.
  virtual void synced() {}
  virtual void stop(const sync::ServerStop&) {}
  virtual void error(const sync::ServerError&) {}
  // A text that is no server frame; success reads on.
  virtual core::Status malformed(core::Error error) = 0;
  // The centre closed the channel, or the channel broke with the WebSocket client's error: what the
  // follow ends with.
  virtual core::Status closed() = 0;
  virtual core::Status broken(std::string error) = 0;
};

// The service's observer: the last error and the last sync in `state`; a malformed frame and every end
// fail the session.
class StateMirror final : public LiveObserver {
 public:
  explicit StateMirror(const SyncContext& state) : state_(state) {}
  void synced() override;
  void error(const sync::ServerError& error) override;
  core::Status malformed(core::Error error) override;
  core::Status closed() override;
  core::Status broken(std::string error) override;

 private:
  const SyncContext& state_;
};

// Handles one frame of the centre with the client used for pulls; the stop state of a welcome or a stop
// frame is kept as the device's own (stop_state.hpp) before the observer sees the frame. A failure (the
// replica, a pull) ends the session.
boost::asio::awaitable<core::Status> handle_server_frame(const SyncContext& state,
                                                         centre_client::Centre& client,
                                                         std::string_view token,
                                                         const sync::ServerFrame& frame,
                                                         LiveObserver& observer);

// Opens the live channel with `token`, says hello as `device` and follows it until it ends.
boost::asio::awaitable<core::Status> follow_live(const SyncContext& state, centre_client::Centre& client,
                                                 std::string_view token, const core::Uuid& device,
                                                 LiveObserver& observer);

// The service's session, for the saved session and identity, until it ends; every end is an error
// ("server closed the connection" included).
boost::asio::awaitable<core::Status> watch_session(SyncContext state);

}  // namespace kiv::local
