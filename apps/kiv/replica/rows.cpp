#include "replica/rows.hpp"

#include "json/api.hpp"
#include "json/writer.hpp"

namespace kiv::replica {

sqlite::Result<core::Uuid> row_uuid(const sqlite::Statement& row, int column) {
  auto text = row.column_text(column);
  if (!text) return std::unexpected(std::move(text.error()));
  auto id = core::parse_uuid_text(*text);
  if (!id)
    return std::unexpected(sqlite::Error::conversion_failure(column, sqlite::StorageClass::Text, id.error()));
  return *id;
}

sqlite::Result<std::optional<core::Uuid>> row_opt_uuid(const sqlite::Statement& row, int column) {
  auto type = row.column_type(column);
  if (!type) return std::unexpected(std::move(type.error()));
  if (*type == sqlite::StorageClass::Null) return std::optional<core::Uuid>{};
  auto id = row_uuid(row, column);
  if (!id) return std::unexpected(std::move(id.error()));
  return std::optional<core::Uuid>(*id);
}

core::UtcTime row_datetime(const std::optional<std::string>& text) {
  if (auto time = parse_time_or_none(text)) return *time;
  return core::now_utc();
}

sqlite::Result<core::UtcTime> row_datetime(const sqlite::Statement& row, int column) {
  auto text = row.column_opt_text(column);
  if (!text) return std::unexpected(std::move(text.error()));
  return row_datetime(*text);
}

std::optional<core::UtcTime> parse_time_or_none(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto time = core::parse_rfc3339(*text);
  if (!time) return std::nullopt;
  return *time;
}

RowReader& RowReader::lenient_time(int column, core::UtcTime& out) {
  if (!error_) keep(row_datetime(row_, column), out);
  return *this;
}

RowReader& RowReader::time_or_none(int column, std::optional<core::UtcTime>& out) {
  if (error_) return *this;
  auto text = row_.column_opt_text(column);
  if (!text) return fail(std::move(text.error()));
  out = parse_time_or_none(*text);
  return *this;
}

RowReader& RowReader::strict_time(int column, core::UtcTime& out) {
  return parsed(column, out, [](const std::string& text) { return core::parse_rfc3339(text); });
}

RowReader& RowReader::strict_json(int column, json::Value& out) {
  return parsed(column, out, [](const std::string& text) -> std::expected<json::Value, std::string> {
    auto value = json::parse_value(text);
    if (!value) return std::unexpected(value.error().text());
    return std::move(*value);
  });
}

RowReader& RowReader::conversion_failure(int column, std::string reason) {
  return fail(sqlite::Error::conversion_failure(column, sqlite::StorageClass::Text, std::move(reason)));
}

std::optional<std::string> opt_id_text(const std::optional<core::Uuid>& id) {
  if (!id) return std::nullopt;
  return id->to_string();
}

std::string time_text(const core::UtcTime& time) {
  return core::rfc3339_offset(time);
}

std::string json_text(const json::Value& value) {
  return json::to_text(value);
}

json::Value json_or_null(std::string_view text) {
  auto value = json::parse_value(text);
  if (!value) return json::Value();
  return std::move(*value);
}

}  // namespace kiv::replica
