#include "local/sync.hpp"

#include <algorithm>

#include "replica/db.hpp"
#include "replica/events.hpp"

namespace kiv::local {

namespace asio = boost::asio;

asio::awaitable<core::Result<PulledEvents>> pull_events(centre::CentreApi& client, std::string_view token,
                                                        std::int64_t cursor) {
  PulledEvents out;
  std::int64_t since = cursor;
  while (true) {
    auto page = co_await client.pull(token, since, kPullPageSize);
    if (!page) co_return core::fail(std::move(page.error()));
    const std::int64_t before = since;
    if (!page->events.empty()) {
      since = page->events.back().seq;
    } else {
      since = std::max(since, page->next_seq);
    }
    for (auto& e : page->events) out.events.push_back(std::move(e));
    if (!page->has_more) break;
    if (since <= before) {
      co_return core::fail(
          core::Error::format("the centre reported more events after {} but sent none beyond it", before)
              .context("could not pull the centre's log"));
    }
  }
  out.cursor = since;
  co_return out;
}

asio::awaitable<core::Result<std::int64_t>> saved_cursor(const LocalState& state) {
  co_return co_await on_replica(state, [](sqlite::Connection& db) { return replica::load_cursor(db); });
}

asio::awaitable<core::Result<PulledEvents>> pull_and_apply(const LocalState& state, centre::CentreApi& client,
                                                           std::string_view token, std::int64_t cursor) {
  auto pulled = co_await pull_events(client, token, cursor);
  if (!pulled) co_return core::fail(std::move(pulled.error()));
  auto applied = co_await on_centre_events(state, [&](sqlite::Connection& db) -> core::Status {
    if (auto done = replica::apply_remote_events(db, pulled->events); !done) return done;
    return replica::save_cursor(db, pulled->cursor);
  });
  if (!applied) co_return core::fail(std::move(applied.error()));
  co_return std::move(*pulled);
}

asio::awaitable<core::Result<api::SyncNowResponse>> sync_now(LocalState state) {
  auto session = state.files->require_session();
  if (!session) co_return core::fail(std::move(session.error()));
  auto client = state.centre->client(session->server);
  if (!client) co_return core::fail(std::move(client.error()));

  auto pushed = co_await sync_push(state, **client, session->token);
  if (!pushed) co_return core::fail(std::move(pushed.error()));

  auto cursor = co_await saved_cursor(state);
  if (!cursor) co_return core::fail(std::move(cursor.error()));
  auto pulled = co_await pull_and_apply(state, **client, session->token, *cursor);
  if (!pulled) co_return core::fail(std::move(pulled.error()));

  state.record_sync(pushed->error);
  api::SyncNowResponse reply;
  reply.pushed = pushed->pushed;
  reply.pulled = pulled->events.size();
  reply.cursor = pulled->cursor;
  reply.error = std::move(pushed->error);
  co_return reply;
}

}  // namespace kiv::local
