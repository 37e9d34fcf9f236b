/*
 * Turns a missing session or an unusable centre address into a report with nothing pushed, so that
 * only sync_push can fail the call.
 */
#include "local/sync/push.hpp"

#include "local/sync/outbox_push.hpp"

namespace kiv::local {

boost::asio::awaitable<core::Result<PushReport>> push_outbox_now(SyncContext state) {
  auto session = state.files->require_session();
  if (!session) co_return PushReport{0, session.error().joined()};
  auto client = state.centre_at(session->server);
  if (!client) co_return PushReport{0, client.error().joined()};
  co_return co_await sync_push(state, **client, session->token);
}

}  // namespace kiv::local
