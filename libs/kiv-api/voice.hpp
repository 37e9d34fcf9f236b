/*
 * Declares the plain records and enums of the voice API, each paired with a constexpr `describe`
 * overload that gives its JSON keys or its enum spellings. The overloads take a `json::tag<T>`, so
 * a type's mapping is chosen at compile time and no object of it is needed. Settings, session,
 * transcripts and wake status stand as records of their own, and the snapshot nests them into one.
 * A member added to a struct stays out of the mapping until its description lists it too.
 */
#pragma once
// Voice settings, session status, transcripts, the wake adapter's status and the voice snapshot.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/api.hpp"
#include "kiv-core/enums.hpp"
#include "kiv-core/json_types.hpp"
#include "kiv-sync/control.hpp"

namespace kiv::api {

// The saved settings and the body of POST /v1/voice/settings; the initial values are the defaults.
struct VoiceSettings {
  bool listening_enabled = false;
  bool muted = true;
  std::string wake_phrase = "kiv";
  std::string voice = "default";
  std::uint16_t speaking_rate = 100;
  // The one member here that may be empty; its key is described as optional to match.
  std::optional<std::string> speaker_label;
  core::DevicePlatform platform = core::DevicePlatform::Unknown;
};

constexpr auto describe(json::tag<VoiceSettings>) {
  using S = VoiceSettings;
  return json::record<S>(
      "VoiceSettings", json::required("listening_enabled", &S::listening_enabled),
      json::required("muted", &S::muted), json::required("wake_phrase", &S::wake_phrase),
      json::required("voice", &S::voice), json::required("speaking_rate", &S::speaking_rate),
      json::optional("speaker_label", &S::speaker_label), json::required("platform", &S::platform));
}

// Built with nothing filled in, it reads as not available, unconfigured and without an expiry.
struct VoiceSessionStatus {
  bool available = false;
  sync::VoiceSessionKind kind = sync::VoiceSessionKind::Unconfigured;
  std::optional<core::UtcTime> expires_at;
};

constexpr auto describe(json::tag<VoiceSessionStatus>) {
  using S = VoiceSessionStatus;
  return json::record<S>("VoiceSessionStatus", json::required("available", &S::available),
                         json::required("kind", &S::kind), json::optional("expires_at", &S::expires_at));
}

enum class VoiceState : std::uint8_t { Disabled, Muted, Listening, Stopped, Unavailable };

constexpr auto describe(json::tag<VoiceState>) {
  using S = VoiceState;
  // Spellings are paired by hand with the enumerators, so a new state needs an entry here as well.
  return json::enumeration<S>({{S::Disabled, "disabled"},
                               {S::Muted, "muted"},
                               {S::Listening, "listening"},
                               {S::Stopped, "stopped"},
                               {S::Unavailable, "unavailable"}});
}

enum class TranscriptSpeaker : std::uint8_t { User, Assistant };

constexpr auto describe(json::tag<TranscriptSpeaker>) {
  return json::enumeration<TranscriptSpeaker>(
      {{TranscriptSpeaker::User, "user"}, {TranscriptSpeaker::Assistant, "assistant"}});
}

struct VoiceTranscript {
  core::Uuid id;
  TranscriptSpeaker speaker = TranscriptSpeaker::User;
  std::string text;
  core::UtcTime created_at;
  std::optional<core::Uuid> conversation_id;
};

constexpr auto describe(json::tag<VoiceTranscript>) {
  using T = VoiceTranscript;
  return json::record<T>("VoiceTranscript", json::required("id", &T::id),
                         json::required("speaker", &T::speaker), json::required("text", &T::text),
                         json::required("created_at", &T::created_at),
                         json::optional("conversation_id", &T::conversation_id));
}

// The descriptions in this header do not apply the limit; code that takes in a text has to compare
// against it.
inline constexpr std::size_t kMaxTranscriptChars = 8000;

// Carries neither id nor creation time, which `VoiceTranscript` requires, so whoever turns a
// request into a transcript supplies both.
struct VoiceTranscriptRequest {
  TranscriptSpeaker speaker = TranscriptSpeaker::User;
  std::string text;
  // The key is `conversation` here but `conversation_id` in `VoiceTranscript`; the two are not
  // interchangeable.
  std::optional<core::Uuid> conversation;
};

constexpr auto describe(json::tag<VoiceTranscriptRequest>) {
  using R = VoiceTranscriptRequest;
  return json::record<R>("VoiceTranscriptRequest", json::required("speaker", &R::speaker),
                         json::required("text", &R::text), json::optional("conversation", &R::conversation));
}

inline constexpr std::string_view kWakeBackendNone = "none";
inline constexpr std::string_view kWakeBackendCommand = "command";

struct WakeAdapterStatus {
  // The conversion is spelled out because a string_view does not turn into a std::string
  // implicitly.
  std::string backend = std::string(kWakeBackendNone);
  bool active = false;
  std::optional<core::UtcTime> last_activity;
  std::uint64_t frames_processed = 0;
};

constexpr auto describe(json::tag<WakeAdapterStatus>) {
  using W = WakeAdapterStatus;
  return json::record<W>("WakeAdapterStatus", json::required("backend", &W::backend),
                         json::required("active", &W::active),
                         json::optional("last_activity", &W::last_activity),
                         json::required("frames_processed", &W::frames_processed));
}

// The `transcripts` vector has no cap of its own; the code that fills a snapshot applies this
// number.
inline constexpr std::size_t kSnapshotTranscripts = 50;

struct VoiceSnapshot {
  VoiceSettings settings;
  VoiceSessionStatus session;
  // Held beside the settings and not computed from them here, so whoever fills the snapshot keeps
  // the two in agreement.
  VoiceState state = VoiceState::Disabled;
  std::vector<VoiceTranscript> transcripts;  // newest first
  bool can_background_listen = false;
  WakeAdapterStatus wake;
};

constexpr auto describe(json::tag<VoiceSnapshot>) {
  using S = VoiceSnapshot;
  return json::record<S>(
      "VoiceSnapshot", json::required("settings", &S::settings), json::required("session", &S::session),
      json::required("state", &S::state), json::required("transcripts", &S::transcripts),
      json::required("can_background_listen", &S::can_background_listen), json::required("wake", &S::wake));
}

}  // namespace kiv::api
