/*
 * Turns the local service's voice records into finished text for the terminal, which the voice
 * command passes to its printing call. Both the state panel and the session panel word the session
 * through describe_voice_session, so they can't disagree.
 */
#include "cli/voice_text.hpp"

#include <fmt/format.h>

#include "cli/style.hpp"
#include "cli/terminal_text.hpp"
#include "kiv-core/enums.hpp"
#include "kiv-core/text.hpp"
#include "kiv-core/time.hpp"

namespace kiv::cli {

namespace {

// The backend is tested first: without one, the active flag and the frame count are ignored.
std::string adapter_text(const api::WakeAdapterStatus& wake) {
  if (wake.backend == api::kWakeBackendNone) return "not configured";
  return fmt::format("{} · {} · {} frames", wake.backend, wake.active ? "active" : "standby",
                     wake.frames_processed);
}

}  // namespace

// Availability comes first, so an expiry left in an unavailable session is not shown. One that
// expires at 18:05:09 UTC gives "active until 18:05:09", without the date.
std::string describe_voice_session(const api::VoiceSessionStatus& session) {
  if (!session.available) return "not configured";
  if (!session.expires_at) return "active";
  return "active until " + core::utc_pattern_text(*session.expires_at, "%H:%M:%S");
}

std::string voice_state_panel(const api::VoiceSnapshot& snapshot) {
  const auto& settings = snapshot.settings;
  std::string out = section_header("voice foundation") + "\n";
  add_safe_row(out, "state", core::text_of(snapshot.state));
  add_safe_row(out, "wake", settings.wake_phrase);
  add_safe_row(out, "adapter", adapter_text(snapshot.wake));
  add_safe_row(out, "session", describe_voice_session(snapshot.session));
  add_safe_row(out, "platform", core::text_of(settings.platform));
  add_safe_row(out, "background", snapshot.can_background_listen ? "supported" : "restricted by OS");
  // Both flags print as words, as in "true (muted: false)".
  add_safe_row(out, "listening", fmt::format("{} (muted: {})", settings.listening_enabled, settings.muted));
  out += section_footer() + "\n";
  return out;
}

std::string voice_session_panel(const api::VoiceSessionStatus& session) {
  std::string out = section_header("voice session") + "\n";
  add_safe_row(out, "status", describe_voice_session(session));
  out += section_footer() + "\n";
  // The warning follows the footer, outside the frame, under the same condition that makes the
  // status row read "not configured".
  if (!session.available) out += style_warn("provider gateway is not configured yet") + "\n";
  return out;
}

std::string voice_transcripts_text(const std::vector<api::VoiceTranscript>& transcripts) {
  if (transcripts.empty()) return "No voice transcripts yet.\n";
  std::string out = section_header("voice transcripts") + "\n";
  for (const auto& t : transcripts) {
    // Escaping is done before panel_line adds the frame, because afterwards it would also turn the
    // frame's own colour codes into visible text. A speaker of four letters gets five spaces, so
    // the spoken text starts in the same column.
    out +=
        panel_line(terminal_safe(fmt::format("{} {} {}", core::utc_pattern_text(t.created_at, "%m-%d %H:%M"),
                                             core::pad_right(core::text_of(t.speaker), 9), t.text)));
    out += '\n';
  }
  out += section_footer() + "\n";
  return out;
}

}  // namespace kiv::cli
