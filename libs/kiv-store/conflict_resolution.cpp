/*
 * Recomputes the value of a conflicted memory item and writes it to the item, its version history
 * and the conflict row. The exported function only opens the savepoint; resolve does the work in a
 * fixed order: lock, validate, merge, write. Its refusals are returned before the first write. It
 * catches no exceptions itself, so a failing statement or an unreadable column leaves it as an
 * exception into in_savepoint.
 */
#include "kiv-store/conflict_resolution.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "json/api.hpp"
#include "kiv-memory/merge.hpp"
#include "kiv-store/columns.hpp"
#include "kiv-store/content_helpers.hpp"
#include "kiv-store/pg_values.hpp"
#include "kiv-store/savepoint.hpp"

namespace kiv::store {
namespace {

// One answer for a conflict that is unknown, another user's or already closed, so a caller cannot
// tell these apart.
Failure no_open_conflict(const core::Uuid& id) {
  return Failure(core::ErrorKind::not_found(fmt::format("open conflict {}", id.to_string())));
}

// Each candidate's field ("" for none or empty), distinct, in order of first appearance.
std::vector<std::string> field_names(const std::vector<sync::ConflictCandidate>& candidates) {
  // Candidates are stored in pairs, so a name normally turns up twice: fields a, a, none, none
  // give "a" and "".
  std::vector<std::string> names;
  for (const auto& c : candidates) {
    std::string name = c.field.value_or("");
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
  }
  return names;
}

memory::CandidateOrigin origin_of(const std::vector<sync::ConflictCandidate>& candidates, std::size_t i) {
  // A missing candidate gives a default origin, so the merge can still run when the stored list is
  // short or unreadable.
  if (i >= candidates.size()) return {};
  const auto& c = candidates[i];
  return memory::CandidateOrigin{c.hlc_wall_ms, c.hlc_counter, c.author_device_id, c.source_event_id};
}

Outcome<ConflictResolutionOutcome> resolve(pqxx::transaction_base& tx, const core::Uuid& user_id,
                                           const core::Uuid& conflict_id,
                                           const std::optional<std::string>& field,
                                           core::ConflictChoice choice, const core::Uuid& author_device_id,
                                           const core::Uuid& source_event_id) {
  // Item first, then the conflict: the order in which a memory event takes them.
  auto item_of =
      tx.exec_params("SELECT item_id FROM memory_conflicts WHERE id = $1 AND user_id = $2 AND state = 'open'",
                     uuid_param(conflict_id), uuid_param(user_id));
  if (item_of.empty()) return std::unexpected(no_open_conflict(conflict_id));
  // The read above takes no lock, as it only finds which item to lock. Locking the conflict first
  // would reverse the order used by memory events and could deadlock with one.
  tx.exec_params("SELECT id FROM memory_items WHERE id = $1 FOR UPDATE", read_text(item_of[0][0]));
  auto rows = tx.exec_params(
      fmt::format(
          "SELECT {} FROM memory_conflicts WHERE id = $1 AND user_id = $2 AND state = 'open' FOR UPDATE",
          kMemoryConflictColumns),
      uuid_param(conflict_id), uuid_param(user_id));
  // The state is tested again because another resolution may have closed the conflict while this
  // one waited for the item's lock.
  if (rows.empty()) return std::unexpected(no_open_conflict(conflict_id));
  auto conflict = read_row<MemoryConflictRow>(rows[0]);

  // The stored candidates; a column that does not read counts as none.
  auto candidates = json::from_value<std::vector<sync::ConflictCandidate>>(conflict.candidates)
                        .value_or(std::vector<sync::ConflictCandidate>{});
  auto names = field_names(candidates);
  // A field of "" matches candidates stored without a field. With no candidates, every given field
  // is refused.
  if (field && std::find(names.begin(), names.end(), *field) == names.end())
    return std::unexpected(
        Failure(core::ErrorKind::invalid_input(fmt::format("conflict has no field named {}", *field))));
  memory::ConflictChoices choices;
  // Every name gets a choice, so naming one field settles the whole conflict: with names "a" and
  // "b" and field "a", "a" takes the caller's choice and "b" is dismissed. Without a field both
  // take it.
  for (const auto& name : names)
    choices[name] = (!field || name == *field) ? choice : core::ConflictChoice::Dismiss;

  // The first pair of candidates supplies the origins of the two sides for all fields; later pairs
  // add only their names.
  auto resolved =
      memory::merge_json_three_way(conflict.base_value, conflict.first_value, conflict.second_value,
                                   origin_of(candidates, 0), origin_of(candidates, 1), "", choices);
  if (!resolved)
    return std::unexpected(Failure(core::ErrorKind::invalid_input("conflict not fully resolved")));
  // Computed from the merged value and stored in the same UPDATE, so the item's value and
  // embedding cannot drift apart.
  auto embedding = memory_embedding_text(conflict.key, std::nullopt, *resolved);
  // Follows the caller's choice alone: settling one field counts as "resolved" even though the
  // others were dismissed. The item and the conflict both get this text.
  std::string state = choice == core::ConflictChoice::Dismiss ? "dismissed" : "resolved";

  auto update = fmt::format(
      "UPDATE memory_items SET value = $3, current_version = current_version + 1, embedding = $4, "
      "conflict_state = $5, "
      "updated_at = now() WHERE id = $1 AND user_id = $2 RETURNING {}",
      kMemoryItemColumns);
  // The version is raised in SQL while the row is locked, and the returned row carries the new
  // number. An item at version 4 comes back as 5, and the history row below is stored as 5.
  auto item = read_row<MemoryItemRow>(
      exactly_one(tx.exec_params(update, uuid_param(conflict.item_id), uuid_param(user_id),
                                 json::to_text(*resolved), double_array_param(embedding), state),
                  "the memory item update"));
  tx.exec_params(
      "INSERT INTO memory_versions (id, memory_item_id, version, value, author_device_id, source_event_id, "
      "hlc_wall_ms, hlc_counter) VALUES ($1,$2,$3,$4,$5,$6,0,0)",
      uuid_param(core::new_id()), uuid_param(item.id), item.current_version, json::to_text(*resolved),
      uuid_param(author_device_id), uuid_param(source_event_id));

  json::Value resolution = json::Value::object();
  resolution["choice"] = std::string(json::enum_text(choice));
  // A null field records that none was named, which stays distinct from "", the whole value.
  resolution["field"] = field ? json::Value(*field) : json::Value(nullptr);
  resolution["value"] = *resolved;
  auto close = fmt::format(
      "UPDATE memory_conflicts SET state = $3, resolution = $4, resolved_at = now(), updated_at = now() "
      "WHERE id = $1 AND user_id = $2 RETURNING {}",
      kMemoryConflictColumns);
  auto closed = read_row<MemoryConflictRow>(exactly_one(
      tx.exec_params(close, uuid_param(conflict_id), uuid_param(user_id), state, json::to_text(resolution)),
      "the memory conflict update"));
  return ConflictResolutionOutcome{std::move(closed), std::move(item)};
}

}  // namespace

Outcome<ConflictResolutionOutcome> apply_conflict_resolution(
    pqxx::dbtransaction& tx, const core::Uuid& user_id, const core::Uuid& conflict_id,
    const std::optional<std::string>& field, core::ConflictChoice choice, const core::Uuid& author_device_id,
    const core::Uuid& source_event_id) {
  // The savepoint ties the three writes together: if closing the conflict fails, the new item
  // value and its version row are undone as well.
  return in_savepoint(tx, "conflict_resolution", [&] {
    return resolve(tx, user_id, conflict_id, field, choice, author_device_id, source_event_id);
  });
}

}  // namespace kiv::store
