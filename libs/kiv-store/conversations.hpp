#pragma once
// The centre's conversations and messages, and the chunks of stored file versions, as the
// materialisation of accepted events writes them, in the transaction each function is given.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "kiv-core/uuid.hpp"
#include "kiv-store/outcome.hpp"
#include "pg/pqxx_fwd.hpp"

namespace kiv::store {

// archived: archived_at kept when already set, else now; not archived: cleared. Both set updated_at.
// Only a conversation of that user; no row is not an error.
Outcome<void> set_conversation_archived(pqxx::transaction_base& tx, const core::Uuid& conversation_id,
                                        const core::Uuid& user_id, bool archived);

struct MessageInsert {
  core::Uuid id;
  core::Uuid conversation_id;
  core::Uuid user_id;
  core::Uuid device_id;
  std::string role;
  std::string content;
  std::optional<std::string> agent_id;  // metadata {"agent_id": ... or null}
  std::int64_t hlc_wall_ms = 0;
  std::uint32_t hlc_counter = 0;
};

// Creates each conversation (distinct ids), or touches it: its title replaced when one is given,
// updated_at now. A conversation of another owner with the same id is left untouched.
struct ConversationUpsert {
  core::Uuid id;
  std::optional<std::string> title;
};
Outcome<void> upsert_conversations(pqxx::transaction_base& tx, const core::Uuid& user_id,
                                   const core::Uuid& device_id,
                                   std::span<const ConversationUpsert> conversations);
// Inserts each message (distinct ids) unless its id exists or its conversation is not the user's. Within
// one transaction now() does not move, so a conversation upserted before it already carries the
// updated_at of its new message.
Outcome<void> insert_messages(pqxx::transaction_base& tx, std::span<const MessageInsert> messages);

// Stores one chunk of an existing version of a file of the user (replacing it when sent again).
// NotFound "file {} version {}" without that version; InvalidInput "chunk index {} outside 0..{}" for an
// index outside the version's chunk count; InvalidInput "invalid chunk base64: {}" for bad data.
Outcome<void> store_file_chunk(pqxx::transaction_base& tx, const core::Uuid& user_id,
                               const core::Uuid& file_id, std::int32_t version, std::int32_t chunk_index,
                               std::string_view data_base64);

}  // namespace kiv::store
