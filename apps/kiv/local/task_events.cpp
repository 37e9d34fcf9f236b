// A task's stored events, and their live stream as server-sent events: the stored ones first, then
// each one broadcast after the stream was set up.

#include <algorithm>
#include <memory>
#include <variant>

#include "http/event_stream.hpp"
#include "local/error.hpp"
#include "local/handlers.hpp"
#include "local/replica_access.hpp"

namespace kiv::local {

namespace {

// "event: agent", "id: " and the row id, "data: " and the record as one listing item.
http::ServerEvent agent_event_sse(const api::EventRecord& record) {
  return http::ServerEvent{"agent", std::to_string(record.id), json::to_text(record)};
}

// The task's events after `since`, once the task is known to exist.
Reply<std::vector<api::EventRecord>> stored_task_events(const std::filesystem::path& home,
                                                        const std::string& id,
                                                        const api::EventsQuery& query) {
  auto record = read_agent_task(home, id);
  if (!record) return std::unexpected(LocalApiError::from_error_chain(record.error()));
  if (!*record) return std::unexpected(LocalApiError{"unknown task", 404});
  return from_result(read_agent_events(home, id, query.since, query.limit));
}

struct TaskStream {
  std::string task_id;
  // Live events at or below this id were sent already, or lie at or below the query's `since`.
  std::int64_t sent_up_to = 0;
  std::vector<http::ServerEvent> stored;
  std::size_t next_stored = 0;
  AgentEventReceiver live;
};

boost::asio::awaitable<std::optional<http::ServerEvent>> next_task_event(std::shared_ptr<TaskStream> stream) {
  if (stream->next_stored < stream->stored.size()) co_return std::move(stream->stored[stream->next_stored++]);
  while (true) {
    // Waiting (and arming the wake-up that goes with it) only when nothing is queued already.
    auto got = stream->live.try_receive();
    if (std::holds_alternative<AgentEventChannel::Empty>(got)) got = co_await stream->live.receive();
    if (auto* record = std::get_if<api::EventRecord>(&got)) {
      if (record->id > stream->sent_up_to && api::event_task_id(record->event) == stream->task_id) {
        co_return agent_event_sse(*record);
      }
    } else if (std::holds_alternative<AgentEventChannel::Closed>(got)) {
      co_return std::nullopt;
    }
    // Events of other tasks, and a lag (the missed ones are gone), are passed over without a word.
  }
}

}  // namespace

Answer show_task_events(LocalState state, std::string id, api::EventsQuery query) {
  co_return respond(stored_task_events(state.home, id, query));
}

Answer stream_task_events(LocalState state, std::string id, api::EventsQuery query) {
  // Subscribed before the stored read: an event stored meanwhile is in the read or comes live, and
  // one that comes both ways is sent once.
  auto live = state.agents.subscribe();
  auto stored = stored_task_events(state.home, id, query);
  if (!stored) co_return stored.error().into_response();

  auto stream = std::make_shared<TaskStream>(TaskStream{std::move(id), query.since, {}, 0, std::move(live)});
  stream->stored.reserve(stored->size());
  for (const auto& record : *stored) {
    stream->stored.push_back(agent_event_sse(record));
    stream->sent_up_to = std::max(stream->sent_up_to, record.id);
  }
  http::EventStreamOptions options;
  options.keep_alive = state.agents.stream_keep_alive;
  co_return http::event_stream([stream] { return next_task_event(stream); }, std::move(options));
}

}  // namespace kiv::local
