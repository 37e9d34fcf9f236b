#pragma once
// Column conventions shared by every row reader and writer of the replica: UUIDs as hyphenated
// lower-case text, times as RFC 3339 text in UTC with the offset "+00:00", JSON as compact text.

#include <optional>
#include <string>
#include <string_view>

#include "json/value.hpp"
#include "kiv-core/time.hpp"
#include "kiv-core/uuid.hpp"
#include "sqlite/statement.hpp"

namespace kiv::replica {

// A required UUID column. Text that is not a UUID (any accepted form, either case) is a conversion
// failure of that column with the parser's reason as cause.
sqlite::Result<core::Uuid> row_uuid(const sqlite::Statement& row, int column);

// NULL gives none; any other value reads as row_uuid does.
sqlite::Result<std::optional<core::Uuid>> row_opt_uuid(const sqlite::Statement& row, int column);

// A time that never fails: absent text, or text that is not RFC 3339, gives the current time.
core::UtcTime row_datetime(const std::optional<std::string>& text);
// The column read as optional text (other storage classes fail), then as above.
sqlite::Result<core::UtcTime> row_datetime(const sqlite::Statement& row, int column);

// Absent text, or text that is not RFC 3339, gives none.
std::optional<core::UtcTime> parse_time_or_none(const std::optional<std::string>& text);

// The column form of a time: "2025-03-01T09:30:00.250+00:00".
std::string time_text(const core::UtcTime& time);

// Compact JSON text, object members in ascending key order.
std::string json_text(const json::Value& value);
// Parsed JSON, or null when the text is not JSON.
json::Value json_or_null(std::string_view text);

}  // namespace kiv::replica
