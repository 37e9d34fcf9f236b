#include "kiv-store/materialise.hpp"

#include <fmt/format.h>

#include <pqxx/pqxx>

#include "json/api.hpp"
#include "kiv-core/enums.hpp"
#include "kiv-store/conflict_resolution.hpp"
#include "kiv-store/conversations.hpp"
#include "kiv-store/files.hpp"
#include "kiv-store/memory.hpp"
#include "kiv-store/savepoint.hpp"
#include "kiv-sync/payloads.hpp"
#include "log/log.hpp"

namespace kiv::store {
namespace {

using Result = StoreResult<Materialised>;

template <class P>
std::expected<P, core::ErrorKind> read_payload(const json::Value& payload, std::string_view prefix) {
  auto read = sync::read_payload<P>(payload);
  if (!read)
    return std::unexpected(core::ErrorKind::invalid_input(fmt::format("{}{}", prefix, read.error())));
  return std::move(*read);
}

Result refused(core::ErrorKind e) {
  return Materialised(std::unexpect, std::move(e));
}
Result done() {
  return Materialised{};
}

// A store's failure is logged and the push goes on, unless the transaction itself must go again.
template <class T>
std::optional<StoreError> swallow(const StoreResult<T>& out, std::string_view message, std::int64_t seq) {
  if (out) return std::nullopt;
  if (out.error().is_transaction_rollback()) return out.error();
  log::get(kSyncLogTarget)->warn("{} event={} error={}", message, seq, out.error().text());
  return std::nullopt;
}

// A store call that runs plain statements, inside a savepoint of its own.
template <class Fn>
auto in_savepoint(pqxx::dbtransaction& tx, const char* name, Fn fn) -> decltype(fn()) {
  try {
    Savepoint point(tx, name);
    auto out = fn();
    if (out) point.release();
    return out;
  } catch (...) {
    return std::unexpected(current_database_error());
  }
}

Result message_branch(pqxx::dbtransaction& tx, const AuthSession& s, const sync::SyncEvent& e) {
  auto p = read_payload<sync::MessagePayload>(e.payload, "invalid message payload: ");
  if (!p) return refused(p.error());
  auto up = upsert_conversation(tx, s.user_id, p->conversation_id, p->conversation_title, s.device_id);
  if (!up) {
    if (up.error().is_transaction_rollback()) return std::unexpected(up.error());
    return refused(map_store_error(up.error()));
  }
  MessageInsert m{e.entity_id,
                  p->conversation_id,
                  s.user_id,
                  s.device_id,
                  std::string(core::text_of(p->role)),
                  std::move(p->content),
                  std::move(p->agent_id),
                  e.hlc_wall_ms,
                  e.hlc_counter};
  auto ins = in_savepoint(tx, "message_insert", [&] { return insert_message(tx, m); });
  if (auto fatal = swallow(ins, "message materialisation failed", e.seq)) return std::unexpected(*fatal);
  return done();
}

Result conversation_branch(pqxx::dbtransaction& tx, const AuthSession& s, const sync::SyncEvent& e) {
  auto p = read_payload<sync::ConversationPayload>(e.payload, "invalid conversation payload: ");
  if (!p) return refused(p.error());
  auto up = in_savepoint(tx, "conversation_upsert", [&] {
    return upsert_conversation(tx, s.user_id, e.entity_id, p->title, s.device_id);
  });
  if (!up) {
    if (auto fatal = swallow(up, "conversation materialisation failed", e.seq))
      return std::unexpected(*fatal);
    return done();
  }
  if (!p->archived) return done();
  auto ar = in_savepoint(tx, "conversation_archive",
                         [&] { return set_conversation_archived(tx, e.entity_id, s.user_id, *p->archived); });
  if (auto fatal = swallow(ar, "conversation archive update failed", e.seq)) return std::unexpected(*fatal);
  return done();
}

Result chunk_branch(pqxx::dbtransaction& tx, const AuthSession& s, const sync::SyncEvent& e) {
  auto p = read_payload<sync::FileChunkPayload>(e.payload, "invalid file chunk payload: ");
  if (!p) return refused(p.error());
  auto stored = in_savepoint(tx, "file_chunk", [&] {
    return store_file_chunk(tx, s.user_id, p->file_id, static_cast<std::int32_t>(p->version),
                            static_cast<std::int32_t>(p->chunk_index), p->data_base64);
  });
  if (auto fatal = swallow(stored, "file chunk materialisation failed", e.seq))
    return std::unexpected(*fatal);
  return done();
}

// The file, memory and conflict stores keep a savepoint of their own, so a failing event leaves no
// rows behind and the log row stays accepted.
Result file_branch(pqxx::dbtransaction& tx, const AuthSession& s, const sync::SyncEvent& e) {
  auto p = read_payload<sync::FilePayload>(e.payload, "invalid file payload: ");
  if (!p) return refused(p.error());
  auto applied =
      apply_file_event(tx, s.user_id, s.device_id, e.entity_id, e.event_id, json::enum_text(e.op), *p);
  if (auto fatal = swallow(applied, "file materialisation failed", e.seq)) return std::unexpected(*fatal);
  return done();
}

Result memory_branch(pqxx::dbtransaction& tx, const AuthSession& s, const sync::SyncEvent& e) {
  auto p = read_payload<sync::MemoryPayload>(e.payload, "invalid memory payload: ");
  if (!p) return refused(p.error());
  MemoryEventSource source{s.device_id, e.event_id, e.hlc_wall_ms, e.hlc_counter};
  auto applied = apply_memory_event(tx, s.user_id, e.entity_id, source, *p);
  if (auto fatal = swallow(applied, "memory materialisation failed", e.seq)) return std::unexpected(*fatal);
  if (applied) {
    if (auto* opened = std::get_if<MemoryEventOutcome::ConflictOpened>(&applied->value)) {
      log::get(kSyncLogTarget)
          ->info("memory update needs review; both values preserved event={} conflict={}", e.seq,
                 opened->conflict.id.to_string());
    }
  }
  return done();
}

Result conflict_branch(pqxx::dbtransaction& tx, const AuthSession& s, const sync::SyncEvent& e) {
  auto p = read_payload<sync::ConflictResolutionPayload>(e.payload, "invalid conflict resolution payload: ");
  if (!p) return refused(p.error());
  auto choice = core::parse_conflict_choice(p->choice);
  if (!choice)
    return refused(core::ErrorKind::invalid_input(fmt::format("unknown conflict choice: {}", p->choice)));
  auto applied =
      apply_conflict_resolution(tx, s.user_id, p->conflict_id, p->field, *choice, s.device_id, e.event_id);
  if (auto fatal = swallow(applied, "conflict resolution failed", e.seq)) return std::unexpected(*fatal);
  return done();
}

}  // namespace

Result materialise_accepted_event(pqxx::dbtransaction& tx, const AuthSession& session,
                                  const sync::SyncEvent& stored, const sync::NewEvent& pushed) {
  if (pushed.op == sync::EventOp::Signal) return done();
  const auto& type = stored.entity_type;
  if (type == sync::entity::kMessage) return message_branch(tx, session, stored);
  if (type == sync::entity::kConversation) return conversation_branch(tx, session, stored);
  if (type == sync::entity::kFileChunk) return chunk_branch(tx, session, stored);
  if (type == sync::entity::kMemoryItem) return memory_branch(tx, session, stored);
  if (type == sync::entity::kMemoryConflict) return conflict_branch(tx, session, stored);
  if (type == sync::entity::kFile) return file_branch(tx, session, stored);
  if (type == sync::entity::kTask) return done();
  log::get(kSyncLogTarget)->debug("no materialiser for entity type entity={}", type);
  return done();
}

}  // namespace kiv::store
