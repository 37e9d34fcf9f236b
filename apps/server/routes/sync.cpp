#include "server/routes/sync.hpp"

#include <algorithm>

#include "json/api.hpp"
#include "kiv-store/pulled.hpp"
#include "kiv-store/run.hpp"
#include "kiv-sync/sync_state.hpp"

namespace kiv::server {

store::SyncEngine sync_engine(const CentreState&) {
  return store::SyncEngine{.max_payload_bytes = sync::kMaxEventPayloadBytes,
                           .max_batch_events = kPushBatchLimit};
}

Answer accept_push(CentreState state, Bearer bearer, sync::PushRequest body) {
  const auto engine = sync_engine(state);
  auto pushed =
      co_await store::run_for_session(*state.db, bearer.hash, [&](pqxx::dbtransaction& tx, const Session& s) {
        return engine.push(tx, s, body.events, store::PushAudit::Write);
      });
  if (!pushed) co_return store_failure(pushed.error());
  if (!*pushed) co_return session_refusal();
  const auto& [session, result] = **pushed;
  if (!result) co_return sync_failure(result.error());
  if (!*result) co_return kind_failure(result->error());
  if (state.push_committed) co_await state.push_committed();
  // The accepted events reach the live sessions through the notice the push committed.
  const auto& outcome = **result;
  co_return http::Response::json(
      json::to_text(sync::PushResponse{outcome.accepted, outcome.duplicates, outcome.next_seq}));
}

Answer serve_pull(CentreState state, Bearer bearer, sync::PullQuery query) {
  const auto engine = sync_engine(state);
  const std::int64_t since = query.since.value_or(0) > 0 ? *query.since : 0;
  const auto limit = query.limit;
  const auto hash = bearer.hash;
  // The session check and the pull are one statement: its failure is answered as the check's.
  auto pulled = co_await engine.pull_for_token(*state.db, hash, since, limit);
  if (!pulled) co_return store_failure(pulled.error());
  if (!*pulled) co_return session_refusal();
  auto& result = (*pulled)->pulled;
  if (!result) co_return kind_failure(result.error());
  auto& outcome = *result;
  store::PulledPage reply{std::move(outcome.events), outcome.next_seq, outcome.has_more, core::now_utc()};
  co_return http::Response::json(json::to_text(reply));
}

Answer report_sync_state(CentreState state, Session session) {
  const auto device_id = session.device_id;
  const auto user_id = session.user_id;
  auto read = co_await store::read(
      *state.db, [&](pqxx::transaction_base& tx) { return store::read_sync_state(tx, device_id, user_id); });
  if (!read) co_return store_failure(read.error());
  if (!*read) co_return sync_failure(read->error());
  sync::SyncStateResponse reply;
  reply.device_id = device_id;
  reply.device_cursor = (*read)->device_cursor;
  reply.user_high_water = (*read)->user_high_water;
  reply.server_time = core::now_utc();
  reply.behind_by = std::max<std::int64_t>(reply.user_high_water - reply.device_cursor, 0);
  co_return http::Response::json(json::to_text(reply));
}

}  // namespace kiv::server
