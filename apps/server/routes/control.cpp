/*
 * Reads, sets and lifts the stop, each through one store call whose row state_response turns into
 * the reply. Setting and lifting globally share store_global_stop with opposite flags, while a
 * local stop takes the same read path as the plain report.
 */
#include "server/routes/control.hpp"

#include "kiv-core/text.hpp"
#include "kiv-store/control.hpp"
#include "kiv-store/run.hpp"

namespace kiv::server {
namespace {

sync::ControlStateResponse state_response(const store::ControlState& row) {
  return sync::ControlStateResponse{row.global_stop, row.reason, row.updated_at};
}

}  // namespace

std::string cut_stop_reason(std::string_view reason) {
  return std::string(core::first_chars(reason, kMaxStopReasonChars));
}

Answer report_control_state(CentreState state, Session) {
  auto row = co_await store::read(*state.db, store::read_control_state);
  co_return answer(std::move(row), state_response);
}

Answer request_stop(CentreState state, Session session, sync::ControlStopRequest body) {
  // Nothing is written here: global_stop keeps its stored value, so a local stop with no global
  // one on answers false. A failed read still fails the request.
  if (body.scope == sync::StopScope::Local) {
    auto row = co_await store::read(*state.db, store::read_control_state);
    co_return answer(std::move(row), [](const store::ControlState& stored) {
      auto reply = state_response(stored);
      reply.reason = std::string(kLocalStopReason);
      reply.updated_at = core::now_utc();
      return reply;
    });
  }

  std::optional<std::string> reason;
  if (body.reason) reason = cut_stop_reason(*body.reason);
  // The lambda borrows session and reason from this coroutine's frame, which outlives the awaited
  // run.
  auto row = co_await store::run(*state.db, [&](pqxx::dbtransaction& tx) {
    return store::store_global_stop(tx, session, true, reason);
  });
  // The live sessions hear of it through the notice stored with it.
  co_return answer(std::move(row), state_response);
}

Answer lift_global_stop(CentreState state, Session session) {
  auto row = co_await store::run(*state.db, [&](pqxx::dbtransaction& tx) {
    return store::store_global_stop(tx, session, false, std::nullopt);
  });
  co_return answer(std::move(row), state_response);
}

}  // namespace kiv::server
