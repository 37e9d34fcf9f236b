#include "kiv-control/ui_commands.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <type_traits>

#include "json/enumeration.hpp"
#include "kiv-control/control_state.hpp"
#include "kiv-control/pages.hpp"
#include "kiv-control/ui_rules.hpp"

namespace kiv::control {

namespace {

constexpr std::uint8_t kMaxVolume = 100;

// The shared frame of every change, as run_ui_intent tells it; gives the change's text.
template <class Change>
std::string changed(api::UiState& ui, const core::UtcTime& now, Change change) {
  expire_pause(ui, now);
  std::string text = change();
  ui.last_intent = text;
  advance_revision(ui, now);
  return text;
}

// Adds without overflow and holds at the largest second: 5 seconds below the maximum plus 10 gives
// the maximum. The comparison is unsigned, so a count too big for int64 is caught before the cast.
// A negative t.seconds is taken as 0 there, since subtracting it from kMax would itself overflow.
// The nanos stay as they are.
core::UtcTime plus_seconds(core::UtcTime t, std::uint64_t seconds) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  t.seconds = seconds > static_cast<std::uint64_t>(kMax - std::max<std::int64_t>(t.seconds, 0))
                  ? kMax
                  : t.seconds + static_cast<std::int64_t>(seconds);
  return t;
}

std::string pause_message(const std::optional<std::uint64_t>& seconds) {
  if (!seconds) return "Task view paused";
  return fmt::format("Task view paused for {} seconds", *seconds);
}

// `level` capped at 100 when given, else the current volume moved by `delta`, within 0 to 100.
std::uint8_t next_volume(std::uint8_t current, const api::VolumeIntent& intent) {
  // A level decides alone and the delta is ignored: {40, -10} gives 40, not 30.
  if (intent.level) return std::min(*intent.level, kMaxVolume);
  // A signed 16-bit sum held at its largest value; the current volume is never negative.
  const int sum = std::min<int>(int{current} + int{intent.delta}, std::numeric_limits<std::int16_t>::max());
  // 95 + 10 = 105 becomes 100 and 5 - 10 = -5 becomes 0. Clamping as int before the narrowing
  // matters: -5 cast to uint8 would be 251.
  return static_cast<std::uint8_t>(std::clamp<int>(sum, 0, kMaxVolume));
}

// An error reply comes first because there is no state to compare then; its text follows `failed`,
// which therefore brings its own ": ".
CommandOutcome relayed(const std::expected<sync::ControlStateResponse, std::string>& reply, bool wanted_stop,
                       std::string_view confirmed, std::string_view unconfirmed, std::string_view failed) {
  if (!reply) return {false, std::string(failed) + reply.error()};
  if (reply->global_stop == wanted_stop) return {true, std::string(confirmed)};
  return {false, std::string(unconfirmed)};
}

}  // namespace

void record_ui_activity(api::UiState& ui, std::string_view text, const core::UtcTime& now) {
  changed(ui, now, [&] { return std::string(text); });
}

std::optional<std::string> run_ui_intent(api::UiState& ui, const api::ControlIntent& intent,
                                         const core::UtcTime& now) {
  return std::visit(
      [&](const auto& step) -> std::optional<std::string> {
        using Step = std::remove_cvref_t<decltype(step)>;
        if constexpr (std::is_same_v<Step, api::NavigateIntent>) {
          return changed(ui, now, [&] {
            ui.page = canonical_page(step.page).value_or(std::string(kDefaultPage));
            return "Page set to " + ui.page;
          });
        } else if constexpr (std::is_same_v<Step, api::PauseIntent>) {
          return changed(ui, now, [&] {
            ui.paused = true;
            ui.pause_until.reset();
            if (step.seconds) ui.pause_until = plus_seconds(now, *step.seconds);
            return pause_message(step.seconds);
          });
        } else if constexpr (std::is_same_v<Step, api::ResumeUiIntent>) {
          return changed(ui, now, [&] {
            ui.paused = false;
            ui.pause_until.reset();
            return std::string(kResumedIntent);
          });
        } else if constexpr (std::is_same_v<Step, api::VolumeIntent>) {
          return changed(ui, now, [&] {
            ui.volume = next_volume(ui.volume, step);
            return fmt::format("Volume set to {}%", unsigned{ui.volume});
          });
        } else if constexpr (std::is_same_v<Step, api::SetMotionIntent>) {
          return changed(ui, now, [&] {
            ui.low_motion = step.low_motion;
            return std::string(step.low_motion ? "Low-motion mode enabled" : "Full animation enabled");
          });
        } else if constexpr (std::is_same_v<Step, api::RefreshIntent>) {
          return changed(ui, now, [] { return std::string(kRefreshIntent); });
        } else if constexpr (std::is_same_v<Step, api::StatusIntent>) {
          expire_pause(ui, now);
          return format_control_state(ui);
        } else {
          return std::nullopt;
        }
      },
      static_cast<const api::ControlIntent::variant&>(intent));
}

CommandOutcome stop_outcome(const std::expected<sync::ControlStateResponse, std::string>& reply) {
  return relayed(reply, true, "EMERGENCY STOP CONFIRMED by the policy service",
                 "Stop request was not confirmed by the policy service", "Stop failed: ");
}

CommandOutcome resume_outcome(const std::expected<sync::ControlStateResponse, std::string>& reply) {
  return relayed(reply, false, "Global stop cleared by the policy service",
                 "Resume request was not confirmed by the policy service", "Resume failed: ");
}

CommandOutcome sync_outcome(const std::expected<api::SyncNowResponse, std::string>& sync) {
  if (!sync) return {false, "Sync failed: " + sync.error()};
  auto message = fmt::format("Sync complete — pushed {}, pulled {}", sync->pushed, sync->pulled);
  if (!sync->error) return {true, std::move(message)};
  // The counts stay in the text although the outcome is a failure, as in "pushed 0, pulled 2 ·
  // server unreachable".
  return {false, message + " · " + *sync->error};
}

std::string voice_message(api::VoiceState state) {
  return "Voice " + std::string(json::enum_text(state));
}

bool needs_voice_session(const api::ControlIntent& intent, const api::VoiceSnapshot& snapshot) {
  if (snapshot.session.available) return false;
  // The intent's own flags decide, so it does not matter whether the snapshot already shows them.
  if (const auto* set = std::get_if<api::SetVoiceIntent>(&intent)) return set->enabled && !set->muted;
  if (std::holds_alternative<api::ToggleVoiceIntent>(intent)) {
    // Reads the settings as the toggle left them, so the snapshot must be taken after the toggle
    // was applied.
    return snapshot.settings.listening_enabled && !snapshot.settings.muted;
  }
  return false;
}

}  // namespace kiv::control
