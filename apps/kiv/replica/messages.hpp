#pragma once
// Messages and conversations of the replica: their materialisation, the local save of a sent message,
// and the reads of the conversation routes.

#include <cstdint>
#include <vector>

#include "kiv-api/conversation.hpp"
#include "kiv-core/error.hpp"
#include "kiv-core/uuid.hpp"
#include "kiv-sync/event.hpp"
#include "sqlite/connection.hpp"

namespace kiv::replica {

// Writes the whole row, replacing one with the same message id;
// "could not store message in the local replica".
core::Status upsert_message(sqlite::Connection& db, const api::LocalMessage& message);

// All messages, newest stamp first; "could not read local messages".
core::Result<std::vector<api::LocalMessage>> list_recent_messages(sqlite::Connection& db, std::int64_t limit);

// One conversation's messages, oldest stamp first; "could not read local messages".
core::Result<std::vector<api::LocalMessage>> list_conversation_messages(sqlite::Connection& db,
                                                                        const core::Uuid& conversation_id,
                                                                        std::int64_t limit);

// One summary per conversation that has messages, the latest activity by stamp first;
// "could not list local conversations".
core::Result<std::vector<api::ConversationDto>> list_conversations(sqlite::Connection& db,
                                                                   std::int64_t limit);

// The ids of the conversations that have messages, the latest stamp first; all or nothing:
// "could not list local conversations".
core::Result<std::vector<core::Uuid>> list_local_conversations(sqlite::Connection& db, std::int64_t limit);

// The "message" and "conversation" branches of the materialisation, inside the caller's transaction. A
// conversation event inserts the conversation or updates its title (when given) and archive mark (when
// given); "could not save replicated conversation".
core::Status materialise_message_event(sqlite::Connection& db, const sync::SyncEvent& event);
core::Status materialise_conversation_event(sqlite::Connection& db, const sync::SyncEvent& event);

}  // namespace kiv::replica
