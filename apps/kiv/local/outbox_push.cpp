/*
 * Moves queued events from the replica to the centre in three steps: read a batch, push it, then
 * remove what was sent. The replica is used only in the first and last step, so no replica call
 * spans the exchange. The result of each exchange is also recorded in the state.
 */
#include "local/outbox_push.hpp"

#include "replica/outbox.hpp"

namespace kiv::local {

namespace asio = boost::asio;

asio::awaitable<core::Result<PushOutcome>> sync_push(const LocalState& state, centre::CentreApi& client,
                                                     std::string_view token) {
  sync::PushRequest batch;
  auto queued = co_await on_replica(state, [](sqlite::Connection& db) {
    return replica::read_outbox(db, static_cast<std::int64_t>(sync::kDevicePushBatch));
  });
  if (!queued) co_return core::fail(std::move(queued.error()));
  batch.events = std::move(*queued);
  // Returns before record_push, so an empty outbox leaves the last recorded push result as it was.
  if (batch.events.empty()) co_return PushOutcome{};

  // Taken now because the batch is moved into the push below.
  std::vector<core::Uuid> sent;
  sent.reserve(batch.events.size());
  for (const auto& e : batch.events) sent.push_back(e.event_id);
  auto answer = co_await client.push(token, std::move(batch));
  if (!answer) {
    state.record_push(answer.error().joined());
    co_return PushOutcome{0, answer.error().joined()};
  }
  state.record_push(std::nullopt);

  // Events queued during the exchange are not in sent, so they stay for a later push.
  auto removed = co_await on_replica_write(state, [&](sqlite::Connection& db) -> core::Status {
    for (const auto& id : sent) {
      if (auto done = replica::remove_outbox_event(db, id); !done) return done;
    }
    return {};
  });
  if (!removed) co_return core::fail(std::move(removed.error()));
  co_return PushOutcome{answer->accepted, std::nullopt};
}

}  // namespace kiv::local
