/*
 * Turns stored column text into typed members and turns ids, times and JSON back into column text.
 * The strict readers wrap their target and a parser in Parsed, whose shared read_column fetches
 * the text and makes a refusal a conversion failure of that column. The lenient ones (optional
 * times, LooseTime, ConflictStateText) fail only when the column itself cannot be fetched, and put
 * a fallback in place of text they cannot parse.
 */
#include "replica/rows.hpp"

#include "json/api.hpp"
#include "json/enumeration.hpp"
#include "json/writer.hpp"

namespace kiv::replica {

namespace {

// Drops the parser's error, so callers cannot tell a malformed time from NULL.
std::optional<core::UtcTime> parse_time_or_none(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto time = core::parse_rfc3339(*text);
  return time ? std::optional(*time) : std::nullopt;
}

// The error is flattened to a string because Parsed takes a refusal either as text or as a value
// with a `message` member.
std::expected<json::Value, std::string> parse_json(const std::string& text) {
  auto value = json::parse_value(text);
  if (!value) return std::unexpected(value.error().text());
  return std::move(*value);
}

// An enumeration by its JSON text; other text is refused as `unknown` followed by it.
template <class E>
auto enum_by_text(std::string_view unknown) {
  // The lambda copies the view, not its characters, so `unknown` must outlive the reader; string
  // literals do.
  return [unknown](const std::string& text) -> std::expected<E, std::string> {
    if (auto value = json::enum_parse<E>(text)) return *value;
    return std::unexpected(std::string(unknown) + text);
  };
}

}  // namespace

sqlite::Status read_column(const sqlite::Statement& row, int column, core::Uuid& out) {
  return read_column(row, column, Parsed{out, core::parse_uuid_text});
}

sqlite::Status read_column(const sqlite::Statement& row, int column, std::optional<core::Uuid>& out) {
  auto type = row.column_type(column);
  if (!type) return std::unexpected(std::move(type.error()));
  // emplace() gives a plain Uuid&, which selects the strict overload above. If the text is then
  // refused, `out` stays engaged with a default id, so a failed read must not be used.
  if (*type != sqlite::StorageClass::Null) return read_column(row, column, out.emplace());
  out.reset();
  return {};
}

sqlite::Status read_column(const sqlite::Statement& row, int column, core::UtcTime& out) {
  return read_column(row, column, Parsed{out, core::parse_rfc3339});
}

sqlite::Status read_column(const sqlite::Statement& row, int column, std::optional<core::UtcTime>& out) {
  auto text = row.column_opt_text(column);
  if (!text) return std::unexpected(std::move(text.error()));
  out = parse_time_or_none(*text);
  return {};
}

sqlite::Status read_column(const sqlite::Statement& row, int column, json::Value& out) {
  return read_column(row, column, Parsed{out, parse_json});
}

sqlite::Status read_column(const sqlite::Statement& row, int column, json::CompactValue& out) {
  return read_column(row, column, Parsed{out, parse_json});
}

sqlite::Status read_column(const sqlite::Statement& row, int column, core::MessageRole& out) {
  return read_column(row, column, Parsed{out, core::parse_message_role});
}

sqlite::Status read_column(const sqlite::Statement& row, int column, sync::EventOp& out) {
  return read_column(row, column, Parsed{out, enum_by_text<sync::EventOp>("unknown op ")});
}

sqlite::Status read_column(const sqlite::Statement& row, int column, api::TranscriptSpeaker& out) {
  return read_column(row, column,
                     Parsed{out, enum_by_text<api::TranscriptSpeaker>("unknown voice speaker: ")});
}

sqlite::Status read_column(const sqlite::Statement& row, int column, const LooseTime& rule) {
  auto text = row.column_opt_text(column);
  if (!text) return std::unexpected(std::move(text.error()));
  // The rule is const, but its `out` is a reference, so the member is written through it.
  rule.out = row_datetime(*text);
  return {};
}

sqlite::Status read_column(const sqlite::Statement& row, int column, const ConflictStateText& rule) {
  auto text = row.column_text(column);
  if (!text) return std::unexpected(std::move(text.error()));
  // The text goes through the enumeration and back, so the member only ever holds a text that
  // text_of gives.
  rule.out = core::text_of(core::parse_conflict_state(*text).value_or(core::ConflictState::None));
  return {};
}

core::UtcTime row_datetime(const std::optional<std::string>& text) {
  if (auto time = parse_time_or_none(text)) return *time;
  // The clock is read at each call, so reading the same unparseable row twice can give two
  // different times.
  return core::now_utc();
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
  // The JSON text "null" and text that does not parse give the same result here.
  return value ? std::move(*value) : json::Value();
}

}  // namespace kiv::replica
