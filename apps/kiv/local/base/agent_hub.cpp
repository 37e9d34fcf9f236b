#include "local/base/agent_hub.hpp"

#include <mutex>

#include "json/api.hpp"
#include "kiv-core/env.hpp"
#include "log/log.hpp"

namespace kiv::local {

http::ServerEvent agent_event_sse(const api::EventRecord& record) {
  return http::ServerEvent{"agent", std::to_string(record.id), json::to_text(record)};
}

std::shared_ptr<const LiveEvent> live_event(api::EventRecord record) {
  http::FormattedEvent sse(agent_event_sse(record));
  return std::make_shared<const LiveEvent>(LiveEvent{std::move(record), std::move(sse)});
}

core::Result<AgentHub> AgentHub::create(std::filesystem::path home) {
  AgentHub hub;
  hub.home = std::move(home);
  auto keep_alive = core::env_positive_u32("KIV_AGENT_STREAM_KEEPALIVE_MS", 0);
  if (!keep_alive) return core::fail(std::move(keep_alive.error()));
  if (*keep_alive != 0) hub.stream_keep_alive = std::chrono::milliseconds(*keep_alive);
  if (auto loaded = load_agent_config(hub); !loaded) {
    log::get("kiv::local")
        ->error("agent configuration not loaded; running without agents err={}",
                core::debug_quoted(loaded.error().joined()));
  }
  return hub;
}

std::optional<std::string> AgentHub::configuration_error() const {
  std::lock_guard lock(load_error->mutex);
  return load_error->text;
}

std::vector<AgentHandle> AgentHub::registered_agents() const {
  std::shared_lock lock(agents->mutex);
  std::vector<AgentHandle> out;
  out.reserve(agents->agents.size());
  for (const auto& [id, agent] : agents->agents) out.push_back(agent);
  return out;
}

std::size_t AgentHub::agent_count() const {
  std::shared_lock lock(agents->mutex);
  return agents->agents.size();
}

AgentEventReceiver AgentHub::subscribe() const {
  return events->subscribe();
}

}  // namespace kiv::local
