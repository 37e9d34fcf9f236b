#include "kiv-store/materialise.hpp"

#include <fmt/format.h>

#include "json/api.hpp"
#include "kiv-core/enums.hpp"
#include "kiv-store/conflict_resolution.hpp"
#include "kiv-store/conversations.hpp"
#include "kiv-store/files.hpp"
#include "kiv-store/memory.hpp"
#include "kiv-store/unit_of_work.hpp"
#include "kiv-store/sync_engine.hpp"
#include "kiv-sync/payloads.hpp"
#include "log/log.hpp"

namespace kiv::store {
namespace {

using Status = std::expected<void, core::ErrorKind>;

template <class P>
std::expected<P, core::ErrorKind> read_payload(const json::Value& payload, std::string_view prefix) {
  auto read = json::from_value<P>(payload);
  if (!read) return std::unexpected(core::ErrorKind::invalid_input(fmt::format("{}{}", prefix, read.error().with_path())));
  return std::move(*read);
}

void warn(std::string_view message, std::int64_t seq, std::string_view error) {
  log::get(kSyncLogTarget)->warn("{} event={} error={}", message, seq, error);
}

Status message_branch(pqxx::connection& conn, const AuthSession& s, const sync::SyncEvent& e) {
  auto p = read_payload<sync::MessagePayload>(e.payload, "invalid message payload: ");
  if (!p) return std::unexpected(p.error());
  if (auto up = upsert_conversation(conn, s.user_id, p->conversation_id, p->conversation_title, s.device_id); !up)
    return std::unexpected(engine_store_error(up.error()));
  MessageInsert m{e.entity_id,
                  p->conversation_id,
                  s.user_id,
                  s.device_id,
                  std::string(core::text_of(p->role)),
                  std::move(p->content),
                  std::move(p->agent_id),
                  e.hlc_wall_ms,
                  e.hlc_counter};
  if (auto ins = insert_message(conn, m); !ins) warn("message materialisation failed", e.seq, ins.error().text());
  return {};
}

Status conversation_branch(pqxx::connection& conn, const AuthSession& s, const sync::SyncEvent& e) {
  auto p = read_payload<sync::ConversationPayload>(e.payload, "invalid conversation payload: ");
  if (!p) return std::unexpected(p.error());
  if (auto up = upsert_conversation(conn, s.user_id, e.entity_id, p->title, s.device_id); !up) {
    warn("conversation materialisation failed", e.seq, up.error().text());
    return {};
  }
  if (!p->archived) return {};
  if (auto ar = set_conversation_archived(conn, e.entity_id, s.user_id, *p->archived); !ar)
    warn("conversation archive update failed", e.seq, ar.error().text());
  return {};
}

Status chunk_branch(pqxx::connection& conn, const AuthSession& s, const sync::SyncEvent& e) {
  auto p = read_payload<sync::FileChunkPayload>(e.payload, "invalid file chunk payload: ");
  if (!p) return std::unexpected(p.error());
  auto stored = store_file_chunk(conn, s.user_id, p->file_id, static_cast<std::int32_t>(p->version),
                                 static_cast<std::int32_t>(p->chunk_index), p->data_base64);
  if (!stored) warn("file chunk materialisation failed", e.seq, stored.error().text());
  return {};
}

// The file, memory and conflict stores each run in a transaction of their own on the connection (a
// savepoint inside it), so a failing event leaves no rows behind and the log row stays accepted.
Status file_branch(pqxx::connection& conn, const AuthSession& s, const sync::SyncEvent& e) {
  auto p = read_payload<sync::FilePayload>(e.payload, "invalid file payload: ");
  if (!p) return std::unexpected(p.error());
  auto op = json::enum_text(e.op);
  auto applied = in_transaction(conn, [&](pqxx::dbtransaction& tx) {
    return apply_file_event(tx, s.user_id, s.device_id, e.entity_id, e.event_id, op, *p);
  });
  if (!applied) warn("file materialisation failed", e.seq, applied.error().text());
  return {};
}

Status memory_branch(pqxx::connection& conn, const AuthSession& s, const sync::SyncEvent& e) {
  auto p = read_payload<sync::MemoryPayload>(e.payload, "invalid memory payload: ");
  if (!p) return std::unexpected(p.error());
  MemoryEventSource source{s.device_id, e.event_id, e.hlc_wall_ms, e.hlc_counter};
  auto applied = in_transaction(conn, [&](pqxx::dbtransaction& tx) {
    return apply_memory_event(tx, s.user_id, e.entity_id, source, *p);
  });
  if (!applied) {
    warn("memory materialisation failed", e.seq, applied.error().text());
  } else if (auto* opened = std::get_if<MemoryEventOutcome::ConflictOpened>(&applied->value)) {
    log::get(kSyncLogTarget)->info("memory update needs review; both values preserved event={} conflict={}", e.seq,
                                   opened->conflict.id.to_string());
  }
  return {};
}

Status conflict_branch(pqxx::connection& conn, const AuthSession& s, const sync::SyncEvent& e) {
  auto p = read_payload<sync::ConflictResolutionPayload>(e.payload, "invalid conflict resolution payload: ");
  if (!p) return std::unexpected(p.error());
  auto choice = core::parse_conflict_choice(p->choice);
  if (!choice) return std::unexpected(core::ErrorKind::invalid_input(fmt::format("unknown conflict choice: {}", p->choice)));
  auto applied = in_transaction(conn, [&](pqxx::dbtransaction& tx) {
    return apply_conflict_resolution(tx, s.user_id, p->conflict_id, p->field, *choice, s.device_id, e.event_id);
  });
  if (!applied) warn("conflict resolution failed", e.seq, applied.error().text());
  return {};
}

}  // namespace

Status materialise_accepted_event(pqxx::connection& conn, const AuthSession& session, const sync::SyncEvent& stored,
                                  const sync::NewEvent& pushed) {
  if (pushed.op == sync::EventOp::Signal) return {};
  const auto& type = stored.entity_type;
  if (type == sync::entity::kMessage) return message_branch(conn, session, stored);
  if (type == sync::entity::kConversation) return conversation_branch(conn, session, stored);
  if (type == sync::entity::kFileChunk) return chunk_branch(conn, session, stored);
  if (type == sync::entity::kMemoryItem) return memory_branch(conn, session, stored);
  if (type == sync::entity::kMemoryConflict) return conflict_branch(conn, session, stored);
  if (type == sync::entity::kFile) return file_branch(conn, session, stored);
  if (type == sync::entity::kTask) return {};
  log::get(kSyncLogTarget)->debug("no materialiser for entity type entity={}", type);
  return {};
}

}  // namespace kiv::store
