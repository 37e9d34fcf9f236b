/*
 * Synchronises the local replica with the centre: queued events are pushed, then the centre's log
 * is pulled from the saved cursor, applied and the new cursor saved. The database is opened anew
 * for each local step and not held across a network call. A push the centre does not answer
 * properly is carried along as text and does not stop the pull, whereas local database errors and
 * pull errors end the sync.
 */
#include "local/sync.hpp"

#include <algorithm>

#include "kiv-home/session.hpp"
#include "replica/db.hpp"
#include "replica/events.hpp"
#include "replica/outbox.hpp"

namespace kiv::local {

namespace asio = boost::asio;

// A failed request is an outcome with count 0 and an error text, not a failure of this function;
// only the local database steps return an error.
asio::awaitable<core::Result<PushOutcome>> sync_push(const std::filesystem::path& home, CentreClient& client,
                                                     std::string_view token) {
  // The inner scope closes the connection before the network call is awaited.
  sync::PushRequest batch;
  {
    auto db = replica::open_local_db(replica::db_path(home));
    if (!db) co_return core::fail(std::move(db.error()));
    auto queued = replica::drain_outbox(*db, static_cast<std::int64_t>(sync::kDevicePushBatch));
    if (!queued) co_return core::fail(std::move(queued.error()));
    batch.events = std::move(*queued);
  }
  if (batch.events.empty()) co_return PushOutcome{};

  // The ids are copied now because the batch is moved into the request, and they are needed
  // afterwards to clear the outbox.
  std::vector<core::Uuid> sent;
  sent.reserve(batch.events.size());
  for (const auto& e : batch.events) sent.push_back(e.event_id);
  auto answer = co_await client.push(token, std::move(batch));
  if (!answer) co_return PushOutcome{0, answer.error().joined()};

  auto db = replica::open_local_db(replica::db_path(home));
  if (!db) co_return core::fail(std::move(db.error()));
  // Removal waits for the centre's answer and goes by id, so events queued while the request was
  // under way stay in the outbox.
  for (const auto& id : sent) {
    if (auto removed = replica::remove_outbox_event(*db, id); !removed) co_return core::fail(std::move(removed.error()));
  }
  co_return PushOutcome{answer->accepted, std::nullopt};
}

// Collects all pages in memory before returning. An error on a later page discards the earlier
// ones, and the caller's cursor does not move.
asio::awaitable<core::Result<PulledEvents>> pull_events(CentreClient& client, std::string_view token,
                                                        std::int64_t cursor) {
  PulledEvents out;
  std::int64_t since = cursor;
  while (true) {
    auto page = co_await client.pull(token, since, kPullPageSize);
    if (!page) co_return core::fail(std::move(page.error()));
    const std::int64_t before = since;
    // The last event's number sets the next start; an empty page can only move it forward. From
    // 40, a page ending at 55 gives 55, while an empty page gives 60 for a next_seq of 60 and
    // stays at 40 for a next_seq of 30.
    if (!page->events.empty()) {
      since = page->events.back().seq;
    } else {
      since = std::max(since, page->next_seq);
    }
    for (auto& e : page->events) out.events.push_back(std::move(e));
    if (!page->has_more) break;
    // Without progress the next request would be the same one again, so a page that promises more
    // without moving forward ends the pull instead of looping forever.
    if (since <= before) {
      co_return core::fail(
          core::Error::format("the centre reported more events after {} but sent none beyond it", before)
              .context("could not pull the centre's log"));
    }
  }
  out.cursor = since;
  co_return out;
}

core::Result<std::int64_t> saved_cursor(const std::filesystem::path& home) {
  auto db = replica::open_local_db(replica::db_path(home));
  if (!db) return core::fail(std::move(db.error()));
  return replica::load_cursor(*db);
}

asio::awaitable<core::Result<PulledEvents>> pull_and_apply(const std::filesystem::path& home, CentreClient& client,
                                                           std::string_view token, std::int64_t cursor) {
  auto pulled = co_await pull_events(client, token, cursor);
  if (!pulled) co_return core::fail(std::move(pulled.error()));
  auto db = replica::open_local_db(replica::db_path(home));
  if (!db) co_return core::fail(std::move(db.error()));
  // Events are applied before the cursor is saved. If applying fails, the old cursor stays and the
  // next sync asks for the same events again; the reverse order could skip them for good. If only
  // the save fails, events already applied are pulled a second time.
  if (auto applied = replica::apply_remote_events(*db, pulled->events); !applied)
    co_return core::fail(std::move(applied.error()));
  if (auto saved = replica::save_cursor(*db, pulled->cursor); !saved) co_return core::fail(std::move(saved.error()));
  co_return std::move(*pulled);
}

// Needs a saved session, which names the server and holds the token used for both directions.
asio::awaitable<core::Result<api::SyncNowResponse>> sync_now(LocalState state) {
  auto session = home::require_session(state.home);
  if (!session) co_return core::fail(std::move(session.error()));
  auto client = state.centre->client(session->server);
  if (!client) co_return core::fail(std::move(client.error()));

  auto pushed = co_await sync_push(state.home, **client, session->token);
  if (!pushed) co_return core::fail(std::move(pushed.error()));

  auto cursor = saved_cursor(state.home);
  if (!cursor) co_return core::fail(std::move(cursor.error()));
  auto pulled = co_await pull_and_apply(state.home, **client, session->token, *cursor);
  if (!pulled) co_return core::fail(std::move(pulled.error()));

  // Reached only after a successful pull, and passes on the push error if there was one. It must
  // run before that error is moved into the reply below.
  state.record_sync(pushed->error);
  api::SyncNowResponse reply;
  reply.pushed = pushed->pushed;
  reply.pulled = pulled->events.size();
  reply.cursor = pulled->cursor;
  reply.error = std::move(pushed->error);
  co_return reply;
}

}  // namespace kiv::local
