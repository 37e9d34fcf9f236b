#include "local/sync/sync.hpp"

#include <algorithm>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include "local/sync/log_restart.hpp"
#include "local/sync/stop_state.hpp"
#include "log/log.hpp"
#include "replica/db.hpp"
#include "replica/events.hpp"

namespace kiv::local {

namespace asio = boost::asio;

namespace {

// The cursor after a page: its last event's seq, or past an empty page the larger of since and
// next_seq. A page that says there is more without moving past `since` would never end the paging.
core::Result<std::int64_t> cursor_after(const sync::PullResponse& page, std::int64_t since) {
  const std::int64_t next = page.events.empty() ? std::max(since, page.next_seq) : page.events.back().seq;
  if (page.has_more && next <= since) {
    return core::fail(
        core::Error::format("the centre reported more events after {} but sent none beyond it", since)
            .context("could not pull the centre's log"));
  }
  return next;
}

// One page applied to the replica with the cursor that covers it, in one transaction on the lane of the
// centre's events. A page cut short by a failing event keeps the cursor after the last event applied:
// a page follows on from the cursor it was pulled after. Only while that cursor holds: a saved cursor
// below it was set back meanwhile (a log pulled again from the start), and what this page says of the
// seqs up to `after` no longer counts.
asio::awaitable<core::Status> apply_page(const LocalState& state, const std::vector<sync::SyncEvent>& events,
                                         std::int64_t after, std::int64_t cursor) {
  co_return co_await on_centre_events(state, [&](sqlite::Connection& db) -> core::Status {
    return replica::apply_remote_events(
        db, events,
        [&](std::int64_t saved, std::span<const sync::SyncEvent> applied) -> std::optional<std::int64_t> {
          if (saved < after) return std::nullopt;
          if (applied.size() == events.size()) return cursor;
          if (applied.empty()) return std::nullopt;
          return applied.back().seq;
        });
  });
}

}  // namespace

asio::awaitable<void> read_stop_state(const LocalState& state, centre::Centre& client,
                                      std::string_view token) {
  if (auto stop = co_await refresh_stop(state, client, token); !stop)
    log::get("kiv::local")->debug("stop state not read error={}", stop.error().joined());
}

asio::awaitable<core::Result<PulledEvents>> pull_events(centre::Centre& client, std::string_view token,
                                                        std::int64_t cursor) {
  PulledEvents out;
  std::int64_t since = cursor;
  while (true) {
    auto page = co_await client.pull(token, since, kPullPageSize);
    if (!page) co_return core::fail(std::move(page.error()));
    auto next = cursor_after(*page, since);
    if (!next) co_return core::fail(std::move(next.error()));
    since = *next;
    for (auto& e : page->events) out.events.push_back(std::move(e));
    if (!page->has_more) break;
  }
  out.cursor = since;
  co_return out;
}

asio::awaitable<core::Result<std::int64_t>> saved_cursor(const LocalState& state) {
  co_return co_await on_replica(state, [](sqlite::Connection& db) { return replica::load_cursor(db); });
}

asio::awaitable<core::Result<PulledCount>> pull_and_apply(const LocalState& state, centre::Centre& client,
                                                          std::string_view token, std::int64_t cursor,
                                                          BeforeApply before_apply) {
  using namespace asio::experimental::awaitable_operators;
  PulledCount out{0, cursor};
  auto page = co_await client.pull(token, cursor, kPullPageSize);
  while (true) {
    if (!page) co_return core::fail(std::move(page.error()));
    auto next = cursor_after(*page, out.cursor);
    if (!next) co_return core::fail(std::move(next.error()));
    const std::vector<sync::SyncEvent> events = std::move(page->events);
    const bool more = page->has_more;
    if (before_apply) before_apply(events);
    out.events += events.size();
    if (!more) {
      if (auto applied = co_await apply_page(state, events, out.cursor, *next); !applied)
        co_return core::fail(std::move(applied.error()));
      out.cursor = *next;
      co_return out;
    }
    // The next page comes while this one is applied.
    auto applying = apply_page(state, events, out.cursor, *next);
    auto fetching = client.pull(token, *next, kPullPageSize);
    auto [applied, fetched] = co_await (std::move(applying) && std::move(fetching));
    if (!applied) co_return core::fail(std::move(applied.error()));
    out.cursor = *next;
    page = std::move(fetched);
  }
}

asio::awaitable<core::Result<PulledFromSaved>> pull_after_saved_cursor(const LocalState& state,
                                                                       centre::Centre& client,
                                                                       std::string_view token,
                                                                       std::optional<std::string> server,
                                                                       BeforeApply before_apply) {
  PulledFromSaved out;
  auto cursor = co_await saved_cursor(state);
  if (!cursor) co_return core::fail(std::move(cursor.error()));
  out.from = *cursor;
  auto pulled = co_await pull_and_apply(state, client, token, out.from, before_apply);
  if (!pulled) co_return core::fail(std::move(pulled.error()));
  out.pulled = *pulled;
  if (pulled->events > 0 || out.from <= 0) co_return out;

  // Nothing after the cursor: nothing new, or a log that ends below it.
  auto mark = co_await client.sync_state(token);
  if (!mark) {
    log::get("kiv::local")->debug("sync state not read error={}", mark.error().joined());
    co_return out;
  }
  if (!log_started_again(out.from, mark->user_high_water)) co_return out;
  auto start =
      co_await restart_if_log_started_again(state, std::move(server), out.from, mark->user_high_water);
  if (!start) co_return core::fail(std::move(start.error()));
  out.restart = std::move(start->restart);
  auto again = co_await pull_and_apply(state, client, token, start->cursor, before_apply);
  if (!again) co_return core::fail(std::move(again.error()));
  out.pulled.events += again->events;
  out.pulled.cursor = again->cursor;
  co_return out;
}

asio::awaitable<core::Result<api::SyncNowResponse>> sync_now(LocalState state) {
  auto session = state.files->require_session();
  if (!session) co_return core::fail(std::move(session.error()));
  auto client = state.centre_at(session->server);
  if (!client) co_return core::fail(std::move(client.error()));

  auto pushed = co_await sync_push(state, **client, session->token, true);
  if (!pushed) co_return core::fail(std::move(pushed.error()));

  auto pulled = co_await pull_after_saved_cursor(state, **client, session->token, session->server);
  if (!pulled) co_return core::fail(std::move(pulled.error()));
  co_await read_stop_state(state, **client, session->token);

  state.record_sync(pushed->error);
  api::SyncNowResponse reply;
  reply.pushed = pushed->pushed;
  reply.pulled = pulled->pulled.events;
  reply.cursor = pulled->pulled.cursor;
  reply.error = std::move(pushed->error);
  co_return reply;
}

}  // namespace kiv::local
