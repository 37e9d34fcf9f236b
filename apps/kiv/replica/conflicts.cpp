/*
 * Reads rows of memory_conflicts and closes open ones in two ways: from a choice made locally, and
 * from a resolution event that arrives by sync. Both run the three-way merge again over the stored
 * base, first and second values, with a choice for each disagreeing field, then write the memory,
 * a new version of it and the closed conflict. The local way opens its own transaction or
 * savepoint and checks the state twice. The replicated way opens none and takes a missing or
 * closed conflict as nothing to do.
 */
#include "replica/conflicts.hpp"

#include <algorithm>
#include <optional>

#include "kiv-memory/merge.hpp"
#include "replica/errors.hpp"
#include "replica/payload.hpp"
#include "replica/read_rows.hpp"
#include "replica/rows.hpp"
#include "sqlite/transaction.hpp"

namespace kiv::replica {

namespace {

// The columns of `memory_conflicts` in table order ("SELECT *"); its clock columns are not part of the
// record.
sqlite::Result<MemoryConflict> memory_conflict_from_row(const sqlite::Statement& row) {
  MemoryConflict out;
  // Turns the candidates' parse error into the plain text that Parsed works with. Unlike the three
  // values, a candidates text that does not parse is an error and not a null.
  auto candidates = [](const std::string& text) -> std::expected<decltype(out.candidates), std::string> {
    auto candidates = sync::deserialize_candidates(text);
    if (!candidates) return std::unexpected(candidates.error().text());
    return std::move(*candidates);
  };
  // Columns are matched by position alone, so this list must change together with the table; the
  // two skips step over the clock columns.
  return read_columns(row, out, out.id, out.item_id, out.key, Parsed{out.candidates, candidates},
                      LooseJson{out.base_value}, LooseJson{out.first_value}, LooseJson{out.second_value},
                      ConflictStateText{out.state}, LooseJson{out.resolution}, out.resolved_at, skip, skip,
                      LooseTime{out.created_at});
}

// One conflict by id. With a context, failures after the prepare carry it; with an empty one, every
// failure is the database error alone.
core::Result<std::optional<MemoryConflict>> query_conflict(sqlite::Connection& db, const core::Uuid& id,
                                                           std::string_view context) {
  return read_first_row<MemoryConflict>(db, "SELECT * FROM memory_conflicts WHERE id = ?1", context,
                                        memory_conflict_from_row, id.to_string());
}

// The origin of one side for the merge. An index past the end gives an empty origin, so a conflict
// stored with fewer than two candidates can still be merged.
memory::CandidateOrigin origin_of(const std::vector<sync::ConflictCandidate>& candidates, std::size_t index) {
  if (index >= candidates.size()) return {};
  const auto& candidate = candidates[index];
  return {.hlc_wall_ms = candidate.hlc_wall_ms,
          .hlc_counter = candidate.hlc_counter,
          .author_device_id = candidate.author_device_id,
          .source_event_id = candidate.source_event_id};
}

// Only Dismiss closes as dismissed; every other choice counts as resolved. The memory's
// conflict_state gets the same value as the conflict's own state.
core::ConflictState closed_state(core::ConflictChoice choice) {
  return choice == core::ConflictChoice::Dismiss ? core::ConflictState::Dismissed
                                                 : core::ConflictState::Resolved;
}

// Reads the state afresh. A row that is gone or a state text that does not parse gives false, so
// the caller refuses to write.
core::Result<bool> still_open(sqlite::Connection& db, const core::Uuid& id) {
  auto state = read_first_row<std::string>(db, "SELECT state FROM memory_conflicts WHERE id = ?1", "",
                                           read_record<std::string>, id.to_string());
  if (!state) return core::fail(std::move(state.error()));
  return *state && core::parse_conflict_state(**state) == core::ConflictState::Open;
}

// The update does not look at the state the row has, so callers must have found the conflict open
// first.
core::Status close_conflict(sqlite::Connection& db, const core::Uuid& id, core::ConflictState state,
                            const std::string& resolution_json) {
  return run_statement(
      db, "", "UPDATE memory_conflicts SET state = ?1, resolution_json = ?2, resolved_at = ?3 WHERE id = ?4",
      core::text_of(state), resolution_json, time_text(core::now_utc()), id.to_string());
}

// The distinct candidate fields in order of first appearance, an absent field as "" (the whole value).
std::vector<std::string> conflict_fields(const MemoryConflict& conflict) {
  std::vector<std::string> fields;
  for (const auto& candidate : conflict.candidates) {
    std::string field = candidate.field.value_or("");
    // Candidates come in pairs per path, so fields a, a, b, b give just a, b. The order is kept
    // and the lists are searched linearly.
    if (std::find(fields.begin(), fields.end(), field) == fields.end()) fields.push_back(std::move(field));
  }
  return fields;
}

// Every field maps to the choice, or, when one is named, that one to the choice and the rest to dismiss.
memory::ConflictChoices choice_table(const std::vector<std::string>& fields, core::ConflictChoice choice,
                                     std::optional<std::string_view> field) {
  memory::ConflictChoices table;
  for (const auto& path : fields) {
    // With fields a and b and a choice for a, a gets the choice and b gets Dismiss; with no field
    // named, both get the choice. A present but empty name is not the same as none: it picks the
    // whole-value entry.
    table[path] = !field || path == *field ? choice : core::ConflictChoice::Dismiss;
  }
  return table;
}

}  // namespace

// SQLite takes a negative limit as no limit, and 0 gives an empty list.
core::Result<std::vector<MemoryConflict>> list_conflicts(sqlite::Connection& db, bool open_only,
                                                         std::int64_t limit) {
  return query_rows<MemoryConflict>(
      db,
      open_only ? "SELECT * FROM memory_conflicts WHERE state = 'open' ORDER BY created_at DESC LIMIT ?1"
                : "SELECT * FROM memory_conflicts ORDER BY created_at DESC LIMIT ?1",
      "could not list conflicts", memory_conflict_from_row, limit);
}

core::Result<std::optional<MemoryConflict>> get_conflict(sqlite::Connection& db, const core::Uuid& id) {
  return query_conflict(db, id, "could not read conflict");
}

core::Result<MemoryItem> resolve_memory_conflict(sqlite::Connection& db, const core::Uuid& conflict_id,
                                                 core::ConflictChoice choice,
                                                 std::optional<std::string_view> field) {
  // The read and the merge come before the write lock is taken, so other writers are not held up
  // by them. The price is the second check of the state under the lock.
  auto found = get_conflict(db, conflict_id);
  if (!found) return core::fail(std::move(found.error()));
  if (!*found) return core::fail("conflict {} not found", conflict_id.to_string());
  const MemoryConflict& conflict = **found;
  if (conflict.state != core::text_of(core::ConflictState::Open))
    return core::fail("conflict {} is already resolved", conflict_id.to_string());

  const auto fields = conflict_fields(conflict);
  // Checked here because choice_table would accept an unknown name and put every field on Dismiss.
  if (field && std::find(fields.begin(), fields.end(), *field) == fields.end())
    return core::fail("conflict has no field named {}", *field);
  // The first two candidates are the two sides of the first disagreeing path, and their origins
  // stand for the whole of each side. The empty path starts the merge at the root of the value.
  auto merged = memory::merge_json_three_way(
      conflict.base_value, conflict.first_value, conflict.second_value, origin_of(conflict.candidates, 0),
      origin_of(conflict.candidates, 1), "", choice_table(fields, choice, field));
  if (!merged) return core::fail(core::Error("conflict is not fully resolved"));

  // Inside the caller's transaction the writes nest as a savepoint; else they take the write lock.
  std::optional<sqlite::Transaction> tx;
  // Exactly one of the two gets filled, and the commit at the end goes by which. A committed
  // savepoint lasts only if the caller's transaction commits too.
  std::optional<sqlite::Savepoint> nested;
  if (db.in_transaction()) {
    auto begun = sqlite::Savepoint::begin(db);
    if (!begun) return core::fail(db_error(begun.error()));
    nested.emplace(std::move(*begun));
  } else {
    auto begun = sqlite::Transaction::begin(db, sqlite::Behavior::Immediate);
    if (!begun) return core::fail(db_error(begun.error()));
    tx.emplace(std::move(*begun));
  }
  // Another connection may have closed the conflict since it was read.
  auto open = still_open(db, conflict_id);
  if (!open) return core::fail(std::move(open.error()));
  if (!*open) return core::fail("conflict {} is already resolved", conflict_id.to_string());

  // Loaded after the lock is held, so the version counted up from here cannot be overtaken by
  // another connection's write.
  auto loaded = get_local_memory(db, conflict.item_id);
  if (!loaded) return core::fail(std::move(loaded.error()));
  if (!*loaded) return core::fail("memory item {} not found", conflict.item_id.to_string());
  MemoryItem item = std::move(**loaded);

  // A memory at version 4 becomes version 5, and the same number goes into memory_items and
  // memory_versions.
  const std::int64_t version = static_cast<std::int64_t>(item.current_version) + 1;
  const core::ConflictState state = closed_state(choice);
  const core::UtcTime now = core::now_utc();
  const std::string value_text = json_text(*merged);
  auto done =
      run_statement(db, "",
                    "UPDATE memory_items SET value_json = ?1, current_version = ?2, conflict_state = ?3, "
                    "updated_at = ?4 "
                    "WHERE id = ?5",
                    value_text, version, core::text_of(state), time_text(now), conflict.item_id.to_string());
  if (!done) return core::fail(std::move(done.error()));
  // A local choice has no source event, so the author and event are NULL and the clock is zero;
  // the replicated path records the event's device and id instead.
  auto versioned =
      run_statement(db, "",
                    "INSERT OR REPLACE INTO memory_versions (item_id, version, value_json, "
                    "author_device_id, source_event_id, "
                    "hlc_wall_ms, hlc_counter, created_at) VALUES (?1, ?2, ?3, NULL, NULL, 0, 0, ?4)",
                    conflict.item_id.to_string(), version, value_text, time_text(core::now_utc()));
  if (!versioned) return core::fail(std::move(versioned.error()));

  json::Value resolution = json::Value::object();
  resolution["choice"] = std::string(core::text_of(choice));
  // A null field records that the choice was made for all fields, as opposed to an empty string,
  // which names the whole value.
  resolution["field"] = field ? json::Value(std::string(*field)) : json::Value();
  resolution["value"] = *merged;
  if (auto closed = close_conflict(db, conflict_id, state, json_text(resolution)); !closed)
    return core::fail(std::move(closed.error()));
  if (auto committed = tx ? tx->commit() : nested->commit(); !committed)
    return core::fail(db_error(committed.error()));

  // The returned item repeats what was written, with the same time, which saves reading it back.
  // The merged value may be moved only now, after the resolution has taken its copy.
  item.value = std::move(*merged);
  item.current_version = static_cast<std::uint32_t>(version);
  item.conflict_state = core::text_of(state);
  item.updated_at = now;
  return item;
}

core::Status materialise_conflict_resolution(sqlite::Connection& db, const sync::SyncEvent& event) {
  auto payload = read_payload<sync::ConflictResolutionPayload>(
      event.payload, "replicated conflict resolution has an invalid payload");
  if (!payload) return core::fail(std::move(payload.error()));
  auto applied = memory_event_applied(db, event.event_id);
  if (!applied) return core::fail(std::move(applied.error()));
  // A replayed event stops here, before it could add another version.
  if (*applied) return {};

  auto found = query_conflict(db, payload->conflict_id, "");
  if (!found) return core::fail(std::move(found.error()));
  if (!*found) return {};
  const MemoryConflict& conflict = **found;
  // A conflict already closed on this replica keeps its outcome, and the event succeeds without a
  // write. The choice is parsed only after this, so an unknown one fails only for an open
  // conflict.
  if (conflict.state != core::text_of(core::ConflictState::Open)) return {};

  auto choice = core::parse_conflict_choice(payload->choice);
  if (!choice) return core::fail("unknown conflict choice {}", payload->choice);
  std::optional<std::string_view> field;
  // The view points into the payload, which has to outlive the merge below.
  if (payload->field) field = *payload->field;
  // The resolving event itself stands as the origin of the second side, and the first side has
  // none; the local path takes both from the candidates.
  const memory::CandidateOrigin second{.hlc_wall_ms = event.hlc_wall_ms,
                                       .hlc_counter = event.hlc_counter,
                                       .author_device_id = event.device_id,
                                       .source_event_id = event.event_id};
  auto merged = memory::merge_json_three_way(conflict.base_value, conflict.first_value, conflict.second_value,
                                             memory::CandidateOrigin{}, second, "",
                                             choice_table(conflict_fields(conflict), *choice, field));
  if (!merged) return core::fail(core::Error("conflict could not be resolved locally"));

  auto loaded = get_local_memory(db, conflict.item_id);
  if (!loaded) return core::fail(std::move(loaded.error()));
  if (!*loaded) return core::fail(core::Error("memory for conflict is missing locally"));
  MemoryItem item = std::move(**loaded);
  const core::ConflictState state = closed_state(*choice);
  // The item must hold its new version, value and seq before the two writes below, since both take
  // their data from it.
  item.current_version += 1;
  item.value = std::move(*merged);
  item.conflict_state = core::text_of(state);
  item.seq = event.seq;
  item.updated_at = core::now_utc();
  if (auto stored = upsert_memory_item(db, item); !stored) return stored;
  if (auto versioned = insert_memory_version(db, item.id, item, event.device_id, event.event_id); !versioned)
    return versioned;
  // Closing comes last, so a failure above returns with the conflict not yet closed. The three
  // writes are separate statements and are atomic only inside a transaction the caller holds. The
  // stored resolution is the payload's value as it came, not the local merge.
  return close_conflict(db, conflict.id, state, json_text(payload->value));
}

}  // namespace kiv::replica
