#include "server/routes/sync.hpp"

// g++ 12 reports the frame deallocation of some Asio coroutines as mismatched (a known false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "http/body.hpp"
#include "json/api.hpp"
#include "json/body.hpp"
#include "kiv-store/run.hpp"
#include "kiv-sync/bodies.hpp"
#include "kiv-sync/sync_state.hpp"
#include "server/session_check.hpp"

namespace kiv::server {
namespace {

namespace asio = boost::asio;

// A database failure before the engine ran (no connection) as the shared error.
core::ErrorKind executor_failure(const pg::Error& e) {
  return store::engine_store_error(store::StoreError::from_database(e));
}

template <class T>
std::expected<T, core::ErrorKind> flatten(std::expected<std::expected<T, core::ErrorKind>, pg::Error> out) {
  if (!out) return std::unexpected(executor_failure(out.error()));
  return std::move(*out);
}

http::Response error_answer(const core::ErrorKind& e) { return CentreApiError::from_error_kind(e).into_response(); }

}  // namespace

store::SyncEngine sync_engine(const CentreState&) {
  return store::SyncEngine{.max_payload_bytes = kEventPayloadLimitBytes, .max_batch_events = kPushBatchLimit};
}

void publish_events(const CentreState& state, const core::Uuid& user_id, const std::vector<sync::SyncEvent>& events) {
  if (!state.live) return;
  for (const auto& event : events) state.live->send(LiveUpdate{user_id, LiveEvent{event}});
}

asio::awaitable<http::Response> accept_push(CentreState state, http::Request& req) {
  if (auto read = co_await http::read_json_body(req); !read) co_return std::move(read.error());
  auto body = json::from_text<sync::PushRequest>(req.body);
  if (!body) co_return http::refusal_response(json::body_refusal(body.error()));
  auto session = co_await authenticate(state, req);
  if (!session) co_return session.error().into_response();

  auto engine = sync_engine(state);
  auto events = std::move(body->events);
  const auto& who = *session;
  auto outcome = flatten(co_await state.db->run(
      [&engine, &who, &events](pqxx::connection& c) { return engine.push(c, who, events); }));
  if (!outcome) co_return error_answer(outcome.error());

  publish_events(state, who.user_id, outcome->events);
  if (outcome->accepted > 0) {
    json::Value detail = {{"accepted", outcome->accepted}, {"duplicates", outcome->duplicates},
                          {"next_seq", outcome->next_seq}};
    co_await write_audit_log(state, who.user_id, who.device_id, "sync.push", std::move(detail));
  }
  co_return http::Response::json(json::to_text(
      sync::PushResponse{outcome->accepted, outcome->duplicates, outcome->next_seq}));
}

asio::awaitable<http::Response> serve_pull(CentreState state, http::Request& req) {
  auto query = json::read_query<sync::PullQuery>(req.query);
  if (!query) co_return http::refusal_response(query.error());
  auto session = co_await authenticate(state, req);
  if (!session) co_return session.error().into_response();

  auto engine = sync_engine(state);
  std::int64_t since = query->since.value_or(0) > 0 ? *query->since : 0;
  auto limit = query->limit;
  const auto& who = *session;
  auto outcome = flatten(co_await state.db->run(
      [&engine, &who, since, limit](pqxx::connection& c) { return engine.pull(c, who, since, limit); }));
  if (!outcome) co_return error_answer(outcome.error());
  sync::PullResponse reply{std::move(outcome->events), outcome->next_seq, outcome->has_more, core::now_utc()};
  co_return http::Response::json(json::to_text(reply));
}

asio::awaitable<http::Response> report_sync_state(CentreState state, http::Request& req) {
  auto session = co_await authenticate(state, req);
  if (!session) co_return session.error().into_response();
  const auto& who = *session;
  auto cursor = co_await store::run(*state.db, [&who](pqxx::connection& c) {
    return store::read_device_cursor(c, who.device_id);
  });
  if (!cursor) co_return CentreApiError::from_store_error(cursor.error()).into_response();
  auto engine = sync_engine(state);
  auto mark = flatten(co_await state.db->run(
      [&engine, &who](pqxx::connection& c) { return engine.high_water(c, who.user_id); }));
  if (!mark) co_return error_answer(mark.error());
  sync::SyncStateResponse reply;
  reply.device_id = who.device_id;
  reply.device_cursor = cursor->value_or(0);
  reply.user_high_water = *mark;
  reply.server_time = core::now_utc();
  reply.behind_by = std::max<std::int64_t>(reply.user_high_water - reply.device_cursor, 0);
  co_return http::Response::json(json::to_text(reply));
}

}  // namespace kiv::server
