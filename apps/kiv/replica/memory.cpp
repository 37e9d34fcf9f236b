/*
 * Applies replicated memory events to three tables and reads memories back. memory_items holds the
 * current value, memory_versions the history and memory_conflicts the merges that failed. An event
 * is first checked against the history, then matched to an item by id or by kind and key, and ends
 * as a new item, a merged next version or an open conflict. The history and the conflicts also
 * serve as the record of which events were handled, so a repeated delivery is recognised from the
 * rows written the first time.
 */
#include "replica/memory.hpp"

#include <variant>

#include "kiv-memory/merge.hpp"
#include "replica/payload.hpp"
#include "replica/read_rows.hpp"
#include "replica/rows.hpp"

namespace kiv::replica {

namespace {

// Both queries use SELECT *, so memory_item_from_row depends on the column order of the table; a
// column added in the middle would shift every field after it.
constexpr std::string_view kSelectByKey = "SELECT * FROM memory_items WHERE kind = ?1 AND key = ?2";
constexpr std::string_view kSelectById = "SELECT * FROM memory_items WHERE id = ?1";

// The clock stamp of the item's newest version; zero when it has none.
core::Result<memory::CandidateOrigin> newest_version_origin(sqlite::Connection& db,
                                                            const core::Uuid& item_id) {
  // Only the two stamp fields are filled; the author device and source event keep their defaults.
  // The order is by version number and not by stamp, since a version applied later can carry an
  // earlier stamp.
  auto origin = read_first_row<memory::CandidateOrigin>(
      db,
      "SELECT hlc_wall_ms, hlc_counter FROM memory_versions WHERE item_id = ?1 ORDER BY version DESC LIMIT 1",
      "",
      [](const sqlite::Statement& row) {
        memory::CandidateOrigin out;
        return read_columns(row, out, out.hlc_wall_ms, out.hlc_counter);
      },
      item_id.to_string());
  if (!origin) return core::fail(std::move(origin.error()));
  return origin->value_or(memory::CandidateOrigin{});
}

// True when a conflict of the item already holds the event as its second side: a repeated delivery
// of an event that opened a conflict counts as applied.
core::Result<bool> conflict_opened_by(sqlite::Connection& db, const core::Uuid& item_id,
                                      const core::Uuid& event_id) {
  // The state of the conflict is not part of the filter, so a conflict that has been closed still
  // marks its event as handled.
  auto texts = query_rows<std::string>(db, "SELECT candidates_json FROM memory_conflicts WHERE item_id = ?1",
                                       "", read_record<std::string>, item_id.to_string());
  if (!texts) return core::fail(std::move(texts.error()));
  for (const auto& text : *texts) {
    auto candidates = sync::deserialize_candidates(text);
    if (!candidates) continue;  // a damaged row names no event
    for (const auto& candidate : *candidates) {
      if (candidate.source_event_id == event_id) return true;
    }
  }
  return false;
}

// Records a failed merge without touching the item's value or version. `item` is taken by value
// because it is changed here before being stored.
core::Status open_conflict(sqlite::Connection& db, const sync::SyncEvent& event,
                           const sync::MemoryPayload& payload, MemoryItem item, const json::Value& base,
                           const std::vector<memory::MergeConflict>& conflicts, const core::UtcTime& now) {
  // Each conflict adds its two sides next to each other, so three conflicts give six candidates:
  // first, second, first, second and so on.
  std::vector<sync::ConflictCandidate> candidates;
  candidates.reserve(conflicts.size() * 2);
  for (const auto& conflict : conflicts) {
    candidates.push_back(conflict.first);
    candidates.push_back(conflict.second);
  }
  // The candidates nest each value two levels deeper than the item holds it: a text no reader could take
  // back is refused here, with the event, rather than stored as a conflict nobody can read.
  const std::string candidates_text = sync::serialize_candidates(candidates);
  if (auto readable = sync::deserialize_candidates(candidates_text); !readable)
    return core::fail(
        core::Error(readable.error().text()).context("replicated memory cannot open a conflict"));
  // The candidates hold the single values that clashed, while first_value_json and
  // second_value_json hold the whole local and the whole incoming value. The row has a new id and
  // carries the stamp of the incoming event.
  auto inserted = run_statement(
      db, "",
      "INSERT OR REPLACE INTO memory_conflicts (id, item_id, key, candidates_json, base_value_json, "
      "first_value_json, second_value_json, state, resolution_json, resolved_at, hlc_wall_ms, "
      "hlc_counter, "
      "created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 'open', NULL, NULL, ?8, ?9, ?10)",
      core::new_id().to_string(), item.id.to_string(), item.key, candidates_text, json_text(base),
      json_text(item.value), json_text(payload.value), event.hlc_wall_ms, event.hlc_counter, time_text(now));
  if (!inserted) return core::fail(std::move(inserted.error()));
  // The item keeps its value, version number and own stamp; only its state, seq and update time
  // move. No version row is written, so a later delivery of this event has to be recognised by
  // conflict_opened_by.
  item.conflict_state = core::text_of(core::ConflictState::Open);
  item.seq = event.seq;
  item.updated_at = now;
  return upsert_memory_item(db, item);
}

}  // namespace

sqlite::Result<MemoryItem> memory_item_from_row(const sqlite::Statement& row) {
  MemoryItem out;
  // The parser is used only as a check: the text is returned unchanged, and a kind it refuses
  // makes the whole row fail to read.
  auto kind = [](const std::string& text) -> std::expected<std::string, core::ErrorKind> {
    auto kind = core::parse_memory_kind(text);
    if (!kind) return std::unexpected(std::move(kind.error()));
    return text;
  };
  // The arguments follow the table's columns one by one; `skip` steps over embedding_json, and
  // without it each later column would land in the wrong field.
  return read_columns(row, out, out.id, Parsed{out.kind, kind}, out.key, out.summary, out.current_version,
                      LooseJson{out.value}, skip, out.project_id, out.source_message_id,
                      out.source_conversation_id, ConflictStateText{out.conflict_state},
                      LooseJson{out.base_value}, out.hlc_wall_ms, out.hlc_counter, LooseTime{out.created_at},
                      LooseTime{out.updated_at}, out.seq);
}

core::Result<std::optional<MemoryItem>> find_memory_by_key(sqlite::Connection& db, core::MemoryKind kind,
                                                           std::string_view key) {
  return read_first_row<MemoryItem>(db, kSelectByKey, "could not read memory", memory_item_from_row,
                                    core::text_of(kind), key);
}

// Reads the same row as find_memory_by_key and differs only in the error text. The materialisation
// uses the local variants.
core::Result<std::optional<MemoryItem>> find_local_memory_by_key(sqlite::Connection& db,
                                                                 core::MemoryKind kind,
                                                                 std::string_view key) {
  return read_first_row<MemoryItem>(db, kSelectByKey, "could not read local memory", memory_item_from_row,
                                    core::text_of(kind), key);
}

core::Result<std::optional<MemoryItem>> get_memory(sqlite::Connection& db, const core::Uuid& id) {
  return read_first_row<MemoryItem>(db, kSelectById, "could not read memory", memory_item_from_row,
                                    id.to_string());
}

core::Result<std::optional<MemoryItem>> get_local_memory(sqlite::Connection& db, const core::Uuid& id) {
  return read_first_row<MemoryItem>(db, kSelectById, "could not read local memory", memory_item_from_row,
                                    id.to_string());
}

// The row reader builds a full MemoryItem, and the list keeps only its MemoryDto part, so the
// merge base and the stamp are not handed out.
core::Result<std::vector<api::MemoryDto>> list_memories(sqlite::Connection& db, std::int64_t limit) {
  return query_rows<api::MemoryDto>(db, "SELECT * FROM memory_items ORDER BY updated_at DESC LIMIT ?1",
                                    "could not list memories", memory_item_from_row, limit);
}

core::Result<std::vector<MemoryVersion>> list_memory_versions(sqlite::Connection& db,
                                                              const core::Uuid& item_id, std::int64_t limit) {
  // The selected columns have to stay in the member order of MemoryVersion, because the reader
  // fills the members by position.
  return query_rows<MemoryVersion>(
      db,
      "SELECT version, value_json, author_device_id, source_event_id, hlc_wall_ms, hlc_counter, created_at "
      "FROM memory_versions WHERE item_id = ?1 ORDER BY version DESC LIMIT ?2",
      "could not read memory versions",
      [](const sqlite::Statement& row) {
        MemoryVersion out;  // by member order
        return read_row(row, out, LooseTime{out.created_at});
      },
      item_id.to_string(), limit);
}

core::Status upsert_memory_item(sqlite::Connection& db, const MemoryItem& item) {
  // An item without a base keeps an empty optional here, which stays distinct from a base whose
  // JSON value is null.
  std::optional<std::string> base;
  if (item.base_value) base = json_text(*item.base_value);
  // OR REPLACE removes the old row and writes a whole new one, so `item` must carry every field
  // that is to survive. embedding_json is written as NULL each time.
  return run_statement(
      db, "could not store memory in the local replica",
      "INSERT OR REPLACE INTO memory_items (id, kind, key, summary, current_version, value_json, "
      "embedding_json, "
      "project_id, source_message_id, source_conversation_id, conflict_state, base_value_json, hlc_wall_ms, "
      "hlc_counter, created_at, updated_at, seq) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17)",
      item.id.to_string(), item.kind, item.key, item.summary, item.current_version, json_text(item.value),
      sqlite::null, opt_id_text(item.project_id), opt_id_text(item.source_message_id),
      opt_id_text(item.source_conversation_id), item.conflict_state, base, item.hlc_wall_ms, item.hlc_counter,
      time_text(item.created_at), time_text(item.updated_at), item.seq);
}

// The version number is taken from the item, so current_version and the new value and stamp must
// be set before the call. The parameter `item_id` decides where the row is filed, not item.id.
core::Status insert_memory_version(sqlite::Connection& db, const core::Uuid& item_id, const MemoryItem& item,
                                   const core::Uuid& author_device_id, const core::Uuid& source_event_id) {
  return run_statement(
      db, "could not store memory version locally",
      "INSERT OR REPLACE INTO memory_versions (item_id, version, value_json, author_device_id, "
      "source_event_id, "
      "hlc_wall_ms, hlc_counter, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
      item_id.to_string(), item.current_version, json_text(item.value), author_device_id.to_string(),
      source_event_id.to_string(), item.hlc_wall_ms, item.hlc_counter, time_text(item.created_at));
}

core::Result<bool> memory_event_applied(sqlite::Connection& db, const core::Uuid& event_id) {
  return query_value<bool>(db, "SELECT EXISTS(SELECT 1 FROM memory_versions WHERE source_event_id = ?1)",
                           event_id.to_string());
}

// payload.kind is compared as raw text, before it has been checked. When no item has that kind and
// key, the subquery gives NULL and matches nothing, and the other two places still decide.
core::Result<bool> memory_item_event_applied(sqlite::Connection& db, const sync::SyncEvent& event,
                                             const sync::MemoryPayload& payload) {
  // A version row names a memory_item event only under the item the event was filed with: the one of
  // its entity id, or the one of its kind and key (ids, kinds and keys of items never change, nor are
  // items removed). A resolution names its event under the item of the conflict it closed. The
  // versions naming the event are found by their source index (almost always none), and only those
  // are checked against the three places; an IN over a subquery or a list would build a temporary
  // table (and its page cache) on every call.
  return query_value<bool>(
      db,
      "SELECT EXISTS(SELECT 1 FROM memory_versions v WHERE v.source_event_id = ?1 AND (v.item_id = ?2 "
      "OR v.item_id = (SELECT i.id FROM memory_items i WHERE i.kind = ?3 AND i.key = ?4) "
      "OR EXISTS(SELECT 1 FROM memory_conflicts c WHERE c.item_id = v.item_id "
      "AND (c.state = 'resolved' OR c.state = 'dismissed'))))",
      event.event_id.to_string(), event.entity_id.to_string(), payload.kind, payload.key);
}

// Each early return before the first write leaves the tables as they were. The item and its
// version are two separate statements, so the caller's transaction is what keeps them together.
core::Status materialise_memory_event(sqlite::Connection& db, const sync::SyncEvent& event) {
  auto read = read_payload<sync::MemoryPayload>(event.payload, "replicated memory has an invalid payload");
  if (!read) return core::fail(std::move(read.error()));
  const sync::MemoryPayload& payload = *read;
  // This check comes before the lookup and the merge, because applying an event twice would add a
  // second version for it.
  auto applied = memory_item_event_applied(db, event, payload);
  if (!applied) return core::fail(std::move(applied.error()));
  if (*applied) return {};

  auto kind = core::parse_memory_kind(payload.kind);
  if (!kind) return core::fail("invalid replicated memory kind {}", payload.kind);

  const core::UtcTime now = core::now_utc();

  // The id is tried first, then kind and key, since two devices can create the same memory under
  // different ids. If item A already holds the kind and key of an event for id B, the event is
  // merged into A, and its version is filed under A.
  auto found = get_local_memory(db, event.entity_id);
  if (!found) return core::fail(std::move(found.error()));
  if (!*found) {
    found = find_local_memory_by_key(db, *kind, payload.key);
    if (!found) return core::fail(std::move(found.error()));
  }

  MemoryItem item;
  // With nothing stored there is nothing to merge: the payload becomes version 1 under the event's
  // entity id.
  if (!*found) {
    item.id = event.entity_id;
    item.kind = core::text_of(*kind);
    item.key = payload.key;
    item.summary = payload.summary;
    item.value = payload.value;
    item.project_id = payload.project_id;
    item.source_message_id = payload.source_message_id;
    item.source_conversation_id = payload.source_conversation_id;
    item.current_version = 1;
    item.created_at = now;
  } else {
    item = std::move(**found);
    // This can be asked only once the item is known, because conflicts are looked up by item id,
    // and that id may differ from the event's entity id.
    auto repeated = conflict_opened_by(db, item.id, event.event_id);
    if (!repeated) return core::fail(std::move(repeated.error()));
    if (*repeated) return {};

    // Without a base in the payload the current local value stands in, so only the incoming side
    // can differ from the base. It is a copy, which keeps it valid when `item` is moved into
    // open_conflict or its value is overwritten.
    const json::Value base = payload.base_value ? *payload.base_value : item.value;
    auto first_origin = newest_version_origin(db, item.id);
    if (!first_origin) return core::fail(std::move(first_origin.error()));
    const memory::CandidateOrigin second_origin{.hlc_wall_ms = event.hlc_wall_ms,
                                                .hlc_counter = event.hlc_counter,
                                                .author_device_id = event.device_id,
                                                .source_event_id = event.event_id};

    // The outcome is either a list of conflicts or a merged value. The list is handled first and
    // returns, so the std::get below finds the value.
    auto outcome = memory::merge_json_three_way_collect(base, item.value, payload.value, *first_origin,
                                                        second_origin, "");
    if (auto* conflicts = std::get_if<std::vector<memory::MergeConflict>>(&outcome))
      return open_conflict(db, event, payload, std::move(item), base, *conflicts, now);

    item.value = std::move(std::get<json::Value>(outcome));
    // Raised before the rows are stored, so that the item and its version row carry the same
    // number: an item at version 3 gets its merged value as version 4.
    item.current_version += 1;
    // An event without a summary keeps the old one. The project and source ids of an existing item
    // are not taken from the payload.
    if (payload.summary) item.summary = payload.summary;
  }
  // From here new and merged items are treated alike. The base is replaced even when the payload
  // has none, which clears it, and the stamp is the event's own, not the later of the two.
  item.base_value = payload.base_value;
  item.conflict_state = core::text_of(core::ConflictState::None);
  item.hlc_wall_ms = event.hlc_wall_ms;
  item.hlc_counter = event.hlc_counter;
  item.seq = event.seq;
  item.updated_at = now;
  if (auto stored = upsert_memory_item(db, item); !stored) return stored;
  return insert_memory_version(db, item.id, item, event.device_id, event.event_id);
}

}  // namespace kiv::replica
