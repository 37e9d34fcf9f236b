#include "local/sync/sync.hpp"

#include <algorithm>
#include <atomic>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <iterator>

#include "local/sync/log_restart.hpp"
#include "local/sync/stop_state.hpp"
#include "log/log.hpp"
#include "replica/bulk_indexes.hpp"
#include "replica/centre_events_db.hpp"
#include "replica/db.hpp"
#include "replica/errors.hpp"
#include "replica/events.hpp"
#include "sqlite/transaction.hpp"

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

// Pages gathered for one commit: their events in order, the cursor the first was pulled after, the one
// after the last, whether the centre has more, and the kept text of their payloads.
struct Gathered {
  std::vector<sync::SyncEvent> events;
  std::int64_t after = 0;
  std::int64_t cursor = 0;
  bool more = true;
  std::size_t bytes = 0;
};

// The page after `after`, as a gathering of its own; `before_apply` sees its events first.
asio::awaitable<core::Result<Gathered>> pull_page(centre_client::Centre& client, std::string_view token,
                                                  std::int64_t after, const BeforeApply& before_apply) {
  auto page = co_await client.pull(token, after, sync::kDevicePullPage);
  if (!page) co_return core::fail(std::move(page.error()));
  auto next = cursor_after(*page, after);
  if (!next) co_return core::fail(std::move(next.error()));
  if (before_apply) before_apply(page->events);
  Gathered out{std::move(page->events), after, *next, page->has_more, 0};
  for (const auto& e : out.events) out.bytes += e.payload.kept_text().size();
  co_return out;
}

// Whether `page` goes into the same commit as `gathered`: the first page always does, a later one only
// within replica::kMaxCommitEvents and replica::kMaxCommitBytes.
bool joins(const Gathered& gathered, const Gathered& page) {
  return gathered.events.empty() ||
         (gathered.events.size() + page.events.size() <= replica::kMaxCommitEvents &&
          gathered.bytes + page.bytes <= replica::kMaxCommitBytes);
}

// `page`, pulled after `gathered.cursor`, added to it.
void add_page(Gathered& gathered, Gathered page) {
  gathered.cursor = page.cursor;
  gathered.more = page.more;
  gathered.bytes += page.bytes;
  gathered.events.insert(gathered.events.end(), std::make_move_iterator(page.events.begin()),
                         std::make_move_iterator(page.events.end()));
}

// The events kept as not applied by a build of another version, tried again before a pull: the service
// log tells of each.
asio::awaitable<core::Status> retry_not_applied(const SyncContext& state) {
  auto again =
      co_await on_centre_events(state, [](sqlite::Connection& db) { return replica::retry_not_applied(db); });
  if (!again) co_return core::fail(std::move(again.error()));
  auto log = log::get("kiv::local");
  for (const auto& e : again->applied) log->info("event applied on a later try seq={}", e.seq);
  for (const auto& e : again->still) log->warn("event still not applied seq={} reason={}", e.seq, e.reason);
  co_return core::Status{};
}

// Which log a pull after `cursor` fills: the count of the replica's log restarts, read with the saved
// cursor. None when the saved cursor lies below `cursor` already: the log was set aside since `cursor`
// was read, and the pull goes on in a log that is no longer there.
asio::awaitable<core::Result<std::optional<std::int64_t>>> log_pulled(const SyncContext& state,
                                                                      std::int64_t cursor) {
  co_return co_await on_centre_events(
      state, [&](sqlite::Connection& db) -> core::Result<std::optional<std::int64_t>> {
        auto tx = sqlite::Transaction::begin(db, sqlite::Behavior::Deferred);
        if (!tx) return core::fail(replica::db_error("could not start local transaction", tx.error()));
        auto saved = replica::load_cursor(db);
        if (!saved) return core::fail(std::move(saved.error()));
        auto log = replica::log_generation(db);
        if (!log) return core::fail(std::move(log.error()));
        if (*saved < cursor) return std::nullopt;
        return *log;
      });
}

