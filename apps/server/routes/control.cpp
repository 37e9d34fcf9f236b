#include "server/routes/control.hpp"

#include "json/api.hpp"
#include "kiv-store/control.hpp"
#include "kiv-store/run.hpp"
#include "server/error.hpp"

namespace kiv::server {
namespace {

using StateResult = std::expected<sync::ControlStateResponse, CentreApiError>;

StateResult stored_state(const store::StoreResult<store::ControlState>& row) {
  if (!row) return std::unexpected(CentreApiError::from_store_error(row.error()));
  return sync::ControlStateResponse{row->global_stop, row->reason, row->updated_at};
}

}  // namespace

std::string cut_stop_reason(std::string_view reason) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < reason.size(); ++i) {
    if ((static_cast<unsigned char>(reason[i]) & 0xC0) == 0x80) continue;  // continuation byte
    if (chars == kMaxStopReasonChars) return std::string(reason.substr(0, i));
    ++chars;
  }
  return std::string(reason);
}

Answer report_control_state(CentreState state, Session) {
  auto row = co_await store::read(*state.db,
                                  [](pqxx::transaction_base& tx) { return store::read_control_state(tx); });
  co_return control_state_response(stored_state(row));
}

Answer request_stop(CentreState state, Session session, sync::ControlStopRequest body) {
  if (body.scope == sync::StopScope::Local) {
    auto row = co_await store::read(*state.db,
                                    [](pqxx::transaction_base& tx) { return store::read_control_state(tx); });
    auto reply = stored_state(row);
    if (reply) {
      reply->reason = std::string(kLocalStopReason);
      reply->updated_at = core::now_utc();
    }
    co_return control_state_response(reply);
  }

  std::optional<std::string> reason;
  if (body.reason) reason = cut_stop_reason(*body.reason);
  auto row = co_await store::run(*state.db, [&](pqxx::dbtransaction& tx) {
    return store::store_global_stop(tx, session, true, reason);
  });
  // The live sessions hear of it through the notice stored with it.
  co_return control_state_response(stored_state(row));
}

Answer lift_global_stop(CentreState state, Session session) {
  auto row = co_await store::run(*state.db, [&](pqxx::dbtransaction& tx) {
    return store::store_global_stop(tx, session, false, std::nullopt);
  });
  co_return control_state_response(stored_state(row));
}

}  // namespace kiv::server
