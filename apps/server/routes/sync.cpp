/*
 * Hands push and pull to the sync engine along with the bearer hash, and reads the sync state
 * through the store for a session already checked. Each result is then mapped to its reply record.
 */
#include "server/routes/sync.hpp"

#include <algorithm>

#include "kiv-store/run.hpp"
#include "kiv-store/sync.hpp"
#include "kiv-sync/pulled.hpp"
#include "kiv-sync/sync_state.hpp"

namespace kiv::server {

Answer accept_push(CentreState state, Bearer bearer, sync::PushRequest body) {
  auto pushed = co_await state.sync_engine.push(*state.db, bearer.hash, body.events);
  // Runs only after a successful push and only when a hook is set; the reply waits for it to
  // finish.
  if (pushed && state.push_committed) co_await state.push_committed();
  // The accepted events reach the live sessions through the notice the push committed.
  co_return answer(std::move(pushed), [](const store::PushOutcome& o) {
    return sync::PushResponse{o.accepted, o.duplicates, o.next_seq};
  });
}

Answer serve_pull(CentreState state, Bearer bearer, sync::PullQuery query) {
  // A missing, zero or negative cursor becomes 0, while 42 stays 42. The dereference is reached
  // only when a value is present, since value_or(0) is otherwise 0.
  const std::int64_t since = query.since.value_or(0) > 0 ? *query.since : 0;
  auto pulled = co_await state.sync_engine.pull(*state.db, bearer.hash, since, query.limit);
  co_return answer(std::move(pulled), [](store::PullOutcome o) {
    return sync::PulledPage{std::move(o.events), o.next_seq, o.has_more, core::now_utc()};
  });
}

Answer report_sync_state(CentreState state, Session session) {
  const auto device_id = session.device_id;
  const auto user_id = session.user_id;
  auto read = co_await store::read(
      *state.db, [&](pqxx::transaction_base& tx) { return store::read_sync_state(tx, device_id, user_id); });
  co_return answer(std::move(read), [&](const store::SyncState& s) {
    // The difference is floored at 0: a mark of 120 and a cursor of 100 give 20, a cursor of 130
    // gives 0 instead of -10.
    return sync::SyncStateResponse{device_id, s.device_cursor, s.user_high_water,
                                   std::max<std::int64_t>(s.user_high_water - s.device_cursor, 0),
                                   core::now_utc()};
  });
}

}  // namespace kiv::server