// Gathered pages applied to the replica with the cursor that covers them, in one transaction on the
// lane of the centre's events. A batch cut short by a fault keeps the cursor after the last event
// applied: the pages follow on from the cursor they were pulled after. The replica keeps the larger of
// that and the saved cursor, and only while it holds the log the pull began in (`log`): once that log
// was set aside (it is pulled again from the start), what these pages say of the seqs no longer counts.
asio::awaitable<core::Result<replica::AppliedBatch>> apply_gathered(const SyncContext& state,
                                                                    const Gathered& gathered,
                                                                    std::optional<std::int64_t> log) {
  co_return co_await on_centre_events(
      state, [&](sqlite::Connection& db) -> core::Result<replica::AppliedBatch> {
        return replica::apply_remote_events(
            db, gathered.events,
            [&](std::int64_t,
                std::span<const sync::SyncEvent> applied) -> core::Result<std::optional<std::int64_t>> {
              auto now = replica::log_generation(db);
              if (!now) return core::fail(std::move(now.error()));
              if (log != *now) return std::nullopt;
              if (applied.size() == gathered.events.size()) return gathered.cursor;
              if (applied.empty()) return std::nullopt;
              return applied.back().seq;
            });
      });
}

// A catch-up at least this far behind may apply with the bulk indexes set aside.
constexpr std::int64_t kBulkCatchUpEvents = 50000;

// Whether a catch-up after `cursor` is far behind: the centre's high-water mark lies kBulkCatchUpEvents or
// more past it, and no fewer events than the replica's log holds (building the indexes again reads all
// of it). A mark or count that cannot be read says no.
asio::awaitable<bool> far_behind(const SyncContext& state, centre_client::Centre& client,
                                 std::string_view token, std::int64_t cursor) {
  auto mark = co_await client.sync_state(token);
  if (!mark) co_return false;
  const std::int64_t to_go = mark->user_high_water - cursor;
  if (to_go < kBulkCatchUpEvents) co_return false;
  auto held = co_await on_replica(state, [](sqlite::Connection& db) { return replica::count_events(db); });
  co_return held.has_value() && to_go >= *held;
}

// Sets the bulk indexes aside for a catch-up far behind, counted in the replica's bulk_catch_ups; a
// failure is logged and the catch-up goes on with them.
asio::awaitable<bool> enter_bulk_catch_up(const SyncContext& state) {
  ++state.replica->bulk_catch_ups();
  auto aside = co_await on_centre_events(
      state, [](sqlite::Connection& db) { return replica::set_bulk_indexes_aside(db); });
  if (!aside) {
    --state.replica->bulk_catch_ups();
    log::get("kiv::local")->warn("catch-up with its indexes: {}", aside.error().joined());
    co_return false;
  }
  log::get("kiv::local")->info("catch-up far behind: the bulk indexes are set aside until it ends");
  co_return true;
}

// The bulk indexes built again when they are aside and no catch-up of this process still needs them so.
asio::awaitable<core::Status> rebuild_after_catch_up(const SyncContext& state) {
  if (state.replica->bulk_catch_ups() > 0) co_return core::Status{};
  co_return co_await on_centre_events(state, [](sqlite::Connection& db) -> core::Status {
    auto aside = replica::bulk_indexes_aside(db);
    if (!aside) return core::fail(std::move(aside.error()));
    if (!*aside) return {};
    log::get("kiv::local")->info("building the bulk indexes again");
    return replica::rebuild_bulk_indexes(db);
  });
}

