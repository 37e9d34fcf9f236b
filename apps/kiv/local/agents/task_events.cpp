// A task's stored events, and their live stream as server-sent events: the stored ones first, then
// each one broadcast after the stream was set up.

#include <algorithm>
#include <memory>

#include "http/event_stream.hpp"
#include "local/agents/agent_access.hpp"
#include "local/agents/handlers.hpp"
#include "local/base/error.hpp"
#include "replica/agents.hpp"

namespace kiv::local {

namespace {

// The task's events after `since`, once the task is known to exist; both read on one connection of
// the read lane.
boost::asio::awaitable<Reply<std::vector<api::EventRecord>>> stored_task_events(
    const LocalState& state, const std::string& id, const api::EventsQuery& query) {
  co_return co_await on_replica(state, [&](sqlite::Connection& db) -> Reply<std::vector<api::EventRecord>> {
    if (auto known = found(replica::get_agent_task(db, id), "unknown task"); !known)
      return std::unexpected(LocalApiError::from_error(known.error()));
    return from_result(read_agent_events(db, id, query.since, query.limit));
  });
}

struct TaskStream {
  std::string task_id;
  // Live events at or below this id were sent already, or lie at or below the query's `since`.
  std::int64_t sent_up_to = 0;
  std::vector<http::FormattedEvent> stored;
  std::size_t next_stored = 0;
  AgentEventReceiver live;
  // Taken from the live side at once, and not yet looked at.
  std::vector<std::shared_ptr<const LiveEvent>> taken;
  std::size_t next_taken = 0;
};

// Adds the stored events left, then every live one of the task already queued; waits only when
// there is nothing to add at all. A lag skips what was missed without a word.
boost::asio::awaitable<bool> next_task_events(std::shared_ptr<TaskStream> stream, http::EventBatch& batch) {
  auto& s = *stream;
  while (s.next_stored < s.stored.size() && !batch.full()) batch.add(s.stored[s.next_stored++]);
  while (!batch.full()) {
    if (s.next_taken == s.taken.size()) {
      s.taken.clear();
      s.next_taken = 0;
      auto got = s.live.try_receive_all(s.taken, kAgentEventCapacity);
      if (s.taken.empty()) {
        if (got.closed) co_return false;
        if (!batch.empty()) break;
        co_await s.live.ready();
        continue;
      }
    }
    const auto& live = *s.taken[s.next_taken++];
    // Events of other tasks are passed over.
    if (live.record.id > s.sent_up_to && api::event_task_id(live.record.event) == s.task_id)
      batch.add(live.sse);
  }
  co_return true;
}

}  // namespace

Answer show_task_events(LocalState state, std::string id, api::EventsQuery query) {
  co_return respond(co_await stored_task_events(state, id, query));
}

Answer stream_task_events(LocalState state, std::string id, api::EventsQuery query) {
  // Subscribed before the stored read: an event stored meanwhile is in the read or comes live, and
  // one that comes both ways is sent once.
  auto live = state.agents.events->subscribe();
  auto stored = co_await stored_task_events(state, id, query);
  if (!stored) co_return stored.error().into_response();

  auto stream =
      std::make_shared<TaskStream>(TaskStream{std::move(id), query.since, {}, 0, std::move(live), {}, 0});
  stream->stored.reserve(stored->size());
  for (const auto& record : *stored) {
    stream->stored.emplace_back(agent_event_sse(record));
    stream->sent_up_to = std::max(stream->sent_up_to, record.id);
  }
  http::EventStreamOptions options;
  options.keep_alive = state.agents.stream_keep_alive;
  co_return http::event_stream([stream](http::EventBatch& batch) { return next_task_events(stream, batch); },
                               std::move(options));
}

}  // namespace kiv::local
