/*
 * Builds the route table of the local API and fits handlers of several signatures to the one the
 * router takes. A request passes the token layer, then an adapter reads its path id, query or
 * body, and the handler runs with a copy of the state. A query or body that cannot be read is
 * answered by the adapter, so the handler never starts. The table is built once from a state and a
 * service token, and any error in either the token or the table fails the build.
 */
#include "local/router.hpp"

#include <type_traits>

#include "kiv-home/service_token.hpp"
#include "local/handlers.hpp"
#include "local/inputs.hpp"

namespace kiv::local {

namespace {

// Adapters from a handler's signature to the router's: each reads the route's inputs, answering a
// refusal itself, and runs the handler on its own copy of the state. The coroutines take everything
// by value so that nothing refers to the adapter once it has returned.

template <class... In>
using HandlerFn = Answer (*)(LocalState, In...);

// Copies the segment into a string of its own, so the handler does not depend on the request for
// it.
std::string path_id(const http::Request& req) { return std::string(req.param("id")); }

// Lets run_query and run_body serve routes with and without an id. The choice is made at compile
// time from the handler's own parameters, and the discarded branch is never compiled for that
// handler.
template <class F, class In>
Answer call(F fn, LocalState state, http::Request& req, In input) {
  // For example, get_conversations_by_id_messages takes a string before its query and gets the id,
  // while get_conversations takes only the query and lands in the other branch.
  if constexpr (std::is_invocable_v<F, LocalState, std::string, In>) {
    return fn(std::move(state), path_id(req), std::move(input));
  } else {
    return fn(std::move(state), std::move(input));
  }
}

// The state and fn are copied into the coroutine frame, but req stays a reference, so the request
// must outlive the awaited handler. Q is named by the caller and F is deduced.
template <class Q, class F>
Answer run_query(LocalState state, http::Request& req, F fn) {
  auto query = read_query<Q>(req);
  if (!query) co_return std::move(query.error());
  co_return co_await call(fn, std::move(state), req, std::move(*query));
}

// Unlike a query, the body may still have to arrive, so reading it suspends. The handler is called
// only once the whole record has been read.
template <class B, class F>
Answer run_body(LocalState state, http::Request& req, F fn) {
  auto body = co_await read_json_body<B>(req);
  if (!body) co_return std::move(body.error());
  co_return co_await call(fn, std::move(state), req, std::move(*body));
}

// The lambda keeps its own copy of the state and hands a fresh copy to each call, because handlers
// take it by value.
http::Handler plain(const LocalState& state, HandlerFn<> fn) {
  return [state, fn](http::Request&) { return fn(state); };
}
http::Handler with_id(const LocalState& state, HandlerFn<std::string> fn) {
  return [state, fn](http::Request& req) { return fn(state, path_id(req)); };
}
// Q is deduced from the handler's signature, so a table entry names no type. The signature does
// not say where the record comes from: choosing query or body in the table decides that, and it
// has to suit the route's method.
template <class Q>
http::Handler query(const LocalState& state, HandlerFn<Q> fn) {
  return [state, fn](http::Request& req) { return run_query<Q>(state, req, fn); };
}
// Same lambda as query; only the type of fn differs, and call uses it to add the id.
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

// The token is read once, here, and a failure to get it means no router at all. The handlers copy
// the state, so the router may outlive the reference passed in.
core::Result<http::Router> build_router(const LocalState& state) {
  auto token = home::service_token(state.home);
  if (!token) return core::fail(std::move(token.error()));
  const auto guard = std::vector<http::Layer>{require_local_token(std::move(*token))};
  const auto& s = state;

  http::Router r;
  // Puts the token layer on whatever is registered through it. A new route belongs here unless it
  // is meant to answer without a token.
  auto add = [&](std::string_view method, std::string_view path, http::Handler handler) {
    r.add(method, path, std::move(handler), guard);
  };
  add("GET", "/v1/status", plain(s, get_status));
  add("GET", "/v1/conversations", query(s, get_conversations));
  add("GET", "/v1/conversations/{id}/messages", id_query(s, get_conversations_by_id_messages));
  add("GET", "/v1/history", query(s, get_history));
  add("POST", "/v1/messages", body(s, post_messages));
  add("GET", "/v1/memories", query(s, get_memories));
  add("POST", "/v1/memories", body(s, post_memories));
  add("POST", "/v1/memories/search", body(s, post_memories_search));
  add("POST", "/v1/memories/extract", body(s, post_memories_extract));
  add("GET", "/v1/memories/{id}/versions", id_query(s, get_memories_by_id_versions));
  add("GET", "/v1/conflicts", query(s, get_conflicts));
  add("POST", "/v1/conflicts/{id}/resolve", id_body(s, post_conflicts_by_id_resolve));
  add("GET", "/v1/files", query(s, get_files));
  add("POST", "/v1/files", body(s, post_files));
  add("GET", "/v1/files/{id}", with_id(s, get_files_by_id));
  add("GET", "/v1/files/{id}/versions", id_query(s, get_files_by_id_versions));
  add("GET", "/v1/files/{id}/content", id_query(s, get_files_by_id_content));
  add("POST", "/v1/files/{id}/archive", id_body(s, post_files_by_id_archive));
  add("POST", "/v1/files/{id}/restore", with_id(s, post_files_by_id_restore));
  add("GET", "/v1/events", query(s, get_events));
  add("POST", "/v1/sync", plain(s, post_sync));
  add("GET", "/v1/devices", plain(s, get_devices));
  add("GET", "/v1/control", plain(s, get_control));
  add("POST", "/v1/control/stop", body(s, post_control_stop));
  add("DELETE", "/v1/control/stop", plain(s, delete_control_stop));
  add("GET", "/v1/ui", plain(s, get_ui));
  add("POST", "/v1/ui/command", body(s, post_ui_command));
  add("POST", "/v1/ui/state", body(s, post_ui_state));
  add("GET", "/v1/voice", plain(s, get_voice));
  add("POST", "/v1/voice/settings", body(s, post_voice_settings));
  add("POST", "/v1/voice/toggle", plain(s, post_voice_toggle));
  add("POST", "/v1/voice/session", plain(s, post_voice_session));
  add("GET", "/v1/voice/transcripts", query(s, get_voice_transcripts));
  add("POST", "/v1/voice/transcripts", body(s, post_voice_transcripts));
  add("GET", "/v1/agents", plain(s, show_agents));
  add("POST", "/v1/agents/reload", plain(s, reload_agents));
  add("GET", "/v1/agents/tasks", query(s, get_agents_tasks));
  add("POST", "/v1/agents/tasks", body(s, post_agents_tasks));
  add("GET", "/v1/agents/tasks/{id}", with_id(s, get_agents_tasks_by_id));
  add("GET", "/v1/agents/tasks/{id}/events", id_query(s, get_agents_tasks_by_id_events));
  add("GET", "/v1/agents/tasks/{id}/events/stream", id_query(s, get_agents_tasks_by_id_events_stream));
  add("POST", "/v1/agents/tasks/{id}/cancel", with_id(s, post_agents_tasks_by_id_cancel));
  add("GET", "/v1/worktrees", plain(s, get_worktrees));
  add("POST", "/v1/worktrees/remove", body(s, post_worktrees_remove));

  // Registered on the router directly, so it answers without a token, and it uses no state.
  r.add("GET", "/health", [](http::Request&) { return get_health(); });
  // The add calls return nothing that is checked, so this single look after the last one is what
  // catches a bad entry.
  if (r.error()) return core::fail(core::Error("invalid route table: " + *r.error()));
  return r;
}

}  // namespace kiv::local
