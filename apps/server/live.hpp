#pragma once
// The broadcast channel of live updates. The number of subscribers is the number of open live sessions
// (the centre holds none of its own). Its only sender in a running centre is the LiveListener, which
// sends in the order the database committed what it announces.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "channel/broadcast.hpp"
#include "kiv-core/uuid.hpp"
#include "kiv-sync/control.hpp"

namespace kiv::server {

// An event just accepted into the log, as the events frame that forwards it, written once for every
// session.
struct LiveEvent {
  std::int64_t seq = 0;
  std::shared_ptr<const std::string> frame;
};

// The stop state as the database held it when its notice was heard.
struct LiveStop {
  sync::StopScope scope = sync::StopScope::Global;
  bool active = false;
  std::optional<std::string> reason;
};

// Every session of a device, or one session, is said to be no longer valid: such a session looks again.
struct LiveRevoked {
  std::optional<core::Uuid> device_id;
  std::optional<core::Uuid> session_id;
};

// For every live session of the process, whatever its owner: updates were lost on the way (`missed`
// of them, as far as known). Each session then looks at itself and the stop state again, as it does when
// it falls behind the channel.
struct LiveCatchUp {
  std::uint64_t missed = 0;
};

using LiveUpdateBody = std::variant<LiveEvent, LiveStop, LiveRevoked, LiveCatchUp>;

// One live update: the owner whose live sessions forward it, and what it carries.
struct LiveUpdate {
  core::Uuid user_id;
  LiveUpdateBody body = LiveStop{};
};

using LiveChannel = channel::Broadcast<LiveUpdate>;

// What the channel keeps for its slowest session: so many updates, and at most so many bytes of them
// (each events frame by its text): a session further behind is told it lagged and pulls instead.
inline constexpr std::size_t kLiveChannelCapacity = 512;
inline constexpr std::size_t kLiveChannelBytes = 32u * 1024 * 1024;

// An update's weight against kLiveChannelBytes.
inline std::size_t live_update_bytes(const LiveUpdate& update) {
  const auto* event = std::get_if<LiveEvent>(&update.body);
  return sizeof(LiveUpdate) + (event && event->frame ? event->frame->size() : 0);
}

}  // namespace kiv::server
