#include "local/sync/push.hpp"

#include "local/sync/outbox_push.hpp"

namespace kiv::local {

boost::asio::awaitable<core::Result<PushOutcome>> push_outbox_now(SyncContext state) {
  auto loaded = state.files->session();
  if (!loaded) co_return PushOutcome{0, loaded.error().joined()};
  auto session = home::check_session_expiry(std::move(*loaded));
  if (!session) co_return PushOutcome{0, session.error().joined()};
  if (!*session) co_return PushOutcome{0, std::string(home::kNotLoggedIn)};

  auto client = state.centre_at((*session)->server);
  if (!client) co_return PushOutcome{0, client.error().joined()};
  co_return co_await sync_push(state, **client, (*session)->token);
}

}  // namespace kiv::local
