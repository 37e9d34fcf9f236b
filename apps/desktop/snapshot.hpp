#pragma once
// One pass over the local service: everything the dashboard shows, one part per request.

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>
#include <vector>

#include "desktop/local_client.hpp"
#include "kiv-api/agent.hpp"
#include "kiv-api/conversation.hpp"
#include "kiv-api/memory.hpp"
#include "kiv-api/status.hpp"
#include "kiv-api/ui.hpp"
#include "kiv-api/voice.hpp"
#include "kiv-core/uuid.hpp"
#include "kiv-sync/devices.hpp"

namespace kiv::desktop {

// A part whose request failed is absent (status, voice, ui) or empty (the lists): a list is either
// the whole reply or nothing.
struct DashboardSnapshot {
  std::optional<api::ServiceStatus> status;
  std::vector<api::LocalConversation> conversations;
  std::vector<api::AgentInfo> agents;
  std::vector<sync::DeviceSummary> devices;
  std::vector<api::AgentTaskState> tasks;
  std::vector<api::StoredEvent> events;
  std::vector<api::MemoryDto> memories;
  std::optional<api::VoiceSnapshot> voice;
  std::optional<api::UiState> ui;
  std::vector<api::LocalMessage> messages;  // of one conversation, oldest first
};

// "/v1/conversations/{id}/messages?limit=50".
std::string messages_path(const core::Uuid& conversation);

// The ten GETs one after another (nine when no conversation is known): the messages are those of
// `selected`, else of the first listed conversation. Never fails; errors are dropped unseen.
boost::asio::awaitable<DashboardSnapshot> fetch_snapshot(LocalClient client,
                                                         std::optional<core::Uuid> selected);

}  // namespace kiv::desktop
