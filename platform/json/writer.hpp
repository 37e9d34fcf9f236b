#pragma once
// Compact JSON text: escapes and number forms shared by every writer of the system.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "json/value.hpp"

namespace kiv::json {

// How each byte stands inside a quoted text: its escape, or nothing when it stands as it is. Each
// control byte (and DEL where `del`) is written as `lead`, its lower-case hex digits (two, or one where
// `shortest` and one is enough) and `tail`; `named` gives bytes escapes of their own instead.
struct Escapes {
  char text[256][6] = {};
  unsigned char size[256] = {};

  constexpr Escapes(std::string_view lead, bool shortest, std::string_view tail, bool del,
                    std::initializer_list<std::pair<char, std::string_view>> named) {
    constexpr std::string_view hex = "0123456789abcdef";
    for (unsigned c = 0; c < 0x80; ++c) {
      if (c >= 0x20 && !(del && c == 0x7F)) continue;
      std::size_t n = 0;
      for (char l : lead) text[c][n++] = l;
      if (!shortest || c >= 0x10) text[c][n++] = hex[c >> 4];
      text[c][n++] = hex[c & 0xF];
      for (char t : tail) text[c][n++] = t;
      size[c] = static_cast<unsigned char>(n);
    }
    for (const auto& [c, escape] : named) {
      const auto at = static_cast<unsigned char>(c);
      for (std::size_t i = 0; i < escape.size(); ++i) text[at][i] = escape[i];
      size[at] = static_cast<unsigned char>(escape.size());
    }
  }
  constexpr std::string_view of(unsigned char c) const { return {text[c], size[c]}; }
};

// JSON's: '"' and '\' with a backslash, the short escapes \b \t \n \f \r, other bytes below 0x20 as
// \u00xx; everything else unchanged.
inline constexpr Escapes kJsonEscapes("\\u00", false, "", false,
                                      {{'"', "\\\""},
                                       {'\\', "\\\\"},
                                       {'\b', "\\b"},
                                       {'\t', "\\t"},
                                       {'\n', "\\n"},
                                       {'\f', "\\f"},
                                       {'\r', "\\r"}});

// Appends the text of a string without its quotes, each byte that has an escape in `escapes` written
// as that escape.
void write_escaped(std::string& out, std::string_view s, const Escapes& escapes = kJsonEscapes);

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
