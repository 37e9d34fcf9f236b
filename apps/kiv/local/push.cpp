/*
 * Pushes one outbox batch with the session saved in the home directory, opening the replica itself
 * instead of going through its workers. Session and centre problems come back inside the outcome,
 * while replica problems fail the whole result. Events leave the outbox only after the centre has
 * answered, so a failed exchange keeps them queued.
 */
#include "local/push.hpp"

#include "home/session.hpp"
#include "replica/db.hpp"
#include "replica/outbox.hpp"

namespace kiv::local {

boost::asio::awaitable<core::Result<PushOutcome>> push_outbox_now(LocalState state) {
  auto loaded = home::load_session(state.home);
  if (!loaded) co_return PushOutcome{0, loaded.error().joined()};
  auto session = home::check_session_expiry(std::move(*loaded));
  if (!session) co_return PushOutcome{0, session.error().joined()};
  // The check can succeed and still hold no session, which is reported as not logged in.
  if (!*session) co_return PushOutcome{0, std::string(home::kNotLoggedIn)};

  auto client = state.centre->client((*session)->server);
  if (!client) co_return PushOutcome{0, client.error().joined()};

  // The inner block closes this connection before the network wait; the removal opens its own.
  sync::PushRequest batch;
  {
    auto db = replica::open_local_db(replica::db_path(state.home));
    if (!db) co_return core::fail(std::move(db.error()));
    auto queued = replica::drain_outbox(*db, static_cast<std::int64_t>(sync::kDevicePushBatch));
    if (!queued) co_return core::fail(std::move(queued.error()));
    batch.events = std::move(*queued);
  }
  if (batch.events.empty()) co_return PushOutcome{};

  std::vector<core::Uuid> sent;
  sent.reserve(batch.events.size());
  for (const auto& e : batch.events) sent.push_back(e.event_id);
  auto answer = co_await (*client)->push((*session)->token, std::move(batch));
  if (!answer) co_return PushOutcome{0, answer.error().joined()};

  auto db = replica::open_local_db(replica::db_path(state.home));
  if (!db) co_return core::fail(std::move(db.error()));
  // Stops at the first failure, leaving the ids after it queued to be sent again.
  for (const auto& id : sent) {
    if (auto removed = replica::remove_outbox_event(*db, id); !removed) co_return core::fail(std::move(removed.error()));
  }
  co_return PushOutcome{answer->accepted, std::nullopt};
}

}  // namespace kiv::local
