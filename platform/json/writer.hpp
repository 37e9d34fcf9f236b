#pragma once
// Compact JSON text: escapes and number forms shared by every writer of the system.

#include <cstdint>
#include <string>
#include <string_view>

#include "json/value.hpp"

namespace kiv::json {

// Appends the escaped text of a string without its quotes: '"' and '\' with a backslash, the short
// escapes \b \t \n \f \r, other bytes below 0x20 as \u00xx (lower-case hex); everything else unchanged.
void write_escaped(std::string& out, std::string_view s);

void write_string(std::string& out, std::string_view s);  // with quotes
void write_u64(std::string& out, std::uint64_t v);
void write_i64(std::string& out, std::int64_t v);
// Shortest text that reads back to the same value ("1.0", "1e100", "1.5e-7"); null when not finite.
void write_f64(std::string& out, double v);
void write_f32(std::string& out, float v);

// A generic value, compact, object members in key order.
void write_value(std::string& out, const Value& v);
std::string to_text(const Value& v);

// A compact text as to_text writes it (a record's text included), indented for people: two blanks per
// level, ": " between name and value, members kept in the order the text has them.
std::string indent_compact_text(std::string_view compact);

}  // namespace kiv::json