asio::awaitable<core::Result<PulledCount>> pull_pages(const SyncContext& state, centre_client::Centre& client,
                                                      std::string_view token, std::int64_t cursor,
                                                      const BeforeApply& before_apply, bool& bulk) {
  using namespace asio::experimental::awaitable_operators;
  PulledCount out{0, cursor, {}};
  auto done = [&out](const Gathered& gathered, replica::AppliedBatch& applied) {
    log_not_applied(applied.not_applied);
    for (auto& e : applied.not_applied) out.not_applied.push_back(std::move(e));
    out.events += gathered.events.size();
    out.cursor = gathered.cursor;
  };
  if (auto tried = co_await retry_not_applied(state); !tried) co_return core::fail(std::move(tried.error()));
  auto log = co_await log_pulled(state, cursor);
  if (!log) co_return core::fail(std::move(log.error()));
  auto first = co_await pull_page(client, token, cursor, before_apply);
  if (!first) co_return core::fail(std::move(first.error()));
  Gathered batch = std::move(*first);
  if (batch.more && co_await far_behind(state, client, token, cursor))
    bulk = co_await enter_bulk_catch_up(state);
  std::optional<Gathered> carried;  // a page pulled that did not join the commit it was gathered for
  while (true) {
    if (!batch.more) {
      auto applied = co_await apply_gathered(state, batch, *log);
      if (!applied) co_return core::fail(std::move(applied.error()));
      done(batch, *applied);
      co_return out;
    }
    // While one batch is applied, the pages that follow are gathered for the next commit, until the
    // apply ends or they reach kMaxCommitEvents or kMaxCommitBytes; a page that would pass either
    // begins the commit after it.
    Gathered next{{}, batch.cursor, batch.cursor, true, 0};
    if (carried) {
      next = std::move(*carried);
      carried.reset();
    }
    std::atomic<bool> applying = true;
    auto apply = [&]() -> asio::awaitable<core::Result<replica::AppliedBatch>> {
      auto applied = co_await apply_gathered(state, batch, *log);
      applying = false;
      co_return applied;
    };
    auto gather = [&]() -> asio::awaitable<core::Status> {
      while (next.more && (next.events.empty() || applying) &&
             next.events.size() < replica::kMaxCommitEvents && next.bytes < replica::kMaxCommitBytes) {
        auto page = co_await pull_page(client, token, next.cursor, before_apply);
        if (!page) co_return core::fail(std::move(page.error()));
        if (!joins(next, *page)) {
          carried = std::move(*page);
          break;
        }
        add_page(next, std::move(*page));
      }
      co_return core::Status{};
    };
    auto [applied, gathered] = co_await (apply() && gather());
    if (!applied) co_return core::fail(std::move(applied.error()));
    done(batch, *applied);
    batch = std::move(next);
    if (!gathered) {
      // The pages before the failed one are applied all the same.
      if (!batch.events.empty() || batch.cursor != batch.after) {
        auto kept = co_await apply_gathered(state, batch, *log);
        if (!kept) co_return core::fail(std::move(kept.error()));
        done(batch, *kept);
      }
      co_return core::fail(std::move(gathered.error()));
    }
  }
}

}  // namespace

void log_not_applied(const std::vector<replica::NotApplied>& events) {
  if (events.empty()) return;
  auto log = log::get("kiv::local");
  for (const auto& e : events) log->warn("event not applied seq={} reason={}", e.seq, e.reason);
}

asio::awaitable<void> read_stop_state(const SyncContext& state, centre_client::Centre& client,
                                      std::string_view token) {
  if (auto stop = co_await refresh_stop(state, client, token); !stop)
    log::get("kiv::local")->debug("stop state not read error={}", stop.error().joined());
}

asio::awaitable<core::Result<std::int64_t>> saved_cursor(const SyncContext& state) {
  co_return co_await on_replica(state, [](sqlite::Connection& db) { return replica::load_cursor(db); });
}

asio::awaitable<core::Result<PulledCount>> pull_and_apply(const SyncContext& state,
                                                          centre_client::Centre& client,
                                                          std::string_view token, std::int64_t cursor,
                                                          BeforeApply before_apply) {
  bool bulk = false;
  auto pulled = co_await pull_pages(state, client, token, cursor, before_apply, bulk);
  if (bulk) --state.replica->bulk_catch_ups();
  auto rebuilt = co_await rebuild_after_catch_up(state);
  if (!rebuilt) {
    if (pulled) co_return core::fail(std::move(rebuilt.error()));
    log::get("kiv::local")->warn("{}", rebuilt.error().joined());
  }
  co_return pulled;
}

asio::awaitable<core::Result<PulledFromSaved>> pull_after_saved_cursor(const SyncContext& state,
                                                                       centre_client::Centre& client,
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
  for (auto& e : again->not_applied) out.pulled.not_applied.push_back(std::move(e));
  co_return out;
}

asio::awaitable<core::Result<api::SyncNowResponse>> sync_now(SyncContext state) {
  auto session = state.files->require_session();
  if (!session) co_return core::fail(std::move(session.error()));
  auto client = state.centre_at(session->server);
  if (!client) co_return core::fail(std::move(client.error()));

  // First: a push or a pull that fails does not hide the stop.
  co_await read_stop_state(state, **client, session->token);

  auto pushed = co_await sync_push(state, **client, session->token, PushScope::Drain);
  if (!pushed) co_return core::fail(std::move(pushed.error()));

  auto pulled = co_await pull_after_saved_cursor(state, **client, session->token, session->server);
  if (!pulled) co_return core::fail(std::move(pulled.error()));

  state.record_sync(pushed->error);
  api::SyncNowResponse reply;
  reply.pushed = pushed->pushed;
  reply.pulled = pulled->pulled.events;
  reply.cursor = pulled->pulled.cursor;
  reply.error = std::move(pushed->error);
  co_return reply;
}

}  // namespace kiv::local
