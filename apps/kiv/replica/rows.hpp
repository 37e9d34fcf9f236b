#pragma once
// Column conventions shared by every row reader and writer of the replica: UUIDs as hyphenated
// lower-case text, times as RFC 3339 text in UTC with the offset "+00:00", JSON as compact text.
//
// A row is read into a record by member order (read_row, Boost.PFR): column i into the i-th member, a
// member that is a record taking its members' columns in place; so every statement read this way
// selects its columns in the record's order, said at each reader. A record with a base, or whose
// members are not in column order, lists its members in column order (read_columns). Each member reads
// by the rule of its type (read_column), or by a rule named for it, or its column is passed over (skip).

#include <boost/pfr/core.hpp>
#include <concepts>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "json/compact.hpp"
#include "json/value.hpp"
#include "kiv-api/voice.hpp"
#include "kiv-core/enums.hpp"
#include "kiv-core/time.hpp"
#include "kiv-core/uuid.hpp"
#include "kiv-sync/event.hpp"
#include "sqlite/statement.hpp"

namespace kiv::replica {

// A time that never fails: absent text, or text that is not RFC 3339, gives the current time.
core::UtcTime row_datetime(const std::optional<std::string>& text);

// The column form of an optional id: its text, or NULL.
std::optional<std::string> opt_id_text(const std::optional<core::Uuid>& id);

// The column form of a time: "2025-03-01T09:30:00.250+00:00".
std::string time_text(const core::UtcTime& time);

// Compact JSON text, object members in ascending key order.
std::string json_text(const json::Value& value);
// Parsed JSON, or null when the text is not JSON.
json::Value json_or_null(std::string_view text);

template <class T>
concept StatementValue = std::integral<T> || std::same_as<T, double> || std::same_as<T, std::string> ||
                         std::same_as<T, std::vector<std::uint8_t>>;

// The rules of the members' types. Integers (range-checked against the member's type), bool, double,
// text, blobs and std::optional of these (NULL gives none) as Statement::get reads them.
template <class T>
  requires StatementValue<T> ||
           (sqlite::detail::is_optional<T>::value && StatementValue<typename T::value_type>)
sqlite::Status read_column(const sqlite::Statement& row, int column, T& out) {
  auto value = row.get<T>(column);
  if (!value) return std::unexpected(std::move(value.error()));
  out = std::move(*value);
  return {};
}
// A UUID in any accepted form, either case (other text: a conversion failure with the parser's reason);
// NULL gives none for an optional one.
sqlite::Status read_column(const sqlite::Statement& row, int column, core::Uuid& out);
sqlite::Status read_column(const sqlite::Statement& row, int column, std::optional<core::Uuid>& out);
// RFC 3339 text (other text: a conversion failure); for an optional one, NULL or any other text gives none.
sqlite::Status read_column(const sqlite::Statement& row, int column, core::UtcTime& out);
sqlite::Status read_column(const sqlite::Statement& row, int column, std::optional<core::UtcTime>& out);
// JSON text; other text is a conversion failure.
sqlite::Status read_column(const sqlite::Statement& row, int column, json::Value& out);
sqlite::Status read_column(const sqlite::Statement& row, int column, json::CompactValue& out);
// By their texts: "unknown role: {text}", "unknown op {text}", "unknown voice speaker: {text}".
sqlite::Status read_column(const sqlite::Statement& row, int column, core::MessageRole& out);
sqlite::Status read_column(const sqlite::Statement& row, int column, sync::EventOp& out);
sqlite::Status read_column(const sqlite::Statement& row, int column, api::TranscriptSpeaker& out);

// Rules named for one member, written as `LooseTime{out.created_at}` and the like: row_datetime of the
// optional text; json_or_null of the text (NULL leaves the member as it is); the value `parse` gives;
// a conflict state's text, one that names none of the four read as "none"; and no member at all.
struct LooseTime {
  core::UtcTime& out;
};
template <class Json>
struct LooseJson {
  Json& out;
};
template <class T, class Parse>
struct Parsed {
  T& out;
  Parse parse;
};
struct ConflictStateText {
  std::string& out;
};
inline constexpr struct Skip {
} skip;

sqlite::Status read_column(const sqlite::Statement& row, int column, const LooseTime& rule);
sqlite::Status read_column(const sqlite::Statement& row, int column, const ConflictStateText& rule);
inline sqlite::Status read_column(const sqlite::Statement&, int, const Skip&) {
  return {};
}
template <class Json>
sqlite::Status read_column(const sqlite::Statement& row, int column, const LooseJson<Json>& rule) {
  auto text = row.column_opt_text(column);
  if (!text) return std::unexpected(std::move(text.error()));
  if (*text) rule.out = json_or_null(**text);
  return {};
}
// The column's text turned into the member by `parse` (giving std::expected<T, E>, E a text or a value
// with `message`); a refusal is a conversion failure of the column with that text.
template <class T, class Parse>
sqlite::Status read_column(const sqlite::Statement& row, int column, const Parsed<T, Parse>& rule) {
  auto text = row.column_text(column);
  if (!text) return std::unexpected(std::move(text.error()));
  auto value = rule.parse(*text);
  if (value) {
    rule.out = std::move(*value);
    return {};
  }
  std::string reason;
  if constexpr (requires { value.error().message; })
    reason = value.error().message;
  else
    reason = std::string(value.error());
  return std::unexpected(
      sqlite::Error::conversion_failure(column, sqlite::StorageClass::Text, std::move(reason)));
}

namespace detail {

template <class T>
concept OneColumn = requires(const sqlite::Statement& row, T& out) { read_column(row, 0, out); };

template <class Record, class... Rules>
sqlite::Status read_fields(const sqlite::Statement& row, int& column, Record& out, const Rules&... rules) {
  sqlite::Status status;
  boost::pfr::for_each_field(out, [&](auto& member) {
    if (!status) return;
    if constexpr (OneColumn<std::remove_cvref_t<decltype(member)>>) {
      bool ruled = false;
      auto by = [&](const auto& rule) {
        if constexpr (std::is_same_v<std::remove_cvref_t<decltype(rule.out)>,
                                     std::remove_cvref_t<decltype(member)>>)
          if (!ruled && &rule.out == &member) ruled = true, status = read_column(row, column, rule);
      };
      (by(rules), ...);
      if (!ruled) status = read_column(row, column, member);
      ++column;
    } else {
      status = read_fields(row, column, member, rules...);
    }
  });
  return status;
}

}  // namespace detail

// The row into `out` by member order, `rules` naming members of `out` read otherwise; the first column
// that fails is the result.
template <class Record, class... Rules>
sqlite::Result<Record> read_row(const sqlite::Statement& row, Record& out, const Rules&... rules) {
  int column = 0;
  if (auto read = detail::read_fields(row, column, out, rules...); !read)
    return std::unexpected(std::move(read.error()));
  return std::move(out);
}

// The row into the listed members (or rules naming them, or skip), in column order; the first column
// that fails is the result.
template <class... Members>
sqlite::Status read_into(const sqlite::Statement& row, Members&&... members) {
  sqlite::Status status;
  int column = 0;
  ((status ? (void)(status = read_column(row, column, members)) : (void)0, ++column), ...);
  return status;
}

// The same into members of `out`, given back.
template <class Record, class... Members>
sqlite::Result<Record> read_columns(const sqlite::Statement& row, Record& out, Members&&... members) {
  if (auto read = read_into(row, std::forward<Members>(members)...); !read)
    return std::unexpected(std::move(read.error()));
  return std::move(out);
}

// A reader of rows of a record by member order (or of one column of a type read_column takes), for
// read_rows and its kin.
template <class Record>
sqlite::Result<Record> read_record(const sqlite::Statement& row) {
  Record out{};
  if constexpr (detail::OneColumn<Record>)
    return read_columns(row, out, out);
  else
    return read_row(row, out);
}

}  // namespace kiv::replica
