/*
 * Turns control intents into changes of an api::UiState plus an answer text, and turns replies
 * about a stop, a resume or a sync into a success flag plus a text. run_ui_intent picks the step
 * by the intent's type, builds the text and hands it to a ui_ mutator. A mutator first calls
 * expire_pause, then sets its field, then calls record, which stores the text and raises the
 * revision. That order lets the command's text replace the expiry text when a due pause ends in
 * the same call. Nothing here reads a clock or takes a lock: the caller supplies `now` and guards
 * the state.
 */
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

// The shared end of every mutator: the text and one more change.
void record(api::UiState& ui, std::string_view text, const core::UtcTime& now) {
  ui.last_intent = std::string(text);
  advance_revision(ui, now);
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

// An error reply comes first because there is no state to compare then; its text follows `failed`,
// which therefore brings its own ": ".
CommandOutcome relayed(const std::expected<sync::ControlStateResponse, std::string>& reply, bool wanted_stop,
                       std::string_view confirmed, std::string_view unconfirmed, std::string_view failed) {
  if (!reply) return {false, std::string(failed) + reply.error()};
  if (reply->global_stop == wanted_stop) return {true, std::string(confirmed)};
  return {false, std::string(unconfirmed)};
}

}  // namespace

void ui_set_page(api::UiState& ui, std::string_view page_id, std::string_view text,
                 const core::UtcTime& now) {
  expire_pause(ui, now);
  ui.page = std::string(page_id);
  record(ui, text, now);
}

void ui_pause_for(api::UiState& ui, std::optional<std::uint64_t> seconds, std::string_view text,
                  const core::UtcTime& now) {
  // Has to run before the new end is set. Afterwards the old end would be gone and the pause that
  // ran out would never be counted.
  expire_pause(ui, now);
  ui.paused = true;
  // Cleared even when seconds are given, so that an untimed pause does not keep the end of an
  // earlier timed one.
  ui.pause_until.reset();
  // With 0 seconds the end equals `now`, so the next call that checks for a due pause ends it.
  if (seconds) ui.pause_until = plus_seconds(now, *seconds);
  record(ui, text, now);
}

void ui_resume(api::UiState& ui, const core::UtcTime& now) {
  expire_pause(ui, now);
  // Still needed after expire_pause, which leaves untimed pauses and those not yet due alone.
  ui.paused = false;
  ui.pause_until.reset();
  record(ui, kResumedIntent, now);
}

void ui_set_volume(api::UiState& ui, std::uint8_t volume, std::string_view text, const core::UtcTime& now) {
  expire_pause(ui, now);
  // Capped here too, because a caller may pass a volume that did not come from next_volume.
  ui.volume = std::min(volume, kMaxVolume);
  record(ui, text, now);
}

void ui_set_low_motion(api::UiState& ui, bool low_motion, std::string_view text, const core::UtcTime& now) {
  expire_pause(ui, now);
  ui.low_motion = low_motion;
  record(ui, text, now);
}

void ui_request_refresh(api::UiState& ui, const core::UtcTime& now) {
  expire_pause(ui, now);
  record(ui, kRefreshIntent, now);
}

void record_ui_activity(api::UiState& ui, std::string_view text, const core::UtcTime& now) {
  expire_pause(ui, now);
  record(ui, text, now);
}

std::uint8_t next_volume(std::uint8_t current, const api::VolumeIntent& intent) {
  // A level decides alone and the delta is ignored: {40, -10} gives 40, not 30.
  if (intent.level) return std::min(*intent.level, kMaxVolume);
  // A signed 16-bit sum held at its largest value; the current volume is never negative.
  const int sum = std::min<int>(int{current} + int{intent.delta}, std::numeric_limits<std::int16_t>::max());
  // 95 + 10 = 105 becomes 100 and 5 - 10 = -5 becomes 0. Clamping as int before the narrowing
  // matters: -5 cast to uint8 would be 251.
  return static_cast<std::uint8_t>(std::clamp<int>(sum, 0, kMaxVolume));
}

std::optional<std::string> run_ui_intent(api::UiState& ui, const api::ControlIntent& intent,
                                         const core::UtcTime& now) {
  // The branch is chosen at compile time for each alternative, so an intent type without a branch
  // of its own compiles and lands in the last one, which returns nothing.
  return std::visit(
      [&](const auto& step) -> std::optional<std::string> {
        using Step = std::remove_cvref_t<decltype(step)>;
        if constexpr (std::is_same_v<Step, api::NavigateIntent>) {
          auto page = canonical_page(step.page).value_or(std::string(kDefaultPage));
          auto message = "Page set to " + page;
          ui_set_page(ui, page, message, now);
          return message;
        } else if constexpr (std::is_same_v<Step, api::PauseIntent>) {
          auto message = pause_message(step.seconds);
          ui_pause_for(ui, step.seconds, message, now);
          return message;
        } else if constexpr (std::is_same_v<Step, api::ResumeUiIntent>) {
          ui_resume(ui, now);
          return std::string(kResumedIntent);
        } else if constexpr (std::is_same_v<Step, api::VolumeIntent>) {
          // ui_set_volume makes the same call, but finds no due pause after this one, so the
          // expiry still counts once.
          expire_pause(ui, now);
          auto volume = next_volume(ui.volume, step);
          auto message = fmt::format("Volume set to {}%", unsigned{volume});
          ui_set_volume(ui, volume, message, now);
          return message;
        } else if constexpr (std::is_same_v<Step, api::SetMotionIntent>) {
          std::string message = step.low_motion ? "Low-motion mode enabled" : "Full animation enabled";
          ui_set_low_motion(ui, step.low_motion, message, now);
          return message;
        } else if constexpr (std::is_same_v<Step, api::RefreshIntent>) {
          ui_request_refresh(ui, now);
          return std::string(kRefreshIntent);
        } else if constexpr (std::is_same_v<Step, api::StatusIntent>) {
          // Comes before the formatting, or the line would report a pause that is already over.
          expire_pause(ui, now);
          return format_control_state(ui);
        } else {
          // Leaves the state untouched, even a due pause; the caller has to carry out the intent
          // itself.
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
