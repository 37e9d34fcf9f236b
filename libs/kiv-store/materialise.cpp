#include "kiv-store/materialise.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <pqxx/pqxx>
#include <unordered_set>

#include "invariant/assert.hpp"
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

using Result = Outcome<void>;

// The payload record validation read for the event's entity type.
template <class P>
const P& record_of(const PushedEvent& pushed) {
  const P* record = std::get_if<P>(&pushed.payload->record);
  KIV_ASSERT(record != nullptr);
  return *record;
}

// A store call, in an exact run inside a savepoint of its own.
template <class Fn>
auto guarded(pqxx::dbtransaction& tx, const Materialising& m, const char* name, Fn fn) -> decltype(fn()) {
  if (!m.exact) return fn();
  return in_savepoint(tx, name, fn);
}

// A store's failure: logged and let go in an exact run when it comes of what the event holds
// (store::FailureCause::Written, or the store's own refusal); a fault of the database fails the push, so
// that nothing of the event is written and the device sends it again.
template <class T>
Result swallow(const Outcome<T>& out, std::string_view message, Materialising& m) {
  if (out) return {};
  if (out.error().is_database_fault() || !m.exact) return std::unexpected(out.error());
  m.notes.push_back({true, std::string(message), "error", out.error().text()});
  return {};
}

Result conversation_branch(pqxx::dbtransaction& tx, const AuthSession& s, const PushedEvent& pushed,
                           Materialising& m) {
  const auto& e = *pushed.event;
  const auto* p = &record_of<sync::ConversationPayload>(pushed);
  const ConversationUpsert upsert{e.entity_id, p->title};
  auto up = guarded(tx, m, "conversation_upsert",
                    [&] { return upsert_conversations(tx, s.user_id, s.device_id, std::span(&upsert, 1)); });
  if (!up) return swallow(up, "conversation materialisation failed", m);
  if (!p->archived) return {};
  auto ar = guarded(tx, m, "conversation_archive",
                    [&] { return set_conversation_archived(tx, e.entity_id, s.user_id, *p->archived); });
  return swallow(ar, "conversation archive update failed", m);
}

Result chunk_branch(pqxx::dbtransaction& tx, const AuthSession& s, const PushedEvent& pushed,
                    Materialising& m) {
  const auto* p = &record_of<sync::FileChunkPayload>(pushed);
  auto stored = guarded(tx, m, "file_chunk", [&] {
    return store_file_chunk(tx, s.user_id, p->file_id, static_cast<std::int32_t>(p->version),
                            static_cast<std::int32_t>(p->chunk_index), p->data_base64);
  });
  return swallow(stored, "file chunk materialisation failed", m);
}

// The file, memory and conflict stores keep a savepoint of their own, so an event whose content they
// cannot take leaves no rows behind and its log row stays accepted.
Result file_branch(pqxx::dbtransaction& tx, const AuthSession& s, const PushedEvent& pushed,
                   Materialising& m) {
  const auto& e = *pushed.event;
  auto applied = apply_file_event(tx, s.user_id, s.device_id, e.entity_id, e.event_id, json::enum_text(e.op),
                                  record_of<sync::FilePayload>(pushed));
  return swallow(applied, "file materialisation failed", m);
}

Result memory_branch(pqxx::dbtransaction& tx, const AuthSession& s, const PushedEvent& pushed,
                     Materialising& m) {
  const auto& e = *pushed.event;
  MemoryEventSource source{s.device_id, e.event_id, e.hlc_wall_ms, e.hlc_counter};
  auto applied =
      apply_memory_event(tx, s.user_id, e.entity_id, source, record_of<sync::MemoryPayload>(pushed));
  if (!applied) return swallow(applied, "memory materialisation failed", m);
  if (auto* opened = std::get_if<MemoryEventOutcome::ConflictOpened>(&applied->value))
    m.notes.push_back({false, "memory update needs review; both values preserved", "conflict",
                       opened->conflict.id.to_string()});
  return {};
}

Result conflict_branch(pqxx::dbtransaction& tx, const AuthSession& s, const PushedEvent& pushed,
                       Materialising& m) {
  const auto& p = record_of<sync::ConflictResolutionPayload>(pushed);
  auto choice = core::parse_conflict_choice(p.choice);
  KIV_ASSERT(choice.has_value());  // validation refuses an unknown choice
  auto applied = apply_conflict_resolution(tx, s.user_id, p.conflict_id, p.field, *choice, s.device_id,
                                           pushed.event->event_id);
  return swallow(applied, "conflict resolution failed", m);
}

}  // namespace

Result materialise_messages(pqxx::dbtransaction& tx, const AuthSession& s,
                            std::span<const PushedEvent> events, Materialising& m) {
  std::vector<ConversationUpsert> conversations;
  std::vector<MessageInsert> messages;
  std::unordered_set<core::Uuid> message_ids;
  for (const auto& pushed : events) {
    const auto* e = pushed.event;
    const auto* p = &record_of<sync::MessagePayload>(pushed);
    auto c = std::find_if(conversations.begin(), conversations.end(),
                          [&](const ConversationUpsert& u) { return u.id == p->conversation_id; });
    if (c == conversations.end()) {
      conversations.push_back({p->conversation_id, p->conversation_title});
    } else if (p->conversation_title) {
      c->title = p->conversation_title;
    }
    // A later event about a message already written leaves its row as it is.
    if (!message_ids.insert(e->entity_id).second) continue;
    messages.push_back(MessageInsert{e->entity_id, p->conversation_id, s.user_id, s.device_id,
                                     std::string(core::text_of(p->role)), p->content, p->agent_id,
                                     e->hlc_wall_ms, e->hlc_counter});
  }
  // In one order, so that two pushes never lock the same rows in a circle.
  std::sort(conversations.begin(), conversations.end(),
            [](const ConversationUpsert& a, const ConversationUpsert& b) { return a.id < b.id; });
  // The messages' table refers to the conversation, which must be there first: its failure refuses.
  auto up = guarded(tx, m, "conversation_upsert",
                    [&] { return upsert_conversations(tx, s.user_id, s.device_id, conversations); });
  if (!up) {
    if (!m.exact) return std::unexpected(std::move(up.error()));
    return std::unexpected(as_event_refusal(std::move(up.error())));
  }
  auto inserted = guarded(tx, m, "message_insert", [&] { return insert_messages(tx, messages); });
  return swallow(inserted, "message materialisation failed", m);
}

Result materialise_accepted_event(pqxx::dbtransaction& tx, const AuthSession& session,
                                  const PushedEvent& pushed, Materialising& m) {
  if (pushed.event->op == sync::EventOp::Signal) return {};
  const auto& type = pushed.event->entity_type;
  if (type == sync::entity::kMessage) return materialise_messages(tx, session, std::span(&pushed, 1), m);
  if (type == sync::entity::kConversation) return conversation_branch(tx, session, pushed, m);
  if (type == sync::entity::kFileChunk) return chunk_branch(tx, session, pushed, m);
  if (type == sync::entity::kMemoryItem) return memory_branch(tx, session, pushed, m);
  if (type == sync::entity::kMemoryConflict) return conflict_branch(tx, session, pushed, m);
  if (type == sync::entity::kFile) return file_branch(tx, session, pushed, m);
  if (type == sync::entity::kTask) return {};
  log::get(kSyncLogTarget)->debug("no materialiser for entity type entity={}", type);
  return {};
}

}  // namespace kiv::store
