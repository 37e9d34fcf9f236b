// What the core calls of subsystems that are not built yet. Each definition here gives way to the
// real one when its subsystem lands: routes answer 500 {"error": "not implemented"} until then, with
// their query or body already read and refused as the real route would.

#include "local/agent_hub.hpp"
#include "local/background.hpp"
#include "local/error.hpp"
#include "local/handlers.hpp"
#include "log/log.hpp"

namespace kiv::local {

// ---- voice, wake word, control and UI state ----

Answer show_control(LocalState) {
  co_return not_implemented();
}
Answer request_stop(LocalState, api::StopRequest) {
  co_return not_implemented();
}
Answer lift_stop(LocalState) {
  co_return not_implemented();
}
Answer show_ui_state(LocalState) {
  co_return not_implemented();
}
Answer run_ui_command(LocalState, api::ControlRequest) {
  co_return not_implemented();
}
Answer change_ui_state(LocalState, api::UiStatePatch) {
  co_return not_implemented();
}
Answer show_voice(LocalState) {
  co_return not_implemented();
}
Answer save_voice_settings(LocalState, api::VoiceSettings) {
  co_return not_implemented();
}
Answer toggle_voice(LocalState) {
  co_return not_implemented();
}
Answer open_voice_session(LocalState) {
  co_return not_implemented();
}
Answer show_transcripts(LocalState, api::ListQuery) {
  co_return not_implemented();
}
Answer record_transcript(LocalState, api::VoiceTranscriptRequest) {
  co_return not_implemented();
}

core::Result<bool> start_wake_thread(const LocalState&, const WakeCapture&) {
  log::get("kiv::local")->warn("wake capture is not available in this build; the adapter stays idle");
  return false;
}

}  // namespace kiv::local
