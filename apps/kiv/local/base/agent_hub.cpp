#include "local/base/agent_hub.hpp"

#include <mutex>
#include <ranges>

#include "json/api.hpp"
#include "kiv-agents/managed_install.hpp"
#include "kiv-agents/opencode_agent.hpp"
#include "kiv-agents/settings.hpp"
#include "kiv-core/env.hpp"
#include "kiv-home/identity.hpp"
#include "log/log.hpp"

namespace kiv::local {

namespace {

core::Result<std::map<std::string, AgentHandle>> configured_agents(const AgentHub& hub) {
  std::map<std::string, AgentHandle> loaded;
  // A device without an identity, or not enrolled yet, reports "local".
  std::string device_id(api::kLocalDeviceId);
  // A failed identity read is not an error here: the agent is still registered, under the local
  // device id.
  if (auto identity = home::load_identity(hub.home); identity && identity->device_id) {
    device_id = identity->device_id->to_string();
  }
  auto install = agents::load_managed_install(agents::managed_agent_dir(hub.home));
  if (!install) return core::fail(std::move(install.error()));
  if (*install) {
    // The runtime is read from the installation's root before the installation itself is moved
    // into the agent below.
    auto runtime = agents::load_agent_runtime((*install)->root);
    loaded.emplace(
        std::string(api::kOpenCodeAgent),
        std::make_shared<agents::OpenCodeAgent>(std::move(**install), std::move(device_id), runtime));
  }
  return loaded;
}

}  // namespace

core::Result<std::size_t> load_agent_config(AgentHub& hub) {
  auto loaded = configured_agents(hub);
  std::unique_lock lock(hub.agents->mutex);
  if (!loaded) {
    hub.agents->load_error = loaded.error().joined();
    return core::fail(std::move(loaded.error()));
  }
  hub.agents->load_error.reset();
  hub.agents->agents = std::move(*loaded);
  return hub.agents->agents.size();
}

http::ServerEvent agent_event_sse(const api::EventRecord& record) {
  return http::ServerEvent{"agent", std::to_string(record.id), json::to_text(record)};
}

std::shared_ptr<const LiveEvent> live_event(api::EventRecord record) {
  // The event is formatted while the record is still whole, since the next line moves it away.
  http::FormattedEvent sse(agent_event_sse(record));
  return std::make_shared<const LiveEvent>(LiveEvent{std::move(record), std::move(sse)});
}

core::Result<AgentHub> AgentHub::create(std::filesystem::path home) {
  AgentHub hub;
  hub.home = std::move(home);
  auto keep_alive = core::env_positive_u32("KIV_AGENT_STREAM_KEEPALIVE_MS", 0);
  if (!keep_alive) return core::fail(std::move(keep_alive.error()));
  // Unset and 0 both arrive as 0 and leave the 15 second default, while 200 gives 200 ms.
  if (*keep_alive != 0) hub.stream_keep_alive = std::chrono::milliseconds(*keep_alive);
  if (auto loaded = load_agent_config(hub); !loaded) {
    log::get("kiv::local")
        ->error("agent configuration not loaded; running without agents err={}",
                core::debug_quoted(loaded.error().joined()));
  }
  return hub;
}

std::optional<std::string> AgentHub::configuration_error() const {
  std::shared_lock lock(agents->mutex);
  return agents->load_error;
}

std::vector<AgentHandle> AgentHub::registered_agents() const {
  std::shared_lock lock(agents->mutex);
  const auto handles = std::views::values(agents->agents);
  return {handles.begin(), handles.end()};
}

std::size_t AgentHub::agent_count() const {
  std::shared_lock lock(agents->mutex);
  return agents->agents.size();
}

}  // namespace kiv::local
