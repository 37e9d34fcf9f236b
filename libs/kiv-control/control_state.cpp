/*
 * Renders the UI state as one line of page, pause state, volume and motion; the pause part adds an
 * end time when one is set.
 */
#include "kiv-control/control_state.hpp"

#include <fmt/format.h>

#include <cstdint>

namespace kiv::control {

namespace {

// The time of day in UTC, whole seconds.
std::string clock_time(const core::UtcTime& t) {
  constexpr std::int64_t kDay = 24 * 60 * 60;
  // The remainder of a negative count is negative, so a day is added: -1 gives 86399, shown as
  // 23:59:59.
  const std::int64_t of_day = ((t.seconds % kDay) + kDay) % kDay;
  return fmt::format("{:02}:{:02}:{:02} UTC", of_day / 3600, of_day / 60 % 60, of_day % 60);
}

std::string pause_text(const api::UiState& ui) {
  if (!ui.paused) return "running";
  if (!ui.pause_until) return "paused";
  return "paused until " + clock_time(*ui.pause_until);
}

}  // namespace

std::string format_control_state(const api::UiState& ui) {
  return fmt::format("page {} · {} · volume {}% · motion {}", ui.page, pause_text(ui), unsigned{ui.volume},
                     ui.low_motion ? "low" : "full");
}

}  // namespace kiv::control
