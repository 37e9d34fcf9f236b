/*
 * Builds the two memory row structs from query results, reading columns by name, so a statement
 * must return every column named here, though in any order.
 */
#include "kiv-store/memory_rows.hpp"

#include "kiv-store/columns.hpp"
#include "kiv-store/pg_values.hpp"

namespace kiv::store {

// The initialisers are positional and must follow the member order of the struct. Neighbours of
// one type, such as project_id, source_message_id and source_conversation_id, would still compile
// if swapped. The optional readers are for columns that may be null.
MemoryItemRow MemoryItemRow::from_row(const pqxx::row& r) {
  return MemoryItemRow{read_uuid(r["id"]),
                       read_uuid(r["user_id"]),
                       read_text(r["kind"]),
                       read_text(r["key"]),
                       read_optional_text(r["summary"]),
                       r["current_version"].as<std::int32_t>(),
                       read_json(r["value"]),
                       read_optional_double_array(r["embedding"]),
                       read_optional_text(r["embedding_model"]),
                       read_optional_uuid(r["project_id"]),
                       read_optional_uuid(r["source_message_id"]),
                       read_optional_uuid(r["source_conversation_id"]),
                       read_text(r["conflict_state"]),
                       read_time(r["created_at"]),
                       read_time(r["updated_at"])};
}

MemoryConflictRow MemoryConflictRow::from_row(const pqxx::row& r) {
  std::optional<json::Value> resolution;
  // A null column stays an empty optional, which keeps "no resolution yet" apart from a resolution
  // whose JSON value is itself null.
  if (!r["resolution"].is_null()) resolution = read_json(r["resolution"]);
  return MemoryConflictRow{read_uuid(r["id"]),
                           read_uuid(r["item_id"]),
                           read_uuid(r["user_id"]),
                           read_text(r["key"]),
                           read_json(r["candidates"]),
                           read_json(r["base_value"]),
                           read_json(r["first_value"]),
                           read_json(r["second_value"]),
                           read_text(r["state"]),
                           std::move(resolution),
                           read_optional_time(r["resolved_at"]),
                           read_time(r["created_at"]),
                           read_time(r["updated_at"])};
}

}  // namespace kiv::store
