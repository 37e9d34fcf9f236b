#pragma once
// What every handler, refresh and action task of the dashboard holds: the window's handle, the
// runtime, its own copy of the client and the shared values.

#include <cstdint>
#include <memory>
#include <string_view>

#include "desktop/dashboard_state.hpp"
#include "desktop/local_client.hpp"
#include "desktop/runtime.hpp"
#include "desktop/window_port.hpp"
#include "kiv-sounds/cue.hpp"
#include "kiv-sounds/player.hpp"

namespace kiv::desktop {

// Where the cues and the cue volume go: the sound library, or a recorder in tests.
struct CueSink {
  void (*play)(sounds::SoundCue) = sounds::play_cue;
  void (*set_volume)(std::uint8_t) = sounds::set_cue_volume;
};

struct DashboardContext {
  std::shared_ptr<WindowHandle> window;
  Executor runtime;
  LocalClient client;
  std::shared_ptr<DashboardShared> shared;
  CueSink cues;
};

// The tab cue of a page: the sum of its UTF-8 bytes, wrapping at 256.
std::uint8_t tab_cue_index(std::string_view page);

}  // namespace kiv::desktop
