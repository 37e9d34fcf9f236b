#pragma once
// Column conventions shared by every row reader and writer of the replica: UUIDs as hyphenated
// lower-case text, times as RFC 3339 text in UTC with the offset "+00:00", JSON as compact text.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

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

// The column form of an optional id: its text, or NULL.
std::optional<std::string> opt_id_text(const std::optional<core::Uuid>& id);

// The column form of a time: "2025-03-01T09:30:00.250+00:00".
std::string time_text(const core::UtcTime& time);

// Compact JSON text, object members in ascending key order.
std::string json_text(const json::Value& value);
// Parsed JSON, or null when the text is not JSON.
json::Value json_or_null(std::string_view text);

// Reads the columns of one row into members. After the first column that fails, later reads do
// nothing and result() gives that failure.
class RowReader {
 public:
  explicit RowReader(const sqlite::Statement& row) : row_(row) {}

  // Text, integers (range-checked against the member's type), bool, double, blobs, UUIDs, and
  // std::optional of these (NULL gives none).
  template <class T>
  RowReader& operator()(int column, T& out) {
    if (!error_) keep(read(column, static_cast<T*>(nullptr)), out);
    return *this;
  }
  // row_datetime: never fails on the text.
  RowReader& lenient_time(int column, core::UtcTime& out);
  // parse_time_or_none of the nullable text.
  RowReader& time_or_none(int column, std::optional<core::UtcTime>& out);
  // RFC 3339 text; other text is a conversion failure.
  RowReader& strict_time(int column, core::UtcTime& out);
  // json_or_null of the text, into a json::Value or an optional one; a NULL column leaves `out` as it is.
  template <class Json>
  RowReader& json_or_null(int column, Json& out) {
    if (error_) return *this;
    auto text = row_.column_opt_text(column);
    if (!text) return fail(std::move(text.error()));
    if (*text) out = replica::json_or_null(**text);
    return *this;
  }
  // JSON text; other text is a conversion failure.
  RowReader& strict_json(int column, json::Value& out);
  // Text converted by `parse` (giving std::expected<T, E> with E a text or a value with `message`);
  // a refusal is a conversion failure with that text.
  template <class T, class Parse>
  RowReader& parsed(int column, T& out, Parse parse) {
    if (error_) return *this;
    auto text = row_.column_text(column);
    if (!text) return fail(std::move(text.error()));
    auto value = parse(*text);
    if (!value) {
      if constexpr (requires { value.error().message; })
        return conversion_failure(column, value.error().message);
      else
        return conversion_failure(column, std::string(value.error()));
    }
    out = std::move(*value);
    return *this;
  }

  template <class T>
  sqlite::Result<T> result(T value) {
    if (error_) return std::unexpected(std::move(*error_));
    return value;
  }

 private:
  template <class T>
  sqlite::Result<T> read(int column, T*) {
    return row_.get<T>(column);
  }
  sqlite::Result<core::Uuid> read(int column, core::Uuid*) { return row_uuid(row_, column); }
  sqlite::Result<std::optional<core::Uuid>> read(int column, std::optional<core::Uuid>*) {
    return row_opt_uuid(row_, column);
  }
  template <class R, class T>
  void keep(R value, T& out) {
    if (!value)
      error_ = std::move(value.error());
    else
      out = std::move(*value);
  }
  RowReader& fail(sqlite::Error error) {
    error_ = std::move(error);
    return *this;
  }
  RowReader& conversion_failure(int column, std::string reason);

  const sqlite::Statement& row_;
  std::optional<sqlite::Error> error_;
};

}  // namespace kiv::replica
