#pragma once
// The broadcast channel of live updates. The number of subscribers is the number of open live sessions
// (the centre holds none of its own).

#include <cstddef>
#include <optional>
#include <string>
#include <variant>

#include "channel/broadcast.hpp"
#include "kiv-core/uuid.hpp"
#include "kiv-sync/control.hpp"
#include "kiv-sync/event.hpp"

namespace kiv::server {

// An event just accepted into the log, as a pull would return it.
struct LiveEvent {
  sync::SyncEvent event;
};

// A stop signal stored or lifted.
struct LiveStop {
  sync::StopScope scope = sync::StopScope::Global;
  bool active = false;
  std::optional<std::string> reason;
};

using LiveUpdateBody = std::variant<LiveEvent, LiveStop>;

// One live update: the owner whose live sessions forward it, and what it carries.
struct LiveUpdate {
  core::Uuid user_id;
  LiveUpdateBody body = LiveStop{};
};

using LiveChannel = channel::Broadcast<LiveUpdate>;

inline constexpr std::size_t kLiveChannelCapacity = 512;

}  // namespace kiv::server
