/*
 * Carries a user action to the local service and turns the answer into a notice. A handler starts
 * a task here detached; on the usual path the task, holding its own DashboardContext, awaits one
 * request, posts a notice through the window handle and triggers a refresh, which brings back the
 * state the service really holds. The pause, page and motion tasks share publish and stay silent
 * on success. Loading messages goes another way, writing into the cached snapshot and rendering
 * from it.
 */
#include "desktop/actions.hpp"

#include "desktop/refresh.hpp"
#include "desktop/ui_posts.hpp"
#include "desktop/view.hpp"
#include "json/api.hpp"

namespace kiv::desktop {

namespace {

// The message body as the dashboard writes it: both members always, the conversation as null when
// none is selected.
struct MessageBody {
  std::string text;
  std::optional<core::Uuid> conversation;
};

constexpr auto describe(json::tag<MessageBody>) {
  return json::record<MessageBody>("SendMessageRequest", json::required("text", &MessageBody::text),
                                   json::optional("conversation", &MessageBody::conversation));
}

// A member of a JSON object that is a non-negative integer; 0 otherwise.
std::uint64_t count_member(const json::Value& reply, const char* key) {
  if (!reply.is_object()) return 0;
  auto it = reply.find(key);
  // A count that cannot be read does not spoil the sync notice: {"pushed": 3} gives "pushed 3,
  // pulled 0".
  if (it == reply.end() || !it->is_number_unsigned()) return 0;
  return it->get<std::uint64_t>();
}

// A successful reply is not enough to announce a stop: only the JSON boolean true under
// "global_stop" counts, so the string "true", the number 1 or a missing member all mean
// unconfirmed.
bool confirms_stop(const json::Value& reply) {
  if (!reply.is_object()) return false;
  auto it = reply.find("global_stop");
  return it != reply.end() && it->is_boolean() && it->get<bool>();
}

std::string_view voice_notice(api::VoiceState state) {
  switch (state) {
    case api::VoiceState::Disabled:
      return "Voice disabled";
    case api::VoiceState::Muted:
      return "Voice paused";
    case api::VoiceState::Listening:
      return "Voice listening enabled";
    case api::VoiceState::Stopped:
      return "Voice controls blocked by emergency stop";
    case api::VoiceState::Unavailable:
      return "Voice enabled, but no provider session is configured";
  }
  return {};
}

// `failure` is a view held across the await, so callers must pass text that outlives the task, as
// the literals below do. The refresh follows a failure too: once it receives the shared UI state,
// a flag changed locally but never accepted goes back to the service's value.
boost::asio::awaitable<void> publish(DashboardContext ctx, api::UiStatePatch patch,
                                     std::string_view failure) {
  auto reply = co_await local_post<api::UiState>(ctx.client, "/v1/ui/state", std::move(patch),
                                                 ctx.client.request_limit);
  if (!reply) post_notice(ctx.window, std::string(failure) + reply.error().joined());
  trigger_refresh(ctx);
}

}  // namespace

boost::asio::awaitable<void> request_sync(DashboardContext ctx) {
  auto reply = co_await local_post<json::Value>(ctx.client, "/v1/sync", json::Value::object(),
                                                ctx.client.centre_route_limit);
  if (reply) {
    post_notice(ctx.window, fmt::format("Sync complete — pushed {}, pulled {}",
                                        count_member(*reply, "pushed"), count_member(*reply, "pulled")));
  } else {
    post_notice(ctx.window, "Sync failed: " + reply.error().joined());
  }
  trigger_refresh(ctx);
}

boost::asio::awaitable<void> request_stop_all(DashboardContext ctx) {
  json::Value body = json::Value::object();
  body["scope"] = "global";
  body["reason"] = std::string(kStopReason);
  auto reply = co_await local_post<json::Value>(ctx.client, "/v1/control/stop", std::move(body),
                                                ctx.client.centre_route_limit);
  // Three outcomes stay apart: no usable reply, a confirmed stop, and a reply that confirms
  // nothing.
  if (!reply) {
    post_notice(ctx.window, "STOP FAILED: " + reply.error().joined());
  } else if (confirms_stop(*reply)) {
    post_notice(ctx.window, "EMERGENCY STOP CONFIRMED by the policy service", true);
  } else {
    post_notice(ctx.window, "Stop request was not confirmed by the policy service");
  }
  trigger_refresh(ctx);
}

boost::asio::awaitable<void> publish_pause(DashboardContext ctx, bool paused) {
  api::UiStatePatch patch{.paused = paused};
  co_await publish(std::move(ctx), std::move(patch), "Could not publish pause state: ");
}

boost::asio::awaitable<void> publish_page(DashboardContext ctx, std::string page) {
  api::UiStatePatch patch{.page = std::move(page)};
  co_await publish(std::move(ctx), std::move(patch), "Could not publish page change: ");
}

boost::asio::awaitable<void> publish_motion(DashboardContext ctx, bool low_motion) {
  api::UiStatePatch patch{.low_motion = low_motion};
  co_await publish(std::move(ctx), std::move(patch), "Could not publish motion mode: ");
}

boost::asio::awaitable<void> request_voice_toggle(DashboardContext ctx) {
  auto reply = co_await local_post<api::VoiceSnapshot>(ctx.client, "/v1/voice/toggle", json::Value::object(),
                                                       ctx.client.centre_route_limit);
  // The notice follows the state the service answers with, not the one the user wanted: a toggle
  // answered with Stopped says that voice is blocked.
  if (reply) {
    post_notice(ctx.window, std::string(voice_notice(reply->state)));
  } else {
    post_notice(ctx.window, "Voice toggle failed: " + reply.error().joined());
  }
  trigger_refresh(ctx);
}

boost::asio::awaitable<void> load_conversation_messages(DashboardContext ctx, core::Uuid conversation) {
  auto messages = co_await local_get<std::vector<api::LocalMessage>>(ctx.client, messages_path(conversation));
  // A failed request becomes an empty list, so the previous conversation's messages do not stay on
  // view under the new selection.
  std::vector<api::LocalMessage> list = messages ? std::move(*messages) : std::vector<api::LocalMessage>{};
  // Replaces only the messages; the rest of the cached snapshot stays as it was.
  ctx.shared->last_snapshot.update([&](DashboardSnapshot& s) { s.messages = std::move(list); });
  render_view(ctx.window, ctx.shared->last_snapshot.get(), ctx.shared->state);
}

boost::asio::awaitable<void> submit_message(DashboardContext ctx, std::string text,
                                            std::optional<core::Uuid> conversation) {
  MessageBody body{std::move(text), conversation};
  auto reply = co_await local_post<api::SendMessageResponse>(ctx.client, "/v1/messages", std::move(body),
                                                             ctx.client.centre_route_limit);
  if (!reply) {
    post_notice(ctx.window, "Could not send message: " + reply.error().joined());
    co_return;
  }
  // When no conversation was given, this is the one the service chose. It must be stored before
  // the refresh is triggered, because refresh_dashboard reads the selection first and fetches with
  // it.
  ctx.shared->state.update([&](DesktopState& s) { s.selected_conversation = reply->conversation_id; });
  post_notice(ctx.window, reply->queued
                              ? "Message queued offline — it will sync when the centre is reachable."
                              : "Message sent to the local replica and pushed to the centre.");
  trigger_refresh(ctx);
}

}  // namespace kiv::desktop
