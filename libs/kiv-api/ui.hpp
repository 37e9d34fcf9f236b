/*
 * Defines the UI state, the patch to it and the control records as plain structs, each paired with
 * a constexpr describe overload that the json library uses to read and write it. An overload gives
 * the member names in the order they are written and says which may be absent. A ControlRequest
 * carries a phrase, a ControlIntent holds exactly one of the alternatives, and a ControlResult
 * joins an intent with a message and a UiState. A struct and its describe have to change together,
 * since a member not listed there never reaches the JSON.
 */
#pragma once
// The shared UI state, its patch, and the control phrase with what it was understood as.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "json/api.hpp"
#include "kiv-core/json_types.hpp"

namespace kiv::api {

struct UiState {
  std::string page = "VOICE";
  bool paused = false;
  std::optional<core::UtcTime> pause_until;
  bool low_motion = false;
  // The type allows 0 to 255, and reading accepts that whole range; a limit such as 100 has to be
  // applied by the code that uses the value.
  std::uint8_t volume = 70;
  std::optional<core::Uuid> exit_request;
  std::optional<core::UtcTime> exit_requested_at;
  std::optional<std::string> last_intent;
  std::uint64_t revision = 0;
  // Has no value given here, unlike the other plain members, so code that builds a state should
  // set it.
  core::UtcTime updated_at;
};

constexpr auto describe(json::tag<UiState>) {
  using S = UiState;
  // An optional member may be absent or null on reading and is written as null when empty; a
  // required one is refused when missing. The first argument is the name refusals show, as in
  // "expected struct UiStatePatch".
  return json::record<S>(
      "UiState", json::required("page", &S::page), json::required("paused", &S::paused),
      json::optional("pause_until", &S::pause_until), json::required("low_motion", &S::low_motion),
      json::required("volume", &S::volume), json::optional("exit_request", &S::exit_request),
      json::optional("exit_requested_at", &S::exit_requested_at),
      json::optional("last_intent", &S::last_intent), json::required("revision", &S::revision),
      json::required("updated_at", &S::updated_at));
}

// Every member may be absent; a patch with none present changes nothing.
struct UiStatePatch {
  std::optional<std::string> page;
  std::optional<bool> paused;
  std::optional<bool> low_motion;
  std::optional<std::uint8_t> volume;
  std::optional<core::Uuid> exit_ack;
};

constexpr auto describe(json::tag<UiStatePatch>) {
  using P = UiStatePatch;
  // Each member is defaulted, so a body may stop early even in its array form: [null,true] sets
  // paused and leaves the rest empty.
  return json::record<P>("UiStatePatch", json::defaulted("page", &P::page).omit_none(),
                         json::defaulted("paused", &P::paused).omit_none(),
                         json::defaulted("low_motion", &P::low_motion).omit_none(),
                         json::defaulted("volume", &P::volume).omit_none(),
                         json::defaulted("exit_ack", &P::exit_ack).omit_none());
}

// Also true for a body that was accepted but held only unknown members or nulls, such as
// {"page":null,"volume":null}.
bool is_empty(const UiStatePatch& patch);

struct ControlRequest {
  std::string text;
};

constexpr auto describe(json::tag<ControlRequest>) {
  return json::record<ControlRequest>("ControlRequest", json::required("text", &ControlRequest::text));
}

// ---- ControlIntent: tagged by "type" ----

struct NavigateIntent {
  std::string page;
};
struct ToggleVoiceIntent {};
struct SetVoiceIntent {
  bool enabled = false;
  bool muted = false;
};
struct StopAllIntent {};
struct ResumeAllIntent {};
struct PauseIntent {
  // Empty is distinct from 0 and is written as null. A negative number is refused on reading, as
  // the type is unsigned.
  std::optional<std::uint64_t> seconds;
};
struct ResumeUiIntent {};
struct VolumeIntent {
  std::optional<std::uint8_t> level;
  // Signed and wider than the level, so it can hold any step between two levels, from -255 to 255.
  std::int16_t delta = 0;
};
struct SetMotionIntent {
  bool low_motion = false;
};
struct SyncIntent {};
struct RefreshIntent {};
struct ExitIntent {};
struct StatusIntent {};

constexpr auto describe(json::tag<NavigateIntent>) {
  // The name begins with "variant" because refusals put "struct" before it, giving "expected
  // struct variant ControlIntent::Volume with 2 elements". The other alternatives follow the same
  // pattern.
  return json::record<NavigateIntent>("variant ControlIntent::Navigate",
                                      json::required("page", &NavigateIntent::page));
}
constexpr auto describe(json::tag<ToggleVoiceIntent>) {
  // A record without members adds nothing to the text, which is then just {"type":"toggle_voice"}.
  return json::record<ToggleVoiceIntent>("variant ControlIntent::ToggleVoice");
}
constexpr auto describe(json::tag<SetVoiceIntent>) {
  return json::record<SetVoiceIntent>("variant ControlIntent::SetVoice",
                                      json::required("enabled", &SetVoiceIntent::enabled),
                                      json::required("muted", &SetVoiceIntent::muted));
}
constexpr auto describe(json::tag<StopAllIntent>) {
  return json::record<StopAllIntent>("variant ControlIntent::StopAll");
}
constexpr auto describe(json::tag<ResumeAllIntent>) {
  return json::record<ResumeAllIntent>("variant ControlIntent::ResumeAll");
}
constexpr auto describe(json::tag<PauseIntent>) {
  return json::record<PauseIntent>("variant ControlIntent::Pause",
                                   json::optional("seconds", &PauseIntent::seconds));
}
constexpr auto describe(json::tag<ResumeUiIntent>) {
  return json::record<ResumeUiIntent>("variant ControlIntent::ResumeUi");
}
constexpr auto describe(json::tag<VolumeIntent>) {
  // The level may be left out but the delta may not, even when a level is given; its default of 0
  // serves C++ code, not the reader.
  return json::record<VolumeIntent>("variant ControlIntent::Volume",
                                    json::optional("level", &VolumeIntent::level),
                                    json::required("delta", &VolumeIntent::delta));
}
constexpr auto describe(json::tag<SetMotionIntent>) {
  return json::record<SetMotionIntent>("variant ControlIntent::SetMotion",
                                       json::required("low_motion", &SetMotionIntent::low_motion));
}
constexpr auto describe(json::tag<SyncIntent>) {
  return json::record<SyncIntent>("variant ControlIntent::Sync");
}
constexpr auto describe(json::tag<RefreshIntent>) {
  return json::record<RefreshIntent>("variant ControlIntent::Refresh");
}
constexpr auto describe(json::tag<ExitIntent>) {
  return json::record<ExitIntent>("variant ControlIntent::Exit");
}
constexpr auto describe(json::tag<StatusIntent>) {
  return json::record<StatusIntent>("variant ControlIntent::Status");
}

// A struct of its own rather than an alias, so that describe and the codec can be chosen for it by
// type. The alternatives without members are still separate types, which is what lets each have
// its own tag.
struct ControlIntent : std::variant<NavigateIntent, ToggleVoiceIntent, SetVoiceIntent, StopAllIntent,
                                    ResumeAllIntent, PauseIntent, ResumeUiIntent, VolumeIntent,
                                    SetMotionIntent, SyncIntent, RefreshIntent, ExitIntent, StatusIntent> {
  using variant::variant;
  // Without this a default intent would hold the first alternative, a NavigateIntent with an empty
  // page.
  ControlIntent() : variant(StatusIntent{}) {}
};

constexpr auto describe(json::tag<ControlIntent>) {
  // Ties each alternative's type to its text, for reading, writing and intent_type alike. A new
  // intent needs its struct, its describe, a place in the variant and an entry here. Refusals of
  // an unknown type list the texts in this order.
  return json::tagged<ControlIntent>(
      "ControlIntent", "type", json::alternative<NavigateIntent>("navigate"),
      json::alternative<ToggleVoiceIntent>("toggle_voice"), json::alternative<SetVoiceIntent>("set_voice"),
      json::alternative<StopAllIntent>("stop_all"), json::alternative<ResumeAllIntent>("resume_all"),
      json::alternative<PauseIntent>("pause"), json::alternative<ResumeUiIntent>("resume_ui"),
      json::alternative<VolumeIntent>("volume"), json::alternative<SetMotionIntent>("set_motion"),
      json::alternative<SyncIntent>("sync"), json::alternative<RefreshIntent>("refresh"),
      json::alternative<ExitIntent>("exit"), json::alternative<StatusIntent>("status"));
}

// The intent's "type" text ("navigate", "toggle_voice", ...).
std::string_view intent_type(const ControlIntent& intent);

struct ControlResult {
  bool success = false;
  // Holds a StatusIntent until it is set, so a default result can still be written.
  ControlIntent intent;
  std::string message;
  UiState state;
};

constexpr auto describe(json::tag<ControlResult>) {
  using R = ControlResult;
  return json::record<R>("ControlResult", json::required("success", &R::success),
                         json::required("intent", &R::intent), json::required("message", &R::message),
                         json::required("state", &R::state));
}

}  // namespace kiv::api
