#pragma once
// Every handler of the local API, by route. Each receives its own copy of the state, the path segment
// as text where the route has one, and its query or body record already read. A handler that is not
// built yet answers 500 {"error": "not implemented"} from pending.cpp; its real definition replaces
// that one there.

#include <string>

#include <boost/asio/awaitable.hpp>

#include "http/response.hpp"
#include "kiv-api/agent.hpp"
#include "kiv-api/conversation.hpp"
#include "kiv-api/file.hpp"
#include "kiv-api/memory.hpp"
#include "kiv-api/status.hpp"
#include "kiv-api/ui.hpp"
#include "kiv-api/voice.hpp"
#include "local/state.hpp"
#include "local/status.hpp"
#include "local/token_layer.hpp"

namespace kiv::local {

using Answer = boost::asio::awaitable<http::Response>;

// Conversations, messages, memories, conflicts, files and replicated events.
Answer get_conversations(LocalState state, api::ListQuery query);
Answer get_conversations_by_id_messages(LocalState state, std::string id, api::MessageListQuery query);
Answer get_history(LocalState state, api::ListQuery query);
Answer post_messages(LocalState state, api::SendMessageRequest body);
Answer get_memories(LocalState state, api::ListQuery query);
Answer post_memories(LocalState state, api::MemoryAddRequest body);
Answer post_memories_search(LocalState state, api::MemorySearchRequest body);
Answer post_memories_extract(LocalState state, api::MemoryExtractRequest body);
Answer get_memories_by_id_versions(LocalState state, std::string id, api::ListQuery query);
Answer get_conflicts(LocalState state, api::ListQuery query);
Answer post_conflicts_by_id_resolve(LocalState state, std::string id, api::ConflictResolveRequest body);
Answer get_files(LocalState state, api::ListQuery query);
Answer post_files(LocalState state, api::FileRegisterRequest body);
Answer get_files_by_id(LocalState state, std::string id);
Answer get_files_by_id_versions(LocalState state, std::string id, api::ListQuery query);
Answer get_files_by_id_content(LocalState state, std::string id, api::FileContentQuery query);
Answer post_files_by_id_archive(LocalState state, std::string id, api::FileArchiveRequest body);
Answer post_files_by_id_restore(LocalState state, std::string id);
Answer get_events(LocalState state, api::ListQuery query);

// Sync and devices.
Answer post_sync(LocalState state);
Answer get_devices(LocalState state);

// Emergency stop, UI state and voice.
Answer get_control(LocalState state);
Answer post_control_stop(LocalState state, api::StopRequest body);
Answer delete_control_stop(LocalState state);
Answer get_ui(LocalState state);
Answer post_ui_command(LocalState state, api::ControlRequest body);
Answer post_ui_state(LocalState state, api::UiStatePatch body);
Answer get_voice(LocalState state);
Answer post_voice_settings(LocalState state, api::VoiceSettings body);
Answer post_voice_toggle(LocalState state);
Answer post_voice_session(LocalState state);
Answer get_voice_transcripts(LocalState state, api::ListQuery query);
Answer post_voice_transcripts(LocalState state, api::VoiceTranscriptRequest body);

// Coding agents, their tasks and worktrees.
Answer show_agents(LocalState state);
Answer reload_agents(LocalState state);
Answer get_agents_tasks(LocalState state, api::ListQuery query);
Answer post_agents_tasks(LocalState state, api::AgentTask body);
Answer get_agents_tasks_by_id(LocalState state, std::string id);
Answer get_agents_tasks_by_id_events(LocalState state, std::string id, api::EventsQuery query);
Answer get_agents_tasks_by_id_events_stream(LocalState state, std::string id, api::EventsQuery query);
Answer post_agents_tasks_by_id_cancel(LocalState state, std::string id);
Answer get_worktrees(LocalState state);
Answer post_worktrees_remove(LocalState state, api::WorktreeRemoveRequest body);

}  // namespace kiv::local
