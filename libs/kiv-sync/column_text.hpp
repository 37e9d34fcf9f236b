#pragma once
// Columns written into JSON straight from the text PostgreSQL sent, without being read into values
// first: a uuid's text is already the writer's form, a timestamptz's needs its separators moved. A
// text is checked to read as its type before it is held in one of these.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "json/codec.hpp"
#include "kiv-core/time.hpp"

namespace kiv::sync {

// A uuid column's text, written as the uuid's string.
struct UuidText {
  std::string_view text;
};

// A timestamptz column's text, written as that time in RFC 3339 with "Z".
struct TimeText {
  std::string_view text;
};

// A JSON text already in the writer's compact form, written as it stands.
struct JsonText {
  std::string_view text;
};

// A text column, written as a JSON string.
struct StringText {
  std::string_view text;
};

// PostgreSQL's ISO text of a timestamptz ("2026-05-01 12:00:00.25+00", any offset) as a UTC time.
std::expected<core::UtcTime, std::string> parse_timestamptz(std::string_view text);

// Why the text does not read as a uuid or a timestamptz; none when it does.
std::optional<std::string> uuid_text_fault(std::string_view text);
std::optional<std::string> time_text_fault(std::string_view text);

// The JSON strings of a checked uuid or timestamptz text, quotes included.
void append_uuid_text(std::string& out, std::string_view text);
void append_time_text(std::string& out, std::string_view text);

}  // namespace kiv::sync

namespace kiv::json {

template <>
struct Codec<sync::UuidText> {
  static void write(std::string& out, const sync::UuidText& v) { sync::append_uuid_text(out, v.text); }
};

template <>
struct Codec<sync::TimeText> {
  static void write(std::string& out, const sync::TimeText& v) { sync::append_time_text(out, v.text); }
};

template <>
struct Codec<sync::JsonText> {
  static void write(std::string& out, const sync::JsonText& v) { out += v.text; }
};

template <>
struct Codec<sync::StringText> {
  static void write(std::string& out, const sync::StringText& v) { write_string(out, v.text); }
};

}  // namespace kiv::json
