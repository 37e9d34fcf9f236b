/*
 * Applies one memory event inside a savepoint: the key and the id are locked, the item is looked
 * up, and the event then goes one of three ways. Without an item it inserts one at version 1. With
 * one it merges, and either writes the merged value as the next version or, when the merge hands
 * back conflict entries, opens a conflict and leaves the item's value and version alone. Version
 * rows feed later events, since the newest one supplies the stored side's origin for the next
 * merge.
 */
#include "kiv-store/memory.hpp"

#include <fmt/format.h>

#include "json/api.hpp"
#include "kiv-core/enums.hpp"
#include "kiv-memory/merge.hpp"
#include "kiv-store/columns.hpp"
#include "kiv-store/content_helpers.hpp"
#include "kiv-store/pg_values.hpp"
#include "kiv-store/savepoint.hpp"

namespace kiv::store {
namespace {

constexpr const char* kInsertVersion =
    "INSERT INTO memory_versions (id, memory_item_id, version, value, author_device_id, source_event_id, "
    "hlc_wall_ms, hlc_counter) VALUES ($1,$2,$3,$4,$5,$6,$7,$8)";

// An empty result is plain absence here, not an error: find_item goes on to its next query, and
// open_conflict falls back to the row it already has.
std::optional<MemoryItemRow> one_item(const pqxx::result& rows) {
  if (rows.empty()) return std::nullopt;
  return read_row<MemoryItemRow>(rows[0]);
}

// The item by id, else by (owner, kind, key), each with its row lock.
std::optional<MemoryItemRow> find_item(pqxx::transaction_base& tx, const core::Uuid& user_id,
                                       const core::Uuid& entity_id, const sync::MemoryPayload& p) {
  // The id wins over the key. When only the key matches, the event is applied to the row found and
  // its own entity_id gets no row: an event for id B whose owner, kind and key belong to item A
  // updates A. Deleted rows match neither query.
  auto by_id = fmt::format(
      "SELECT {} FROM memory_items WHERE id = $1 AND user_id = $2 AND deleted_at IS NULL FOR UPDATE",
      kMemoryItemColumns);
  if (auto item = one_item(tx.exec_params(by_id, uuid_param(entity_id), uuid_param(user_id)))) return item;
  auto by_key = fmt::format(
      "SELECT {} FROM memory_items WHERE user_id = $1 AND kind = $2 AND key = $3 AND deleted_at IS NULL FOR "
      "UPDATE",
      kMemoryItemColumns);
  return one_item(tx.exec_params(by_key, uuid_param(user_id), p.kind, p.key));
}

void insert_version(pqxx::transaction_base& tx, const core::Uuid& item_id, std::int32_t version,
                    const json::Value& value, const MemoryEventSource& s) {
  // The counter is widened to signed 64 bits because an unsigned 32-bit value such as 4294967295
  // does not fit a signed 32-bit integer.
  tx.exec_params(kInsertVersion, uuid_param(core::new_id()), uuid_param(item_id), version,
                 json::to_text(value), uuid_param(s.device_id), uuid_param(s.event_id), s.hlc_wall_ms,
                 std::int64_t{s.hlc_counter});
}

MemoryEventOutcome create_item(pqxx::transaction_base& tx, const core::Uuid& user_id,
                               const core::Uuid& entity_id, const MemoryEventSource& s,
                               const sync::MemoryPayload& p, const std::vector<double>& embedding) {
  auto sql = fmt::format(
      "INSERT INTO memory_items (id, user_id, kind, key, summary, current_version, value, embedding, "
      "embedding_model, "
      "project_id, source_message_id, source_conversation_id, conflict_state, extracted_by) VALUES "
      "($1,$2,$3,$4,$5,1,$6,$7,$8,$9,$10,$11,'none',$12) RETURNING {}",
      kMemoryItemColumns);
  auto rows =
      tx.exec_params(sql, uuid_param(entity_id), uuid_param(user_id), p.kind, p.key, p.summary,
                     json::to_text(p.value), double_array_param(embedding), std::string(kEmbeddingModel),
                     optional_uuid_param(p.project_id), optional_uuid_param(p.source_message_id),
                     optional_uuid_param(p.source_conversation_id), p.extracted_by);
  auto item = read_row<MemoryItemRow>(exactly_one(rows, "the memory item insert"));
  // The same 1 as the literal current_version in the insert above; the two must agree, as later
  // updates count on from it.
  insert_version(tx, item.id, 1, p.value, s);
  return MemoryEventOutcome{MemoryEventOutcome::Created{std::move(item)}};
}

// The provenance of the item's newest version; zero stamp and no origin without versions.
memory::CandidateOrigin stored_origin(pqxx::transaction_base& tx, const core::Uuid& item_id) {
  auto rows = tx.exec_params(
      "SELECT author_device_id, source_event_id, hlc_wall_ms, hlc_counter FROM memory_versions "
      "WHERE memory_item_id = $1 ORDER BY version DESC LIMIT 1",
      uuid_param(item_id));
  memory::CandidateOrigin origin;
  if (rows.empty()) return origin;
  const auto& r = rows[0];
  origin.author_device_id = read_optional_uuid(r["author_device_id"]);
  origin.source_event_id = read_optional_uuid(r["source_event_id"]);
  origin.hlc_wall_ms = r["hlc_wall_ms"].as<std::int64_t>();
  auto counter = r["hlc_counter"].as<std::int64_t>();
  // A negative counter reads as 0; casting -1 straight to 32 unsigned bits would give 4294967295,
  // the largest counter there is.
  origin.hlc_counter = counter > 0 ? static_cast<std::uint32_t>(counter) : 0u;
  return origin;
}

MemoryEventOutcome update_item(pqxx::transaction_base& tx, const core::Uuid& user_id,
                               const MemoryItemRow& item, const MemoryEventSource& s,
                               const sync::MemoryPayload& p, const json::Value& merged,
                               const std::vector<double>& embedding) {
  // COALESCE keeps the stored summary, project and source ids when the event leaves them out, so
  // an event can replace these but not clear them. The value and the embedding are overwritten
  // each time.
  auto sql = fmt::format(
      "UPDATE memory_items SET summary = COALESCE($3, summary), current_version = current_version + 1, value "
      "= $4, "
      "embedding = $5, embedding_model = COALESCE($6, embedding_model), project_id = COALESCE($7, "
      "project_id), "
      "source_message_id = COALESCE($8, source_message_id), source_conversation_id = COALESCE($9, "
      "source_conversation_id), conflict_state = 'none', updated_at = now() WHERE id = $1 AND user_id = $2 "
      "RETURNING {}",
      kMemoryItemColumns);
  auto rows = tx.exec_params(sql, uuid_param(item.id), uuid_param(user_id), p.summary, json::to_text(merged),
                             double_array_param(embedding), std::string(kEmbeddingModel),
                             optional_uuid_param(p.project_id), optional_uuid_param(p.source_message_id),
                             optional_uuid_param(p.source_conversation_id));
  auto updated = read_row<MemoryItemRow>(exactly_one(rows, "the memory item update"));
  // The number comes from the updated row, not from the one read before: an item at version 3
  // returns 4, and the version row 4 holds the merged value rather than what the device sent.
  insert_version(tx, updated.id, updated.current_version, merged, s);
  return MemoryEventOutcome{MemoryEventOutcome::Updated{std::move(updated)}};
}

// Keeps both sides in the conflict row: first_value is the stored value, second_value the incoming
// one. The item only changes its conflict_state and updated_at; with no new version row, its
// value, current_version and newest origin stay as they were.
MemoryEventOutcome open_conflict(pqxx::transaction_base& tx, const core::Uuid& user_id,
                                 const MemoryItemRow& item,
                                 const std::vector<memory::MergeConflictEntry>& entries,
                                 const json::Value& base, const json::Value& incoming) {
  auto insert = fmt::format(
      "INSERT INTO memory_conflicts (id, item_id, user_id, key, candidates, base_value, first_value, "
      "second_value, "
      "state, created_at, updated_at) VALUES ($1,$2,$3,$4,$5,$6,$7,$8,'open',now(),now()) RETURNING {}",
      kMemoryConflictColumns);
  auto rows =
      tx.exec_params(insert, uuid_param(core::new_id()), uuid_param(item.id), uuid_param(item.user_id),
                     item.key, json::to_text(write_conflict_candidates(entries)), json::to_text(base),
                     json::to_text(item.value), json::to_text(incoming));
  auto conflict = read_row<MemoryConflictRow>(exactly_one(rows, "the memory conflict insert"));
  auto mark = fmt::format(
      "UPDATE memory_items SET conflict_state = 'open', updated_at = now() WHERE id = $1 AND user_id = $2 "
      "RETURNING {}",
      kMemoryItemColumns);
  auto marked = one_item(tx.exec_params(mark, uuid_param(item.id), uuid_param(user_id)));
  // If the update matched no row, the item goes back as it was read before, with its earlier
  // conflict_state.
  return MemoryEventOutcome{
      MemoryEventOutcome::ConflictOpened{marked ? std::move(*marked) : item, std::move(conflict)}};
}

Outcome<MemoryEventOutcome> apply(pqxx::transaction_base& tx, const core::Uuid& user_id,
                                  const core::Uuid& entity_id, const MemoryEventSource& s,
                                  const sync::MemoryPayload& p) {
  // Writers of one key, and of one id, queue here before either row may exist.
  lock_entity(tx, lock_space::kMemoryKey, fmt::format("{}\n{}\n{}", user_id.to_string(), p.kind, p.key));
  // The key lock alone would not do, since two events may name one id under different keys, and
  // FOR UPDATE locks nothing while the row does not exist.
  lock_entity(tx, lock_space::kMemoryId, entity_id.to_string());
  auto item = find_item(tx, user_id, entity_id, p);

  // The event's summary, else the stored one, the same choice COALESCE makes in update_item, so
  // the embedding text uses the summary the row will hold. The view points into p or item and must
  // not outlive them.
  std::optional<std::string_view> summary;
  if (p.summary)
    summary = *p.summary;
  else if (item && item->summary)
    summary = *item->summary;
  auto embedding = memory_embedding_text(p.key, summary, p.value);

  if (!item) return create_item(tx, user_id, entity_id, s, p, embedding);

  // Without an ancestor from the device the stored value stands in for it, so only the incoming
  // side can differ from the base: with 1 stored and 2 incoming, the base is 1 and the change is
  // the device's alone.
  const json::Value& base = p.base_value ? *p.base_value : item->value;
  memory::CandidateOrigin incoming{s.hlc_wall_ms, s.hlc_counter, s.device_id, s.event_id};
  // Values and origins go in the same order, stored side before incoming.
  auto merged = memory::merge_json_three_way_collect(base, item->value, p.value, stored_origin(tx, item->id),
                                                     incoming, "");
  if (auto* value = std::get_if<json::Value>(&merged))
    return update_item(tx, user_id, *item, s, p, *value, embedding);
  return open_conflict(tx, user_id, *item, std::get<std::vector<memory::MergeConflictEntry>>(merged), base,
                       p.value);
}

}  // namespace

Outcome<MemoryEventOutcome> apply_memory_event(pqxx::dbtransaction& tx, const core::Uuid& user_id,
                                               const core::Uuid& entity_id, const MemoryEventSource& source,
                                               const sync::MemoryPayload& payload) {
  // Checked ahead of the savepoint and the locks, so an unknown kind takes neither. The parsed
  // result is dropped; the statements bind the payload's own text.
  if (auto kind = core::parse_memory_kind(payload.kind); !kind) return std::unexpected(Failure(kind.error()));
  // In PostgreSQL a failed statement blocks the rest of its transaction until a rollback, so the
  // savepoint limits that rollback to this event. It also keeps an item from being stored without
  // its version row.
  return in_savepoint(tx, "memory_event", [&] { return apply(tx, user_id, entity_id, source, payload); });
}

}  // namespace kiv::store
