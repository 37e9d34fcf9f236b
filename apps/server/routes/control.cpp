#include "server/routes/control.hpp"

// g++ 12 reports the frame deallocation of some Asio coroutines as mismatched (a known false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "http/body.hpp"
#include "json/api.hpp"
#include "json/body.hpp"
#include "kiv-store/control.hpp"
#include "kiv-store/run.hpp"
#include "server/session_check.hpp"

namespace kiv::server {
namespace {

namespace asio = boost::asio;

using StateResult = std::expected<sync::ControlStateResponse, CentreApiError>;

StateResult stored_state(const store::StoreResult<store::ControlState>& row) {
  if (!row) return std::unexpected(CentreApiError::from_store_error(row.error()));
  return sync::ControlStateResponse{row->global_stop, row->reason, row->updated_at};
}

json::Value stop_detail(const std::optional<std::string>& reason) {
  json::Value detail = json::Value::object();
  detail["reason"] = reason ? json::Value(*reason) : json::Value(nullptr);
  return detail;
}

// Stored first, then sent to the live sessions; a send without subscribers is dropped.
void announce(const CentreState& state, const core::Uuid& user_id, bool active, std::optional<std::string> reason) {
  if (!state.live) return;
  LiveUpdate update{user_id, LiveStop{sync::StopScope::Global, active, std::move(reason)}};
  state.live->send(std::move(update));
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

asio::awaitable<http::Response> report_control_state(CentreState state, http::Request& req) {
  auto session = co_await authenticate(state, req);
  if (!session) co_return session.error().into_response();
  auto row = co_await store::run(*state.db, [](pqxx::connection& c) { return store::read_control_state(c); });
  co_return control_state_response(stored_state(row));
}

asio::awaitable<http::Response> request_stop(CentreState state, http::Request& req) {
  if (auto read = co_await http::read_json_body(req); !read) co_return std::move(read.error());
  auto body = json::from_text<sync::ControlStopRequest>(req.body);
  if (!body) co_return http::refusal_response(json::body_refusal(body.error()));
  auto session = co_await authenticate(state, req);
  if (!session) co_return session.error().into_response();

  if (body->scope == sync::StopScope::Local) {
    auto row = co_await store::run(*state.db, [](pqxx::connection& c) { return store::read_control_state(c); });
    auto reply = stored_state(row);
    if (reply) {
      reply->reason = std::string(kLocalStopReason);
      reply->updated_at = core::now_utc();
    }
    co_return control_state_response(reply);
  }

  std::optional<std::string> reason;
  if (body->reason) reason = cut_stop_reason(*body->reason);
  auto device_id = std::optional<core::Uuid>(session->device_id);
  auto row = co_await store::run(*state.db, [&reason, &device_id](pqxx::connection& c) {
    return store::set_global_stop(c, true, reason, device_id);
  });
  auto reply = stored_state(row);
  if (!reply) co_return control_state_response(reply);
  announce(state, session->user_id, true, reply->reason);
  co_await write_audit_log(state, session->user_id, session->device_id, "control.global_stop", stop_detail(reply->reason));
  co_return control_state_response(reply);
}

asio::awaitable<http::Response> lift_global_stop(CentreState state, http::Request& req) {
  auto session = co_await authenticate(state, req);
  if (!session) co_return session.error().into_response();
  auto device_id = std::optional<core::Uuid>(session->device_id);
  auto row = co_await store::run(*state.db, [&device_id](pqxx::connection& c) {
    return store::set_global_stop(c, false, std::nullopt, device_id);
  });
  auto reply = stored_state(row);
  if (!reply) co_return control_state_response(reply);
  announce(state, session->user_id, false, std::nullopt);
  co_await write_audit_log(state, session->user_id, session->device_id, "control.global_stop_cleared",
                           json::Value::object());
  co_return control_state_response(reply);
}

}  // namespace kiv::server
