#include "local/routes/router.hpp"

#include <type_traits>

#include "http/inputs.hpp"
#include "kiv-home/service_token.hpp"
#include "local/routes/handlers.hpp"

namespace kiv::local {

namespace {

// Adapters from a handler's signature to the router's: each reads the route's inputs, answering a
// refusal itself, and runs the handler on its own copy of the state. The coroutines take everything
// by value so that nothing refers to the adapter once it has returned.

template <class... In>
using HandlerFn = Answer (*)(LocalState, In...);

std::string path_id(const http::Request& req) {
  return std::string(req.param("id"));
}

template <class F, class In>
Answer call(F fn, LocalState state, http::Request& req, In input) {
  if constexpr (std::is_invocable_v<F, LocalState, std::string, In>) {
    return fn(std::move(state), path_id(req), std::move(input));
  } else {
    return fn(std::move(state), std::move(input));
  }
}

template <class Q, class F>
Answer run_query(LocalState state, http::Request& req, F fn) {
  auto query = http::read_query_record<Q>(req);
  if (!query) co_return std::move(query.error());
  co_return co_await call(fn, std::move(state), req, std::move(*query));
}

template <class B, class F>
Answer run_body(LocalState state, http::Request& req, F fn) {
  auto body = co_await http::read_json_record<B>(req);
  if (!body) co_return std::move(body.error());
  co_return co_await call(fn, std::move(state), req, std::move(*body));
}

http::Handler plain(const LocalState& state, HandlerFn<> fn) {
  return [state, fn](http::Request&) { return fn(state); };
}
http::Handler with_id(const LocalState& state, HandlerFn<std::string> fn) {
  return [state, fn](http::Request& req) { return fn(state, path_id(req)); };
}
template <class Q>
http::Handler query(const LocalState& state, HandlerFn<Q> fn) {
  return [state, fn](http::Request& req) { return run_query<Q>(state, req, fn); };
}
template <class Q>
http::Handler id_query(const LocalState& state, HandlerFn<std::string, Q> fn) {
  return [state, fn](http::Request& req) { return run_query<Q>(state, req, fn); };
}
template <class B>
http::Handler body(const LocalState& state, HandlerFn<B> fn) {
  return [state, fn](http::Request& req) { return run_body<B>(state, req, fn); };
}
template <class B>
http::Handler id_body(const LocalState& state, HandlerFn<std::string, B> fn) {
  return [state, fn](http::Request& req) { return run_body<B>(state, req, fn); };
}

}  // namespace

core::Result<http::Router> build_router(const LocalState& state) {
  auto token = home::service_token(state.home);
  if (!token) return core::fail(std::move(token.error()));
  const auto guard = std::vector<http::Layer>{require_local_token(std::move(*token))};
  const auto& s = state;

  http::Router r;
  auto add = [&](std::string_view method, std::string_view path, http::Handler handler) {
    r.add(method, path, std::move(handler), guard);
  };
  add("GET", "/v1/status", plain(s, report_status));
  add("GET", "/v1/conversations", query(s, show_conversations));
  add("GET", "/v1/conversations/{id}/messages", id_query(s, show_conversation_messages));
  add("GET", "/v1/history", query(s, show_history));
  add("POST", "/v1/messages", body(s, send_message));
  add("GET", "/v1/memories", query(s, show_memories));
  add("POST", "/v1/memories", body(s, add_memory));
  add("POST", "/v1/memories/search", body(s, find_memories));
  add("POST", "/v1/memories/extract", body(s, extract_stored_memories));
  add("GET", "/v1/memories/{id}/versions", id_query(s, show_memory_versions));
  add("GET", "/v1/conflicts", query(s, show_conflicts));
  add("POST", "/v1/conflicts/{id}/resolve", id_body(s, resolve_conflict));
  add("GET", "/v1/files", query(s, show_files));
  add("POST", "/v1/files", body(s, register_file));
  add("GET", "/v1/files/{id}", with_id(s, show_file));
  add("GET", "/v1/files/{id}/versions", id_query(s, show_file_versions));
  add("GET", "/v1/files/{id}/content", id_query(s, show_file_content));
  add("POST", "/v1/files/{id}/archive", id_body(s, archive_file));
  add("POST", "/v1/files/{id}/restore", with_id(s, restore_file));
  add("GET", "/v1/events", query(s, show_events));
  add("POST", "/v1/sync", plain(s, sync_with_centre));
  add("GET", "/v1/devices", plain(s, show_devices));
  add("GET", "/v1/control", plain(s, show_control));
  add("POST", "/v1/control/stop", body(s, request_stop));
  add("DELETE", "/v1/control/stop", plain(s, lift_stop));
  add("GET", "/v1/ui", plain(s, show_ui_state));
  add("POST", "/v1/ui/command", body(s, carry_out_ui_command));
  add("POST", "/v1/ui/state", body(s, change_ui_state));
  add("GET", "/v1/voice", plain(s, show_voice));
  add("POST", "/v1/voice/settings", body(s, replace_voice_settings));
  add("POST", "/v1/voice/toggle", plain(s, toggle_listening));
  add("POST", "/v1/voice/session", plain(s, open_voice_session));
  add("GET", "/v1/voice/transcripts", query(s, show_transcripts));
  add("POST", "/v1/voice/transcripts", body(s, record_transcript));
  add("GET", "/v1/agents", plain(s, show_agents));
  add("POST", "/v1/agents/reload", plain(s, reload_agents));
  add("GET", "/v1/agents/tasks", query(s, show_tasks));
  add("POST", "/v1/agents/tasks", body(s, start_task));
  add("GET", "/v1/agents/tasks/{id}", with_id(s, show_task));
  add("GET", "/v1/agents/tasks/{id}/events", id_query(s, show_task_events));
  add("GET", "/v1/agents/tasks/{id}/events/stream", id_query(s, stream_task_events));
  add("POST", "/v1/agents/tasks/{id}/cancel", with_id(s, cancel_task));
  add("GET", "/v1/worktrees", plain(s, show_worktrees));
  add("POST", "/v1/worktrees/remove", body(s, remove_worktree));

  r.add("GET", "/health", [](http::Request&) { return report_health(); });
  if (r.error()) return core::fail(core::Error("invalid route table: " + *r.error()));
  return r;
}

}  // namespace kiv::local
