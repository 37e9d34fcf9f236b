#pragma once
// Every handler of the local API, by route (the agents' own in agents/handlers.hpp). Each receives its own
// copy of the state, the path segment where the route has one (as text, or read as a UUID), and its query or
// body record already read.
//
// The shape of a handler: check the inputs, make one call, map the result (error.hpp's respond).
// - Replica work never runs on the event threads. Reads go to the read lane, on a connection the
//   worker keeps, and may return a core::Result or a Reply (a refusal with its own status):
//       co_return respond(co_await on_replica(state, [&](sqlite::Connection& db) {
//         return replica::list_memories(db, bounded(query.limit, kMaxMemoryList));
//       }));
//   Other writes use on_replica_write the same way.
// - A write that records an event for the centre goes through record_and_push (local_write.hpp): the
//   enrolled device, one transaction on the write lane that checks, queues and applies the events, the
//   push after the write, then the reply made from what was recorded and the push's outcome.
// - The saved identity and session come from state.files, never from the files directly.
// - Names say what the handler does in the system's words, not which path it serves.

#include "kiv-api/conversation.hpp"
#include "kiv-api/file.hpp"
#include "kiv-api/memory.hpp"
#include "kiv-api/status.hpp"
#include "kiv-api/ui.hpp"
#include "kiv-api/voice.hpp"
#include "local/agents/handlers.hpp"
#include "local/base/error.hpp"
#include "local/base/state.hpp"
#include "local/routes/status.hpp"
#include "local/routes/token_layer.hpp"

namespace kiv::local {

// Conversations, messages, memories, conflicts, files and replicated events.
Answer show_conversations(LocalState state, api::ListQuery query);
Answer show_conversation_messages(LocalState state, core::Uuid id, api::MessageListQuery query);
Answer show_history(LocalState state, api::ListQuery query);
Answer send_message(LocalState state, api::SendMessageRequest body);
Answer show_memories(LocalState state, api::ListQuery query);
Answer add_memory(LocalState state, api::MemoryAddRequest body);
Answer find_memories(LocalState state, api::MemorySearchRequest body);
Answer extract_stored_memories(LocalState state, api::MemoryExtractRequest body);
Answer show_memory_versions(LocalState state, core::Uuid id, api::ListQuery query);
Answer show_conflicts(LocalState state, api::ListQuery query);
Answer resolve_conflict(LocalState state, core::Uuid id, api::ConflictResolveRequest body);
Answer show_files(LocalState state, api::ListQuery query);
Answer register_file(LocalState state, api::FileRegisterRequest body);
Answer show_file(LocalState state, core::Uuid id);
Answer show_file_versions(LocalState state, core::Uuid id, api::ListQuery query);
Answer show_file_content(LocalState state, core::Uuid id, api::FileContentQuery query);
Answer archive_file(LocalState state, core::Uuid id, api::FileArchiveRequest body);
Answer restore_file(LocalState state, core::Uuid id);
Answer show_events(LocalState state, api::ListQuery query);

// Sync and devices.
Answer sync_with_centre(LocalState state);
Answer show_devices(LocalState state);

// Emergency stop, UI state and voice.
Answer show_control(LocalState state);
Answer request_stop(LocalState state, api::StopRequest body);
Answer lift_stop(LocalState state);
Answer show_ui_state(LocalState state);
Answer carry_out_ui_command(LocalState state, api::ControlRequest body);
Answer change_ui_state(LocalState state, api::UiStatePatch body);
Answer show_voice(LocalState state);
Answer replace_voice_settings(LocalState state, api::VoiceSettings body);
Answer toggle_listening(LocalState state);
Answer open_voice_session(LocalState state);
Answer show_transcripts(LocalState state, api::ListQuery query);
Answer record_transcript(LocalState state, api::VoiceTranscriptRequest body);

}  // namespace kiv::local
