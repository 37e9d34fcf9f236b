// What the core calls of subsystems that are not built yet. Each definition here gives way to the
// real one when its subsystem lands: routes answer 500 {"error": "not implemented"} until then, with
// their query or body already read and refused as the real route would.

#include "local/agent_hub.hpp"
#include "local/background.hpp"
#include "local/error.hpp"
#include "local/handlers.hpp"
#include "log/log.hpp"

namespace kiv::local {

// ---- agent runner ----

Answer get_agents_tasks(LocalState, api::ListQuery) { co_return not_implemented(); }
Answer post_agents_tasks(LocalState, api::AgentTask) { co_return not_implemented(); }
Answer get_agents_tasks_by_id(LocalState, std::string) { co_return not_implemented(); }
Answer get_agents_tasks_by_id_events(LocalState, std::string, api::EventsQuery) { co_return not_implemented(); }
Answer get_agents_tasks_by_id_events_stream(LocalState, std::string, api::EventsQuery) {
  co_return not_implemented();
}
Answer post_agents_tasks_by_id_cancel(LocalState, std::string) { co_return not_implemented(); }
Answer get_worktrees(LocalState) { co_return not_implemented(); }
Answer post_worktrees_remove(LocalState, api::WorktreeRemoveRequest) { co_return not_implemented(); }

// ---- voice, wake word, control and UI state ----

Answer get_control(LocalState) { co_return not_implemented(); }
Answer post_control_stop(LocalState, api::StopRequest) { co_return not_implemented(); }
Answer delete_control_stop(LocalState) { co_return not_implemented(); }
Answer get_ui(LocalState) { co_return not_implemented(); }
Answer post_ui_command(LocalState, api::ControlRequest) { co_return not_implemented(); }
Answer post_ui_state(LocalState, api::UiStatePatch) { co_return not_implemented(); }
Answer get_voice(LocalState) { co_return not_implemented(); }
Answer post_voice_settings(LocalState, api::VoiceSettings) { co_return not_implemented(); }
Answer post_voice_toggle(LocalState) { co_return not_implemented(); }
Answer post_voice_session(LocalState) { co_return not_implemented(); }
Answer get_voice_transcripts(LocalState, api::ListQuery) { co_return not_implemented(); }
Answer post_voice_transcripts(LocalState, api::VoiceTranscriptRequest) { co_return not_implemented(); }

core::Result<bool> start_wake_thread(const LocalState&, const WakeCapture&) {
  log::get("kiv::local")->warn("wake capture is not available in this build; the adapter stays idle");
  return false;
}

}  // namespace kiv::local
