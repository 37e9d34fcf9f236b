#include "local/sync/global_stop.hpp"

#include "local/sync/stop_state.hpp"

namespace kiv::local {

namespace asio = boost::asio;

namespace {

enum class StopCall : std::uint8_t { read, engage, relay_local, clear };

// One control request with the saved login: the session, a client for its centre, the call.
ControlReply call_centre(SyncContext state, StopCall call, std::optional<std::string> reason) {
  auto session = state.files->require_session();
  if (!session) co_return core::fail(std::move(session.error()));
  auto client = state.centre_at(session->server);
  if (!client) co_return core::fail(std::move(client.error()));
  switch (call) {
    case StopCall::read:
      co_return co_await (*client)->control(session->token);
    case StopCall::engage:
      co_return co_await (*client)->stop(session->token, sync::StopScope::Global, std::move(reason));
    case StopCall::relay_local:
      co_return co_await (*client)->stop(session->token, sync::StopScope::Local, std::move(reason));
    case StopCall::clear:
      co_return co_await (*client)->clear_stop(session->token);
  }
  co_return core::fail(core::Error("unknown control request"));
}

// The call, and an answer with global_stop `kept_when` (any answer when none) kept as the stop. An answer
// moves the stop only when no other change of it (a live frame, say) came while it was asked.
ControlReply ask_and_keep(SyncContext state, StopCall call, std::optional<std::string> reason,
                          std::optional<bool> kept_when) {
  const auto seen = stop_changes(state);
  auto reply = co_await call_centre(state, call, std::move(reason));
  if (reply && (!kept_when || reply->global_stop == *kept_when)) {
    KeptStop stop{reply->global_stop, reply->reason};
    (void)co_await keep_stop(state, std::move(stop), seen);
  }
  co_return std::move(reply);
}

}  // namespace

ControlReply engage_global_stop(SyncContext state, std::optional<std::string> reason) {
  return ask_and_keep(std::move(state), StopCall::engage, std::move(reason), true);
}

ControlReply clear_global_stop(SyncContext state) {
  return ask_and_keep(std::move(state), StopCall::clear, std::nullopt, false);
}

ControlReply read_global_stop(SyncContext state) {
  return ask_and_keep(std::move(state), StopCall::read, std::nullopt, std::nullopt);
}

ControlReply relay_local_stop(SyncContext state, std::optional<std::string> reason) {
  return call_centre(std::move(state), StopCall::relay_local, std::move(reason));
}

}  // namespace kiv::local
