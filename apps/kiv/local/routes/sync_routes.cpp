// POST /v1/sync and GET /v1/devices.

#include "kiv-api/centre_reply.hpp"
#include "local/base/error.hpp"
#include "local/routes/handlers.hpp"
#include "local/sync/sync.hpp"

namespace kiv::local {

Answer sync_with_centre(LocalState state) {
  co_return respond(co_await sync_now(std::move(state)));
}

namespace {

// Takes the state by reference, which holds because show_devices keeps its own copy in its frame
// while it awaits this. The session comes first, since it supplies both the server to contact and
// the token to present.
boost::asio::awaitable<core::Result<sync::DeviceListResponse>> fetch_devices(const LocalState& state) {
  auto session = state.files->require_session();
  if (!session) co_return core::fail(std::move(session.error()));
  auto client = state.centre_at(session->server);
  if (!client) co_return core::fail(std::move(client.error()));
  co_return co_await (*client)->devices(session->token);
}

}  // namespace

Answer show_devices(LocalState state) {
  auto list = co_await fetch_devices(state);
  // A missing session, a client that cannot be made and a failed request are all answered through
  // the same error mapping.
  if (!list) co_return LocalApiError::from_error(list.error()).into_response();
  co_return http::Response::json(api::device_list_reply(*list));
}

}  // namespace kiv::local
