#pragma once
// Rows of memory_items and memory_conflicts as the memory stores read them back (read_row), their
// columns in the order of the members.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"
#include "kiv-core/time.hpp"
#include "kiv-core/uuid.hpp"

namespace kiv::store {

// The selected and returned columns of every memory item statement.
inline constexpr std::string_view kMemoryItemColumns =
    "id, user_id, kind, key, summary, current_version, value, embedding, embedding_model, project_id, "
    "source_message_id, source_conversation_id, conflict_state, created_at, updated_at";

// The selected and returned columns of every memory conflict statement.
inline constexpr std::string_view kMemoryConflictColumns =
    "id, item_id, user_id, key, candidates, base_value, first_value, second_value, state, resolution, "
    "resolved_at, "
    "created_at, updated_at";

struct MemoryItemRow {
  core::Uuid id;
  core::Uuid user_id;
  std::string kind;  // as stored
  std::string key;
  std::optional<std::string> summary;
  std::int32_t current_version = 1;
  json::Value value;
  std::optional<std::vector<double>> embedding;
  std::optional<std::string> embedding_model;
  std::optional<core::Uuid> project_id;
  std::optional<core::Uuid> source_message_id;
  std::optional<core::Uuid> source_conversation_id;
  std::string conflict_state;  // "none", "open", "resolved" or "dismissed"
  core::UtcTime created_at;
  core::UtcTime updated_at;
};

struct MemoryConflictRow {
  core::Uuid id;
  core::Uuid item_id;
  core::Uuid user_id;
  std::string key;
  json::Value candidates;  // as stored
  json::Value base_value;
  json::Value first_value;
  json::Value second_value;
  std::string state;  // "open", "resolved" or "dismissed"
  std::optional<json::Value> resolution;
  std::optional<core::UtcTime> resolved_at;
  core::UtcTime created_at;
  core::UtcTime updated_at;
};

}  // namespace kiv::store
