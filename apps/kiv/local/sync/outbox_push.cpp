#include "local/sync/outbox_push.hpp"

#include <ranges>
#include <span>

#include "invariant/assert.hpp"
#include "log/log.hpp"
#include "replica/outbox.hpp"

namespace kiv::local {

namespace asio = boost::asio;

namespace {

using Events = std::span<const sync::NewEvent>;

// What one delivery did: the events the centre accepted, or why it stopped.
struct Delivered {
  std::uint64_t accepted = 0;
  std::optional<core::Error> failure;  // the exchange failed; the rest stays queued
  std::optional<core::Error> refusal;  // the centre's reason for the first event it refused for good
};

asio::awaitable<core::Status> remove_delivered(const SyncContext& state, Events events) {
  const auto id_view = events | std::views::transform(&sync::NewEvent::event_id);
  const std::vector<core::Uuid> ids(id_view.begin(), id_view.end());
  co_return co_await on_replica_write(
      state, [&](sqlite::Connection& db) { return replica::remove_outbox_events(db, ids); });
}

asio::awaitable<core::Status> set_aside(const SyncContext& state, const sync::NewEvent& event,
                                        const core::Error& reason) {
  log::get("kiv::local")
      ->info("the centre refused event {}; set aside: {}", event.event_id.to_string(), reason.joined());
  co_return co_await on_replica_write(state, [&](sqlite::Connection& db) {
    return replica::set_event_aside(db, event.event_id, reason.joined());
  });
}

// Pushes `events` in batches that fit the centre's body limit; every event of an accepted batch leaves
// the outbox. When the centre refuses what a batch holds it has kept the events before the refused one
// (the log is unique by event id, so sending them again is harmless): they go one at a time until the
// refused one is found, which is set aside, then the rest goes on. `first_refusal_ends`: the refused
// event ends the delivery (for events offered again, so one refused for good costs one extra request a
// sync). Replica failures fail the call.
asio::awaitable<core::Result<Delivered>> deliver(const SyncContext& state, centre_client::Centre& client,
                                                 std::string_view token, Events events,
                                                 bool first_refusal_ends) {
  Delivered out;
  while (!events.empty()) {
    const Events sent = events.first(sync::events_fitting(events));
    KIV_ASSERT(!sent.empty());  // each round takes an event at least, so the loop ends
    sync::PushRequest batch;
    batch.events.assign(sent.begin(), sent.end());
    auto answer = co_await client.push(token, std::move(batch));
    if (answer) {
      if (auto removed = co_await remove_delivered(state, sent); !removed)
        co_return core::fail(std::move(removed.error()));
      out.accepted += answer->accepted;
      events = events.subspan(sent.size());
      continue;
    }
    if (!answer.error().refused) {
      out.failure = std::move(answer.error().error);
      co_return out;
    }
    std::size_t refused_at = 0;
    std::optional<core::Error> reason = std::move(answer.error().error);
    if (sent.size() > 1) {
      reason.reset();
      for (; refused_at < sent.size(); ++refused_at) {
        sync::PushRequest one;
        one.events.push_back(sent[refused_at]);
        auto single = co_await client.push(token, std::move(one));
        if (single) {
          if (auto removed = co_await remove_delivered(state, sent.subspan(refused_at, 1)); !removed)
            co_return core::fail(std::move(removed.error()));
          out.accepted += single->accepted;
          continue;
        }
        if (!single.error().refused) {
          out.failure = std::move(single.error().error);
          co_return out;
        }
        reason = std::move(single.error().error);
        break;
      }
      // Each went through on its own: whatever the centre refused before, it takes them now.
      if (!reason) {
        events = events.subspan(sent.size());
        continue;
      }
    }
    if (auto aside = co_await set_aside(state, sent[refused_at], *reason); !aside)
      co_return core::fail(std::move(aside.error()));
    if (!out.refusal) out.refusal = std::move(*reason);
    if (first_refusal_ends) co_return out;
    events = events.subspan(refused_at + 1);
  }
  co_return out;
}

}  // namespace

asio::awaitable<core::Result<PushReport>> sync_push(const SyncContext& state, centre_client::Centre& client,
                                                    std::string_view token, PushScope scope) {
  const auto limit = static_cast<std::int64_t>(sync::kDevicePushBatch);
  const bool drain = scope == PushScope::Drain;
  // The events set aside are read before the batches, so one set aside by them waits for the next sync.
  std::vector<sync::NewEvent> aside;
  if (drain) {
    auto read = co_await on_replica(
        state, [&](sqlite::Connection& db) { return replica::read_set_aside(db, limit); });
    if (!read) co_return core::fail(std::move(read.error()));
    aside = std::move(*read);
  }
  PushReport report;
  bool contacted = false;
  // Adds a delivery to the report; false when its exchange failed, which ends the push.
  auto take = [&](Delivered& delivered) {
    report.pushed += delivered.accepted;
    if (delivered.refusal && !report.refusal) report.refusal = delivered.refusal->joined();
    if (!delivered.failure) return true;
    report.error = delivered.failure->joined();
    state.record_push(report.error);
    return false;
  };
  while (true) {
    auto queued =
        co_await on_replica(state, [&](sqlite::Connection& db) { return replica::read_outbox(db, limit); });
    if (!queued) co_return core::fail(std::move(queued.error()));
    if (queued->empty()) break;
    contacted = true;
    auto delivered = co_await deliver(state, client, token, *queued, false);
    if (!delivered) co_return core::fail(std::move(delivered.error()));
    if (!take(*delivered)) co_return report;
    if (!drain || delivered->refusal) break;
  }
  if (!aside.empty()) {
    contacted = true;
    auto delivered = co_await deliver(state, client, token, aside, true);
    if (!delivered) co_return core::fail(std::move(delivered.error()));
    if (!take(*delivered)) co_return report;
  }
  if (contacted) state.record_push(std::nullopt);
  co_return report;
}

asio::awaitable<core::Result<PushReport>> push_outbox_now(SyncContext state) {
  auto session = state.files->require_session();
  if (!session) co_return PushReport{0, session.error().joined()};
  auto client = state.centre_at(session->server);
  if (!client) co_return PushReport{0, client.error().joined()};
  co_return co_await sync_push(state, **client, session->token);
}

}  // namespace kiv::local
