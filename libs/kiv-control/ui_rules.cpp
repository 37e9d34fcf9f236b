#include "kiv-control/ui_rules.hpp"

#include <algorithm>
#include <limits>
#include <string>
#include <utility>

#include "kiv-control/pages.hpp"
#include "kiv-core/text.hpp"

namespace kiv::control {

api::UiState new_ui_state(const core::UtcTime& now) {
  api::UiState ui;
  ui.updated_at = now;
  return ui;
}

void advance_revision(api::UiState& ui, const core::UtcTime& now) {
  if (ui.revision != std::numeric_limits<std::uint64_t>::max()) ++ui.revision;
  ui.updated_at = now;
}

bool expire_pause(api::UiState& ui, const core::UtcTime& now) {
  // An end equal to `now` counts as reached. An untimed pause has no end and never passes this
  // test.
  if (!ui.paused || !ui.pause_until || *ui.pause_until > now) return false;
  ui.paused = false;
  ui.pause_until.reset();
  ui.last_intent = std::string(kPauseElapsedIntent);
  advance_revision(ui, now);
  return true;
}

bool apply_patch(api::UiState& ui, const api::UiStatePatch& patch, const core::UtcTime& now) {
  bool changed = false;
  if (patch.page) {
    auto page = canonical_page(*patch.page).value_or(core::ascii_upper(*patch.page));
    if (page != ui.page) {
      ui.page = std::move(page);
      changed = true;
    }
  }
  if (patch.paused && *patch.paused != ui.paused) {
    ui.paused = *patch.paused;
    if (!ui.paused) ui.pause_until.reset();
    changed = true;
  }
  if (patch.low_motion && *patch.low_motion != ui.low_motion) {
    ui.low_motion = *patch.low_motion;
    changed = true;
  }
  if (patch.volume) {
    auto volume = std::min<std::uint8_t>(*patch.volume, 100);
    if (volume != ui.volume) {
      ui.volume = volume;
      changed = true;
    }
  }
  if (patch.exit_ack && ui.exit_request && *patch.exit_ack == *ui.exit_request) {
    ui.exit_request.reset();
    ui.exit_requested_at.reset();
    changed = true;
  }
  if (changed) advance_revision(ui, now);
  return changed;
}

void request_exit(api::UiState& ui, const core::Uuid& id, const core::UtcTime& now) {
  ui.exit_request = id;
  ui.exit_requested_at = now;
  ui.last_intent = std::string(kExitRequestedIntent);
  advance_revision(ui, now);
}

}  // namespace kiv::control
