/*
 * Builds one dashboard snapshot from GETs sent one after another to the local service. Two helpers
 * turn a failed request into an absent value or an empty vector, so no error reaches the caller.
 * The conversation list is fetched before the messages because its first entry is the fallback
 * when nothing is selected.
 */
#include "desktop/snapshot.hpp"

namespace kiv::desktop {

namespace {

template <class T>
boost::asio::awaitable<std::optional<T>> fetch_part(const LocalClient& client, std::string path) {
  auto got = co_await local_get<T>(client, std::move(path));
  co_return got ? std::optional<T>(std::move(*got)) : std::nullopt;
}

template <class T>
boost::asio::awaitable<std::vector<T>> fetch_list(const LocalClient& client, std::string path) {
  auto got = co_await local_get<std::vector<T>>(client, std::move(path));
  co_return std::move(got).value_or(std::vector<T>());
}

}  // namespace

std::string messages_path(const core::Uuid& conversation) {
  return "/v1/conversations/" + conversation.to_string() + "/messages?limit=50";
}

boost::asio::awaitable<DashboardSnapshot> fetch_snapshot(LocalClient client,
                                                         std::optional<core::Uuid> selected) {
  DashboardSnapshot s;
  s.status = co_await fetch_part<api::ServiceStatus>(client, "/v1/status");
  s.conversations = co_await fetch_list<api::LocalConversation>(client, "/v1/conversations?limit=8");
  s.agents = co_await fetch_list<api::AgentInfo>(client, "/v1/agents");
  // This reply wraps its list in an object, so it is fetched as a part and unwrapped; a failure
  // leaves the vector empty.
  if (auto devices = co_await fetch_part<sync::DeviceListResponse>(client, "/v1/devices")) {
    s.devices = std::move(devices->devices);
  }
  s.tasks = co_await fetch_list<api::AgentTaskState>(client, "/v1/agents/tasks?limit=50");
  s.events = co_await fetch_list<api::StoredEvent>(client, "/v1/events?limit=50");
  if (auto memories = co_await fetch_part<api::MemoryListResponse>(client, "/v1/memories?limit=50")) {
    s.memories = std::move(memories->items);
  }
  s.voice = co_await fetch_part<api::VoiceSnapshot>(client, "/v1/voice");
  s.ui = co_await fetch_part<api::UiState>(client, "/v1/ui");
  std::optional<core::Uuid> shown = selected;
  // A selection wins even when the list lacks it; with neither a selection nor a listed
  // conversation the last request is left out.
  if (!shown && !s.conversations.empty()) shown = s.conversations.front().id;
  if (shown) s.messages = co_await fetch_list<api::LocalMessage>(client, messages_path(*shown));
  co_return s;
}

}  // namespace kiv::desktop
