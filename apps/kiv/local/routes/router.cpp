#include "local/routes/router.hpp"

#include <concepts>
#include <expected>
#include <string>

#include "http/inputs.hpp"
#include "kiv-core/uuid.hpp"
#include "kiv-home/service_token.hpp"
#include "local/base/error.hpp"
#include "local/routes/handlers.hpp"

namespace kiv::local {

namespace {

// Adapters from a handler's signature to the router's: each reads the route's inputs, the record first
// and then the path's id, answering a refusal itself, and runs the handler on its own copy of the
// state. The coroutines take everything by value so that nothing refers to the adapter once it has
// returned.

// One input of a handler: the path's id (as text, or read as a UUID, one that does not read answered
// as the handlers answer an error), or the route's record.
template <bool Query, class In>
boost::asio::awaitable<std::expected<In, http::Response>> read_input(http::Request& req) {
  if constexpr (std::same_as<In, std::string>) {
    co_return std::string(req.param("id"));
  } else if constexpr (std::same_as<In, core::Uuid>) {
    auto id = core::parse_uuid(req.param("id"));
    if (!id) co_return std::unexpected(failure(id.error()));
    co_return *id;
  } else if constexpr (Query) {
    co_return http::read_query_record<In>(req);
  } else {
    co_return co_await http::read_json_record<In>(req);
  }
}

template <bool Query>
Answer run(LocalState state, http::Request&, Answer (*fn)(LocalState)) {
  return fn(std::move(state));
}

template <bool Query, class In>
Answer run(LocalState state, http::Request& req, Answer (*fn)(LocalState, In)) {
  auto input = co_await read_input<Query, In>(req);
  if (!input) co_return std::move(input.error());
  co_return co_await fn(std::move(state), std::move(*input));
}

template <bool Query, class Id, class R>
Answer run(LocalState state, http::Request& req, Answer (*fn)(LocalState, Id, R)) {
  auto record = co_await read_input<Query, R>(req);
  if (!record) co_return std::move(record.error());
  auto id = co_await read_input<Query, Id>(req);
  if (!id) co_return std::move(id.error());
  co_return co_await fn(std::move(state), std::move(*id), std::move(*record));
}

// A GET reads its record from the query string, every other method from the JSON body.
template <bool Query, class Fn>
http::Handler handler(const LocalState& state, Fn fn) {
  return [state, fn](http::Request& req) { return run<Query>(state, req, fn); };
}

}  // namespace

core::Result<http::Router> build_router(const LocalState& state) {
  auto token = home::service_token(state.home);
  if (!token) return core::fail(std::move(token.error()));
  const auto guard = std::vector<http::Layer>{require_local_token(std::move(*token))};

  http::Router r;
  auto get = [&](std::string_view path, auto fn) { r.add("GET", path, handler<true>(state, fn), guard); };
  auto send = [&](std::string_view method, std::string_view path, auto fn) {
    r.add(method, path, handler<false>(state, fn), guard);
  };
  get("/v1/status", report_status);
  get("/v1/conversations", show_conversations);
  get("/v1/conversations/{id}/messages", show_conversation_messages);
  get("/v1/history", show_history);
  send("POST", "/v1/messages", send_message);
  get("/v1/memories", show_memories);
  send("POST", "/v1/memories", add_memory);
  send("POST", "/v1/memories/search", find_memories);
  send("POST", "/v1/memories/extract", extract_stored_memories);
  get("/v1/memories/{id}/versions", show_memory_versions);
  get("/v1/conflicts", show_conflicts);
  send("POST", "/v1/conflicts/{id}/resolve", resolve_conflict);
  get("/v1/files", show_files);
  send("POST", "/v1/files", register_file);
  get("/v1/files/{id}", show_file);
  get("/v1/files/{id}/versions", show_file_versions);
  get("/v1/files/{id}/content", show_file_content);
  send("POST", "/v1/files/{id}/archive", archive_file);
  send("POST", "/v1/files/{id}/restore", restore_file);
  get("/v1/events", show_events);
  send("POST", "/v1/sync", sync_with_centre);
  get("/v1/devices", show_devices);
  get("/v1/control", show_control);
  send("POST", "/v1/control/stop", request_stop);
  send("DELETE", "/v1/control/stop", lift_stop);
  get("/v1/ui", show_ui_state);
  send("POST", "/v1/ui/command", carry_out_ui_command);
  send("POST", "/v1/ui/state", change_ui_state);
  get("/v1/voice", show_voice);
  send("POST", "/v1/voice/settings", replace_voice_settings);
  send("POST", "/v1/voice/toggle", toggle_listening);
  send("POST", "/v1/voice/session", open_voice_session);
  get("/v1/voice/transcripts", show_transcripts);
  send("POST", "/v1/voice/transcripts", record_transcript);
  get("/v1/agents", show_agents);
  send("POST", "/v1/agents/reload", reload_agents);
  get("/v1/agents/tasks", show_tasks);
  send("POST", "/v1/agents/tasks", start_task);
  get("/v1/agents/tasks/{id}", show_task);
  get("/v1/agents/tasks/{id}/events", show_task_events);
  get("/v1/agents/tasks/{id}/events/stream", stream_task_events);
  send("POST", "/v1/agents/tasks/{id}/cancel", cancel_task);
  get("/v1/worktrees", show_worktrees);
  send("POST", "/v1/worktrees/remove", remove_worktree);

  r.add("GET", "/health", [](http::Request&) { return report_health(); });
  if (r.error()) return core::fail(core::Error("invalid route table: " + *r.error()));
  return r;
}

}  // namespace kiv::local
